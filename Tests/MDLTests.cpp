/*
 * Builds model files in memory from chunks, reads them with the MDL loader and checks the models,
 * printed lines and recorded boxes that result. Small helpers assemble surfaces, bones and whole
 * files, and Load turns the bytes into a Loaded record that the checks inspect. Tables of cases
 * cover what well-formed chunks build and which damage is declined with which message. Further
 * tests follow the material search, cut and corrupt a complete character file, and pose that
 * character through its walk. A declined file shows as a null asset, so checks look at the asset
 * or prototype before going deeper.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Character.h"
#include "Core/Print.h"
#include "Core/WString.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Loaders/Chunk.h"
#include "Loaders/MDLModelLoader.h"
#include "MDLWriter.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Models/Bone.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Support/EngineTestSupport.h"
#include "FileTestSupport.h"
#include "TextureTestSupport.h"
#include "Models/Material.h"

using namespace Veltrane;
using namespace VeltraneTools;

namespace MDLTests
{
    // The result of reading bytes as a model, with every line printed meanwhile.
    struct Loaded
    {
        // Stays null when the loader declined the bytes.
        std::shared_ptr<ModelBase> asset;
        std::vector<std::string> lines;
        // Null both for a declined file and for a prototype that is not a Model, so one test by
        // the caller covers both.
        std::shared_ptr<Model> Prototype() const
        {
            return asset ? std::dynamic_pointer_cast<Model>(asset->prototype) : nullptr;
        }
    };

    // The listener lives only as long as this call, so the lines belong to this file alone. The
    // path does not have to exist, because the bytes come from the buffer.
    Loaded Load(const std::vector<uint8_t>& bytes, int flags = 0, const char* path = "Models/test.mdl")
    {
        Loaded loaded;
        auto listener = VeltraneTest::Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
            loaded.lines.push_back(event.text.ToUtf8());
            return false;
        });
        auto buffer = CreateBuffer(bytes.size());
        // An empty vector may have no data pointer, and the random cuts further down can produce
        // one.
        if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
        auto asset = std::make_shared<ModelBase>();
        // Set before loading because the material search starts from the folder of the model; the
        // asset that is handed back has no path any more.
        asset->SetPath(WString(path));
        Core::MDLModelLoader loader;
        if (loader.Load(CreateBufferStream(buffer), asset, LoadFlags(flags))) loaded.asset = asset;
        asset->SetPath(WString());
        return loaded;
    }

    // Three corners at (0,0,0), (1,0,0) and (0,1,0). The index list is written unchecked, so a
    // test can repeat corners thousands of times or name a fourth that does not exist.
    MDLChunk TriangleSurface(std::vector<uint32_t> indices = {0, 1, 2})
    {
        MDLChunk surface = Surface();
        surface.Add(FloatArray(1, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}));
        surface.Add(IndexArray(indices));
        return surface;
    }

    // An index array of element type 2 (bytes), 3 or 4 (16-bit values).
    MDLChunk NarrowIndexArray(int32_t type, const std::vector<uint32_t>& indices)
    {
        // The chunk's data is the count, a zero and the element type, followed by the packed
        // indices.
        MDLChunk chunk(6);
        chunk.Int(int32_t(indices.size())).Int(0).Int(type);
        for (uint32_t index : indices)
        {
            const uint16_t value = uint16_t(index);
            // For type 2 only the first byte of the 16-bit value is written. That is the low byte
            // on a little-endian machine, so indices must stay below 256.
            chunk.Raw(&value, type == 2 ? 1 : 2);
        }
        return chunk;
    }

    // A file of one model node holding the given chunks.
    std::vector<uint8_t> FileOf(std::vector<MDLChunk> chunks, int version = 2, Matrix matrix = Translation(0, 0, 0))
    {
        // The chunks become children of a single node under the root, which makes that node the
        // prototype. The vector is taken by value so that its chunks can be moved out.
        MDLChunk node = Node(matrix);
        for (auto& chunk : chunks) node.Add(std::move(chunk));
        return Root(version).Add(std::move(node)).Bytes();
    }

    // A bone one unit above its parent. A negative frame count leaves the animation out, while 0
    // writes an animation chunk without frames. The version shapes the animation chunk, so it
    // should match the one given to FileOf.
    MDLChunk BoneWith(int32_t id, int frames, const std::string& name = "walk", int version = 2)
    {
        MDLChunk bone = BoneChunk(Translation(0, 1, 0), id);
        if (frames >= 0) bone.Add(AnimationChunk(std::vector<Matrix>(size_t(frames), Translation(0, 1, 0)), name, version));
        return bone;
    }

    // Looks only at the first mesh of the first level of detail, and gives null as soon as one
    // step is missing.
    std::shared_ptr<Mesh> FirstMesh(const Loaded& loaded)
    {
        auto model = loaded.Prototype();
        if (!model || model->lods.empty() || model->lods[0]->meshes.empty()) return nullptr;
        return model->lods[0]->meshes[0];
    }

    // Matches part of a line, so callers need not know what is printed around the text.
    bool Has(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
}
using namespace MDLTests;

TEST(MDLFiles, WhatEachChunkBuilds)
{
    struct Case
    {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        int flags;
        // Handed the whole record, since some cases look at the printed lines or the asset rather
        // than the model.
        std::function<void(const Loaded&)> check;
    };
    const std::vector<Case> cases = {
        {"node colour from the w values, plain transform",
         [] { return FileOf({}, 2, {1, 0, 0, 0.25f, 0, 1, 0, 0.5f, 0, 0, 1, 0.75f, 3, 4, 5, 0.5f}); }, 0,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             // The matrix rows carry 0.25, 0.5, 0.75 and 0.5 in their fourth places. They come
             // back with the first and third exchanged, so the file stores blue first and red
             // third.
             const Vec4 c = model->GetColor();
             EXPECT_FLOAT_EQ(c.x, 0.75f);
             EXPECT_FLOAT_EQ(c.y, 0.5f);
             EXPECT_FLOAT_EQ(c.z, 0.25f);
             EXPECT_FLOAT_EQ(c.w, 0.5f);
             EXPECT_EQ(model->GetPosition(), Vec3(3, 4, 5));
             // A scale of exactly 1 shows that the colour values did not leak into the transform.
             EXPECT_EQ(model->GetScale(), Vec3(1));
         }},
        {"only the first texture coordinates count",
         [] {
             MDLChunk surface = TriangleSurface();
             surface.Add(FloatArray(3, 2, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
             // A second array of the same kind, filled with nines: had it replaced the first,
             // vertex 2 would read 9 and 9 instead of 0.5 and 0.6.
             surface.Add(FloatArray(3, 2, {9, 9, 9, 9, 9, 9}));
             return FileOf({std::move(surface)});
         },
         0,
         [](const Loaded& l) {
             auto mesh = FirstMesh(l);
             ASSERT_NE(mesh, nullptr);
             EXPECT_FLOAT_EQ(mesh->GetVertexTexCoords(2).x, 0.5f);
             EXPECT_FLOAT_EQ(mesh->GetVertexTexCoords(2).y, 0.6f);
         }},
        {"weights from bytes, indices mark the mesh skinned",
         [] {
             MDLChunk surface = TriangleSurface();
             // Bytes are divided by 255. The third vertex holds 51, 0, 0 and 204, which makes 0.2
             // and 0.8, and the 0.8 is checked below as its w.
             surface.Add(ByteArray(8, {255, 0, 0, 0, 0, 255, 0, 0, 51, 0, 0, 204}));
             surface.Add(ByteArray(7, {0, 1, 2, 3, 0, 0, 0, 0, 4, 4, 4, 4}));
             return FileOf({std::move(surface)});
         },
         0,
         [](const Loaded& l) {
             auto mesh = FirstMesh(l);
             ASSERT_NE(mesh, nullptr);
             const Vertex& v = mesh->GetVertices()[0];
             EXPECT_EQ(v.boneweights, Vec4(1, 0, 0, 0));
             EXPECT_FLOAT_EQ(mesh->GetVertices()[2].boneweights.w, 0.8f);
             EXPECT_EQ(v.boneindices[3], 3);
             // The file has no bones at all, so the index array alone sets the mark.
             EXPECT_TRUE(mesh->GetSkinned());
         }},
        {"indices as bytes and as 16-bit values",
         [] {
             std::vector<MDLChunk> surfaces;
             for (int32_t type : {2, 3, 4})
             {
                 MDLChunk surface = Surface();
                 surface.Add(FloatArray(1, 3, {0, 0, 0, 1, 0, 0, 0, 1, 0}));
                 // The order 2, 0, 1 differs from plain counting, so indices that were made up or
                 // read with the wrong width would show.
                 surface.Add(NarrowIndexArray(type, {2, 0, 1}));
                 surfaces.push_back(std::move(surface));
             }
             return FileOf(std::move(surfaces));
         },
         0,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             ASSERT_EQ(model->lods[0]->meshes.size(), 3u);
             for (const auto& mesh : model->lods[0]->meshes)
                 EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{2, 0, 1}));
         }},
        {"property texts ended by line ends",
         [] {
             MDLChunk properties(7);
             // One line ends with a carriage return and a line feed, the other with a line feed
             // alone. Neither character may end up in the key or the value, or the bone would not
             // be named exactly "head".
             const std::string pairs = "name\r\nhead\n";
             properties.Int(1).Raw(pairs.data(), pairs.size());
             MDLChunk bone = BoneWith(0, -1);
             bone.Add(std::move(properties));
             return FileOf({std::move(bone)});
         },
         0,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             EXPECT_EQ(model->skeleton->root->name, WString("head"));
         }},
        {"8000 indices leave occlusion culling off",
         [] { return FileOf({TriangleSurface(std::vector<uint32_t>(8000, 2))}); }, 0,
         [](const Loaded& l) {
             // 8000 is 2666 triangles and two indices over, which is why 7998 remain. Together
             // with the 8001 of the next case it fixes the limit: the flag needs more than 8000
             // indices.
             ASSERT_NE(l.asset, nullptr);
             EXPECT_FALSE(l.asset->occlusionculling);
             // The two indices past the last whole triangle draw nothing.
             EXPECT_EQ(FirstMesh(l)->GetIndices().size(), 7998u);
         }},
        {"8001 indices turn it on",
         [] { return FileOf({TriangleSurface(std::vector<uint32_t>(8001, 1))}); }, 0,
         [](const Loaded& l) {
             ASSERT_NE(l.asset, nullptr);
             EXPECT_TRUE(l.asset->occlusionculling);
         }},
        {"an animation without frames turns it on",
         [] {
             // The chunk is present but holds no frames, so the flag turns on although no sequence
             // is added to the bone.
             MDLChunk bone = BoneWith(0, 0);
             return FileOf({std::move(bone)});
         },
         0,
         [](const Loaded& l) {
             ASSERT_NE(l.asset, nullptr);
             EXPECT_TRUE(l.asset->occlusionculling);
             EXPECT_TRUE(l.Prototype()->skeleton->root->animations.empty());
         }},
        {"load bit 2048 skips geometry, keeps bones and animations",
         [] { return FileOf({TriangleSurface(), BoneWith(0, 30)}); }, 2048,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             // The level of detail still exists and is merely empty, so code that reaches for
             // lods[0] keeps working.
             EXPECT_TRUE(model->lods[0]->meshes.empty());
             ASSERT_NE(model->skeleton, nullptr);
             EXPECT_EQ(model->skeleton->root->animations.size(), 1u);
         }},
        {"30 frames last half a second, named in version 2",
         [] { return FileOf({BoneWith(0, 30)}); }, 0,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             const auto& sequence = model->skeleton->root->animations.at(0);
             // 30 frames in 0.5 seconds means 60 frames per second.
             EXPECT_NEAR(sequence->length, 0.5f, 1e-6f);
             EXPECT_EQ(sequence->keyframes.size(), 30u);
             EXPECT_EQ(sequence->name, WString("walk"));
             // Compares pointers: the bone and its animation bone share one sequence object rather
             // than two equal ones.
             EXPECT_EQ(model->skeleton->root->animationbone->sequences.at(0), sequence);
         }},
        {"version 1 animations have no name",
         [] { return FileOf({BoneWith(0, 2, "walk", 1)}, 1); }, 0,
         [](const Loaded& l) {
             ASSERT_NE(l.asset, nullptr);
             EXPECT_EQ(l.asset->fileversion, 1);
             // BoneWith was given "walk", but a version 1 chunk carries no name, so the sequence
             // stays unnamed.
             EXPECT_TRUE(l.Prototype()->skeleton->root->animations.at(0)->name.empty());
         }},
        {"bone ids 0, 1 and 5 give six entries",
         [] {
             // The bones form a chain, 0 over 1 over 5, so bone 5 is the third link although its
             // id is 5.
             MDLChunk root = BoneWith(0, -1);
             MDLChunk one = BoneWith(1, -1);
             one.Add(BoneWith(5, -1));
             root.Add(std::move(one));
             return FileOf({std::move(root)});
         },
         0,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             const auto& bones = model->skeleton->bones;
             // The list is as long as the highest id plus one, and unused ids hold null. Code that
             // walks the bones of such a skeleton must allow for the gaps.
             ASSERT_EQ(bones.size(), 6u);
             EXPECT_TRUE(bones[0] && bones[1] && bones[5]);
             EXPECT_FALSE(bones[2] || bones[3] || bones[4]);
             EXPECT_EQ(model->skeleton->animationskeleton->bones.size(), 6u);
             // Rest pose: each bone one unit above its parent; the bind pose
             // makes the identity skinning record.
             EXPECT_NEAR(bones[5]->GetPosition(true).y, 3.0f, 1e-5f);
             // Eight values per entry, gaps included: 6 * 8 = 48. The record of bone 5 starts at
             // 40, so the value checked next is number 43.
             EXPECT_EQ(model->skeleton->bonedata.size(), 48u);
             EXPECT_EQ(model->skeleton->bonedata[5 * 8 + 3], 0x3C00);
         }},
        {"an unknown chunk is reported once and its children read",
         [] {
             MDLChunk unknown(9);
             // This is the only node in the file, so a prototype can exist only if the children of
             // the unknown chunk were read.
             unknown.Add(Node(Translation(1, 0, 0)));
             MDLChunk root = Root(2);
             root.Add(std::move(unknown));
             return root.Bytes();
         },
         0,
         [](const Loaded& l) {
             ASSERT_NE(l.Prototype(), nullptr);
             EXPECT_EQ(std::count(l.lines.begin(), l.lines.end(), "Unknown chunk in model file."), 1);
         }},
        {"children end up in reverse file order, names from properties",
         [] {
             MDLChunk a = Node(Translation(1, 0, 0));
             a.Add(Properties({{"name", "first"}}));
             MDLChunk b = Node(Translation(2, 0, 0));
             b.Add(Properties({{"name", "second"}}));
             return FileOf({std::move(a), std::move(b)});
         },
         0,
         [](const Loaded& l) {
             auto model = l.Prototype();
             ASSERT_NE(model, nullptr);
             ASSERT_EQ(model->kids.size(), 2u);
             // The node written last comes first, so code that depends on the file's order has to
             // count backwards.
             EXPECT_EQ(model->kids[0]->name, WString("second"));
             EXPECT_EQ(model->kids[1]->name, WString("first"));
             EXPECT_EQ(model->kids[0]->GetModelRoot(), model);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An ASSERT that fails inside a check leaves only that lambda, so the remaining cases
        // still run and the trace names the one that failed.
        c.check(Load(c.file(), c.flags));
    }
}

TEST(MDLFiles, MaterialSuffixSearchOrder)
{
    std::vector<std::string> tried;
    // Refuses each path and writes it down, so the search has to go through all its candidates.
    auto none = [&](const WString& path) {
        tried.push_back(path.ToUtf8());
        return false;
    };
    // The backslash becomes a slash and the model's folder is put in front. The names tried are
    // the full one, the one without "_diffuse", and the one without "diffuse", which keeps the
    // underscore. When nothing is found the result is empty.
    EXPECT_TRUE(Core::FindModelMaterial(WString("textures\\rock_diffuse.dds"), WString("Models/rock.mdl"), none).empty());
    EXPECT_EQ(tried, (std::vector<std::string>{"Models/textures/rock_diffuse.mat", "Models/textures/rock.mat",
                                               "Models/textures/rock_.mat"}));
    tried.clear();
    auto second = [&](const WString& path) {
        tried.push_back(path.ToUtf8());
        // The path is recorded before the size is compared, so the second candidate is accepted:
        // merc_diff.mat is refused and merc.mat taken.
        return tried.size() == 2;
    };
    EXPECT_EQ(Core::FindModelMaterial(WString("merc_diff.dds"), WString("Models/merc.mdl"), second).ToUtf8(),
              "Models/merc.mat");
    // The search stops at the first hit and does not go on to "merc_".
    EXPECT_EQ(tried.size(), 2u);
}

TEST(MDLFiles, SurfacesLoadTheMaterialTheSearchFinds)
{
    VeltraneTest::PostedNamesInPlace posted;
    VeltraneTest::TempFolder folder;
    // Relative paths resolve against the current folder, which belongs to the whole process, so
    // the old one is kept and put back.
    const WString previous = CurrentDir();
    ASSERT_TRUE(ChangeDir(folder.W()));
    for (const char* family : {"Shaders/PBR.fam", "Shaders/Unlit.fam"}) folder.Write(family, R"({"shaderfamily": {}})");
    // The value 0.5 identifies the material later, when the metalness is read back from the mesh.
    folder.Write("Models/rock.mat", R"({"material": {"metallic": 0.5}})");
    // The surface names a texture, not a material. For "rock_diff.dds" the search gets to
    // Models/rock.mat, while for "granite_diff.dds" no candidate exists in the folder.
    auto surface = [](const std::string& material) {
        MDLChunk chunk = TriangleSurface();
        chunk.Add(Properties({{"material", material}}));
        return chunk;
    };
    const Loaded found = Load(FileOf({surface("rock_diff.dds")}), LOAD_UNMANAGED, "Models/rock.mdl");
    const Loaded missing = Load(FileOf({surface("granite_diff.dds")}), LOAD_UNMANAGED, "Models/rock.mdl");
    // Put back before the first ASSERT that follows, since a failing one would leave the test with
    // the folder still changed.
    ChangeDir(previous);

    ASSERT_NE(FirstMesh(found), nullptr);
    const auto material = FirstMesh(found)->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetMetalness(), 0.5f);
    EXPECT_TRUE(Has(found.lines, "rock.mat"));
    ASSERT_NE(FirstMesh(missing), nullptr);
    EXPECT_EQ(FirstMesh(missing)->GetMaterial(), nullptr);
    // A material that cannot be found is no error: the surface is built and simply has none.
    EXPECT_FALSE(Has(missing.lines, "Error"));
}

TEST(MDLFiles, DamagedOrForeignFilesAreDeclined)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error; // null: declined without a word
    };
    // Works on its own copy, so the caller's bytes keep their length.
    auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    MDLChunk manychildren = Root(2);
    // Makes the writer put the given child count into the header in place of the real one. The
    // file ends after the root, yet claims more than two billion children.
    manychildren.overridecount = true;
    manychildren.childcount = 0x7FFFFFFF;
    MDLChunk hugesize = Root(2);
    hugesize.Int(0);
    std::vector<uint8_t> huge = hugesize.Bytes();
    // The header is three 4-byte integers, and the third, at bytes 8 to 11, is the data size.
    // Lowest byte first this sets it to 0x7FFFFFFF, so adding it to an offset in 32 bits would
    // overflow.
    huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;
    MDLChunk negativecount = Surface();
    // A count of -5 has to be caught before it is turned into a size, where it would become a huge
    // number.
    negativecount.Add(VertexArray(1, -5, 8, 3, {}));
    MDLChunk mismatch = TriangleSurface();
    // Six values at three per vertex make two vertices, against the three positions already in the
    // surface.
    mismatch.Add(FloatArray(2, 3, {0, 0, 1, 0, 0, 1}));
    MDLChunk deep = Node(Translation(0, 0, 0));
    // Each round wraps the node in another one, ending 301 deep. Reading has to stop at some depth
    // instead of recursing as far as the file asks.
    for (int n = 0; n < 300; ++n)
    {
        MDLChunk outer = Node(Translation(0, 0, 0));
        outer.Add(std::move(deep));
        deep = std::move(outer);
    }
    MDLChunk badtype = Surface();
    MDLChunk badindex(6);
    // Three values follow the header as announced, so the element type 5 is the only thing wrong.
    badindex.Int(3).Int(0).Int(5).Int(0).Int(0).Int(0);
    badtype.Add(std::move(badindex));
    // Files that look foreign are declined silently, those recognised as models with a message.
    // Five bytes are too few for a 12-byte header, and a cut at 14 leaves two bytes of the root's
    // data. Index 3 is one past the last of three vertices. In the bad name, C3 announces a second
    // byte that 28 cannot be.
    const std::vector<Case> cases = {
        {"five bytes", {1, 0, 0, 0, 0}, nullptr},
        {"first integer not 1", [] { auto b = FileOf({}); b[0] = 2; return b; }(), nullptr},
        {"version 3", FileOf({}, 3), nullptr},
        {"no model node", Root(2).Bytes(), nullptr},
        {"bone id -1", FileOf({BoneWith(-1, 0)}), "Error: Bone id out of range in model file."},
        {"bone id 256", FileOf({BoneWith(256, 0)}), "Error: Bone id out of range in model file."},
        {"a name that is not UTF-8", FileOf({Properties({{"name", "\xC3\x28"}})}),
         "Error: Text in model file is not UTF-8."},
        {"index at the vertex count", FileOf({TriangleSurface({0, 1, 3})}), "Error: Vertex index out of range in model file."},
        {"vertex arrays of different counts", FileOf({std::move(mismatch)}),
         "Error: Vertex arrays of a surface differ in count in model file."},
        {"negative vertex count", FileOf({std::move(negativecount)}), "Error: Vertex array cut short in model file."},
        {"unknown index type", FileOf({std::move(badtype)}), "Error: Unknown index type in model file."},
        {"a vertex array outside a surface", FileOf({FloatArray(1, 3, {0, 0, 0})}), "Error: Misplaced chunk in model file."},
        {"a bone without a model", [] { MDLChunk r = Root(2); r.Add(BoneWith(0, 0)); return r.Bytes(); }(),
         "Error: Misplaced chunk in model file."},
        {"children the file cannot hold", manychildren.Bytes(), "Error: Damaged chunk tree in model file."},
        {"data past the end", huge, "Error: Damaged chunk tree in model file."},
        {"nested without end", [&] { MDLChunk r = Root(2); r.Add(std::move(deep)); return r.Bytes(); }(),
         "Error: Damaged chunk tree in model file."},
        {"cut inside the root's data", cut(FileOf({}), 14), "Error: Damaged chunk tree in model file."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Loaded loaded = Load(c.bytes);
        EXPECT_EQ(loaded.asset, nullptr);
        if (c.error)
            EXPECT_TRUE(Has(loaded.lines, c.error)) << (loaded.lines.empty() ? "(nothing printed)" : loaded.lines[0]);
        else
            EXPECT_TRUE(loaded.lines.empty()) << loaded.lines[0];
    }
    // Damage is reported by printing alone, so reading a bad file must not open a box.
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty()) << "bad files never raise";
}

TEST(MDLFiles, CutAtEveryChunkBoundaryOrDamagedAtRandomNeverCrashes)
{
    const std::vector<uint8_t> good = BuildCharacter().Bytes();
    // Without this check, a character that never loads would let all the cuts below pass for the
    // wrong reason.
    ASSERT_NE(Load(good).asset, nullptr);
    // Every chunk boundary: walk the headers as the file lays them out.
    std::vector<size_t> boundaries;
    // A header holds the kind, the number of children and the data size; the data follows, then
    // the children one after another. The function notes where a chunk starts, steps over its
    // data, walks its children and returns the offset behind the last of them.
    std::function<size_t(size_t)> walk = [&](size_t at) {
        boundaries.push_back(at);
        int32_t header[3];
        // Copied rather than read through a cast pointer, as chunks can start at unaligned
        // offsets.
        std::memcpy(header, good.data() + at, 12);
        size_t next = at + 12 + size_t(header[2]);
        for (int n = 0; n < header[1]; ++n) next = walk(next);
        return next;
    };
    // Ending exactly at the file's size shows that the walk understood the layout and missed no
    // chunk.
    EXPECT_EQ(walk(0), good.size());
    for (size_t boundary : boundaries)
        for (size_t size : {boundary, boundary + 4, boundary + 12})
        {
            // Three cuts per chunk: before it, after its first integer and after its header. Near
            // the end of the file such a size can reach the full length, which would be no cut at
            // all.
            if (size >= good.size()) continue;
            std::vector<uint8_t> bytes(good.begin(), good.begin() + std::ptrdiff_t(size));
            EXPECT_EQ(Load(bytes).asset, nullptr) << size;
        }

    // With a fixed seed the generator gives the same sequence in each run, so a failing copy can
    // be reproduced.
    std::mt19937 random(20260417);
    int accepted = 0;
    for (int copy = 0; copy < 3000; ++copy)
    {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + int(random() % 8);
        // The mask lies between 1 and 255 and is never 0, so each flip changes its byte.
        for (int n = 0; n < flips; ++n) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
        // About a quarter of the copies are also shortened, to anything from nothing to one byte
        // less than the whole.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        // Either outcome is fine for a single copy; the test is that reading it returns at all.
        if (Load(bytes).asset) ++accepted;
    }
    // Most flips land in vertex values, which any file may hold.
    EXPECT_GT(accepted, 0);
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty());
}

namespace MDLTests
{
    // Skins the mesh on the CPU with the skeleton's current pose.
    std::vector<Vec3> Skin(const Mesh& mesh, Skeleton& skeleton)
    {
        // Each corner is moved by every bone that has a weight on it, and the results are added in
        // proportion. If two bones at 0.5 each would put it at heights 1 and 3, it lands at 2. The
        // weights must add up to 1, or the corner is pulled towards the origin or pushed away from
        // it.
        std::vector<Vec3> out;
        for (const Vertex& v : mesh.GetVertices())
        {
            Vec3 sum;
            const float w[4] = {v.boneweights.x, v.boneweights.y, v.boneweights.z, v.boneweights.w};
            for (int n = 0; n < 4; ++n)
            {
                // Slots without weight are passed over before the bone is looked up, because their
                // index need not name an existing bone.
                if (w[n] <= 0.0f) continue;
                const auto& bone = skeleton.bones[v.boneindices[n]];
                // The inverse bind matrix takes the corner into the bone's own space and the
                // global matrix puts it back where the bone is now. In the bind pose the two
                // cancel and the corner stays put.
                sum = sum + ((bone->GlobalMatrix() * bone->inversebind) * v.position) * w[n];
            }
            out.push_back(sum);
        }
        return out;
    }
}

TEST(MDLFiles, TheDemoCharacter)
{
    const Loaded loaded = Load(BuildCharacter().Bytes(), 0, "Models/merc_lores.mdl");
    auto model = loaded.Prototype();
    ASSERT_NE(model, nullptr);
    auto mesh = FirstMesh(loaded);
    ASSERT_NE(mesh, nullptr);
    Skeleton& skeleton = *model->skeleton;
    EXPECT_EQ(skeleton.CountBones(), CharacterShape::Bones);
    EXPECT_EQ(mesh->CountPrimitives(), uint32_t(CharacterShape::Triangles));
    EXPECT_TRUE(mesh->GetSkinned());
    EXPECT_EQ(loaded.asset->fileversion, 2);
    const Aabb box = mesh->GetBounds();
    // The figure is about 0.9 units tall, which the scale of the drawing below relies on.
    EXPECT_NEAR(box.max.y - box.min.y, 0.9f, 0.02f);

    for (const Vertex& v : mesh->GetVertices())
    {
        const float w[4] = {v.boneweights.x, v.boneweights.y, v.boneweights.z, v.boneweights.w};
        // The precondition of Skin, checked for each vertex before posing.
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5f);
        for (int n = 0; n < 4; ++n)
            if (w[n] > 0.0f)
            {
                // An ASSERT, since the next line indexes the list with this value.
                ASSERT_LT(v.boneindices[n], skeleton.bones.size());
                EXPECT_NE(skeleton.bones[v.boneindices[n]], nullptr);
            }
    }
    const int walk = skeleton.FindAnimation(WString("walk"));
    // The index returned here serves for posing below, while the key check reads each bone's
    // animation 0 directly, so it has to be 0.
    ASSERT_EQ(walk, 0);
    for (const auto& bone : skeleton.bones)
    {
        const auto& keys = bone->animations.at(0)->keyframes;
        ASSERT_EQ(keys.size(), size_t(CharacterShape::Keys));
        // The last key repeats the first, so the walk can loop without a jump.
        EXPECT_EQ(keys.front().position, keys.back().position) << bone->name.ToUtf8();
        EXPECT_EQ(keys.front().rotation, keys.back().rotation) << bone->name.ToUtf8();
    }

    // Posed through the walk, each foot passes in front of and behind the hips.
    float front = -1, back = 1;
    // The picture goes to the folder named by the environment, or to the current one when the
    // variable is not set.
    const char* folder = std::getenv("VELTRANE_BINARY_DIR");
    const std::string png = std::string(folder ? folder : ".") + "/merc_walk_poses.png";
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 800, 220);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_line_width(cr, 0.7);
    for (int pose = 0; pose < 4; ++pose)
    {
        // Poses are taken at 0, 15, 30 and 45. The bones keep the pose until the next round, so
        // the feet and the skinned corners are read from the same one.
        skeleton.root->Interpolate(double(pose) * 15.0, 1.0f, walk, true);
        for (int foot : {CharacterShape::LeftFoot, CharacterShape::RightFoot})
        {
            const float z = skeleton.bones[size_t(foot)]->GetPosition(true).z;
            front = std::max(front, z);
            back = std::min(back, z);
        }
        // Side view (z to the right, y up) and front view, 200 px per unit.
        const std::vector<Vec3> skinned = Skin(*mesh, skeleton);
        const auto& indices = mesh->GetIndices();
        cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
        for (size_t t = 0; t + 2 < indices.size(); t += 3)
            for (int view = 0; view < 2; ++view)
            {
                // Each pose has a strip 200 pixels wide, with the side view centred at 60 and the
                // front view at 150. The front view of pose 2 is therefore centred at 550.
                const double ox = pose * 200 + (view ? 150 : 60);
                for (int c = 0; c < 3; ++c)
                {
                    const Vec3& p = skinned[indices[t + size_t(c)]];
                    // Cairo's y grows downwards, so the height is subtracted: the ground lies at
                    // 200 and a head at 0.9 at 20, inside the 220 rows.
                    const double x = ox + (view ? p.x : p.z) * 200, y = 200 - p.y * 200;
                    // The first corner starts a new path and the other two extend it; closing the
                    // path draws the third edge.
                    c ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
                }
                cairo_close_path(cr);
                cairo_stroke(cr);
            }
    }
    cairo_destroy(cr);
    // An expectation rather than an assertion, so a folder that cannot be written still lets the
    // surface be freed and the feet be checked.
    EXPECT_EQ(cairo_surface_write_to_png(surface, png.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    // Both signs are required, because a walk that moved the feet to one side only, or not at all,
    // would fail one of the two.
    EXPECT_GT(front, 0.06f);
    EXPECT_LT(back, -0.06f);
}
