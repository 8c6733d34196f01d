// Render nodes on the render thread: how transforms jump or interpolate,
// the words of their GPU record, the object buffer they write it into, and
// what they tell their culling nodes.

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Files/Buffer.h"
#include "Math/MathFunctions.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderNode.h"
#include "Render/RenderSkeleton.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Support/CommandRecorder.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    Mat4 Translation(float x, float y, float z)
    {
        Mat4 m;
        m.MakeTranslation(x, y, z);
        return m;
    }

    // The position goes in twice, inside the matrix and by itself, and the two must agree.
    // Rotation and scale stay neutral, so tests vary only place and colour.
    void Place(Render::RenderNode& node, const Vec3& position, const Vec4& color = Vec4(1.0f))
    {
        node.SetTransform(Translation(position.x, position.y, position.z), position, Quat(), Vec3(1.0f), color,
                          Vec3(0.0f));
    }

    // Reads the bits of a record slot without converting them. Some slots hold packed integers,
    // and 0xFFFFFFFF read as a float is a NaN, which never equals itself.
    uint32_t Word(const Render::RenderNode& node, int n)
    {
        return std::bit_cast<uint32_t>(node.gpurecord[n]);
    }
}

class RenderNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Core::GameEngine::Get()->cullingthreadmanager = culling;
        // A new device for each test, so the object buffer starts at its first size again.
        Render::RenderingThreadManager::Get()->device = MakeDevicelessDevice();
    }

    // The manager outlives the test, so the device made in SetUp has to be released here.
    void TearDown() override { Render::RenderingThreadManager::Get()->ReleaseDevice(); }

    // A renderable node in the world whose record has been written once,
    // so its next transforms are interpolated.
    std::shared_ptr<Render::RenderNode> PlacedNode(const Vec3& position)
    {
        auto node = std::make_shared<Render::RenderNode>();
        node->SetWorld(world);
        node->AddRenderable();
        Place(*node, position);
        node->WriteGPURecord();
        // Runs and drops the commands of the set-up, leaving a test only the names it causes
        // itself.
        culling->Take();
        return node;
    }

    std::shared_ptr<CommandRecorderOf<Culling::CullingThreadManager>> culling =
        std::make_shared<CommandRecorderOf<Culling::CullingThreadManager>>();
    std::shared_ptr<Render::RenderWorld> world = std::make_shared<Render::RenderWorld>();
};

TEST_F(RenderNodeTest, TheFirstTransformJumpsAndLaterOnesInterpolateFromBeforeThePass)
{
    // Built by hand, because PlacedNode would already have written the record and so ended the
    // state this test starts from.
    auto node = std::make_shared<Render::RenderNode>();
    node->SetWorld(world);
    node->AddRenderable();
    Place(*node, Vec3(4, 0, 0));
    EXPECT_EQ(node->rendermatrix, Translation(4, 0, 0)) << "drawn where it is at once";
    // A jump leaves nothing to interpolate, so the node is not listed as moved, but it is listed
    // as changed.
    EXPECT_TRUE(world->movednodes.empty());
    EXPECT_EQ(world->changednodes.count(node), 1u);
    // Once the record has been written, later transforms are interpolated instead of jumping.
    node->WriteGPURecord();

    // Two changes in one pass: from the state before the first to the last.
    world->passcount = 5;
    // Both calls fall into pass 5 and share one start, x = 4. Halfway to the last target is (4 +
    // 8) / 2 = 6; had the second call begun a new start at 6, the result would be 7. The colour
    // goes from 1 to 0 and so reads 0.5.
    Place(*node, Vec3(6, 0, 0), Vec4(0.0f));
    Place(*node, Vec3(8, 0, 0), Vec4(0.0f));
    // Moved twice, listed once.
    ASSERT_EQ(world->movednodes, std::vector<std::shared_ptr<Render::RenderNode>>{node});
    EXPECT_EQ(node->rendermatrix, Translation(4, 0, 0)) << "nothing moves before the interpolation";
    node->Interpolate(0.5f);
    EXPECT_EQ(node->rendermatrix.GetTranslation(), Vec3(6, 0, 0));
    EXPECT_EQ(node->rendercolor, Vec4(0.5f));
    node->Interpolate(1.0f);
    EXPECT_EQ(node->rendermatrix, Translation(8, 0, 0));

    // The next pass starts from there.
    world->ClearMovedNodes();
    // A new pass number makes the next transform take a new start, here x = 8. Halfway to 10 is 9,
    // where a start still at 4 would give 7.
    world->passcount = 6;
    Place(*node, Vec3(10, 0, 0));
    node->Interpolate(0.5f);
    EXPECT_EQ(node->rendermatrix.GetTranslation(), Vec3(9, 0, 0));
}

TEST_F(RenderNodeTest, ChildrenFollowTheirParentsDrawnMatrixUnlessHidden)
{
    // All three are placed before they are linked, and the positions of the two children count as
    // local to the parent from then on.
    auto parent = PlacedNode(Vec3(10, 0, 0));
    auto child = PlacedNode(Vec3(0, 2, 0));
    auto hidden = PlacedNode(Vec3(0, 0, 2));
    child->SetParent(parent);
    hidden->SetParent(parent);
    hidden->SetHidden(true);
    // Hiding does not unlink a node: it stays in the list, in the order in which the children were
    // added.
    EXPECT_EQ(parent->children, (std::vector<std::shared_ptr<Render::RenderNode>>{child, hidden}));
    EXPECT_TRUE(hidden->IsHidden());

    world->passcount = 1;
    Place(*child, Vec3(0, 4, 0));
    Place(*hidden, Vec3(0, 0, 4));
    // Kept just before the interpolation, to show that the hidden child is passed over.
    Mat4 before = hidden->rendermatrix;
    // Only the parent is interpolated, and it carries its children along. The child is halfway
    // from y = 2 to y = 4, so 3, and the parent adds x = 10.
    parent->Interpolate(0.5f);
    EXPECT_EQ(child->rendermatrix.GetTranslation(), Vec3(10, 3, 0)) << "parent x the local transform";
    EXPECT_EQ(hidden->rendermatrix, before);

    // A null parent unlinks both ways: the child leaves the list and its link back is empty.
    child->SetParent(nullptr);
    EXPECT_EQ(parent->children, std::vector<std::shared_ptr<Render::RenderNode>>{hidden});
    EXPECT_TRUE(child->parent.expired());
}

TEST_F(RenderNodeTest, AStaticNodeTakesOnlyTheColourButCullingStillLearnsTheMatrix)
{
    auto node = PlacedNode(Vec3(1, 2, 3));
    node->SetStatic(true);
    // Clears what the set-up queued, so the list below holds only what the transform sends.
    culling->Take();
    world->passcount = 1;
    // Matrix and position are refused, while the colour reaches the drawn state at once, without a
    // call to Interpolate.
    Place(*node, Vec3(7, 7, 7), Vec4(0.25f));
    EXPECT_EQ(node->targetmatrix, Translation(1, 2, 3));
    EXPECT_EQ(node->position, Vec3(1, 2, 3));
    EXPECT_EQ(node->color, Vec4(0.25f));
    EXPECT_EQ(node->rendercolor, Vec4(0.25f));
    EXPECT_EQ(culling->Take(), std::vector<std::string>{"SetMatrix"});
    // Culling gets the matrix that was passed in, not the one the node kept.
    EXPECT_EQ(node->cullingnode->matrix, Translation(7, 7, 7));
}

TEST_F(RenderNodeTest, TheRecordPacksMatrixColourParametersRegionAndFlags)
{
    // Word 9 holds this when neither a skeleton, a clip region, a sprite nor an instance source
    // fills it.
    const uint32_t none = 0xFFFFFFFF;
    // Only the listed words are compared, so a case names just what its setup is meant to show.
    // The setups capture nothing, which lets them be plain function pointers.
    struct Case
    {
        const char* name;
        void (*setup)(Render::RenderNode& node);
        std::vector<std::pair<int, uint32_t>> words;
    };
    auto f = [](float value) { return std::bit_cast<uint32_t>(value); };
    // Words 3 and 7 each pack two half floats, the first in the low 16 bits: red 1 and green 0.5
    // give 0x38003C00. A clip region at 10, 20 of size 100 x 50 puts its corner in word 9 and the
    // opposite corner, 110 and 70, in word 11, with y in the high half. The flags are the top byte
    // of word 15.
    const Case cases[] = {
        {"identity", [](Render::RenderNode&) {},
         {{0, f(1)}, {3, 0x3C003C00u}, {5, f(1)}, {7, 0x3C003C00u}, {8, f(1)}, {9, none},
          {10, 0x0F0F0000u}, {11, 0}, {12, f(0)}, {15, 0x04u << 24}}},
        {"a mirrored matrix", [](Render::RenderNode& node) { node.rendermatrix.k = Vec4(0, 0, -1, 0); },
         {{8, f(-1)}, {15, 0x04u << 24}}},
        {"a uniform scale of 2",
         [](Render::RenderNode& node) { node.rendermatrix = Mat4(Vec3(5, 6, 7), Quat(), Vec3(2.0f)); },
         {{0, f(2)}, {8, f(0.5f)}, {12, f(5)}, {13, f(6)}, {14, f(7)}, {15, 0}}},
        {"colour as half floats",
         [](Render::RenderNode& node) { node.rendercolor = Vec4(1.0f, 0.5f, 0.25f, 0.0f); },
         {{3, 0x38003C00u}, {7, 0x00003400u}}},
        {"packed parameters", [](Render::RenderNode& node) { node.SetPackedParameters(1.5f, 0.25f, 1.0f, -2.0f); },
         {{10, 127u | 63u << 8 | 15u << 16 | 31u << 24}}},
        {"scale value", [](Render::RenderNode& node) { node.scalevalue = 100000.0f; }, {{11, 4u << 24}}},
        {"clip region", [](Render::RenderNode& node) { node.SetClipRegion(true, 10, 20, 100, 50); },
         {{9, 20u * 65536 + 10}, {11, 70u * 65536 + 110}}},
        {"flags",
         [](Render::RenderNode& node) {
             // These three add to the 0x04 that the identity matrix already brings, so the top
             // byte becomes 0x47.
             node.SetFogMode(false);
             node.SetNodeFlag(true);
             node.isstatic = true;
         },
         {{15, (0x01u | 0x02u | 0x04u | 0x40u) << 24}}},
        {"a skinned node: its skeleton's bone-buffer row",
         [](Render::RenderNode& node) {
             node.skeleton = std::make_shared<Render::RenderSkeleton>();
             node.skeleton->boneblock = 12;
         },
         {{9, 12}}},
        {"a skinned node with a clip region",
         [](Render::RenderNode& node) {
             // Both want word 9, and the clip region wins: the bone row 12 does not appear.
             node.skeleton = std::make_shared<Render::RenderSkeleton>();
             node.skeleton->boneblock = 12;
             node.SetClipRegion(true, 10, 20, 100, 50);
         },
         {{9, 20u * 65536 + 10}}},
        {"a sprite", [](Render::RenderNode& node) {
             // For a sprite word 9 carries the view mode, and 0x80 joins 0x04 in the flags.
             node.sprite = true;
             node.SetViewMode(3);
         },
         {{9, 3}, {15, (0x04u | 0x80u) << 24}}},
    };
    for (const Case& c : cases)
    {
        // A new node for each case, so no setup leaks into the next. Writing the record needs
        // neither a world nor an id.
        Render::RenderNode node;
        c.setup(node);
        node.WriteGPURecord();
        EXPECT_TRUE(node.recordwritten) << c.name;
        for (const auto& [word, value] : c.words) EXPECT_EQ(Word(node, word), value) << c.name << ", word " << word;
    }

    // An instance source replaces the colour words and the skeleton slot.
    auto source = std::make_shared<Render::RenderNode>();
    // The id is set by hand, as it is what the instance must carry in word 9.
    source->id = 77;
    Render::RenderNode instance;
    instance.instancesource = source;
    // Stored as plain integers in words 3 and 7, where the half-float colour would otherwise be.
    instance.SetInstanceWords(5, 6);
    instance.WriteGPURecord();
    EXPECT_EQ(Word(instance, 3), 5u);
    EXPECT_EQ(Word(instance, 7), 6u);
    EXPECT_EQ(Word(instance, 9), 77u);
    EXPECT_EQ(Word(instance, 15), (0x04u | 0x08u) << 24);
}

TEST_F(RenderNodeTest, RecordsGoToTheObjectBufferGrownAheadOnce)
{
    const auto& objects =
        Render::RenderingThreadManager::Get()->device->GetSharedBuffer(Render::GPUDevice::SHAREDBUFFER_OBJECTS);
    // Room for 512 records of 64 bytes, so id 1000 is sure to force the buffer to grow.
    ASSERT_EQ(objects->GetSize(), 32768u);
    auto node = PlacedNode(Vec3(1, 2, 3));
    // The record of a node lies at its id times 64, here from byte 64000 to 64064. 1.3 times that
    // end is 83283.2, cut to 83283.
    node->id = 1000;
    node->UploadGPURecord();
    EXPECT_EQ(objects->GetSize(), 83283u) << "1.3 x (1000 x 64 + 64)";
    // Sixteen floats are the 64 bytes of one record.
    float written[16];
    std::memcpy(written, static_cast<const char*>(objects->GetShadow()->Data()) + 64000, sizeof(written));
    EXPECT_EQ(std::memcmp(written, node->gpurecord.data(), sizeof(written)), 0);
    // This record ends at 1002 x 64 = 64128, well inside the grown buffer, so the size must not
    // change.
    node->id = 1001;
    node->UploadGPURecord();
    EXPECT_EQ(objects->GetSize(), 83283u) << "room was left for the next ids";

    // Without an id nothing is written; out of ids, the node says so and keeps none.
    auto loose = std::make_shared<Render::RenderNode>();
    loose->SetWorld(world);
    // The node has a world but no id, so there is no place in the buffer for its record, and it is
    // not even marked as written.
    loose->UploadGPURecord();
    EXPECT_FALSE(loose->recordwritten);
    auto& ids = *Render::RenderingThreadManager::Get()->renderobjectids;
    // Takes ids one at a time until the allocator answers with a negative number, which leaves
    // none for the node.
    while (ids.Allocate(1) >= 0) {}
    auto lines = PrintedLinesBy([&] { loose->AllocateID(); });
    EXPECT_EQ(lines, std::vector<std::string>{"Error: No render-object ids are left."});
    EXPECT_EQ(loose->id, -1);
}

TEST_F(RenderNodeTest, CullingHearsOfEveryChangeItNeedsByCommand)
{
    auto node = PlacedNode(Vec3(0.0f));
    node->SetHidden(true);
    // Repeats the value already set and queues nothing, so SetHidden appears once in the list.
    node->SetHidden(true);
    node->SetShadows(true);
    node->SetRenderLayers(6);
    node->SetReflection(false);
    node->SetOcclusionCulling(true);
    node->SetRenderOrder(-3);
    node->SetBounds(Aabb(0, 0, 0, 1, 1, 1), 1);
    // An index out of range is refused with a message, and no second SetBounds is queued.
    auto lines = PrintedLinesBy([&] { node->SetBounds(Aabb(), 3); });
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Bounds index out of range."});
    // Removing the node reaches culling as Hide, behind all the earlier changes.
    node->Remove();
    EXPECT_EQ(culling->Take(), (std::vector<std::string>{"SetHidden", "SetShadows", "SetRenderLayers", "SetReflection",
                                                         "SetOcclusionCulling", "SetRenderOrder", "SetBounds", "Hide"}));
    // Read only after the names were taken, since that is when the commands changed this node.
    const Culling::CullingNode& mirror = *node->cullingnode;
    EXPECT_TRUE(mirror.hidden);
    EXPECT_TRUE(mirror.shadows);
    EXPECT_EQ(mirror.renderlayers, 6u);
    EXPECT_FALSE(mirror.reflection);
    EXPECT_TRUE(mirror.occlusionculling);
    EXPECT_EQ(mirror.renderorder, -3);
    EXPECT_EQ(mirror.bounds[1].max, Vec3(1.0f));
    auto& keepalive = Render::RenderingThreadManager::Get()->keepalive;
    EXPECT_EQ(keepalive, std::vector<std::shared_ptr<Object>>{node}) << "kept until the next visibility list";
}
