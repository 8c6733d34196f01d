/*
 * Checks skeletons and bones from slot handling up to script access. Most tests build a chain with
 * MakeRig, change a bone or the skeleton, then compare positions, animation state or the packed
 * half-float records with values worked out by hand. The engine object and its slot counter are
 * shared by the tests, so those that depend on slots first bring the counter to a known state or
 * put it back afterwards. Queued animation work takes effect only once the world's StartAnimation
 * runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/GameEngine.h"
#include "Files/Buffer.h"
#include "Math/MathFunctions.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Models/Bone.h"
#include "Models/Model.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Scene/World.h"
#include "Support/EngineTestSupport.h"
#include "LuaTestSupport.h"
#include "SkeletonTestSupport.h"

using namespace Veltrane;
using VeltraneTest::RuntimeErrorOf;

namespace SkeletonTests
{
    void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-4f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }

    // Unpacks one bone's record of eight half floats; bone 1 starts at element 8. An id past the
    // end of the data throws through at() instead of reading stray memory.
    std::vector<float> Record(const std::vector<uint16_t>& data, int id)
    {
        std::vector<float> values;
        for (int n = 0; n < 8; ++n) values.push_back(HalfToFloat(data.at(size_t(id) * 8 + size_t(n))));
        return values;
    }
}
using namespace SkeletonTests;
using namespace VeltraneTest;

TEST(Skeletons, FreedSlotsAreReusedOldestFirst)
{
    auto* engine = Core::GameEngine::Get();
    // Slots freed by earlier tests are taken first; hold them until a new
    // one comes from the counter.
    std::vector<std::shared_ptr<Skeleton>> held;
    do
        held.push_back(CreateSkeleton(nullptr));
    while (held.back()->slot != engine->skeletonslots - 1);
    // Dropping the last skeleton frees the highest slot, which the next creation takes. If that
    // slot is 9, a is 9 and b comes from the counter as 10.
    held.pop_back();

    std::vector<std::shared_ptr<Skeleton>> three = {CreateSkeleton(nullptr), CreateSkeleton(nullptr),
                                                    CreateSkeleton(nullptr)};
    const int a = three[0]->slot, b = three[1]->slot, c = three[2]->slot;
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(Skeleton::FromSlot(b), three[1]);
    // Frees b, then a, then c. Since that differs from both rising and falling order, the final
    // comparison can pass only if slots return in the order they were freed.
    for (int order : {1, 0, 2}) three[size_t(order)].reset();
    // The slot lookup does not keep a skeleton alive, so it gives null once the last owner lets
    // go.
    EXPECT_EQ(Skeleton::FromSlot(b), nullptr);
    std::vector<int> again;
    for (int n = 0; n < 3; ++n)
    {
        three[size_t(n)] = CreateSkeleton(nullptr);
        again.push_back(three[size_t(n)]->slot);
    }
    EXPECT_EQ(again, (std::vector<int>{b, a, c}));
}

TEST(Skeletons, LookupsAndTheirErrors)
{
    SkeletonRig rig = MakeRig(nullptr, 3);
    Skeleton& skeleton = *rig.skeleton;
    struct Case
    {
        int index;
        std::string error;
    };
    // GetBone accepts 0 to 255 whatever the number of bones: with three bones, 5 and 255 give null
    // without an error, while 256 and -1 raise one.
    for (const Case& c : std::vector<Case>{{256, "Index out of range."}, {-1, "Index out of range."}, {255, ""}, {5, ""}})
    {
        std::shared_ptr<Bone> found;
        EXPECT_EQ(RuntimeErrorOf([&] { found = skeleton.GetBone(c.index); }), c.error) << c.index;
        EXPECT_EQ(found, nullptr) << c.index;
    }
    EXPECT_EQ(skeleton.GetBone(1), rig.bones[1]);

    // An empty entry still counts as a bone. GetBoneMatrix is stricter than GetBone: it raises one
    // error for the empty entry 3 and another for index 4, just past the end.
    skeleton.bones.push_back(nullptr);
    EXPECT_EQ(skeleton.CountBones(), 4);
    EXPECT_EQ(RuntimeErrorOf([&] { skeleton.GetBoneMatrix(3); }), "Bone does not exist.");
    EXPECT_EQ(RuntimeErrorOf([&] { skeleton.GetBoneMatrix(4); }), "Index out of range.");
    EXPECT_EQ(RuntimeErrorOf([&] { skeleton.GetBoneMatrix(-1); }), "Index out of range.");
    ExpectNear(skeleton.GetBoneMatrix(2).GetTranslation(), Vec3(0, 2, 0));

    rig.bones[2]->name = WString("Head");
    // The second argument asks for matching case, so HEAD finds Head only when it is false.
    EXPECT_EQ(skeleton.FindBone(WString("HEAD"), false), rig.bones[2]);
    EXPECT_EQ(skeleton.FindBone(WString("HEAD"), true), nullptr);
    EXPECT_EQ(skeleton.FindAnimation(WString("walk")), 0);
    EXPECT_EQ(skeleton.FindAnimation(WString("fly")), -1);
}

TEST(Skeletons, BoneDataDecodesToGlobalTimesInverseBindAndEmptyIdsAreIdentity)
{
    SkeletonRig rig = MakeRig(nullptr, 2);
    // Undoes the bone's rest position one unit up. The turn about y leaves that axis alone, so the
    // skinning translation comes out as zero and only the rotation remains.
    rig.bones[1]->inversebind = Mat4(Vec3(0, -1, 0), Quat(), Vec3(1));
    rig.bones[1]->Place(rig.bones[1]->LocalPosition(), Quat(Vec3(0, 90, 0)), 1.0f, rig.bones[1]->GlobalMatrix());
    rig.skeleton->bones.push_back(nullptr);
    rig.skeleton->UpdateBoneData();
    // Three entries, counting the empty one, at eight values each make 24.
    ASSERT_EQ(rig.skeleton->bonedata.size(), 24u);
    const Mat4 skinning = rig.bones[1]->GlobalMatrix() * rig.bones[1]->inversebind;
    const Quat q = skinning.GetQuaternion();
    const std::vector<float> record = Record(rig.skeleton->bonedata, 1);
    const float expected[8] = {skinning.t.x, skinning.t.y, skinning.t.z, 1.0f, q.x, q.y, q.z, q.w};
    // The tolerance is wide because half floats keep only about three decimal digits.
    for (int n = 0; n < 8; ++n) EXPECT_NEAR(record[size_t(n)], expected[n], 2e-3f) << n;
    EXPECT_EQ(Record(rig.skeleton->bonedata, 2), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1}));

    // The written row holds the same records.
    auto* engine = Core::GameEngine::Get();
    std::vector<uint16_t> row(24);
    // Each slot owns a row of 4096 bytes, room for 256 records of 16 bytes. The three records here
    // take 48 bytes.
    engine->bonedata->Peek(uint64_t(rig.skeleton->slot) * 4096, row.data(), 48);
    EXPECT_EQ(row, rig.skeleton->bonedata);
}

TEST(Skeletons, BoneBufferGrowsBySixtyFourSlotsAndNewRowsHoldIdentity)
{
    auto* engine = Core::GameEngine::Get();
    // Dropping the buffer makes the write below create a new one, so its size depends only on the
    // slot count set here.
    engine->bonedata = nullptr;
    const int saved = engine->skeletonslots;
    engine->skeletonslots = 41;
    const uint16_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    engine->WriteBoneData(40, record, 1);
    // 41 slots round up to 64, and 64 x 4096 bytes is 0x40000.
    EXPECT_EQ(engine->bonedata->GetSize(), 0x40000u);
    uint16_t back[16];
    engine->bonedata->Peek(40 * 4096, back, sizeof(back));
    EXPECT_EQ(std::vector<uint16_t>(back, back + 8), std::vector<uint16_t>(record, record + 8));
    // The second record was never written, so it shows the fill: 0x3C00 is 1.0 as a half float, in
    // the fourth and eighth places.
    EXPECT_EQ(std::vector<uint16_t>(back + 8, back + 16),
              (std::vector<uint16_t>{0, 0, 0, 0x3C00, 0, 0, 0, 0x3C00}));
    // Never lowers the counter below its earlier value, as slots up to there may already be handed
    // out.
    engine->skeletonslots = std::max(saved, 41);
}

TEST(Skeletons, InstancesOfASkinnedModelPoseTheirOwnSkeleton)
{
    auto world = CreateWorld();
    SkeletonRig rig = MakeRig(nullptr, 3);
    auto model = CreateModel(nullptr);
    model->SetSkeleton(rig.skeleton);
    auto copy = std::dynamic_pointer_cast<Model>(model->Instantiate(world, true, true));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->skeleton, nullptr);
    EXPECT_NE(copy->skeleton, rig.skeleton);
    EXPECT_NE(copy->skeleton->slot, rig.skeleton->slot);
    EXPECT_EQ(copy->skeleton->GetWorld(), world);
    EXPECT_EQ(copy->skeleton->bonedata, rig.skeleton->bonedata);
    EXPECT_EQ(copy->skeleton->models.count(copy), 1u);
    for (int n = 0; n < 3; ++n)
    {
        const auto& mine = copy->skeleton->bones[size_t(n)];
        EXPECT_NE(mine, rig.bones[size_t(n)]);
        EXPECT_EQ(mine->id, n);
        // Comparing the lists compares pointers, so this holds only if the copy refers to the very
        // same sequence objects.
        EXPECT_EQ(mine->animations, rig.bones[size_t(n)]->animations) << "sequences are shared";
        EXPECT_EQ(copy->skeleton->animationskeleton->bones[size_t(n)], mine->animationbone);
        EXPECT_EQ(mine->animationbone->sequences, rig.bones[size_t(n)]->animationbone->sequences);
    }
    EXPECT_EQ(copy->skeleton->animationskeleton->root, copy->skeleton->root->animationbone);

    // A skeleton whose bone data was never built cannot be copied.
    auto empty = CreateSkeleton(nullptr);
    EXPECT_EQ(RuntimeErrorOf([&] { empty->Instantiate(world); }), "Assert failed.");
}

TEST(Bones, LocalAndGlobalPlacementUnderATurnedParent)
{
    SkeletonRig rig = MakeRig(nullptr, 2);
    Bone& parent = *rig.bones[0];
    Bone& kid = *rig.bones[1];
    parent.SetRotation(0, 90, 0);
    kid.SetPosition(1, 0, 0, false);
    // The parent's x axis points along -z once turned 90 degrees about y.
    ExpectNear(kid.GetPosition(true), Vec3(0, 0, -1));
    kid.SetPosition(3, 4, 5, true);
    ExpectNear(kid.GetPosition(true), Vec3(3, 4, 5));
    // With this parent, local (x, y, z) lands at global (z, y, -x). Solving for (3, 4, 5) gives
    // (-5, 4, 3).
    ExpectNear(kid.GetPosition(false), Vec3(-5, 4, 3));

    // A global rotation keeps the bone where it is.
    kid.SetRotation(Quat(Vec3(30, 0, 0)), true);
    ExpectNear(kid.GetPosition(true), Vec3(3, 4, 5));
    const Quat q(Vec3(10, 20, 0));
    kid.SetRotation(q, false);
    ExpectNear(kid.GetRotation(false), q.GetRotation());
}

TEST(Bones, EditsRewriteTheRecordsTheyChange)
{
    SkeletonRig rig = MakeRig(nullptr, 3);
    // A reference to the live data, so later checks see each edit; the copy below keeps the
    // starting state.
    std::vector<uint16_t>& data = rig.skeleton->bonedata;
    const std::vector<uint16_t> before = data;
    rig.bones[0]->Turn(0, 0, 0);
    EXPECT_EQ(data, before) << "a turn by nothing writes nothing";
    ExpectNear(rig.bones[2]->GetPosition(true), Vec3(0, 2, 0));

    Mat4 m;
    // Replaces the local offset of one unit up, so bone 1 moves to (0, 0, 2) and bone 2 follows to
    // (0, 1, 2).
    m.MakeTranslation(0, 0, 2);
    rig.bones[1]->SetMatrix(m, false);
    // The bone's own record and both kids' records now carry the move.
    EXPECT_NEAR(Record(data, 1)[2], 2.0f, 1e-3f);
    EXPECT_NEAR(Record(data, 2)[2], 2.0f, 1e-3f);
    EXPECT_NEAR(Record(data, 0)[2], 0.0f, 1e-3f);

    rig.bones[0]->Turn(0, 90, 0);
    // The quarter turn carries z onto x, taking (0, 0, 2) to (2, 0, 0).
    ExpectNear(rig.bones[1]->GetPosition(true), Vec3(2, 0, 0));
}

TEST(Bones, AnimateQueuesOnTheWorldForTheRootOrASubtree)
{
    auto world = CreateWorld();
    SkeletonRig rig = MakeRig(world, 3, 2);
    auto& twin = *rig.skeleton->animationskeleton;
    struct Case
    {
        int bone;
        int animation;
        int startframe;
        int keys;
        bool skeletonwide;
        int offset;
    };
    // Offset: start frame / keys x length in milliseconds.
    for (const Case& c : std::vector<Case>{{0, 1, 2, 4, true, 33}, {1, 0, 1, 4, false, 16}, {2, 0, 3, 0, false, 0}})
    {
        SCOPED_TRACE(c.bone);
        // Clears the queue and the managers on both levels, so the counts below belong to this
        // case alone.
        world->deferredcalls.clear();
        twin.ClearAnimations();
        for (auto& bone : rig.bones) bone->animationbone->ClearManager();
        // Resizes the root's sequence even when another bone plays. The last case expects 0, so
        // the offset must come from the root's keys: bone 2's own four keys would give 50.
        auto& sequence = rig.bones[0]->animations[size_t(c.animation)];
        sequence->keyframes.resize(size_t(c.keys));
        rig.bones[size_t(c.bone)]->Animate(c.animation, 1.0f, 0, ANIMATION_LOOP, c.startframe, 0);
        ASSERT_EQ(world->deferredcalls.size(), 1u);
        EXPECT_TRUE(twin.manager->layers.empty()) << "nothing happens before the start";
        world->StartAnimation();
        EXPECT_TRUE(world->deferredcalls.empty());
        // Animating the root lands in the manager of the whole skeleton; animating another bone
        // lands in that bone's own manager.
        Animation::AnimationManager* manager =
            c.skeletonwide ? twin.manager.get() : rig.bones[size_t(c.bone)]->animationbone->manager.get();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->layers[0].size(), 1u);
        EXPECT_EQ(manager->layers[0][0].startoffset, c.offset);
        EXPECT_EQ(manager->layers[0][0].sequence, c.animation);
        if (!c.skeletonwide) EXPECT_TRUE(twin.manager->layers.empty());
        // Pairs with StartAnimation above, before the next case changes the managers.
        world->CollectAnimation();
    }

    world->deferredcalls.clear();
    EXPECT_FALSE(rig.bones[1]->Animate(WString("fly")));
    EXPECT_TRUE(rig.bones[1]->Animate(WString("RUN")));
    // Just one call is queued after two requests, so the unknown name added nothing.
    EXPECT_EQ(world->deferredcalls.size(), 1u);
    world->deferredcalls.clear();
    // Without a world nothing is queued anywhere.
    SkeletonRig loose = MakeRig(nullptr, 2);
    loose.bones[0]->Animate(0);
    auto added = std::make_shared<Sequence>();
    loose.bones[1]->AddAnimation(added);
    EXPECT_EQ(loose.bones[1]->animationbone->sequences.back(), added) << "reaches the twin at once without a world";
    rig.bones[1]->AddAnimation(added);
    EXPECT_NE(rig.bones[1]->animationbone->sequences.back(), added) << "waits for the next start";
    world->StartAnimation();
    EXPECT_EQ(rig.bones[1]->animationbone->sequences.back(), added);
    world->CollectAnimation();
}

TEST(Bones, CopyKeepsIdsAndSharesSequences)
{
    SkeletonRig rig = MakeRig(nullptr, 3);
    // Makes the id differ from the list position, which shows that Copy places bones by id. The
    // target needs six entries for index 5 to exist.
    rig.bones[1]->id = 5;
    auto target = CreateSkeleton(nullptr);
    target->bones.resize(6);
    auto root = rig.bones[0]->Copy(target, nullptr);
    ASSERT_EQ(root->kids.size(), 1u);
    auto middle = root->kids[0];
    EXPECT_EQ(target->bones[5], middle);
    EXPECT_EQ(target->bones[0], root);
    EXPECT_EQ(middle->GetParent(), root);
    EXPECT_EQ(middle->name, rig.bones[1]->name);
    EXPECT_EQ(middle->animations, rig.bones[1]->animations);
    EXPECT_EQ(middle->animationbone->parent.lock(), root->animationbone);
    EXPECT_EQ(root->animationbone->kids.at(0), middle->animationbone);
    // Only the target's own bone list was sized above; at(5) throws unless the animation twin's
    // list reaches that index too.
    EXPECT_EQ(target->animationskeleton->bones.at(5), middle->animationbone);
    EXPECT_EQ(middle->kids.at(0)->id, 2);
}

class SkeletonLua : public VeltraneTest::LuaTest
{
protected:
    // Publishes a skeleton as a Lua global, sharing ownership with the C++ side.
    void Set(const char* name, const std::shared_ptr<Skeleton>& value)
    {
        Lua::StackOf<std::shared_ptr<Skeleton>>::Push(L, value);
        lua_setglobal(L, name);
    }
};

TEST_F(SkeletonLua, ScriptsCountBonesFromOne)
{
    SkeletonRig rig = MakeRig(nullptr, 3);
    Set("skeleton", rig.skeleton);
    EXPECT_EQ(Eval<int>("skeleton:GetBone(1).id"), 0);
    EXPECT_EQ(Eval<int>("skeleton:CountBones()"), 3);
    EXPECT_EQ(Eval<int>("skeleton:FindBone('BONE2').id"), 2);
    EXPECT_EQ(Eval<int>("skeleton.root.id"), 0);
    // Script index 0 becomes -1 in C++, which is out of range.
    EXPECT_NE(ErrorOf("skeleton:GetBone(0)").find("Index out of range."), std::string::npos);
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();
    // Both names are globals, so the bone stays reachable for the Eval calls that follow.
    Run("bone = skeleton:GetBone(2); bone:SetPosition(1, 2, 3); bone.name = 'Arm'");
    EXPECT_EQ(rig.bones[1]->name, WString("Arm"));
    EXPECT_FLOAT_EQ(Eval<float>("bone:GetPosition().y"), 2.0f);
    // The parent sits unturned at the origin, so local and global positions agree.
    EXPECT_FLOAT_EQ(Eval<float>("bone:GetPosition(true).y"), 2.0f);
    // Drops the script's references to the C++ objects.
    Run("skeleton = nil; bone = nil");
}
