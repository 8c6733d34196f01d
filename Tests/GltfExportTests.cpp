// glTF export of entity trees: the document's structure, the GLB container,
// and models read back through the engine's own glTF reader in both forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileTestSupport.h"
#include "Files/FileSystem.h"
#include "GLTFTestSupport.h"
#include "Models/Material.h"
#include "Scene/Entity.h"

namespace GltfExportTestsDetail
{
    using namespace Veltrane;
    using json = nlohmann::json;

    // Binary mode keeps line-end translation from changing the bytes or the length. A file that
    // cannot be opened gives an empty string, which the JSON parser then rejects by throwing.
    std::string Bytes(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Copying avoids an unaligned read. The caller must make sure that four bytes exist at the
    // offset. GLB numbers are little-endian and are taken in the host's byte order, so the
    // expected values hold on little-endian machines.
    uint32_t IntAt(const std::string& bytes, size_t offset)
    {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }

    // The default normal and texture coordinates are not zero on purpose: the exporter leaves out
    // an attribute when its values are all zero, and two cases below test just that.
    Vertex At(float x, float y, float z, const Vec3& normal = Vec3(0, 0, 1), const Vec2& uv = Vec2(0.25f, 0.75f))
    {
        return Vertex(Vec3(x, y, z), normal, uv, 1.0f);
    }

    // Each corner lies on its own axis at its own distance, 1, 2 and 3, so a swapped or mirrored
    // axis shows up in the exported bounds.
    std::shared_ptr<Mesh> TriangleMesh(const Vec3& normal = Vec3(0, 0, 1), const Vec2& uv = Vec2(0.25f, 0.75f))
    {
        return CreateMesh(MESH_TRIANGLES, {At(1, 0, 0, normal, uv), At(0, 2, 0, normal, uv), At(0, 0, 3, normal, uv)},
                          {0, 1, 2});
    }

    std::shared_ptr<Mesh> QuadMesh()
    {
        return CreateMesh(MESH_QUADS, {At(0, 0, 0), At(1, 0, 0), At(1, 1, 0), At(0, 1, 0)}, {0, 1, 2, 3});
    }

    // All meshes go into the first level of detail, in the order given. The tests rely on that
    // order when they index the exported primitives.
    std::shared_ptr<Model> ModelOf(const std::vector<std::shared_ptr<Mesh>>& meshes)
    {
        auto model = CreateModel(nullptr);
        for (const auto& mesh : meshes) model->AddMesh(mesh, 0);
        return model;
    }

    // Exports the model as text and returns the document.
    json ExportText(const std::shared_ptr<Model>& model, const VeltraneTest::TempFolder& folder,
                    SaveFlags flags = SAVE_QUIET)
    {
        // A non-fatal check, because the fatal ones cannot be used in a function that returns a
        // value. If saving fails, the parse on the next line throws for want of text, and the test
        // still fails.
        EXPECT_TRUE(model->Save(folder.W("out.gltf"), flags));
        return json::parse(Bytes(folder / "out.gltf"));
    }

    // One model and what its export must look like. The model is built by a function, so that this
    // happens inside the trace of its own case, and the check receives the parsed document
    // together with the contents of out.bin.
    struct StructureCase
    {
        const char* name;
        std::function<std::shared_ptr<Model>()> make;
        std::function<void(const json&, const std::string& bin)> check;
    };

    // The tests live in the namespace too, so its helpers never meet a
    // namesake of another test file in the same unity batch.

TEST(GltfExport, DocumentStructure)
{
    const StructureCase cases[] = {
        {"asset, scene, accessors and the buffer",
         [] { return ModelOf({TriangleMesh()}); },
         [](const json& d, const std::string& bin) {
             // Whole objects are compared, so an additional key in the asset block would fail too.
             EXPECT_EQ(d["asset"], json({{"generator", "Veltrane glTF Exporter"}, {"version", "2.0"}}));
             EXPECT_EQ(d["scene"], 0);
             EXPECT_EQ(d["scenes"], json::parse(R"([{"nodes":[0]}])"));
             ASSERT_EQ(d["nodes"].size(), 1u);
             EXPECT_EQ(d["nodes"][0]["mesh"], 0);
             const json& primitive = d["meshes"][0]["primitives"][0];
             // Mode 4 is a triangle list in glTF.
             EXPECT_EQ(primitive["mode"], 4);
             EXPECT_FALSE(primitive.contains("materialID"));
             EXPECT_TRUE(primitive["attributes"].contains("NORMAL"));
             EXPECT_TRUE(primitive["attributes"].contains("TEXCOORD_0"));
             const json& position = d["accessors"][primitive["attributes"]["POSITION"].get<size_t>()];
             EXPECT_EQ(position["count"], 3);
             // The exporter negates x: the corner (1, 0, 0) is written as (-1, 0, 0). The smallest
             // x is therefore -1 and the largest 0, while y and z keep their ranges of 0 to 2 and
             // 0 to 3.
             EXPECT_EQ(position["min"], json::parse("[-1.0, 0.0, 0.0]"));
             EXPECT_EQ(position["max"], json::parse("[0.0, 2.0, 3.0]"));
             const json& indices = d["accessors"][primitive["indices"].get<size_t>()];
             // 5123 is glTF's code for unsigned 16-bit numbers, so three indices take 6 bytes.
             EXPECT_EQ(indices["componentType"], 5123);
             // Reversed: the stored (0, 1, 2) becomes (2, 1, 0).
             const size_t offset = d["bufferViews"][indices["bufferView"].get<size_t>()]["byteOffset"];
             uint16_t written[3];
             std::memcpy(written, bin.data() + offset, 6);
             // Negating x mirrors the triangle and would turn its front to the back; reversing the
             // corners turns it round again.
             EXPECT_EQ(std::vector<uint16_t>(written, written + 3), (std::vector<uint16_t>{2, 1, 0}));
             // The declared length must equal the real size of the file, and the file's name
             // follows that of the document.
             EXPECT_EQ(d["buffers"], json::parse(R"([{"uri":"out.bin","byteLength":)" + std::to_string(bin.size()) + "}]"));
         }},
        {"zero normals: no NORMAL or TANGENT",
         [] {
             auto mesh = TriangleMesh(Vec3());
             // Tangents are requested here so that their absence from the document is the
             // exporter's doing, and not the result of nobody having asked for them.
             mesh->UpdateTangents();
             return ModelOf({mesh});
         },
         [](const json& d, const std::string&) {
             const json& attributes = d["meshes"][0]["primitives"][0]["attributes"];
             EXPECT_FALSE(attributes.contains("NORMAL"));
             EXPECT_FALSE(attributes.contains("TANGENT"));
             EXPECT_TRUE(attributes.contains("TEXCOORD_0"));
         }},
        {"zero texture coordinates: no TEXCOORD_0 or TANGENT",
         [] { return ModelOf({TriangleMesh(Vec3(0, 0, 1), Vec2())}); },
         [](const json& d, const std::string&) {
             const json& attributes = d["meshes"][0]["primitives"][0]["attributes"];
             EXPECT_TRUE(attributes.contains("NORMAL"));
             EXPECT_FALSE(attributes.contains("TEXCOORD_0"));
             EXPECT_FALSE(attributes.contains("TANGENT"));
         }},
        {"65535 vertices keep 16-bit indices, 65536 take 32",
         [] {
             // The vertices may all coincide, because only their number matters. With 65536
             // vertices the highest index is 65535, which glTF reserves in 16-bit indices as the
             // primitive restart value, so the wider type is needed one step before the numbers
             // stop fitting.
             std::vector<Vertex> small(65535, At(0, 0, 0)), large(65536, At(0, 0, 0));
             return ModelOf({CreateMesh(MESH_TRIANGLES, small, {0, 1, 65534}),
                             CreateMesh(MESH_TRIANGLES, large, {0, 1, 65535})});
         },
         [](const json& d, const std::string&) {
             const json& primitives = d["meshes"][0]["primitives"];
             ASSERT_EQ(primitives.size(), 2u);
             EXPECT_EQ(d["accessors"][primitives[0]["indices"].get<size_t>()]["componentType"], 5123);
             EXPECT_EQ(d["accessors"][primitives[1]["indices"].get<size_t>()]["componentType"], 5125);
         }},
        {"a 6-byte index view is padded before the next view",
         [] { return ModelOf({TriangleMesh(), QuadMesh()}); },
         [](const json& d, const std::string& bin) {
             const json& views = d["bufferViews"];
             for (size_t v = 0; v < views.size(); ++v)
             {
                 const size_t offset = views[v]["byteOffset"];
                 EXPECT_EQ(offset % 4, 0u);
                 if (v + 1 < views.size())
                 {
                     const size_t end = offset + views[v]["byteLength"].get<size_t>();
                     const size_t next = views[v + 1]["byteOffset"];
                     // The subtraction is unsigned: if two views overlapped, it would wrap to a
                     // huge number and fail this check as well. A gap of up to 3 bytes is all that
                     // rounding up to a multiple of 4 can need.
                     EXPECT_LE(next - end, 3u);
                     for (size_t b = end; b < next; ++b) EXPECT_EQ(bin[b], '\0');
                 }
             }
             const size_t triangleindices = d["meshes"][0]["primitives"][0]["indices"];
             // The view's length counts the three indices alone, 3 * 2 = 6 bytes. The two padding
             // bytes after it belong to no view.
             EXPECT_EQ(views[d["accessors"][triangleindices]["bufferView"].get<size_t>()]["byteLength"], 6);
         }},
        {"quads: two triangles each, the extension listed once",
         [] { return ModelOf({QuadMesh(), QuadMesh()}); },
         [](const json& d, const std::string& bin) {
             EXPECT_EQ(d["extensionsUsed"], json::parse(R"(["VELTRANE_primitive_quads"])"));
             const json& primitives = d["meshes"][0]["primitives"];
             ASSERT_EQ(primitives.size(), 2u);
             // The empty object is just a mark: the primitive remains an ordinary triangle list
             // for readers that do not know the extension.
             EXPECT_EQ(primitives[0]["extensions"], json::parse(R"({"VELTRANE_primitive_quads":{}})"));
             const json& indices = d["accessors"][primitives[0]["indices"].get<size_t>()];
             EXPECT_EQ(indices["count"], 6);
             uint16_t written[6];
             std::memcpy(written, bin.data() + d["bufferViews"][indices["bufferView"].get<size_t>()]["byteOffset"].get<size_t>(), 12);
             // The two triangles are (0, 1, 2) and (3, 0, 2). They share the diagonal from corner
             // 0 to corner 2 and run in the same direction round the quad.
             EXPECT_EQ(std::vector<uint16_t>(written, written + 6), (std::vector<uint16_t>{0, 1, 2, 3, 0, 2}));
         }},
        {"children, transforms and vendor extras",
         [] {
             auto root = ModelOf({TriangleMesh()});
             root->name = WString("root");
             root->SetPosition(1, 2, 3);
             auto first = CreateModel(nullptr);
             first->name = WString("first");
             first->SetParent(root, false);
             auto grandchild = CreateModel(nullptr);
             grandchild->SetParent(first, false);
             grandchild->SetScale(2, 3, 4);
             // One channel away from white is enough for the colour to be recorded.
             grandchild->SetColor(0.5f, 1, 1, 1);
             auto second = CreateModel(nullptr);
             second->name = WString("second");
             second->SetParent(root, false);
             second->SetRotation(0, 90, 0);
             return root;
         },
         [](const json& d, const std::string&) {
             const json& nodes = d["nodes"];
             ASSERT_EQ(nodes.size(), 4u);
             EXPECT_EQ(nodes[0]["name"], "root");
             EXPECT_EQ(nodes[0]["translation"], json::parse("[-1.0, 2.0, 3.0]"));
             // Nodes are numbered depth first: root 0, first 1, its grandchild 2, second 3. The
             // root's children are therefore 1 and 3, not 1 and 2.
             EXPECT_EQ(nodes[0]["children"], json::parse("[1, 3]"));
             EXPECT_EQ(nodes[1]["name"], "first");
             EXPECT_EQ(nodes[1]["children"], json::parse("[2]"));
             EXPECT_EQ(nodes[2]["scale"], json::parse("[2.0, 3.0, 4.0]"));
             // Core glTF has no colour on a node, so it travels in the vendor block of the extras.
             EXPECT_EQ(nodes[2]["extras"]["veltrane"]["color"], json::parse("[0.5, 1.0, 1.0, 1.0]"));
             EXPECT_EQ(nodes[3]["name"], "second");
             // A quarter turn about y: only the y part and w are left.
             EXPECT_NEAR(std::fabs(nodes[3]["rotation"][1].get<double>()), std::sqrt(0.5), 1e-6);
             // Rotations are stored as x, y, z, w. Half of 90 degrees is 45, whose sine and cosine
             // are both 0.7071, the square root of 0.5.
             EXPECT_NEAR(nodes[3]["rotation"][3].get<double>(), std::sqrt(0.5), 1e-6);
             // Nothing to record: the vendor block stays null.
             EXPECT_TRUE(nodes[1]["extras"]["veltrane"].is_null());
             EXPECT_FALSE(nodes[1].contains("mesh"));
             // A transform left at its default is omitted and not written out as zeros.
             EXPECT_FALSE(nodes[1].contains("translation"));
         }},
        {"one material per distinct material, in order of first use",
         [] {
             auto red = CreateMaterial();
             red->name = WString("red");
             red->SetColor(Vec4(1, 0, 0, 0.5f));
             auto plain = CreateMaterial();
             auto a = TriangleMesh(), b = TriangleMesh(), c = QuadMesh();
             a->SetMaterial(red);
             b->SetMaterial(plain);
             // The first and third mesh share this material, with another one in between, so an
             // exporter that compared only neighbouring meshes would write it twice.
             c->SetMaterial(red);
             return ModelOf({a, b, c});
         },
         [](const json& d, const std::string&) {
             const json& primitives = d["meshes"][0]["primitives"];
             ASSERT_EQ(primitives.size(), 3u);
             EXPECT_EQ(primitives[0]["material"], 0);
             EXPECT_EQ(primitives[1]["material"], 1);
             EXPECT_EQ(primitives[2]["material"], 0);
             ASSERT_EQ(d["materials"].size(), 2u);
             EXPECT_EQ(d["materials"][0]["name"], "red");
             EXPECT_EQ(d["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"],
                       json::parse("[1.0, 0.0, 0.0, 0.5]"));
             // An unnamed material with the default colour leaves both keys out, but its alpha
             // mode is still written.
             EXPECT_FALSE(d["materials"][1].contains("name"));
             EXPECT_FALSE(d["materials"][1]["pbrMetallicRoughness"].contains("baseColorFactor"));
             EXPECT_EQ(d["materials"][1]["alphaMode"], "OPAQUE");
         }},
        {"point meshes and empty meshes write no primitive and no mesh",
         [] {
             return ModelOf({CreateMesh(MESH_POINTS, {At(0, 0, 0)}, {}), CreateMesh(MESH_TRIANGLES, {}, {})});
         },
         [](const json& d, const std::string&) {
             // The key must be missing altogether, because glTF does not allow an empty array
             // here.
             EXPECT_FALSE(d.contains("meshes"));
             EXPECT_FALSE(d["nodes"][0].contains("mesh"));
         }},
    };
    for (const StructureCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        // A new folder for each case, so that no check can read an out.bin left by the one before.
        VeltraneTest::TempFolder folder;
        const json document = ExportText(test.make(), folder);
        test.check(document, Bytes(folder / "out.bin"));
        // Nothing temporary stays behind.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            EXPECT_NE(entry.path().extension(), ".saving");
    }
}

TEST(GltfExport, GlbContainer)
{
    VeltraneTest::TempFolder folder;
    auto model = ModelOf({TriangleMesh(), QuadMesh()});
    // Names of growing length move the JSON text through every padding.
    for (int extra = 0; extra < 4; ++extra)
    {
        SCOPED_TRACE(extra);
        model->name = WString(std::string(size_t(extra + 1), 'n'));
        // The upper-case ending must select the binary form as well.
        ASSERT_TRUE(model->Save(folder.W("out.GLB"), SAVE_QUIET));
        const std::string bytes = Bytes(folder / "out.GLB");
        // The smallest possible size with both chunks: a 12-byte file header and two 8-byte chunk
        // headers. Checking it first protects the fixed-offset reads that follow.
        ASSERT_GE(bytes.size(), 28u);
        EXPECT_EQ(bytes.substr(0, 4), "glTF");
        EXPECT_EQ(IntAt(bytes, 4), 2u);
        EXPECT_EQ(IntAt(bytes, 8), bytes.size());
        const uint32_t length = IntAt(bytes, 12);
        EXPECT_EQ(length % 4, 0u);
        EXPECT_EQ(bytes.substr(16, 4), "JSON");
        const std::string text = bytes.substr(20, length);
        // The chunk's length is a multiple of 4 and yet its last character is the closing brace,
        // so any padding has to sit inside the JSON text and not after it.
        EXPECT_EQ(text.back(), '}');
        const json document = json::parse(text);
        // A first buffer without a uri is how glTF refers to the container's own binary chunk.
        EXPECT_FALSE(document["buffers"][0].contains("uri"));
        // The JSON text starts at byte 20, after the file header and the first chunk header, so
        // the second chunk begins at 20 + length.
        const uint32_t binlength = IntAt(bytes, 20 + length);
        EXPECT_EQ(binlength % 4, 0u);
        // The explicit length of 4 keeps the closing zero byte, which a plain string literal would
        // lose.
        EXPECT_EQ(bytes.substr(24 + length, 4), std::string("BIN\0", 4));
        EXPECT_EQ(28 + length + binlength, bytes.size());
        // The chunk may be longer than the buffer, as its length includes the padding at the end.
        EXPECT_LE(document["buffers"][0]["byteLength"].get<uint32_t>(), binlength);
        EXPECT_FALSE(std::filesystem::exists(folder / "out.bin"));
    }
}

TEST(GltfExport, ReadBackThroughTheEngineReader)
{
    for (const char* file : {"round.gltf", "round.glb"})
    {
        SCOPED_TRACE(file);
        VeltraneTest::TempFolder folder;
        auto paint = CreateMaterial();
        paint->name = WString("paint");
        paint->SetColor(Vec4(0.2f, 0.4f, 0.6f, 1.0f));
        auto triangle = CreateMesh(MESH_TRIANGLES,
                                   {At(1.5f, -2, 0.125f, Vec3(0.6f, 0.8f, 0), Vec2(0.1f, 0.9f)),
                                    At(0, 2, 0, Vec3(0, 1, 0), Vec2(1, 0)), At(0, 0, 3, Vec3(0, 0, -1), Vec2(0.5f, 0.5f))},
                                   {0, 1, 2});
        triangle->SetMaterial(paint);
        auto root = ModelOf({triangle});
        root->name = WString("root");
        root->SetPosition(1, 2, 3);
        // Three different angles, so that a mix-up of axes or signs between writing and reading
        // cannot cancel out.
        root->SetRotation(10, 20, 30);
        auto kid = ModelOf({QuadMesh()});
        kid->name = WString("kid");
        kid->SetParent(root, false);
        kid->SetPosition(-4, 5, 6);
        kid->SetScale(2, 2, 2);
        ASSERT_TRUE(root->Save(folder.W(file), SAVE_QUIET));

        const VeltraneTest::GLTFLoaded loaded = VeltraneTest::LoadGLTF(ReadFile(folder.W(file)));
        auto model = loaded.Prototype();
        ASSERT_NE(model, nullptr) << testing::PrintToString(loaded.lines);
        EXPECT_EQ(model->name, WString("root"));
        const Vec3 position = model->GetPosition();
        EXPECT_NEAR(position.x, 1, 1e-5);
        EXPECT_NEAR(position.y, 2, 1e-5);
        EXPECT_NEAR(position.z, 3, 1e-5);
        // Compared with the source's own quaternion, so the mirroring done on export must be
        // undone by the reader. The parts are compared one by one, which means the same rotation
        // with all signs flipped would fail.
        const Quat q = model->GetQuaternion(), want = root->GetQuaternion();
        EXPECT_NEAR(q.x, want.x, 1e-5);
        EXPECT_NEAR(q.y, want.y, 1e-5);
        EXPECT_NEAR(q.z, want.z, 1e-5);
        EXPECT_NEAR(q.w, want.w, 1e-5);
        const auto meshes = loaded.Meshes();
        // The list covers the root model alone; the kid's quad is looked up separately further
        // down.
        ASSERT_EQ(meshes.size(), 1u);
        ASSERT_EQ(meshes[0]->GetVertices().size(), 3u);
        // The corners were reversed in the file, so equal indices show that the reader reverses
        // them back.
        EXPECT_EQ(meshes[0]->GetIndices(), triangle->GetIndices());
        for (size_t v = 0; v < 3; ++v)
        {
            const Vertex& got = meshes[0]->GetVertices()[v];
            const Vertex& was = triangle->GetVertices()[v];
            // Exact equality is fair here, because changing the sign of x and changing it back
            // loses no bits.
            EXPECT_EQ(got.position, was.position);
            EXPECT_NEAR(got.normal.x, was.normal.x, 1e-6);
            EXPECT_NEAR(got.normal.y, was.normal.y, 1e-6);
            EXPECT_NEAR(got.normal.z, was.normal.z, 1e-6);
            EXPECT_EQ(got.texcoords.x, was.texcoords.x);
            EXPECT_EQ(got.texcoords.y, was.texcoords.y);
        }
        auto material = meshes[0]->GetMaterial();
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->name, WString("paint"));
        const Vec4 color = material->GetColor();
        EXPECT_NEAR(color.x, 0.2f, 1e-5);
        EXPECT_NEAR(color.y, 0.4f, 1e-5);
        EXPECT_NEAR(color.z, 0.6f, 1e-5);
        EXPECT_NEAR(color.w, 1.0f, 1e-5);

        ASSERT_EQ(model->kids.size(), 1u);
        // The list of kids holds a base type, and the cast also proves that the kid came back as a
        // model.
        auto readkid = std::dynamic_pointer_cast<Model>(model->kids[0]);
        ASSERT_NE(readkid, nullptr);
        EXPECT_EQ(readkid->name, WString("kid"));
        const Vec3 kidposition = readkid->GetPosition();
        EXPECT_NEAR(kidposition.x, -4, 1e-5);
        EXPECT_NEAR(kidposition.y, 5, 1e-5);
        EXPECT_NEAR(kidposition.z, 6, 1e-5);
        EXPECT_NEAR(readkid->GetScale().x, 2, 1e-5);
        ASSERT_FALSE(readkid->lods.empty());
        ASSERT_EQ(readkid->lods[0]->meshes.size(), 1u);
        const auto quad = readkid->lods[0]->meshes[0];
        // The file holds two triangles, and the vendor mark on the primitive is what makes the
        // reader join them into a quad again.
        EXPECT_EQ(quad->GetPrimitiveSize(), MESH_QUADS);
        // The same quad in the same cyclic order, starting at its last
        // corner: the reader takes a quad from its two triangles that way.
        EXPECT_EQ(quad->GetIndices(), (std::vector<uint32_t>{3, 0, 1, 2}));
    }
}

TEST(GltfExport, DracoCompressedPrimitivesReadBackAsTheSameGeometry)
{
    VeltraneTest::TempFolder folder;
    // Two triangles that share two vertices, four vertices for six corners, so the indices matter
    // and not just the order of the vertices.
    auto triangles = CreateMesh(MESH_TRIANGLES,
                                {At(1.5f, -2, 0.125f, Vec3(0, 1, 0), Vec2(0.1f, 0.9f)), At(0, 2, 0), At(0, 0, 3),
                                 At(4, 4, 4, Vec3(1, 0, 0), Vec2(0.5f, 0.5f))},
                                {0, 1, 2, 3, 2, 1});
    auto root = ModelOf({triangles, QuadMesh()});
    // Combining the flags gives an integer, which C++ does not turn back into the enum without a
    // cast.
    const SaveFlags draco = static_cast<SaveFlags>(SAVE_QUIET | 0x100000);
    ASSERT_TRUE(root->Save(folder.W("packed.glb"), draco));
    ASSERT_TRUE(root->Save(folder.W("packed.gltf"), draco));
    const json document = json::parse(Bytes(folder / "packed.gltf"));
    // Required and not merely used: with no uncompressed copy in the file, a reader without Draco
    // would find no geometry. The quad mark is not in this list, as a reader can do without it.
    EXPECT_EQ(document["extensionsRequired"], json::parse(R"(["KHR_draco_mesh_compression"])"));
    // The geometry lies in the compressed views alone.
    for (const json& accessor : document["accessors"]) EXPECT_FALSE(accessor.contains("bufferView"));
    for (const json& primitive : document["meshes"][0]["primitives"])
        EXPECT_TRUE(primitive["extensions"].contains("KHR_draco_mesh_compression"));

    for (const char* file : {"packed.glb", "packed.gltf"})
    {
        SCOPED_TRACE(file);
        const VeltraneTest::GLTFLoaded loaded = VeltraneTest::LoadGLTF(ReadFile(folder.W(file)));
        const auto meshes = loaded.Meshes();
        ASSERT_EQ(meshes.size(), 2u) << testing::PrintToString(loaded.lines);
        // Corner by corner, each primitive comes back with the same
        // positions, normals and texture coordinates.
        for (size_t m = 0; m < 2; ++m)
        {
            // The quad was built inside the call that made the model, so it is fetched back from
            // there.
            const auto& source = m == 0 ? triangles : root->lods[0]->meshes[1];
            const auto& read = meshes[m];
            // Fatal checks, since the loops below index the mesh that was read by the counts of
            // the source.
            ASSERT_EQ(read->GetPrimitiveSize(), source->GetPrimitiveSize());
            ASSERT_EQ(read->CountPrimitives(), source->CountPrimitives());
            const uint32_t corners = uint32_t(source->GetPrimitiveSize());
            for (uint32_t p = 0; p < source->CountPrimitives(); ++p)
            {
                // The reader may start a quad at another corner.
                uint32_t shift = 0;
                // Finds the corner of the read primitive that matches the source's corner 0.
                // Positions are compared and not indices, because compression may renumber the
                // vertices. This needs the corners of a primitive to lie in different places, as
                // they do here. Without a match, shift ends at the corner count and the check
                // below fails.
                while (shift < corners && read->GetVertexPosition(read->GetPrimitiveVertex(p, shift)) !=
                                              source->GetVertexPosition(source->GetPrimitiveVertex(p, 0)))
                    ++shift;
                ASSERT_LT(shift, corners);
                for (uint32_t c = 0; c < corners; ++c)
                {
                    const Vertex& want = source->GetVertices()[source->GetPrimitiveVertex(p, c)];
                    // A quad read back as 3, 0, 1, 2 has shift 1: source corner 0 meets read
                    // corner 1, and source corner 3 wraps round to (3 + 1) % 4 = 0.
                    const Vertex& got = read->GetVertices()[read->GetPrimitiveVertex(p, (c + shift) % corners)];
                    EXPECT_EQ(got.position, want.position);
                    // No tolerance is given, so the compression must keep the floats bit for bit
                    // or at least equal in value.
                    EXPECT_EQ(got.normal, want.normal);
                    EXPECT_EQ(got.texcoords.x, want.texcoords.x);
                    EXPECT_EQ(got.texcoords.y, want.texcoords.y);
                }
            }
        }
    }
}

TEST(GltfExport, UnwritablePathsFail)
{
    VeltraneTest::TempFolder folder;
    auto model = ModelOf({TriangleMesh()});
    // Saving must report the failure through its result and must not create the missing folder,
    // whichever of the two forms is asked for.
    EXPECT_FALSE(model->Save(folder.W("missing/out.gltf"), SAVE_QUIET));
    EXPECT_FALSE(model->Save(folder.W("missing/out.glb"), SAVE_QUIET));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}
}
