// Collider files: "PHY" files and collider documents read by LoadCollider,
// documents written by Save and WriteJson, and damaged files refused
// quickly with one message.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FileTestSupport.h"
#include "Files/Asset.h"
#include "Files/BufferStream.h"
#include "Physics/Collider.h"
#include "PixmapTestSupport.h"
#include "Support/EngineTestSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ColliderFileTestsDetail
{
    // Little-endian bytes of a "PHY" file or of a document's data block.
    struct PhyWriter
    {
        std::vector<uint8_t> bytes;

        PhyWriter& Raw(const std::string& text)
        {
            bytes.insert(bytes.end(), text.begin(), text.end());
            return *this;
        }
        // The value's own memory is copied, so the byte order is the host's. On a little-endian
        // machine the version 2 goes out as 2, 0, 0, 0.
        PhyWriter& Int(int32_t value)
        {
            uint8_t b[4];
            std::memcpy(b, &value, 4);
            bytes.insert(bytes.end(), b, b + 4);
            return *this;
        }
        // The float's bits travel through Int unchanged, so even a NAN reaches the file as it is.
        // The damaged cases below depend on that.
        PhyWriter& Float(float value)
        {
            int32_t bits;
            std::memcpy(&bits, &value, 4);
            return Int(bits);
        }
        PhyWriter& Floats(std::initializer_list<float> values)
        {
            for (float v : values) Float(v);
            return *this;
        }
        // The magic, the version and the part count.
        static PhyWriter Header(int32_t parts, int32_t version = 2)
        {
            PhyWriter w;
            // Four bytes of magic, then two integers, make a header of 12 bytes. The part count is
            // written as given and never compared with the parts that follow, so a caller must
            // keep it right by hand, or may make it wrong on purpose.
            w.bytes = {'P', 'H', 'Y', 0};
            return w.Int(version).Int(parts);
        }
        // A primitive part: offset, rotation, size.
        PhyWriter& Primitive(int32_t code, const Vec3& offset, const Vec3& rotation, const Vec3& size)
        {
            // A primitive takes 40 bytes: four for the code and 36 for nine floats. All nine are
            // written for every code, even where the loader ignores some of them, as with a
            // sphere's rotation.
            return Int(code).Floats({offset.x, offset.y, offset.z, rotation.x, rotation.y, rotation.z, size.x, size.y,
                                     size.z});
        }
        // Code 5, the point count, then 12 bytes a point: the eight corners of Cube take 4 + 4 +
        // 96 = 104 bytes. There is no lower limit here, so a hull of too few points can be written
        // too.
        PhyWriter& Hull(const std::vector<Vec3>& points)
        {
            Int(5).Int(int32_t(points.size()));
            for (const Vec3& p : points) Floats({p.x, p.y, p.z});
            return *this;
        }
        PhyWriter& PadTo(size_t size)
        {
            // Taking the larger of the two sizes means padding only ever adds zeros. A buffer
            // already longer than the asked size keeps all of its bytes.
            bytes.resize(std::max(size, bytes.size()), 0);
            return *this;
        }
    };

    // The corners of a unit cube with one corner at the origin. All eight lie on the hull, so a
    // hull made from them has eight vertices and its bounds end at (1, 1, 1).
    const std::vector<Vec3> Cube = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0),
                                    Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(0, 1, 1), Vec3(1, 1, 1)};

    // No terminating zero is added. A document with a data block needs one zero byte between text
    // and block, and the callers that build such a document push it themselves.
    std::vector<uint8_t> TextBytes(const std::string& text)
    {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    void ExpectVec(const Vec3& actual, const Vec3& expected, const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
        EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
        EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
    }

    // A collider read straight from bytes, as a stream load.
    std::shared_ptr<Collider> LoadBytes(const std::vector<uint8_t>& bytes)
    {
        auto stream = CreateBufferStream();
        // An empty vector may have no data pointer, so the write is left out and the load sees an
        // empty stream. The seek afterwards matters because writing leaves the position behind the
        // last byte, where nothing remains to be read.
        if (!bytes.empty()) stream->Write(bytes.data(), bytes.size());
        stream->Seek(0);
        auto collider = std::make_shared<Collider>();
        // A failed Load becomes a null pointer, so callers can test stream loads in the same way
        // as the results of LoadCollider.
        return collider->Load(stream, LOAD_QUIET) ? collider : nullptr;
    }

    class ColliderFiles : public TempFolderTest
    {
    protected:
        std::shared_ptr<Collider> LoadFile(const std::string& name, const std::vector<uint8_t>& bytes,
                                           LoadFlags flags = LOAD_QUIET)
        {
            // The bytes take the whole way through a real file and LoadCollider, unlike LoadBytes,
            // which calls Load on a stream. Loads are quiet unless the caller passes other flags.
            return LoadCollider(WString(WriteBytes(name, bytes)), flags);
        }
    };
}

using namespace ColliderFileTestsDetail;

TEST_F(ColliderFiles, PhyPartsMakeTheirShapes)
{
    struct Case
    {
        std::string name;
        PhyWriter file;
        ColliderShape shape;
        size_t parts;
        Vec3 size;
    };
    // The x and z of the size differ on purpose: the round shapes must come back as (1, 2, 1),
    // with the 9 dropped, which shows that their width is taken from x alone. A box keeps all
    // three numbers.
    const Vec3 o(1, 2, 3), r(0, 45, 0), s(1, 2, 9);
    // The parts column counts subshapes, not parts in the file. A part that yields no shape still
    // counts in the header but vanishes afterwards, so a file of two parts with one usable box
    // loads as a plain box with no subshapes. Only two usable parts make a compound.
    const std::vector<Case> cases = {
        {"box", PhyWriter::Header(1).Primitive(1, o, r, s), COLLIDER_BOX, 0, s},
        {"cylinder", PhyWriter::Header(1).Primitive(2, o, r, s), COLLIDER_CYLINDER, 0, Vec3(1, 2, 1)},
        {"cone", PhyWriter::Header(1).Primitive(3, o, r, s), COLLIDER_CONE, 0, Vec3(1, 2, 1)},
        {"sphere from size x", PhyWriter::Header(1).Primitive(4, o, r, Vec3(3, 5, 7)), COLLIDER_SPHERE, 0,
         Vec3(3)},
        {"capsule", PhyWriter::Header(1).Primitive(10, o, r, s), COLLIDER_CAPSULE, 0, Vec3(1, 2, 1)},
        {"hull", PhyWriter::Header(1).Hull(Cube), COLLIDER_CONVEXHULL, 0, Vec3(0)},
        {"code 7 has no payload", PhyWriter::Header(2).Int(7).Primitive(1, o, r, s), COLLIDER_BOX, 0, s},
        {"a 3-point hull adds no part", PhyWriter::Header(2).Hull({Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)}).Primitive(
                                            1, o, r, s),
         COLLIDER_BOX, 0, s},
        {"two boxes", PhyWriter::Header(2).Primitive(1, o, r, s).Primitive(1, o, r, s), COLLIDER_COMPOUND, 2,
         Vec3(0)},
    };
    for (const Case& c : cases)
    {
        auto collider = LoadFile(c.name + ".phy", c.file.bytes);
        ASSERT_NE(collider, nullptr) << c.name;
        EXPECT_EQ(collider->shape, c.shape) << c.name;
        EXPECT_EQ(collider->subshapes.size(), c.parts) << c.name;
        // Compounds and hulls are left out because their rows give no real size or offset to
        // compare: the Vec3(0) in those rows is only a filler.
        if (c.shape != COLLIDER_COMPOUND && c.shape != COLLIDER_CONVEXHULL)
        {
            ExpectVec(collider->size, c.size, c.name);
            ExpectVec(collider->offset, o, c.name);
            // A sphere does not keep the rotation written in the file, so comparing it with r
            // would fail.
            if (c.shape != COLLIDER_SPHERE) ExpectVec(collider->rotation, r, c.name);
        }
    }

    // Triangles with a repeated corner or a corner past the vertices are
    // left out; the others keep their corners in index order.
    PhyWriter mesh = PhyWriter::Header(1).Int(6).Int(4).Int(4);
    // After code 6 come the vertex count and the triangle count, both 4 here, then all the
    // vertices, then three indices for each triangle.
    mesh.Floats({0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1});
    // The triangles are (0, 2, 1), (0, 0, 1), (1, 2, 4) and (1, 2, -1). The second repeats a
    // corner, the third names vertex 4 where the last is 3, and the fourth has a negative index.
    // Only the first survives, giving vertices 0, 2 and 1 in that order.
    mesh.Int(0).Int(2).Int(1).Int(0).Int(0).Int(1).Int(1).Int(2).Int(4).Int(1).Int(2).Int(-1);
    auto collider = LoadFile("mesh.phy", mesh.bytes);
    ASSERT_NE(collider, nullptr);
    EXPECT_EQ(collider->shape, COLLIDER_MESH);
    ASSERT_EQ(collider->faces.size(), 1u);
    EXPECT_EQ(collider->faces[0], (std::vector<Vec3>{Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)}));

    // With its only part left out nothing remains, and the load fails. A document without parts
    // differs: it loads as an empty compound.
    EXPECT_EQ(LoadFile("lone-hull.phy", PhyWriter::Header(1).Hull({Vec3(0), Vec3(1, 0, 0), Vec3(0, 1, 0)}).bytes),
              nullptr);
    // The version message shows even in a quiet load.
    const std::string printed =
        StdoutOf([&] { EXPECT_EQ(LoadFile("v3.phy", PhyWriter::Header(1, 3).Primitive(1, o, r, s).bytes), nullptr); });
    EXPECT_NE(printed.find("Error: Unsupported collider file version."), std::string::npos) << printed;
}

TEST_F(ColliderFiles, DocumentsReadTheirParts)
{
    struct Case
    {
        std::string name, text;
        ColliderShape shape;
        Vec3 size, offset, rotation;
    };
    // Missing values take defaults: one for each size component, zero for offset and rotation. In
    // [2,"x",4,5] the text leaves y at 1, the 4 still lands in z, and the fifth entry is ignored.
    // A sphere again spreads x over all three components.
    const std::vector<Case> cases = {
        {"size of one number", R"({"collider":{"parts":[{"shape":"BOX","size":[2]}]}})", COLLIDER_BOX,
         Vec3(2, 1, 1), Vec3(0), Vec3(0)},
        {"sphere from size x", R"({"collider":{"parts":[{"shape":"SPHERE","size":[3,5,7]}]}})", COLLIDER_SPHERE,
         Vec3(3), Vec3(0), Vec3(0)},
        {"one capsule is no compound",
         R"({"collider":{"parts":[{"shape":"CAPSULE","size":[1,3,1],"offset":[0,2,0],"rotation":[90,0,0]}]}})",
         COLLIDER_CAPSULE, Vec3(1, 3, 1), Vec3(0, 2, 0), Vec3(90, 0, 0)},
        {"parts that are no objects are skipped", R"({"collider":{"parts":[3,null,"BOX",{"shape":"CONE"}]}})",
         COLLIDER_CONE, Vec3(1), Vec3(0), Vec3(0)},
        {"a component of another type stays", R"({"collider":{"parts":[{"shape":"BOX","size":[2,"x",4,5]}]}})",
         COLLIDER_BOX, Vec3(2, 1, 4), Vec3(0), Vec3(0)},
        {"no parts: an empty compound", R"({"collider":{}})", COLLIDER_COMPOUND, Vec3(0), Vec3(0), Vec3(0)},
    };
    for (const Case& c : cases)
    {
        auto collider = LoadFile(c.name + ".collider", TextBytes(c.text));
        ASSERT_NE(collider, nullptr) << c.name;
        EXPECT_EQ(collider->shape, c.shape) << c.name;
        // A single part becomes the collider itself instead of a child, so no row here has
        // subshapes, and its offset and rotation are found on the collider directly.
        EXPECT_TRUE(collider->subshapes.empty()) << c.name;
        ExpectVec(collider->size, c.size, c.name);
        ExpectVec(collider->offset, c.offset, c.name);
        ExpectVec(collider->rotation, c.rotation, c.name);
    }
    auto empty = LoadFile("empty-compound.collider", TextBytes(R"({"collider":{"tolerance":1}})"));
    ASSERT_NE(empty, nullptr);
    // An empty compound is a successful load with no collision shape behind it. Code that uses
    // GetCollision must therefore expect null even from a collider that loaded well.
    EXPECT_EQ(empty->GetCollision(), nullptr);
    EXPECT_EQ(empty->GetBounds().size, Vec3(0));

    // Shape words are exact.
    const std::string path = WriteBytes("lower.collider", TextBytes(R"({"collider":{"parts":[{"shape":"box"}]}})"));
    std::shared_ptr<Collider> lower;
    // This load is not quiet, since the error text itself is under test. The message names the
    // file by its relative path, so the expected text is built with RelativePath too.
    const std::string printed = StdoutOf([&] { lower = LoadCollider(WString(path)); });
    EXPECT_EQ(lower, nullptr);
    EXPECT_NE(printed.find("Error: Failed to load collider \"" + RelativePath(WString(path)).ToUtf8() + "\""),
              std::string::npos)
        << printed;
}

TEST_F(ColliderFiles, SavedDocumentsReadBack)
{
    // Primitives: the text alone, sorted keys, tabs.
    auto box = CreateBoxCollider(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(0, 30, 0));
    auto capsule = CreateCapsuleCollider(0.5f, 3, Vec3(0, 1, 0), Vec3(90, 0, 0));
    auto pair = CreateCompoundCollider({box, capsule});
    pair->properties["mass"] = 2;
    const std::string path = PathOf("pair.collider");
    ASSERT_TRUE(pair->Save(WString(path)));
    const std::vector<uint8_t> saved = ReadBytes(path);
    const std::string text(saved.begin(), saved.end());
    // A collider of primitives alone has no data block, so the zero byte that would part text from
    // data must be missing as well.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_NE(text.find("\n\t\""), std::string::npos);
    // Each find gives the first place where a key appears, so these comparisons check alphabetical
    // key order at the top level and then within the first part.
    EXPECT_LT(text.find("\"collider\""), text.find("\"extras\""));
    EXPECT_LT(text.find("\"offset\""), text.find("\"rotation\""));
    EXPECT_LT(text.find("\"shape\""), text.find("\"size\""));
    // The name with .saving added belongs to the save in progress. After a successful save nothing
    // may be left under it.
    EXPECT_FALSE(std::filesystem::exists(path + ".saving"));

    auto read = LoadCollider(WString(path), LOAD_QUIET);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->subshapes.size(), 2u);
    for (size_t n = 0; n < 2; ++n)
    {
        const auto& was = pair->subshapes[n];
        const auto& now = read->subshapes[n];
        EXPECT_EQ(now->shape, was->shape) << n;
        ExpectVec(now->size, was->size, "size");
        ExpectVec(now->offset, was->offset, "offset");
        ExpectVec(now->rotation, was->rotation, "rotation");
    }
    // Reading again in place gives as many parts as the file has.
    for (int n = 0; n < 2; ++n)
    {
        // Reload fills the same object again, so it has to drop the old parts first. If it only
        // appended, the count would grow from 2 to 4 and then to 6.
        ASSERT_TRUE(read->Reload(LOAD_QUIET));
        EXPECT_EQ(read->subshapes.size(), 2u);
    }

    // Hulls and meshes go to the data block; the last hull's tolerance wins.
    auto a = CreateConvexHullCollider(Cube, 0.01f);
    auto b = CreateConvexHullCollider(Cube, 0.02f);
    // One face with four corners, not two triangles. It must come back as the same polygon, which
    // the comparison of faces further down checks.
    auto mesh = CreateMeshCollider({{Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 1), Vec3(1, 0, 0)}}, false);
    const std::string hullpath = PathOf("hulls.collider");
    ASSERT_TRUE(CreateCompoundCollider({a, b, mesh})->Save(WString(hullpath)));
    const std::vector<uint8_t> hullbytes = ReadBytes(hullpath);
    // A zero byte must now be present, since the hulls and the mesh keep their points in the data
    // block behind the text.
    EXPECT_NE(std::find(hullbytes.begin(), hullbytes.end(), 0), hullbytes.end());
    auto hulls = LoadCollider(WString(hullpath), LOAD_QUIET);
    ASSERT_NE(hulls, nullptr);
    ASSERT_EQ(hulls->subshapes.size(), 3u);
    for (size_t n = 0; n < 2; ++n)
    {
        EXPECT_EQ(hulls->subshapes[n]->shape, COLLIDER_CONVEXHULL);
        // The hulls were made with 0.01 and 0.02, and both read back as 0.02: the tolerance is
        // shared by the whole document, so a compound cannot keep a different one for each hull.
        EXPECT_FLOAT_EQ(hulls->subshapes[n]->tolerance, 0.02f);
        EXPECT_EQ(hulls->subshapes[n]->hullVertices, a->hullVertices);
    }
    EXPECT_EQ(a->hullVertices.size(), 8u);
    EXPECT_EQ(hulls->subshapes[2]->shape, COLLIDER_MESH);
    EXPECT_EQ(hulls->subshapes[2]->faces, mesh->faces);
    ExpectVec(hulls->GetBounds().max, Vec3(1, 1, 1), "hull bounds");

    // A scene keeps several documents' runs in one data stream.
    auto data = CreateBufferStream();
    // One integer already in the stream moves the first run to byte 4, so the "data" value of the
    // first part must be 4. An offset counted from the start of this collider's own data would be
    // 0 and would read the foreign integer as a point.
    data->WriteInt(12345);
    nlohmann::json document;
    ASSERT_TRUE(CreateCompoundCollider({b, mesh})->WriteJson(document, data, SAVE_DEFAULT));
    EXPECT_EQ(document["collider"]["parts"][0]["data"], 4u);
    data->Seek(0);
    auto copy = std::make_shared<Collider>();
    ASSERT_TRUE(copy->ReadJson(document, data, LOAD_DEFAULT));
    ASSERT_EQ(copy->subshapes.size(), 2u);
    EXPECT_EQ(copy->subshapes[0]->hullVertices, b->hullVertices);
    EXPECT_EQ(copy->subshapes[1]->faces, mesh->faces);

    // No folder, no file; a save that cannot write leaves the old file whole.
    EXPECT_FALSE(box->Save(WString(PathOf("missing/box.collider"))));
    // A folder now occupies the .saving name, so the save cannot put its file there. It must
    // report failure, and the collider file must still hold exactly the bytes read before.
    std::filesystem::create_directory(path + ".saving");
    EXPECT_FALSE(box->Save(WString(path)));
    EXPECT_EQ(ReadBytes(path), saved);
}

TEST_F(ColliderFiles, DamagedFilesFailQuicklyWithOneMessage)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(20261218);
    std::vector<uint8_t> noise(64);
    for (auto& byte : noise) byte = uint8_t(random());
    const Vec3 one(1);
    // Builds a document around one part: the text, a zero byte, then the data block. The part's
    // "data" value is an offset into that block, so 0 is the first byte after the zero.
    auto document = [](const std::string& part, const PhyWriter& data) {
        std::vector<uint8_t> bytes = TextBytes(R"({"collider":{"parts":[)" + part + "]}}");
        bytes.push_back(0);
        bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
        return bytes;
    };
    struct Case
    {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {'P', 'H', 'Y'}},
        {"noise", noise},
        {"a part cut short", [&] {
             // The whole file has 12 + 40 = 52 bytes. Dropping five leaves 47, which cuts off the
             // last float and one byte of the float before it.
             auto bytes = PhyWriter::Header(1).Primitive(1, one, one, one).bytes;
             bytes.resize(bytes.size() - 5);
             return bytes;
         }()},
        {"a point that is no number", PhyWriter::Header(1).Primitive(1, one, one, Vec3(1, NAN, 1)).bytes},
    };
    // The largest positive count, and -1, which turns into 4294967295 if read as unsigned. Either
    // must be refused before it is used to reserve memory or run a loop, because the files hold
    // only some dozens of bytes.
    for (int32_t huge : {0x7fffffff, -1})
    {
        const std::string h = std::to_string(huge);
        cases.push_back({"parts " + h, PhyWriter::Header(huge).PadTo(40).bytes});
        cases.push_back({"points " + h, PhyWriter::Header(1).Int(5).Int(huge).PadTo(40).bytes});
        cases.push_back({"vertices " + h, PhyWriter::Header(1).Int(6).Int(huge).Int(1).PadTo(40).bytes});
        cases.push_back({"triangles " + h, PhyWriter::Header(1).Int(6).Int(3).Int(huge).PadTo(40).bytes});
        cases.push_back({"polygon corners " + h,
                         document(R"({"shape":"MESH","faces":1,"data":0})", PhyWriter().Int(huge).PadTo(40))});
    }
    cases.push_back({"faces past the block", document(R"({"shape":"MESH","faces":4294967295,"data":0})",
                                                      PhyWriter().Int(3).PadTo(40))});
    // Four points need 48 bytes and the block has 40, so the run begins inside the block but ends
    // beyond it.
    cases.push_back({"hull points past the block",
                     document(R"({"shape":"CONVEXHULL","vertices":4,"data":0})", PhyWriter().PadTo(40))});
    // Here the block has the full 48 bytes, so only the offset is at fault. The negative offset in
    // the next case is set up in the same way.
    cases.push_back({"data past the end",
                     document(R"({"shape":"CONVEXHULL","vertices":4,"data":1000})", PhyWriter().PadTo(48))});
    cases.push_back({"data negative", document(R"({"shape":"CONVEXHULL","vertices":4,"data":-4})",
                                               PhyWriter().PadTo(48))});

    for (const Case& c : cases)
    {
        // Every case overwrites the same file name, so a failed load must leave nothing in the
        // asset cache under that path. The last check of the loop makes sure of it.
        const std::string path = WriteBytes("damaged.collider", c.bytes);
        std::shared_ptr<Collider> collider;
        const auto start = std::chrono::steady_clock::now();
        const std::string printed = StdoutOf([&] { collider = LoadCollider(WString(path)); });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(collider, nullptr) << c.name;
        // The limit catches a loader that believes a huge count and allocates or loops before it
        // notices the end of the data.
        EXPECT_LT(took, std::chrono::milliseconds(50)) << c.name;
        size_t errors = 0;
        // Counts every "Error:" in the output, because a reader that reports at several levels
        // would print more than one line for the same damage.
        for (size_t at = printed.find("Error:"); at != std::string::npos; at = printed.find("Error:", at + 1))
            ++errors;
        EXPECT_EQ(errors, 1u) << c.name << ": " << printed;
        EXPECT_EQ(FindCachedAsset(WString(path)), nullptr) << c.name;
    }
    EXPECT_TRUE(TakeRecordedBoxes().empty());
}

TEST(ColliderFileDamage, CutOrFlippedCopiesNeverCrash)
{
    // The header promises seven parts: box, cylinder, cone, sphere, hull, the code 7 part and the
    // mesh added last. Adding or removing a part means changing this number too.
    PhyWriter phy = PhyWriter::Header(7).Primitive(1, Vec3(1), Vec3(0), Vec3(1)).Primitive(2, Vec3(0), Vec3(0),
                                                                                        Vec3(1, 2, 1));
    phy.Primitive(3, Vec3(0), Vec3(0), Vec3(1)).Primitive(4, Vec3(0), Vec3(0), Vec3(1)).Hull(Cube).Int(7);
    // The mesh stands at the very end so that even a cut of one byte damages a part that is
    // needed. Had the part without payload come last, its loss could have been harder to notice.
    phy.Int(6).Int(3).Int(1).Floats({0, 0, 0, 1, 0, 0, 0, 0, 1}).Int(0).Int(2).Int(1);

    auto hull = CreateConvexHullCollider(Cube);
    auto mesh = CreateMeshCollider({{Vec3(0, 0, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)}}, false);
    auto data = CreateBufferStream();
    nlohmann::json document;
    ASSERT_TRUE(CreateCompoundCollider({hull, mesh, CreateBoxCollider(1, 1, 1)})->WriteJson(document, data,
                                                                                           SAVE_DEFAULT));
    // Text, zero byte and block are joined by hand here into the layout that LoadBytes expects.
    // The block has to be read from position 0, since WriteJson leaves the stream behind its data.
    std::vector<uint8_t> doc = TextBytes(document.dump(1, '\t'));
    doc.push_back(0);
    std::vector<uint8_t> block(data->GetSize());
    data->Seek(0);
    data->Read(block.data(), block.size());
    doc.insert(doc.end(), block.begin(), block.end());

    std::mt19937 random(20261218);
    // Collects the output of more than a thousand loads so that it does not flood the test log.
    // The ASSERT inside leaves only this lambda, and the check after it still runs.
    StdoutOf([&] {
        for (const std::vector<uint8_t>* file : {&phy.bytes, &doc})
        {
            const std::vector<uint8_t>& good = *file;
            // The undamaged file must load first, or the failures of the cut copies would prove
            // nothing.
            ASSERT_NE(LoadBytes(good), nullptr);
            // Every cut loses a part or a run the text names.
            for (size_t size = 0; size < good.size(); ++size)
            {
                std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(size));
                EXPECT_EQ(LoadBytes(cut), nullptr) << size;
            }
            for (int copy = 0; copy < 500; ++copy)
            {
                std::vector<uint8_t> bytes = good;
                const int flips = 1 + int(random() % 6);
                // The mask runs from 1 to 255 and is never 0, so each flip really changes its
                // byte. Two flips may hit the same place.
                for (int n = 0; n < flips; ++n) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
                // The result is ignored on purpose: a changed float can still make a valid
                // collider. What counts is that the load returns.
                LoadBytes(bytes);
            }
        }
    });
    EXPECT_TRUE(TakeRecordedBoxes().empty());
}
