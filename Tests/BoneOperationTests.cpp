// Bone operations beyond placement: posing between key frames on the main
// thread, entities riding on a bone as it moves or is animated, stopping
// animations, and the bone and skeleton script faces against the native
// calls they forward to.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/GameEngine.h"
#include "Math/MathFunctions.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Models/Bone.h"
#include "Models/Model.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Render/RenderSkeleton.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"
#include "EntityTestSupport.h"
#include "LuaTestSupport.h"
#include "SkeletonTestSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace BoneOperationTests
{
    void ExpectNear(const Vec3& actual, const Vec3& expected, const std::string& what, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // The translation of a bone's record in its skeleton's bone data.
    Vec3 RecordTranslation(const Skeleton& skeleton, int id)
    {
        const uint16_t* record = skeleton.bonedata.data() + size_t(id) * 8;
        return Vec3(HalfToFloat(record[0]), HalfToFloat(record[1]), HalfToFloat(record[2]));
    }
}
using namespace BoneOperationTests;

// Keys of the rig's first sequence stand at (0, 1, k), key 1 turned 90
// degrees about y. Positions between keys blend the two around them, the
// last key blending back into the first; a weight below 1 blends over the
// current pose.
TEST(BoneOperations, InterpolatePlacesTheBoneBetweenKeysWrappingToTheFirst)
{
    struct Case
    {
        const char* name;
        double position;
        float weight;
        int animation;
        bool recurse;
        bool clearkeys;
        Vec3 root;     // local position of the root afterwards
        float rootyaw; // its local yaw
        Vec3 kid;      // local position of its kid afterwards
        int channels = Sequence::CHANNEL_POSITION | Sequence::CHANNEL_ROTATION | Sequence::CHANNEL_SCALE;
    };
    const Case cases[] = {
        {"on a key", 2.0, 1.0f, 0, false, false, Vec3(0, 1, 2), 0, Vec3(0, 1, 0)},
        {"between keys", 2.25, 1.0f, 0, false, false, Vec3(0, 1, 2.25f), 0, Vec3(0, 1, 0)},
        {"rotation halfway", 0.5, 1.0f, 0, false, false, Vec3(0, 1, 0.5f), 45, Vec3(0, 1, 0)},
        {"the last key into the first", 3.5, 1.0f, 0, false, false, Vec3(0, 1, 1.5f), 0, Vec3(0, 1, 0)},
        {"past the end wraps", 6.0, 1.0f, 0, false, false, Vec3(0, 1, 2), 0, Vec3(0, 1, 0)},
        {"before the start wraps", -1.0, 1.0f, 0, false, false, Vec3(0, 1, 3), 0, Vec3(0, 1, 0)},
        {"half weight over the rest pose", 2.0, 0.5f, 0, false, false, Vec3(0, 0.5f, 1), 0, Vec3(0, 1, 0)},
        {"no weight", 2.0, 0.0f, 0, false, false, Vec3(0, 0, 0), 0, Vec3(0, 1, 0)},
        {"no such animation", 2.0, 1.0f, 1, true, false, Vec3(0, 0, 0), 0, Vec3(0, 1, 0)},
        // Only the root's keys are gone: its kid has keys of its own.
        {"a sequence without keys", 2.0, 1.0f, 0, true, true, Vec3(0, 0, 0), 0, Vec3(0, 1, 2)},
        {"kids too", 2.0, 1.0f, 0, true, false, Vec3(0, 1, 2), 0, Vec3(0, 1, 2)},
        // A sequence drives only the parts of the pose its channels name.
        {"rotation channel only", 0.5, 1.0f, 0, false, false, Vec3(0, 0, 0), 45, Vec3(0, 1, 0),
         Sequence::CHANNEL_ROTATION},
        {"rotation channel only, half weight", 0.5, 0.5f, 0, false, false, Vec3(0, 0, 0), 22.5f, Vec3(0, 1, 0),
         Sequence::CHANNEL_ROTATION},
        {"position channel only", 0.5, 1.0f, 0, false, false, Vec3(0, 1, 0.5f), 0, Vec3(0, 1, 0),
         Sequence::CHANNEL_POSITION},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SkeletonRig rig = MakeRig(nullptr, 2);
        Sequence& walk = *rig.bones[0]->animations[0];
        walk.keyframes[1].rotation = Quat(Vec3(0, 90, 0));
        // Scale keys are not read here: the bone keeps its own.
        for (auto& key : walk.keyframes) key.scale = 3.0f;
        walk.channels = c.channels;
        if (c.clearkeys) walk.keyframes.clear();
        rig.bones[0]->Interpolate(c.position, c.weight, c.animation, c.recurse);

        Bone& root = *rig.bones[0];
        Bone& kid = *rig.bones[1];
        ExpectNear(root.GetPosition(false), c.root, "root");
        EXPECT_NEAR(root.GetRotation(false).y, c.rootyaw, 1e-3f);
        EXPECT_EQ(root.GetScale(), 1.0f);
        ExpectNear(kid.GetPosition(false), c.kid, "kid");
        // The globals and the bone data follow at once.
        ExpectNear(kid.GetPosition(true), root.GetMatrix(true) * c.kid, "kid global");
        ExpectNear(RecordTranslation(*rig.skeleton, 0), c.root, "root record", 2e-3f);
    }
}

// A matrix or turn given in world space becomes a local pose under the
// parent; the scale is the matrix's only where the matrix is local.
TEST(BoneOperations, GlobalFormsDeriveTheLocalPose)
{
    auto turned = [] {
        SkeletonRig rig = MakeRig(nullptr, 3);
        rig.bones[0]->SetPosition(4, 0, 0);
        rig.bones[0]->SetRotation(0, 90, 0);
        return rig;
    };
    const Mat4 m(Vec3(1, 2, 3), Quat(Vec3(30, 0, 0)), Vec3(2, 2, 2));
    struct Case
    {
        const char* name;
        int bone;
        bool global;
        float scale; // the bone's scale afterwards
    };
    const Case cases[] = {
        {"local", 1, false, 2.0f},
        {"global under a parent", 1, true, 1.0f},
        {"global on the root keeps its scale", 0, true, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SkeletonRig rig = turned();
        Bone& bone = *rig.bones[size_t(c.bone)];
        bone.SetMatrix(m, c.global);
        EXPECT_FLOAT_EQ(bone.GetScale(), c.scale);
        const Mat4 parent = bone.GetParent() ? bone.GetParent()->GetMatrix(true) : Mat4();
        ExpectNear(bone.GetPosition(true), c.global ? Vec3(1, 2, 3) : parent * Vec3(1, 2, 3), "global position");
        ExpectNear(bone.GetRotation(false), bone.GetQuaternion(false).GetRotation(), "angles of the local rotation");
        // The kid moves along, and its record with it.
        const Vec3 kid = rig.bones[size_t(c.bone) + 1]->GetPosition(true);
        ExpectNear(kid, bone.GetMatrix(true) * Vec3(0, 1, 0), "kid");
        ExpectNear(RecordTranslation(*rig.skeleton, c.bone + 1),
                   (rig.bones[size_t(c.bone) + 1]->GlobalMatrix() * rig.bones[size_t(c.bone) + 1]->inversebind).GetTranslation(),
                   "kid's record", 5e-3f);
    }

    // A turn is the same turn in either space.
    SkeletonRig local = turned(), global = turned();
    local.bones[1]->Turn(10, 20, 0, false);
    global.bones[1]->Turn(Vec3(10, 20, 0), true);
    ExpectNearMat4(local.bones[1]->GlobalMatrix(), global.bones[1]->GlobalMatrix(), 1e-5f, "turned");
    EXPECT_NE(local.bones[1]->GlobalMatrix(), turned().bones[1]->GlobalMatrix());
}

// A rider sits at model x bone x the offset it had when attached, whether
// the bone is moved on the main thread or posed by the animation threads;
// a rider or model that is gone leaves the bone's list.
TEST_F(EntityFixture, RidersFollowTheirBoneAndLeaveWhenGone)
{
    SkeletonRig rig = MakeRig(world, 3, 1, 8);
    auto model = CreateModel(world);
    model->SetSkeleton(rig.skeleton);
    model->SetPosition(5, 0, 0);
    model->SetRotation(0, 90, 0);
    auto rider = CreatePivot(world);
    rider->SetPosition(0, 0, 1);
    const Mat4 offset = rider->GetMatrix(false);
    auto leaver = CreatePivot(world);
    Bone& bone = *rig.bones[2];
    ASSERT_TRUE(rider->Attach(model, rig.bones[2]));
    ASSERT_TRUE(leaver->Attach(model, rig.bones[2]));
    auto expected = [&] { return (model->GetMatrix(true) * bone.GetMatrix(true)).Normalize() * offset; };

    // Moved through its parent: the kids' refresh carries the rider along.
    rig.bones[1]->SetPosition(0, 2, 0);
    ExpectNearMat4(rider->GetMatrix(true), expected(), 1e-4f, "moved by the parent");
    bone.SetRotation(0, 0, 30);
    ExpectNearMat4(rider->GetMatrix(true), expected(), 1e-4f, "turned");
    ExpectNear(rider->GetPosition(true), expected().GetTranslation(), "the rider's place");

    leaver.reset();
    bone.SetScale(1.0f);
    ASSERT_EQ(bone.attachments.size(), 1u);
    EXPECT_EQ(bone.attachments[0].entity.lock(), rider);

    // Posed by the threads: the collection places the rider on the pose.
    rig.bones[0]->Animate(0, 1.0f, 0, ANIMATION_LOOP, 3);
    world->visibleskeletons = {rig.skeleton->animationskeleton};
    world->StartAnimation();
    world->CollectAnimation();
    EXPECT_EQ(bone.GlobalMatrix(), bone.animationbone->matrix);
    ExpectNearMat4(rider->GetMatrix(true), expected(), 1e-4f, "after the collection");
    world->visibleskeletons.clear();

    model.reset();
    bone.UpdateAttachments();
    EXPECT_TRUE(bone.attachments.empty());
}

// The render thread finds a skeleton's bone row by the slot its mirror is
// told when the skeleton is made; a reused slot is told again.
TEST_F(EntityFixture, ASkeletonTellsItsRenderMirrorItsSlot)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // The second round reuses a freed slot.
        auto skeleton = CreateSkeleton(world);
        EXPECT_EQ(skeleton->renderskeleton->boneblock, -1) << "nothing before the command runs";
        const Posted posted = Render();
        EXPECT_EQ(std::count(posted.begin(), posted.end(), "SetBoneBlock"), 1);
        EXPECT_EQ(skeleton->renderskeleton->boneblock, skeleton->slot);
    }
}

// Stopping is a request for the next animation start, like starting; a
// bone of a skeleton without a world has nowhere to queue it.
TEST(BoneOperations, StoppingWaitsForTheNextStart)
{
    auto world = CreateWorld();
    SkeletonRig rig = MakeRig(world, 3, 2);
    Animation::AnimBone& twin = *rig.bones[1]->animationbone;
    struct Case
    {
        const char* name;
        std::function<void()> stop;
        std::vector<size_t> left; // entries left on layers 0 and 1
    };
    const Case cases[] = {
        {"one layer", [&] { rig.bones[1]->StopAnimation(1); }, {1, 0}},
        {"another layer", [&] { rig.bones[1]->StopAnimation(0); }, {0, 1}},
        {"a layer that plays nothing", [&] { rig.bones[1]->StopAnimation(7); }, {1, 1}},
        {"every layer", [&] { rig.bones[1]->StopAnimations(); }, {0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        world->deferredcalls.clear();
        rig.bones[1]->StopAnimations();
        rig.bones[1]->Animate(0, 1.0f, 0, ANIMATION_LOOP, 0, 0);
        rig.bones[1]->Animate(1, 1.0f, 0, ANIMATION_LOOP, 0, 1);
        world->StartAnimation();
        world->CollectAnimation();
        ASSERT_NE(twin.manager, nullptr);
        ASSERT_EQ(twin.manager->layers[1].size(), 1u);

        c.stop();
        ASSERT_EQ(world->deferredcalls.size(), 1u);
        EXPECT_EQ(twin.manager->layers[1].size(), 1u) << "nothing stops before the start";
        world->StartAnimation();
        world->CollectAnimation();
        EXPECT_TRUE(world->deferredcalls.empty());
        // A bone whose last layer went keeps no manager.
        std::vector<size_t> left;
        for (int layer : {0, 1})
            left.push_back(twin.manager && twin.manager->layers.count(layer) ? twin.manager->layers.at(layer).size() : 0);
        EXPECT_EQ(left, c.left);
    }

    SkeletonRig loose = MakeRig(nullptr, 2);
    loose.bones[1]->StopAnimation(0);
    loose.bones[1]->StopAnimations();
    EXPECT_TRUE(world->deferredcalls.empty());
}

class BoneLua : public LuaTest
{
protected:
    void Set(const char* name, const std::shared_ptr<Skeleton>& value)
    {
        Lua::StackOf<std::shared_ptr<Skeleton>>::Push(L, value);
        lua_setglobal(L, name);
    }

    // A chain whose root stands away from the origin, turned, so that local
    // and global values differ.
    static SkeletonRig TurnedRig()
    {
        SkeletonRig rig = MakeRig(nullptr, 3);
        rig.bones[0]->SetPosition(4, 0, 0);
        rig.bones[0]->SetRotation(0, 90, 0);
        return rig;
    }
};

// Each method reaches the native operation with its numbers or its vector
// and the global flag, false when left out.
TEST_F(BoneLua, MethodsForwardTheirFormsAndTheGlobalFlag)
{
    struct Case
    {
        const char* script;
        std::function<void(Bone&)> native;
    };
    const Case cases[] = {
        {"bone:SetPosition(1, 2, 3)", [](Bone& b) { b.SetPosition(1, 2, 3, false); }},
        {"bone:SetPosition(1, 2, 3, true)", [](Bone& b) { b.SetPosition(1, 2, 3, true); }},
        {"bone:SetPosition(Vec3(1, 2, 3))", [](Bone& b) { b.SetPosition(Vec3(1, 2, 3), false); }},
        {"bone:SetPosition(Vec3(1, 2, 3), true)", [](Bone& b) { b.SetPosition(Vec3(1, 2, 3), true); }},
        {"bone:SetRotation(10, 20, 30)", [](Bone& b) { b.SetRotation(10, 20, 30, false); }},
        {"bone:SetRotation(10, 20, 30, true)", [](Bone& b) { b.SetRotation(10, 20, 30, true); }},
        {"bone:SetRotation(Vec3(10, 20, 30), true)", [](Bone& b) { b.SetRotation(Vec3(10, 20, 30), true); }},
        {"bone:Turn(0, 45, 0)", [](Bone& b) { b.Turn(0, 45, 0, false); }},
        {"bone:Turn(Vec3(5, 0, 0), true)", [](Bone& b) { b.Turn(Vec3(5, 0, 0), true); }},
        {"bone:SetScale(2)", [](Bone& b) { b.SetScale(2); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.script);
        SkeletonRig scripted = TurnedRig(), native = TurnedRig();
        Set("skeleton", scripted.skeleton);
        ASSERT_EQ(Run(std::string("bone = skeleton:GetBone(2); ") + c.script), "");
        c.native(*native.bones[1]);
        ExpectNearMat4(scripted.bones[1]->GlobalMatrix(), native.bones[1]->GlobalMatrix(), 1e-5f, "bone");
        ExpectNearMat4(scripted.bones[2]->GlobalMatrix(), native.bones[2]->GlobalMatrix(), 1e-5f, "its kid");
        EXPECT_EQ(scripted.skeleton->bonedata, native.skeleton->bonedata);
        // Something moved: the case is not one that changes nothing.
        EXPECT_NE(scripted.skeleton->bonedata, TurnedRig().skeleton->bonedata);
        Run("bone = nil; skeleton = nil");
    }
}

TEST_F(BoneLua, ReadsPropertiesAndDebugTables)
{
    SkeletonRig rig = TurnedRig();
    Bone& bone = *rig.bones[1];
    bone.SetRotation(0, 30, 0);
    bone.SetScale(1.5f);
    Set("skeleton", rig.skeleton);
    ASSERT_EQ(Run("bone = skeleton:GetBone(2)"), "");

    // Without the flag, the local values.
    ExpectNear(Vec3(Eval<float>("bone:GetPosition().x"), Eval<float>("bone:GetPosition().y"),
                    Eval<float>("bone:GetPosition().z")),
               bone.GetPosition(false), "local position");
    ExpectNear(Vec3(Eval<float>("bone:GetPosition(true).x"), Eval<float>("bone:GetPosition(true).y"),
                    Eval<float>("bone:GetPosition(true).z")),
               bone.GetPosition(true), "global position");
    EXPECT_NE(bone.GetPosition(false).x, bone.GetPosition(true).x) << "the rig tells the two apart";
    EXPECT_NEAR(Eval<float>("bone:GetRotation().y"), 30.0f, 1e-3f);
    EXPECT_NEAR(Eval<float>("bone:GetRotation(true).y"), bone.GetRotation(true).y, 1e-3f);
    EXPECT_NE(bone.GetRotation(true).y, 30.0f);
    EXPECT_FLOAT_EQ(Eval<float>("bone:GetScale()"), 1.5f);

    EXPECT_EQ(Eval<int>("#bone.kids"), 1);
    EXPECT_EQ(Eval<int>("bone.kids[1].id"), 2);
    EXPECT_EQ(Eval<int>("#skeleton.bones"), 3);
    EXPECT_FLOAT_EQ(Eval<float>("skeleton:GetBoneMatrix(1).t.x"), 4.0f) << "bone 0, where the root stands";
    EXPECT_NE(ErrorOf("skeleton:GetBoneMatrix(0)").find("Index out of range."), std::string::npos);
    EXPECT_NE(ErrorOf("bone.id = 7").find("read-only"), std::string::npos);
    EXPECT_EQ(bone.id, 1);

    EXPECT_EQ(Eval<int>("skeleton:debug().root.id"), 0);
    EXPECT_EQ(Eval<int>("bone:debug().id"), 1);
    EXPECT_FLOAT_EQ(Eval<float>("bone:debug().scale"), 1.5f);
    EXPECT_NEAR(Eval<float>("bone:debug().rotation.y"), 30.0f, 1e-3f);
    EXPECT_EQ(Eval<int>("#bone:debug().animations"), 1);
    EXPECT_EQ(Eval<int>("#bone:debug().kids"), 1);
    auto bare = CreateSkeleton(nullptr);
    Set("bare", bare);
    EXPECT_EQ(Run("assert(bare:debug().root == nil)"), "");
    Run("bone = nil; skeleton = nil; bare = nil");
}
