// What a culling pass hands the render thread: models gathered into
// surface batches, batches grouped by pipeline, and the draw records,
// indirect commands and cluster tables built from them, checked entry by
// entry.

#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "Math/MathFunctions.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingModel.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderCamera.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Culling/SortedObject.h"
#include "Culling/SurfaceBatch.h"
#include "Culling/VisibilityList.h"
#include "Scene/Camera.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;
using Culling::SurfaceGeometry;

// The device reads these commands as Vulkan's own struct, so they must agree byte for byte. The
// size alone would not notice two swapped fields, hence the offset of each one.
static_assert(sizeof(Culling::DrawCommand) == sizeof(VkDrawIndexedIndirectCommand));
static_assert(offsetof(Culling::DrawCommand, indexcount) == offsetof(VkDrawIndexedIndirectCommand, indexCount));
static_assert(offsetof(Culling::DrawCommand, instancecount) == offsetof(VkDrawIndexedIndirectCommand, instanceCount));
static_assert(offsetof(Culling::DrawCommand, firstindex) == offsetof(VkDrawIndexedIndirectCommand, firstIndex));
static_assert(offsetof(Culling::DrawCommand, vertexoffset) == offsetof(VkDrawIndexedIndirectCommand, vertexOffset));
static_assert(offsetof(Culling::DrawCommand, firstinstance) == offsetof(VkDrawIndexedIndirectCommand, firstInstance));

namespace
{
    // A culling world with a perspective camera at the origin looking along
    // +z through a 100 x 100 buffer, the engine's default material (id 9)
    // and a shader family; models filed in the root cell. The culling thread
    // never reads a family, so a stand-in owner does.
    struct DrawScene
    {
        // The member initialisers have already run here, so the threads, the family, the world and
        // the camera exist. The default material is made after the default family is set and
        // carries that same family.
        DrawScene()
        {
            threads.culling->defaultshaderfamily = family;
            defaultmaterial = Material(9);
            threads.culling->defaultmaterial = defaultmaterial;
            // Wide enough to enclose the position of every model the tests place.
            root->SetBounds(Aabb(Vec3(-500.0f), Vec3(500.0f)));
            world->SetOctree(root);
            camera = AddCamera(rendercamera);
            buffer->SetSize(100, 100);
        }

        // Pairs a render camera with the culling camera it already carries, then enters that one
        // in the world so that passes see it. The caller must keep the render camera alive; the
        // test of gone cameras lets one go on purpose.
        std::shared_ptr<Culling::CullingCamera> AddCamera(const std::shared_ptr<Render::RenderCamera>& render)
        {
            auto culling = std::static_pointer_cast<Culling::CullingCamera>(render->cullingnode);
            culling->rendercamera = render;
            culling->SetWorld(world);
            return culling;
        }

        // Makes a culling material together with its render material. The scene holds the latter
        // in rendermaterials, and clearing that list is how a test makes it disappear. The id
        // turns up as the first entry of a draw record.
        std::shared_ptr<Culling::CullingMaterial> Material(int id, bool transparent = false)
        {
            rendermaterials.push_back(std::make_shared<Render::RenderMaterial>());
            auto material = std::make_shared<Culling::CullingMaterial>();
            material->SetRenderMaterial(rendermaterials.back());
            material->SetMaterialID(id);
            material->SetTransparent(transparent);
            RenderPipelineSettings settings;
            settings.shaderfamily = family;
            material->SetPipelineSettings(settings);
            return material;
        }

        // Geometry in ranges no other mesh of the scene has.
        SurfaceGeometry Triangles(int indexcount = 36)
        {
            SurfaceGeometry g;
            g.indexcount = indexcount;
            // The first mesh gets index start 1000 and vertex start 1001, the next 2000 and 2001.
            // The two starts differ so that a mix-up of the fields would show in a command.
            g.indexstart = nextrange;
            g.vertexstart = nextrange + 1;
            g.vertexcount = 24;
            nextrange += 1000;
            return g;
        }

        // Wires a mesh, its surface and a material together. A null material is allowed and leads
        // to the default one. With ready false the surface gets no geometry, as if its upload were
        // still pending. The scene keeps the mesh alive in meshes.
        std::shared_ptr<Render::RenderMesh> Mesh(const SurfaceGeometry& geometry,
                                                 std::shared_ptr<Culling::CullingMaterial> material, bool ready = true)
        {
            auto mesh = std::make_shared<Render::RenderMesh>();
            mesh->surface->SetMesh(mesh);
            mesh->surface->SetMaterial(std::move(material));
            if (ready) mesh->surface->SetGeometry(geometry);
            meshes.push_back(mesh);
            return mesh;
        }

        // Makes a model with a unit box around position and the given meshes at detail level 0.
        // Ids count up in order of creation. A model with filed false is not put in the root cell;
        // it is reached through a parent, and the caller has to hold it.
        std::shared_ptr<Culling::CullingModel> Model(const Vec3& position,
                                                     const std::vector<std::shared_ptr<Render::RenderMesh>>& lod0,
                                                     bool filed = true)
        {
            auto model = std::make_shared<Culling::CullingModel>();
            model->id = nextid++;
            // Counts the model itself; a test that adds a child raises the parent's count to 2.
            model->renderablecount = 1;
            // The same box is set for all three kinds of bounds, so whichever a pass asks for
            // gives the same answer.
            for (int kind = 0; kind < 3; ++kind) model->SetBounds(Aabb(position - Vec3(0.5f), position + Vec3(0.5f)), kind);
            Mat4 matrix;
            matrix.MakeTranslation(position);
            model->SetMatrix(matrix, false);
            for (const auto& mesh : lod0) model->AddSurface(mesh->surface, 0);
            if (filed) models.push_back(model);
            return model;
        }

        // One culling pass, finished.
        Culling::VisibilityList& Pass()
        {
            std::vector<int> counts(8, 0);
            // The models go into the fifth content list below, and this count has to agree with
            // its size.
            counts[4] = int(models.size());
            root->SetContents(counts, {{}, {}, {}, {}, models}, {});
            world->Cull(buffer, nullptr);
            // The records, commands and tables are read after Finish. The reference belongs to
            // this pass, so fetch the list again after another one.
            world->visibilitylist->Finish();
            return *world->visibilitylist;
        }

        // Looks up the scene's first camera; at fails when the camera has no list instead of
        // quietly adding one.
        Culling::CameraVisibilityList& List() { return *world->visibilitylist->cameralists.at(rendercamera); }

        // The instance ids of the record of the command.
        std::vector<uint16_t> Ids(const Culling::DrawCommand& command)
        {
            // A command's firstinstance is the position of its record, counted in 16-bit entries.
            // Sixteen header entries come first, then one id for each instance: a record at 24
            // with two instances has its ids at 40 and 41.
            const auto& records = world->visibilitylist->records;
            auto first = records.begin() + long(command.firstinstance) + 16;
            return std::vector<uint16_t>(first, first + long(command.instancecount));
        }

        // Declared first, so the threads are installed before any world, camera or node below is
        // constructed.
        RenderThreads threads = InstallRenderThreads(false);
        std::shared_ptr<int> familyowner = std::make_shared<int>(0);
        // The aliasing constructor shares the ownership of familyowner but stores a null pointer.
        // A weak pointer to it counts as alive while an owner remains, yet nothing may be read
        // through it.
        std::shared_ptr<Render::RenderShaderFamily> family{familyowner, nullptr};
        std::vector<std::shared_ptr<Render::RenderMaterial>> rendermaterials;
        std::shared_ptr<Culling::CullingMaterial> defaultmaterial;
        std::shared_ptr<Culling::CullingWorld> world = std::make_shared<Culling::CullingWorld>();
        std::shared_ptr<Culling::CullingOctreeNode> root = std::make_shared<Culling::CullingOctreeNode>();
        std::shared_ptr<Render::RenderCamera> rendercamera = std::make_shared<Render::RenderCamera>();
        std::shared_ptr<Culling::CullingCamera> camera;
        std::shared_ptr<Culling::CullingBuffer> buffer = std::make_shared<Culling::CullingBuffer>();
        std::vector<std::shared_ptr<Render::RenderMesh>> meshes;
        std::vector<std::shared_ptr<Culling::CullingNode>> models;
        // Starting above 0 keeps model ids distinct from the zero padding of a record and from the
        // id 0 of the sky.
        int nextid = 100;
        int nextrange = 1000;
    };
}

TEST(DrawData, SkeletonSlotsComeSortedAndOnce)
{
    struct Case
    {
        const char* name;
        std::vector<uint16_t> slots;
        std::vector<uint16_t> expected;
    };
    // A crowd of 64 or more slots takes another path than a few.
    std::vector<uint16_t> crowd, crowdsorted;
    // Slots 269 down to 200, then 200 again, 65535 and 0: 73 entries in falling order with one
    // duplicate, which must come out as 72.
    for (int n = 0; n < 70; ++n) crowd.push_back(uint16_t(269 - n));
    crowd.push_back(200);
    crowd.push_back(65535);
    crowd.push_back(0);
    for (int n = 200; n < 270; ++n) crowdsorted.push_back(uint16_t(n));
    crowdsorted.insert(crowdsorted.begin(), 0);
    crowdsorted.push_back(65535);
    // The last case just reaches the 64 entries of the other path and holds nothing but
    // duplicates, so a single slot remains.
    const Case cases[] = {
        {"none", {}, {}},
        {"a few", {5, 3, 5, 0}, {0, 3, 5}},
        {"a crowd up to the last slot", crowd, crowdsorted},
        {"a crowd in the first word", std::vector<uint16_t>(64, 63), {63}},
    };
    for (const Case& c : cases)
    {
        // SortSlots works in place, so it gets a copy of the constant table row.
        std::vector<uint16_t> slots = c.slots;
        Culling::SortSlots(slots);
        EXPECT_EQ(slots, c.expected) << c.name;
    }
}

TEST(DrawData, AHandedOutSkeletonSetNeverChangesAfterwards)
{
    DrawScene scene;
    auto mesh = scene.Mesh(scene.Triangles(36), scene.Material(7));
    auto a = scene.Model(Vec3(0, 0, 30), {mesh});
    auto b = scene.Model(Vec3(0, 0, 10), {mesh});
    a->skeletonslot = 5;
    b->skeletonslot = 3;
    // Keeps the set of the first pass alive. Later passes must publish a set of their own instead
    // of editing this one, since a holder may still be reading it.
    const std::shared_ptr<std::set<uint16_t>> first = scene.Pass().skeletons;
    EXPECT_EQ(*scene.Pass().skeletons, (std::set<uint16_t>{3, 5}));
    a->skeletonslot = 7;
    EXPECT_EQ(*scene.Pass().skeletons, (std::set<uint16_t>{3, 7}));
    EXPECT_EQ(*first, (std::set<uint16_t>{3, 5}));
    // Slot -1 stands for no skeleton and adds nothing. The set is then empty, but the pointer to
    // it is still valid.
    b->skeletonslot = -1;
    a->skeletonslot = -1;
    EXPECT_TRUE(scene.Pass().skeletons->empty());
    EXPECT_EQ(*first, (std::set<uint16_t>{3, 5}));
}

TEST(DrawData, InstancesOfOneMeshShareOneRecordAndOneCommandNearestFirst)
{
    DrawScene scene;
    auto mesh = scene.Mesh(scene.Triangles(36), scene.Material(7));
    // Created in the order far, near, middle, so neither creation order nor its reverse gives the
    // expected nearest-first ids.
    auto far = scene.Model(Vec3(0, 0, 30), {mesh});
    auto near = scene.Model(Vec3(0, 0, 10), {mesh});
    auto middle = scene.Model(Vec3(0, 0, 20), {mesh});
    far->skeletonslot = 5;
    // Two models share slot 3, which must be listed once.
    near->skeletonslot = middle->skeletonslot = 3;
    Culling::VisibilityList& list = scene.Pass();
    EXPECT_EQ(scene.List().skeletons, (std::vector<uint16_t>{3, 5}));
    EXPECT_EQ(*list.skeletons, (std::set<uint16_t>{3, 5}));

    ASSERT_EQ(list.commands.size(), 1u);
    const Culling::DrawCommand& command = list.commands[0];
    EXPECT_EQ(command.instancecount, 3u);
    EXPECT_EQ(command.indexcount, 36u);
    EXPECT_EQ(command.firstindex, uint32_t(mesh->surface->geometry.indexstart));
    EXPECT_EQ(command.vertexoffset, mesh->surface->geometry.vertexstart);
    EXPECT_EQ(command.firstinstance, 0u);
    EXPECT_EQ(scene.Ids(command), (std::vector<uint16_t>{uint16_t(near->id), uint16_t(middle->id), uint16_t(far->id)}));
    // 16 header entries and 3 ids make 19, rounded up to the next multiple of 8.
    EXPECT_EQ(list.records.size(), 24u);

    const RenderStats& stats = list.statistics;
    EXPECT_EQ(stats.cameras, 1);
    EXPECT_EQ(stats.pipelines, 1);
    EXPECT_EQ(stats.meshbatches, 1);
    EXPECT_EQ(stats.instances, 3);
    // Three instances of 36 indices, three to a triangle, make 36 polygons; the vertices are
    // counted once for each instance, 72 in all.
    EXPECT_EQ(stats.polygons, 3 * 36 / 3);
    EXPECT_EQ(stats.vertices, 3 * 24);
    const auto& batches = scene.List().shaderbatches[0];
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches.begin()->second.drawnmeshes, (std::vector<std::shared_ptr<Render::RenderMesh>>{mesh}));
}

TEST(DrawData, ARecordCarriesItsHeaderAndIdsPaddedToSixteenBytes)
{
    DrawScene scene;
    SurfaceGeometry g = scene.Triangles(6);
    g.boundsmin = Vec3(-1.0f, -2.0f, -3.0f);
    g.boundsmax = Vec3(4.0f, 5.0f, 6.0f);
    // Wider than one entry: the record stores the low half, 0x0003, and then the high half,
    // 0x0002.
    g.elementstart = 0x00020003;
    g.elementcount = 4;
    auto mesh = scene.Mesh(g, scene.Material(0x1007));
    // Only the low 16 bits, 0x2345, reach the record.
    mesh->surface->SetRecordValue(0x12345);
    mesh->surface->SetParameter(0.5f);
    std::vector<uint16_t> ids;
    // The distances grow with each model, so nearest-first order equals creation order and ids can
    // be used as it stands.
    for (int n = 0; n < 5; ++n) ids.push_back(uint16_t(scene.Model(Vec3(0, 0, 10.0f + float(n)), {mesh})->id));
    Culling::VisibilityList& list = scene.Pass();

    // In order: material id, record value, parameter, y and z of the lower bound, the whole upper
    // bound, and the two halves of elementstart, with zeros up to 16 entries. The parameter 0.5
    // stands where the lower bound's x might be expected; -1 appears nowhere. Bounds and parameter
    // are stored as half floats.
    std::vector<uint16_t> expected = {0x1007, 0x2345, FloatToHalf(0.5f), FloatToHalf(-2.0f), FloatToHalf(-3.0f),
                                      FloatToHalf(4.0f), FloatToHalf(5.0f), FloatToHalf(6.0f), 0x0003, 0x0002,
                                      0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), ids.begin(), ids.end());
    // 16 + 5 = 21 entries, filled up with zeros to 24.
    expected.resize(24, 0);
    EXPECT_EQ(list.records, expected);

    // The command is read by the device as its own indexed indirect draw.
    VkDrawIndexedIndirectCommand device;
    ASSERT_EQ(list.commands.size(), 1u);
    // Copying the bytes reads the command through Vulkan's type without casting between unrelated
    // pointers; the layout checks at the top make this meaningful.
    std::memcpy(&device, &list.commands[0], sizeof(device));
    EXPECT_EQ(device.indexCount, 6u);
    EXPECT_EQ(device.instanceCount, 5u);
    EXPECT_EQ(device.firstIndex, uint32_t(g.indexstart));
    EXPECT_EQ(device.vertexOffset, g.vertexstart);
    EXPECT_EQ(device.firstInstance, 0u);
}

TEST(DrawData, RecordsFollowOneAnotherAndTheBufferEndsOnFourEntries)
{
    DrawScene scene;
    auto first = scene.Mesh(scene.Triangles(3), scene.Material(1));
    auto second = scene.Mesh(scene.Triangles(3), scene.Material(2));
    scene.Model(Vec3(0, 0, 10), {first});
    for (int n = 0; n < 9; ++n) scene.Model(Vec3(0, 0, 20.0f + float(n)), {second});
    Culling::VisibilityList& list = scene.Pass();
    ASSERT_EQ(list.commands.size(), 2u);
    // 16 + 1 rounds to 24 entries, 16 + 9 to 32; each command points at its own.
    std::vector<uint32_t> starts{list.commands[0].firstinstance, list.commands[1].firstinstance};
    // The test does not fix which of the two batches comes first, so the starts are sorted before
    // they are compared.
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts[0], 0u);
    // The second record starts where the first one ends: at 24 if the single instance leads, at 32
    // if the nine do.
    EXPECT_TRUE(starts[1] == 24u || starts[1] == 32u);
    EXPECT_EQ(list.records.size(), 56u);
    EXPECT_EQ(list.records.size() % 4, 0u);
    // Both records have room left, 17 of 24 and 25 of 32 entries used, so the entry after the last
    // id is padding and must be 0.
    for (const auto& command : list.commands) EXPECT_EQ(list.records[command.firstinstance + 16 + command.instancecount], 0u);
}

TEST(DrawData, TransparentInstancesAreBatchedOneByOneFarthestFirst)
{
    DrawScene scene;
    // Both models use one mesh and would share a command if opaque. Blending needs them drawn back
    // to front, so each gets its own.
    auto mesh = scene.Mesh(scene.Triangles(), scene.Material(3, true));
    auto near = scene.Model(Vec3(0, 0, 10), {mesh});
    auto far = scene.Model(Vec3(0, 0, 20), {mesh});
    Culling::VisibilityList& list = scene.Pass();
    Culling::CameraVisibilityList& camera = scene.List();
    EXPECT_TRUE(camera.surfacebatches[0].empty()) << "sorted objects are no mesh batch";
    ASSERT_EQ(camera.sortedobjects.size(), 2u);
    ASSERT_EQ(camera.shaderbatches[0].size(), 2u);
    EXPECT_TRUE(camera.shaderbatches[0].begin()->first.sorted);
    ASSERT_EQ(list.commands.size(), 2u);
    // The near model was created first, so this order comes from the distance.
    EXPECT_EQ(scene.Ids(list.commands[0]), std::vector<uint16_t>{uint16_t(far->id)});
    EXPECT_EQ(scene.Ids(list.commands[1]), std::vector<uint16_t>{uint16_t(near->id)});
}

TEST(DrawData, AModelOutsideTheCameraLayersStillHasItsChildrenGathered)
{
    DrawScene scene;
    auto own = scene.Mesh(scene.Triangles(), scene.Material(1));
    auto childs = scene.Mesh(scene.Triangles(), scene.Material(2));
    auto parent = scene.Model(Vec3(0, 0, 10), {own});
    // Takes the parent out of what the camera draws, so its own mesh must be missing from the
    // batches.
    parent->renderlayers = 2;
    parent->renderablecount = 2;
    // Not filed in the root cell, so the child can be found only through its parent. A pass that
    // gave up on the parent at the layer test would lose it.
    auto child = scene.Model(Vec3(0, 0, 12), {childs}, false);
    child->SetParent(parent);
    Culling::VisibilityList& list = scene.Pass();
    const auto& batches = scene.List().surfacebatches[0];
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches.begin()->first, childs);
    ASSERT_EQ(list.commands.size(), 1u);
    EXPECT_EQ(scene.Ids(list.commands[0]), std::vector<uint16_t>{uint16_t(child->id)});
}

TEST(DrawData, AThreeLevelModelDrawsTheLevelItsDistanceSelects)
{
    struct Case
    {
        float distance;
        int level;
    };
    // The switches lie between 9 and 15 and between 19.5 and 35. The two middle rows check that
    // level 1 holds over a range.
    for (const Case& c : {Case{9.0f, 0}, Case{15.0f, 1}, Case{19.5f, 1}, Case{35.0f, 2}})
    {
        DrawScene scene;
        std::vector<std::shared_ptr<Render::RenderMesh>> levels;
        // All levels share a material but have their own meshes, so the mesh in the batch tells
        // which level was taken.
        for (int n = 0; n < 3; ++n) levels.push_back(scene.Mesh(scene.Triangles(), scene.Material(1)));
        auto model = scene.Model(Vec3(0, 0, c.distance), {levels[0]});
        model->AddSurface(levels[1]->surface, 1);
        model->AddSurface(levels[2]->surface, 2);
        scene.Pass();
        const auto& batches = scene.List().surfacebatches[0];
        // Exactly one batch shows that the levels replace one another and are not drawn together.
        ASSERT_EQ(batches.size(), 1u) << c.distance;
        EXPECT_EQ(batches.begin()->first, levels[std::size_t(c.level)]) << c.distance;
    }
}

TEST(DrawData, ASurfaceNotYetUploadedLeavesNoRecordAndNoCommand)
{
    DrawScene scene;
    auto material = scene.Material(4);
    auto uploaded = scene.Mesh(scene.Triangles(), material);
    auto pending = scene.Mesh(scene.Triangles(), material, false);
    scene.Model(Vec3(0, 0, 10), {uploaded, pending});
    Culling::VisibilityList& list = scene.Pass();
    const auto& batches = scene.List().shaderbatches[0];
    ASSERT_EQ(batches.size(), 1u);
    const Culling::ShaderBatch& batch = batches.begin()->second;
    // The pending surface is still gathered into a batch, but that batch yields no command and is
    // missing from the drawn meshes and the statistics.
    EXPECT_EQ(batch.surfacebatches.size(), 2u);
    EXPECT_EQ(batch.commandcount, 1);
    EXPECT_EQ(batch.drawnmeshes, (std::vector<std::shared_ptr<Render::RenderMesh>>{uploaded}));
    ASSERT_EQ(list.commands.size(), 1u);
    EXPECT_EQ(list.commands[0].firstindex, uint32_t(uploaded->surface->geometry.indexstart));
    // One record of 16 + 1 entries, rounded up to 24: no space is set aside for the pending
    // surface.
    EXPECT_EQ(list.records.size(), 24u);
    EXPECT_EQ(list.statistics.meshbatches, 1);
}

TEST(DrawData, TessellationDecidesWhichMeshesDrawAndWhichIndicesQuadsUse)
{
    struct Case
    {
        const char* name;
        float level;
        int variant;
        int primitives;
        bool tessellatedmaterial;
        // 0: not drawn.
        uint32_t indexcount;
    };
    // Variant 4 is drawn only when tessellated and variant 3 only when not. Quads that are not
    // tessellated use their triangle indices, 18 instead of 12. The last row shows that a camera
    // level above 0 is not enough: the material must be tessellated too.
    const Case cases[] = {
        {"variant 4 without tessellation", 0.0f, 4, 3, false, 0},
        {"variant 3 without tessellation", 0.0f, 3, 3, false, 12},
        {"quads without tessellation", 0.0f, 0, 4, false, 18},
        {"variant 3 tessellated", 1.0f, 3, 3, true, 0},
        {"variant 4 tessellated", 1.0f, 4, 4, true, 12},
        {"quads, material not tessellated", 1.0f, 0, 4, false, 18},
    };
    for (const Case& c : cases)
    {
        DrawScene scene;
        scene.camera->SetTessellation(c.level);
        auto material = scene.Material(1);
        // Changes a copy of the settings and sets it back, so that the shader family given by
        // Material is kept.
        RenderPipelineSettings settings = material->pipelinesettings;
        settings.tessellation = c.tessellatedmaterial;
        material->SetPipelineSettings(settings);
        SurfaceGeometry g = scene.Triangles(12);
        g.tessellationvariant = c.variant;
        g.primitives = c.primitives;
        // The triangle range differs from the mesh's own range in both length and start, so the
        // command shows which one was used.
        g.triangleindexcount = 18;
        g.trianglestart = 7000;
        scene.Model(Vec3(0, 0, 10), {scene.Mesh(g, material)});
        Culling::VisibilityList& list = scene.Pass();
        if (c.indexcount == 0)
        {
            EXPECT_TRUE(list.commands.empty()) << c.name;
            // Without a command there is no first index to compare, so the rest is skipped.
            continue;
        }
        ASSERT_EQ(list.commands.size(), 1u) << c.name;
        EXPECT_EQ(list.commands[0].indexcount, c.indexcount) << c.name;
        EXPECT_EQ(list.commands[0].firstindex, uint32_t(c.indexcount == 18 ? 7000 : g.indexstart)) << c.name;
        const Culling::ShaderBatch& batch = scene.List().shaderbatches[0].begin()->second;
        EXPECT_EQ(batch.tessellated, c.level > 0.0f && c.tessellatedmaterial) << c.name;
    }
}

TEST(DrawData, ASurfaceWithoutMaterialIsTestedAndDrawnAsTheDefaultMaterial)
{
    {
        DrawScene scene;
        scene.Model(Vec3(0, 0, 10), {scene.Mesh(scene.Triangles(), nullptr)});
        Culling::VisibilityList& list = scene.Pass();
        ASSERT_EQ(list.commands.size(), 1u);
        // The first entry of a record is the material id, here the 9 of the default material.
        EXPECT_EQ(list.records[0], 9u);
    }
    {
        // A transparent default makes the surface a sorted object.
        DrawScene scene;
        // The default material decides how the surface is sorted, not just which id is written.
        scene.defaultmaterial->SetTransparent(true);
        scene.Model(Vec3(0, 0, 10), {scene.Mesh(scene.Triangles(), nullptr)});
        scene.Pass();
        EXPECT_EQ(scene.List().sortedobjects.size(), 1u);
        EXPECT_EQ(scene.List().shaderbatches[0].begin()->first.sorted, true);
    }
    {
        // With no default at all nothing is drawn, and nothing breaks.
        DrawScene scene;
        scene.threads.culling->defaultmaterial = nullptr;
        scene.Model(Vec3(0, 0, 10), {scene.Mesh(scene.Triangles(), nullptr)});
        EXPECT_TRUE(scene.Pass().commands.empty());
    }
}

TEST(DrawData, AGoneRenderMaterialOrFamilyFallsBack)
{
    DrawScene scene;
    auto material = scene.Material(5);
    auto mesh = scene.Mesh(scene.Triangles(), material);
    scene.Model(Vec3(0, 0, 10), {mesh});
    // Drops the scene's hold on the render materials while the culling material stays in use by
    // the surface.
    scene.rendermaterials.clear();
    RenderPipelineSettings settings = material->pipelinesettings;
    // Clears the family in the material alone; the default family of the culling thread still
    // stands in for it.
    settings.shaderfamily.reset();
    material->SetPipelineSettings(settings);
    Culling::VisibilityList& list = scene.Pass();
    ASSERT_EQ(list.commands.size(), 1u) << "drawn with the default family";
    EXPECT_EQ(list.records[0], 0u) << "material id of a gone material";
    EXPECT_EQ(scene.List().shaderbatches[0].begin()->first.shaderfamily.lock(), scene.family);

    // With the material's family and the default both gone there is no pipeline to draw with, so
    // the next pass yields no command.
    scene.threads.culling->defaultshaderfamily.reset();
    EXPECT_TRUE(scene.Pass().commands.empty()) << "no family at all";
}

TEST(DrawData, TheSkyIsDrawnFirstByCamerasThatClearToColour)
{
    struct Case
    {
        const char* name;
        int clearmode;
        bool drawsky;
        bool backgroundmap;
        bool drawn;
    };
    // Three conditions must hold together: the camera clears to colour, it draws the sky, and the
    // world has a sky material. Each row after the first breaks one of them.
    for (const Case& c : {Case{"colour", CLEAR_COLOR, true, true, true}, Case{"depth only", CLEAR_DEPTH, true, true, false},
                          Case{"switched off", CLEAR_COLOR, false, true, false},
                          Case{"no background map", CLEAR_COLOR, true, false, false}})
    {
        DrawScene scene;
        scene.camera->SetClearMode(c.clearmode);
        scene.camera->SetDrawSky(c.drawsky);
        auto skymaterial = scene.Material(2);
        auto sky = scene.Mesh(scene.Triangles(6), skymaterial);
        scene.world->SetSkyMesh(sky, sky->surface);
        // The render world hands culling the sky's material while a background map is set.
        if (c.backgroundmap) scene.world->SetSkyMaterial(skymaterial);
        scene.Model(Vec3(0, 0, 10), {scene.Mesh(scene.Triangles(), scene.Material(3))});
        Culling::VisibilityList& list = scene.Pass();
        // The model is drawn in every row, so the sky shows as a second command.
        ASSERT_EQ(list.commands.size(), c.drawn ? 2u : 1u) << c.name;
        if (!c.drawn) continue;
        // The sky has 6 indices and the model 36, so the count tells which of them came first.
        EXPECT_EQ(list.commands[0].indexcount, 6u) << c.name;
        // The sky has no model behind it, and its single instance carries id 0.
        EXPECT_EQ(scene.Ids(list.commands[0]), std::vector<uint16_t>{0}) << c.name;
        // The batches are sorted by their key, and -1 puts the sky ahead of the rest.
        EXPECT_EQ(scene.List().shaderbatches[0].begin()->first.draworder, -1) << c.name;
    }
}

TEST(DrawData, ClusterTablesAndSequenceStampsPerCamera)
{
    DrawScene scene;
    auto second = std::make_shared<Render::RenderCamera>();
    auto unlit = scene.AddCamera(second);
    unlit->SetLighting(false);
    Culling::VisibilityList& list = scene.Pass();
    Culling::CameraVisibilityList& lit = scene.List();
    Culling::CameraVisibilityList& dark = *list.cameralists.at(second);

    // No lights: every cell empty, the directional part just its count.
    ASSERT_EQ(lit.clustertable.size(), 3076u);
    // Entry 0 holds the position of the directional part, which directly follows the cells when no
    // cell has lights. A cell without lights holds -1.
    EXPECT_EQ(lit.clustertable[0], 3073);
    for (int n = 1; n < 3073; ++n) ASSERT_EQ(lit.clustertable[std::size_t(n)], -1) << n;
    EXPECT_EQ(std::vector<int32_t>(lit.clustertable.begin() + 3073, lit.clustertable.end()),
              (std::vector<int32_t>{0, 0, 0}));
    EXPECT_TRUE(dark.clustertable.empty());
    ASSERT_EQ(list.clusters.size(), 3076u);
    // The pass joins the tables of its cameras into one array, and clusteroffset is where a
    // camera's own part starts.
    EXPECT_EQ(std::vector<int32_t>(list.clusters.begin() + lit.clusteroffset, list.clusters.begin() + lit.clusteroffset + 3076),
              lit.clustertable);
    // The camera without lighting adds no entries. Coming second, it is given the end of the first
    // table, 3076.
    EXPECT_EQ(dark.clusteroffset, lit.clusteroffset == 0 ? 3076 : 0) << "the offset is set all the same";
    EXPECT_EQ(list.statistics.cameras, 2);

    // Stamped one after the other, never 0; the next pass goes on counting.
    uint64_t low = std::min(lit.sequence, dark.sequence), high = std::max(lit.sequence, dark.sequence);
    EXPECT_GE(low, 1u);
    EXPECT_EQ(high, low + 1);
    scene.Pass();
    // The lists are looked up again, since lit and dark belong to the earlier pass.
    EXPECT_EQ(std::min(scene.List().sequence, scene.world->visibilitylist->cameralists.at(second)->sequence), high + 1);
}

// However the heap placed them (here the last camera takes the place of
// one dropped before it, below the camera kept) and in whatever order the
// world took them in, a pass lists its cameras in the order they were
// made, and their cluster tables and sequence stamps follow that order.
TEST(DrawData, APassListsCamerasInTheOrderTheyWereMade)
{
    DrawScene scene;
    auto a = std::make_shared<Render::RenderCamera>();
    auto b = std::make_shared<Render::RenderCamera>();
    // Holds its camera, so the two resets below free just the other one. That one had the lower
    // address, so if last reuses its place, an order by pointer would put last before kept.
    std::shared_ptr<Render::RenderCamera> kept = a.get() > b.get() ? a : b;
    a.reset();
    b.reset();
    auto last = std::make_shared<Render::RenderCamera>();
    // Entered in the world before kept, the reverse of the order in which they were made.
    scene.AddCamera(last);
    scene.AddCamera(kept);
    for (int pass = 0; pass < 2; ++pass)
    {
        Culling::VisibilityList& list = scene.Pass();
        std::vector<std::shared_ptr<Render::RenderCamera>> listed;
        for (const auto& [camera, cameralist] : list.cameralists) listed.push_back(camera);
        EXPECT_EQ(listed, (std::vector<std::shared_ptr<Render::RenderCamera>>{scene.rendercamera, kept, last})) << pass;
        ASSERT_EQ(list.cameralists.size(), 3u);
        int n = 0;
        // Stamps go on counting from pass to pass, so those of the second pass are compared with
        // its own first one.
        const uint64_t first = list.cameralists.begin()->second->sequence;
        for (const auto& [camera, cameralist] : list.cameralists)
        {
            // Every camera here is lit and takes a table of 3076 entries, so the offsets are 0,
            // 3076 and 6152.
            EXPECT_EQ(cameralist->clusteroffset, 3076 * n) << pass << " " << n;
            EXPECT_EQ(cameralist->sequence, first + uint64_t(n)) << pass << " " << n;
            ++n;
        }
    }
}

TEST(DrawData, TheClusterTableListsEachCellsLightsThenTheDirectionalIds)
{
    Culling::CameraVisibilityList list;
    // A cell has five lists of ids. They are written one after another behind a single count, so
    // {1, 2} and {3} become 3, 1, 2, 3.
    list.clustermap[iVec3(0, 0, 0)] = {std::vector<int32_t>{1, 2}, {}, {3}, {}, {}};
    list.clustermap[iVec3(23, 7, 15)] = {std::vector<int32_t>{4}, {}, {}, {}, {}};
    // The grid has 24 cells along x, numbered 0 to 23, so this cell lies just outside.
    list.clustermap[iVec3(24, 0, 0)] = {std::vector<int32_t>{8}, {}, {}, {}, {}};
    list.directionalids = {5, 6};
    list.WriteClusterTable();
    const auto& t = list.clustertable;
    // The cells end at 3073, the first light list takes 4 entries, the second 2 and the
    // directional part 3. That makes 3082, rounded up to 3084.
    ASSERT_EQ(t.size(), 3084u);
    EXPECT_EQ(t[1], 3073);
    EXPECT_EQ(std::vector<int32_t>(t.begin() + 3073, t.begin() + 3077), (std::vector<int32_t>{3, 1, 2, 3}));
    // Cell (23, 7, 15) is the last of the grid and has the last cell entry; its list starts right
    // after that of the first cell.
    EXPECT_EQ(t[3072], 3077);
    EXPECT_EQ(std::vector<int32_t>(t.begin() + 3077, t.begin() + 3079), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(t[0], 3079);
    EXPECT_EQ(std::vector<int32_t>(t.begin() + 3079, t.end()), (std::vector<int32_t>{2, 5, 6, 0, 0}));
    // Two of the 3072 cells have lights, which leaves 3070 at -1.
    EXPECT_EQ(std::count(t.begin() + 1, t.begin() + 3073, -1), 3070) << "the cell outside the grid is left out";
}

TEST(DrawData, CamerasThatAreGoneHiddenOrWithoutProjectionAddNothing)
{
    DrawScene scene;
    scene.Model(Vec3(0, 0, 10), {scene.Mesh(scene.Triangles(), scene.Material(1))});
    auto hiddenrender = std::make_shared<Render::RenderCamera>();
    scene.AddCamera(hiddenrender)->SetHidden(true);
    auto modeless = std::make_shared<Render::RenderCamera>();
    // Mode 0 is the camera without a projection.
    scene.AddCamera(modeless)->SetProjectionMode(0);
    auto gone = std::make_shared<Render::RenderCamera>();
    // Keeps the culling camera while its render camera is destroyed on the next line. It is still
    // entered in the world, so the pass has to skip it.
    auto orphan = scene.AddCamera(gone);
    gone.reset();
    Culling::VisibilityList& list = scene.Pass();
    EXPECT_EQ(list.cameralists.size(), 1u);
    EXPECT_EQ(list.cameralists.begin()->first, scene.rendercamera);
    EXPECT_EQ(list.commands.size(), 1u);
    // Called directly, culling for a camera whose render camera is gone returns null.
    EXPECT_EQ(orphan->Cull(*scene.world, *scene.buffer, list), nullptr);
}

TEST(DrawData, ACameraWithoutRenderLayersGetsAnEmptyListAllTheSame)
{
    DrawScene scene;
    scene.Model(Vec3(0, 0, 10), {scene.Mesh(scene.Triangles(), scene.Material(1))});
    scene.camera->SetRenderLayers(0);
    Culling::VisibilityList& list = scene.Pass();
    ASSERT_EQ(list.cameralists.size(), 1u);
    Culling::CameraVisibilityList& camera = scene.List();
    EXPECT_TRUE(camera.visiblerendernodes.empty());
    EXPECT_TRUE(camera.surfacebatches[0].empty());
    EXPECT_TRUE(list.commands.empty());
    // A camera that went through the light pass without finding lights has 3073 and -1 entries
    // instead, so all zeros tell the two apart.
    EXPECT_EQ(camera.clustertable, std::vector<int32_t>(3076, 0)) << "sized, but no light pass ran";
}
