/*
 * Checks how saved documents become scene models. Most tests build a document with TriangleMesh
 * and Node, save it and pass the bytes to Load, which runs the loader on a memory stream and
 * returns the asset with the lines printed meanwhile. They then look at the prototype's levels,
 * materials, transforms and kids, or at the exact error of a refused document. One test makes a
 * temporary folder current to search for material files, and the last gets its document from a
 * plugin.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "GMFTestSupport.h"
#include "LoaderTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "TextureTestSupport.h"

#include "Core/WString.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/Plugin.h"
#include "Loaders/GMFModelLoader.h"
#include "Math/Mat4.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"

using namespace Veltrane;
using Veltrane::PluginSDK::GMFFile;
using Veltrane::PluginSDK::GMFMaterial;
using Veltrane::PluginSDK::GMFMesh;
using Veltrane::PluginSDK::GMFNode;

namespace GMFModelTests
{
    // The result of reading bytes as a model, with every line printed meanwhile.
    struct Loaded
    {
        std::shared_ptr<ModelBase> asset;
        std::vector<std::string> lines;
        // Null for a refused document as well as for a prototype that is not a Model, so tests can
        // assert on the result alone.
        std::shared_ptr<Model> Prototype() const
        {
            return asset ? std::dynamic_pointer_cast<Model>(asset->prototype) : nullptr;
        }
    };

    // Calls the loader directly and collects printed lines for the duration of the call. The asset
    // is handed out only when the loader returned true, so a half filled one is dropped.
    Loaded Load(const std::vector<uint8_t>& bytes, int flags = LOAD_UNMANAGED)
    {
        Loaded loaded;
        auto listener = VeltraneTest::Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
            loaded.lines.push_back(event.text.ToUtf8());
            return false;
        });
        auto buffer = CreateBuffer(bytes.size());
        // An empty vector may have a null data pointer. The cut documents below start at length 0,
        // so this case does occur.
        if (!bytes.empty()) buffer->Poke(0, bytes.data(), bytes.size());
        auto asset = std::make_shared<ModelBase>();
        Core::GMFModelLoader loader;
        if (loader.Load(CreateBufferStream(buffer, WString("Models/test.gmf")), asset, LoadFlags(flags)))
            loaded.asset = asset;
        return loaded;
    }

    // A triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with texture coordinates.
    GMFMesh* TriangleMesh(GMFFile& document)
    {
        auto* mesh = new GMFMesh(document);
        for (int n = 0; n < 3; ++n)
        {
            Vertex v = VeltraneTest::NumberedVertex(float(n));
            // Vertex 1 lies one unit along x and vertex 2 one unit along y, with u equal to x and
            // v to y. That gives the tangent a known direction, while the other members keep their
            // numbered values.
            v.position = Vec3(float(n == 1), float(n == 2), 0.0f);
            v.texcoords = Vec4(float(n == 1), float(n == 2), 0.0f, 0.0f);
            mesh->vertices.push_back(v);
        }
        mesh->indices = {0, 1, 2};
        return mesh;
    }

    // parent counts from 1 in order of creation, with 0 for a root. The loader accepts earlier
    // nodes only, so make a parent before its kids.
    GMFNode* Node(GMFFile& document, int kind, int parent, const std::u16string& name)
    {
        auto* node = new GMFNode(document, kind);
        node->parent = parent;
        node->name = name;
        return node;
    }

    std::vector<std::string> Names(const std::vector<std::shared_ptr<Entity>>& entities)
    {
        std::vector<std::string> names;
        for (const auto& entity : entities) names.push_back(entity->name.ToUtf8());
        return names;
    }

    bool Has(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    int Errors(const std::vector<std::string>& lines)
    {
        int count = 0;
        // rfind from position 0 matches at the start of the line or not at all, so "Error: "
        // further along is not counted.
        for (const auto& line : lines) count += line.rfind("Error: ", 0) == 0;
        return count;
    }
}
using namespace GMFModelTests;

TEST(GMFModels, OneRootWithTwoLevelsIsThePrototype)
{
    VeltraneTest::PostedNamesInPlace posted;
    GMFFile document;
    TriangleMesh(document);
    TriangleMesh(document)->primitive = 1;
    GMFNode* root = Node(document, 1, 0, u"r\u00F6ck");
    // The second level lists mesh 2 before mesh 1, so the shared mesh is at position 1 there and
    // at position 0 in the first level.
    root->lods = {{{1}}, {{2, 1}}};
    Node(document, 0, 1, u"kid");
    // The patch below is made in the saved bytes, because saving recomputes the bounds from the
    // vertices and would undo a change to the document.
    std::vector<uint8_t> bytes = VeltraneTest::Saved(document);
    // The document's bounds are taken as they are: the first mesh's
    // minimum x, after its block length, primitive and material.
    const size_t counts = size_t(std::find(bytes.begin() + 8, bytes.end(), 0) - bytes.begin()) + 1;
    uint64_t meshes = 0;
    std::memcpy(&meshes, bytes.data() + counts + 40, 8);
    const float low = -5.0f;
    std::memcpy(bytes.data() + meshes + 16, &low, 4);
    const Loaded loaded = Load(bytes);

    auto model = loaded.Prototype();
    ASSERT_NE(model, nullptr);
    // The literal is split because a hex escape takes all the hex digits that follow, and the c of
    // "ck" is one.
    EXPECT_EQ(model->name.ToUtf8(), "r\xC3\xB6" "ck");
    ASSERT_EQ(model->lods.size(), 2u);
    ASSERT_EQ(model->lods[0]->meshes.size(), 1u);
    ASSERT_EQ(model->lods[1]->meshes.size(), 2u);
    EXPECT_EQ(model->lods[1]->meshes[1], model->lods[0]->meshes[0]) << "one mesh object per document mesh";
    const auto mesh = model->lods[0]->meshes[0];
    ASSERT_EQ(mesh->CountVertices(), 3u);
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(mesh->GetVertexColor(1), Vec4(103, 104, 105, 106)) << "vertices are copied byte for byte";
    EXPECT_EQ(mesh->GetVertexEdgeNormal(2), Vec3(-2, -3, -4));
    // The vertices have a minimum x of 0, so -5 can come only from the file.
    EXPECT_EQ(mesh->GetBounds().min.x, -5.0f);
    EXPECT_EQ(model->lods[1]->meshes[0]->GetPrimitiveSize(), MESH_POINTS);
    // Tangents follow the texture coordinates: u runs along x.
    EXPECT_NEAR(mesh->GetVertexTangent(0).x, 1.0f, 1e-5f);
    EXPECT_EQ(Names(model->kids), (std::vector<std::string>{"kid"}));
    EXPECT_TRUE(loaded.lines.empty());
}

// With two roots no single node can be the prototype, so the loader adds an unnamed one and hangs
// the roots beneath it in document order.
TEST(GMFModels, SeveralRootsHangUnderAnEmptyPrototype)
{
    GMFFile document;
    Node(document, 0, 0, u"a");
    Node(document, 0, 0, u"b");
    Node(document, 0, 1, u"c");
    const Loaded loaded = Load(VeltraneTest::Saved(document));
    auto model = loaded.Prototype();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name.ToUtf8(), "");
    EXPECT_EQ(Names(model->kids), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Names(model->kids[0]->kids), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(model->lods[0]->meshes.empty());
}

TEST(GMFModels, TransformMembersApplyInOrderWhenTheirFlagsAreSet)
{
    struct Case
    {
        const char* name;
        int flags;
        Vec3 position, scale, rotation;
    };
    // The matrix is applied after the position, so its translation (1, 2, 3) replaces (5, 6, 7).
    // The quaternion is applied after the Euler angles, so the node's untouched quaternion turns
    // the 90 degrees back into no rotation.
    const Case cases[] = {
        {"position and matrix: the matrix wins", GMFNode::POSITION | GMFNode::MATRIX, Vec3(1, 2, 3), Vec3(1, 1, 1),
         Vec3()},
        {"position and scale", GMFNode::POSITION | GMFNode::SCALE, Vec3(5, 6, 7), Vec3(2, 3, 4), Vec3()},
        {"Euler rotation", GMFNode::ROTATION, Vec3(), Vec3(1, 1, 1), Vec3(0, 90, 0)},
        {"quaternion after Euler", GMFNode::ROTATION | GMFNode::QUATERNION, Vec3(), Vec3(1, 1, 1), Vec3()},
        {"no flags: nothing applies", 0, Vec3(), Vec3(1, 1, 1), Vec3()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GMFFile document;
        GMFNode* node = Node(document, 0, 0, u"n");
        // The values below are the same for all cases and only the flags differ, so a member
        // applied without its flag shows up as a wrong number.
        node->transformflags = c.flags;
        node->position[0] = 5, node->position[1] = 6, node->position[2] = 7;
        node->scale[0] = 2, node->scale[1] = 3, node->scale[2] = 4;
        node->rotation[1] = 90.0f;
        // Elements 12 to 14 hold the translation. The rest keep their defaults, which read back as
        // no rotation and a scale of 1.
        node->matrix[12] = 1, node->matrix[13] = 2, node->matrix[14] = 3;
        node->color[0] = 0.5f;
        const auto model = Load(VeltraneTest::Saved(document)).Prototype();
        ASSERT_NE(model, nullptr);
        const Vec3 position = model->GetPosition(false), scale = model->GetScale(false);
        const Vec3 rotation = model->GetRotation(false);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(position[axis], c.position[axis], 1e-4f) << axis;
            EXPECT_NEAR(scale[axis], c.scale[axis], 1e-4f) << axis;
            EXPECT_NEAR(rotation[axis], c.rotation[axis], 1e-3f) << axis;
        }
        EXPECT_EQ(model->GetColor(), Vec4(0.5f, 1, 1, 1)) << "the colour always applies";
    }
}

// Texture records hold memory addresses, which mean nothing in bytes that come from a file. The
// loader must leave them alone, print one error and still deliver geometry and materials.
TEST(GMFModels, DocumentsNotFromAPluginHaveTheirTexturesSkipped)
{
    VeltraneTest::PostedNamesInPlace posted;
    GMFFile document;
    GMFFile::Texture texture;
    texture.info.width = texture.info.height = 1;
    texture.info.format = 37;
    texture.info.type = 2;
    // An address no file can vouch for.
    texture.mipmaps = {{{1, 1, 0}, 4, 0x10}};
    document.textures.push_back(texture);
    auto* material = new GMFMaterial(document);
    const std::string json = R"({"material": {"texture0": 0}})";
    material->data.assign(json.begin(), json.end());
    TriangleMesh(document)->material = 1;
    Node(document, 1, 0, u"n")->lods = {{{1}}};
    const Loaded loaded = Load(VeltraneTest::Saved(document));

    ASSERT_NE(loaded.Prototype(), nullptr) << "the geometry still loads";
    EXPECT_EQ(Errors(loaded.lines), 1);
    EXPECT_TRUE(Has(loaded.lines, "Embedded textures"));
    const auto mesh = loaded.Prototype()->lods[0]->meshes[0];
    ASSERT_NE(mesh->GetMaterial(), nullptr);
    EXPECT_EQ(mesh->GetMaterial()->GetTexture(0), nullptr);
    EXPECT_TRUE(loaded.asset->textures.empty());
    ASSERT_EQ(loaded.asset->materials.size(), 1u);
    EXPECT_EQ(loaded.asset->materials[0], mesh->GetMaterial());
}

// The file does not lie at the stored path C:/art/rock.mat. It is looked for by its last part and
// found two folders down.
TEST(GMFModels, AMaterialFileMissingAtItsPathIsFoundByItsName)
{
    VeltraneTest::PostedNamesInPlace posted;
    VeltraneTest::TempFolder folder;
    const WString previous = CurrentDir();
    ASSERT_TRUE(ChangeDir(folder.W()));
    for (const char* family : {"Shaders/PBR.fam", "Shaders/Unlit.fam"}) folder.Write(family, R"({"shaderfamily": {}})");
    folder.Write("deep/under/rock.mat", R"({"material": {"metallic": 0.5}})");
    GMFFile document;
    (new GMFMaterial(document))->name = u"C:/art/rock.mat";
    (new GMFMaterial(document))->name = u"C:/art/granite.mat";
    TriangleMesh(document)->material = 1;
    // No file here matches granite.mat. The model must still load, with this mesh left without a
    // material.
    TriangleMesh(document)->material = 2;
    Node(document, 1, 0, u"n")->lods = {{{1, 2}}};
    const Loaded loaded = Load(VeltraneTest::Saved(document));
    // Put back before the assertions: a failing ASSERT leaves the test at once, and later tests in
    // the process would run in the wrong folder.
    ChangeDir(previous);

    ASSERT_NE(loaded.Prototype(), nullptr);
    const auto& meshes = loaded.Prototype()->lods[0]->meshes;
    ASSERT_EQ(meshes.size(), 2u);
    ASSERT_NE(meshes[0]->GetMaterial(), nullptr);
    EXPECT_EQ(meshes[0]->GetMaterial()->GetMetalness(), 0.5f);
    EXPECT_EQ(meshes[1]->GetMaterial(), nullptr) << "a material found nowhere is skipped";
    EXPECT_TRUE(loaded.asset->materials.empty()) << "the asset keeps only embedded materials";
}

// One bad reference refuses the whole document, and a single line says which record is at fault.
// Messages number records from 1, so d.meshes[0] is mesh 1.
TEST(GMFModels, BadReferencesAndIndicesRefuseTheDocument)
{
    // Each case damages a good document of two meshes, a root and a kid.
    struct Case
    {
        const char* name;
        std::function<void(GMFFile&)> edit;
        const char* error; // null: declined without a word
    };
    // Three vertices allow indices 0 to 2, so 3 is the first bad one. Four indices leave one over
    // after a triangle. A parent must have a lower number than its node, which rules out cycles. 0
    // marks a root there, but in a level's mesh list it is refused like a number past the count.
    const Case cases[] = {
        {"an index at the vertex count", [](GMFFile& d) { d.meshes[0]->indices[2] = 3; },
         "Error: Mesh 1 has vertex index 3 of 3 vertices in model file."},
        {"indices that are not whole primitives", [](GMFFile& d) { d.meshes[1]->indices.push_back(0); },
         "Error: Mesh 2 has 4 indices, not whole primitives of 3 in model file."},
        {"a parent pointing forward", [](GMFFile& d) { d.nodes[0]->parent = 2; },
         "Error: Node 1 has parent 2, not an earlier node in model file."},
        {"a node its own parent", [](GMFFile& d) { d.nodes[1]->parent = 2; },
         "Error: Node 2 has parent 2, not an earlier node in model file."},
        {"a negative parent", [](GMFFile& d) { d.nodes[1]->parent = -1; },
         "Error: Node 2 has parent -1, not an earlier node in model file."},
        {"node kind 2", [](GMFFile& d) { d.nodes[1]->kind = 2; }, "Error: Node 2 is of unknown kind 2 in model file."},
        {"a level listing mesh 9 of 2", [](GMFFile& d) { d.nodes[0]->lods[0].meshes = {9}; },
         "Error: Node 1 lists mesh 9 of 2 in model file."},
        {"a level listing mesh 0", [](GMFFile& d) { d.nodes[0]->lods[0].meshes = {0}; },
         "Error: Node 1 lists mesh 0 of 2 in model file."},
        {"a mesh naming material 2 of 1", [](GMFFile& d) { d.meshes[0]->material = 2; },
         "Error: Mesh 1 names material 2 of 1 in model file."},
        {"no nodes", [](GMFFile& d) { d.nodes.clear(); }, nullptr},
        {"version 201", [](GMFFile& d) { d.version = 201; }, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GMFFile document;
        new GMFMaterial(document);
        TriangleMesh(document);
        TriangleMesh(document);
        Node(document, 1, 0, u"root")->lods = {{{1, 2}}};
        Node(document, 0, 1, u"kid");
        c.edit(document);
        const Loaded loaded = Load(VeltraneTest::Saved(document));
        EXPECT_EQ(loaded.asset, nullptr);
        if (c.error)
            EXPECT_EQ(loaded.lines, std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(loaded.lines.empty()) << loaded.lines[0];
    }
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty()) << "bad files never raise";
}

TEST(GMFModels, CutAndDamagedDocumentsNeverCrash)
{
    VeltraneTest::PostedNamesInPlace posted;
    GMFFile document;
    document.GetHeader() = {{"tool", "tests"}};
    (new GMFMaterial(document))->name = u"none.mat";
    auto* embedded = new GMFMaterial(document);
    const std::string json = R"({"material": {"texture0": 0}})";
    embedded->data.assign(json.begin(), json.end());
    TriangleMesh(document)->material = 2;
    TriangleMesh(document)->material = 1;
    GMFNode* root = Node(document, 1, 0, u"root");
    root->lods = {{{1, 2}}, {{2}}};
    root->transformflags = 31;
    Node(document, 1, 1, u"kid")->lods = {{{1}}};
    Node(document, 0, 2, u"leaf");
    const std::vector<uint8_t> good = VeltraneTest::Saved(document);
    ASSERT_NE(Load(good).asset, nullptr);

    // Starts with no bytes and stops short of the full length. The last node's block runs to the
    // end of the file, so a missing tail breaks the document at all these lengths.
    for (size_t size = 0; size < good.size(); size += 7)
        EXPECT_EQ(Load(std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(size))).asset, nullptr)
            << size;
    // A constant seed repeats the same damage on each run, so a failing copy can be found again.
    std::mt19937 random(20261218);
    int accepted = 0;
    for (int copy = 0; copy < 3000; ++copy)
    {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + int(random() % 8);
        // The mask is 1 to 255 and never 0, so each flip does change its byte.
        for (int n = 0; n < flips; ++n) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
        // About a quarter of the copies are also cut. The new size is below the old one and may be
        // 0.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        if (Load(bytes).asset) ++accepted;
    }
    // Most flips land in vertex values and transforms, which any file may hold.
    EXPECT_GT(accepted, 0);
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty());
}

// A plugin's model import returns a document whose texture records point
// into the plugin's memory: the textures are made, and embedded materials
// put them in the slots their JSON names.
TEST(GMFModels, DocumentsFromAPluginBringTheirTextures)
{
    VeltraneTest::PostedNamesInPlace posted;
    VeltraneTest::ScopedModelLoaders list({std::make_shared<Core::GMFModelLoader>()});
    auto plugin = LoadPlugin(WString(std::string(VELTRANE_TEST_PLUGIN_DIR) + "/gmf_plugin"), LOAD_QUIET);
    ASSERT_TRUE(plugin);

    std::vector<std::string> lines;
    auto listener = VeltraneTest::Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        lines.push_back(event.text.ToUtf8());
        return false;
    });
    // The document has one texture, so only index 0 is valid: slot 2 gets it, 1 and -1 are out of
    // range, the string "0" is not a number, and 0.7 is cut to 0.
    const std::string json =
        R"({"material": {"texture2": 0, "texture3": 1, "texture4": -1, "texture5": "0", "texture6": 0.7}})";
    auto asset = std::make_shared<ModelBase>();
    ASSERT_TRUE(asset->Load(CreateBufferStream(VeltraneTest::BufferOf(json), WString("box.doc")), LOAD_QUIET));
    listener.reset();

    auto model = std::dynamic_pointer_cast<Model>(asset->prototype);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name.ToUtf8(), "imported");
    const auto material = model->lods[0]->meshes[0]->GetMaterial();
    ASSERT_NE(material, nullptr);
    const auto texture = material->GetTexture(2);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetSize(), iVec3(2, 2, 1));
    EXPECT_EQ(material->GetTexture(3), nullptr) << "an index equal to the texture count";
    EXPECT_EQ(material->GetTexture(4), nullptr);
    EXPECT_EQ(material->GetTexture(5), nullptr) << "only numbers name textures";
    EXPECT_EQ(material->GetTexture(6), texture) << "a fraction is cut to its whole part";
    ASSERT_EQ(asset->textures.size(), 1u);
    EXPECT_EQ(asset->textures[0], texture);
    // lines[0] is evaluated only when the check fails, and then there is at least one line.
    EXPECT_EQ(Errors(lines), 0) << lines[0];

    // Output printed while the plugin is released is captured and dropped. The asset, model and
    // texture are still held here and go after the plugin handle.
    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}
