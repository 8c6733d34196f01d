/*
 * Checks how a world hands its visible skeletons to animation threads and takes the poses back.
 * StartAnimation runs the deferred calls, splits the visible list into ranges and gives each range
 * to a manager; CollectAnimation, which Update also performs, waits for the results, copies the
 * poses from the animation twins to the main-thread skeletons and frees the managers. Between the
 * two calls the twins belong to the threads, so the tests read them after a collection. The
 * measured times and the processor count are set by hand to fix the number of threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Core/Clock.h"
#include "Core/GameEngine.h"
#include "Animation/AnimationManager.h"
#include "Animation/AnimationThreadManager.h"
#include "Animation/AnimationThreadResult.h"
#include "Models/Model.h"
#include "Render/RenderNode.h"
#include "Scene/World.h"
#include "EntityTestSupport.h"
#include "LuaTestSupport.h"
#include "MeshTestSupport.h"
#include "SkeletonTestSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace AnimationThreadTests
{
    // Plans for a machine of that many processors while it lives.
    struct Processors
    {
        // Undone in the destructor, so a failed ASSERT, which leaves the test early, does not
        // carry the count over to later tests.
        explicit Processors(int count) { Animation::SetPlanningProcessors(count); }
        ~Processors() { Animation::SetPlanningProcessors(0); }
    };

    // Rigs visible in the world, each looping its first animation.
    std::vector<SkeletonRig> Crowd(const std::shared_ptr<World>& world, int count, int bones = 4)
    {
        std::vector<SkeletonRig> rigs;
        for (int n = 0; n < count; ++n)
        {
            rigs.push_back(MakeRig(world, bones, 1, 8));
            // The start frame keeps neighbouring rigs in different poses, so a mixed-up range or
            // copy shows. It repeats after eight: rigs 0 and 8 start alike.
            rigs.back().bones[0]->Animate(0, 1.0f, 0, ANIMATION_LOOP, n % 8);
            // No renderer fills the visible list here. What goes into it is the twin the threads
            // pose, not the skeleton the main thread reads.
            world->visibleskeletons.push_back(rigs.back().skeleton->animationskeleton);
        }
        return rigs;
    }

    // The hand-over's managers, in the order the world uses them.
    std::vector<Animation::AnimationThreadManager*> Managers(const World& world)
    {
        // The world keeps indices into the engine's managers, and a collection clears them. Call
        // this between the start and the collection; the pointers stay valid afterwards, as the
        // engine owns the managers.
        std::vector<Animation::AnimationThreadManager*> used;
        for (int index : world.animationmanagers)
            used.push_back(Core::GameEngine::Get()->animationthreadmanagers.at(size_t(index)).get());
        return used;
    }

    // The rigs each thread's result names, by their place in the crowd; the
    // results are posted again for the collection.
    std::vector<std::vector<int>> PosedRanges(const std::vector<Animation::AnimationThreadManager*>& managers,
                                              const std::vector<SkeletonRig>& rigs, const std::shared_ptr<World>& world)
    {
        std::vector<std::vector<int>> ranges;
        for (auto* manager : managers)
        {
            // Waits until the thread has finished its range and takes its result away.
            auto result = std::dynamic_pointer_cast<Animation::AnimationThreadResult>(manager->WaitResult());
            EXPECT_NE(result, nullptr);
            // A failed EXPECT does not leave the function, so a missing result is skipped before
            // it is used.
            if (!result) continue;
            EXPECT_EQ(result->world.lock(), world);
            std::vector<int> range;
            for (const auto& entry : result->skeletons)
                for (size_t n = 0; n < rigs.size(); ++n)
                    if (entry.lock() == rigs[n].skeleton) range.push_back(int(n));
            ranges.push_back(range);
            // The collection waits for one result from each manager. Without posting it back,
            // CollectAnimation would wait for a result that has already been taken.
            manager->PostResult(result);
        }
        return ranges;
    }
}
using namespace AnimationThreadTests;

TEST(AnimationThreads, HowManyThreadsAHandOverUses)
{
    // The budget is the frame time less 2 ms, and the measured time divided by it is rounded up:
    // 30 / 14.67 gives 3. One processor is left free, so 2 processors give 1 thread and 16 give at
    // most 15, and 64 is the limit on any machine. At 500 Hz and above no budget is left, and with
    // a last time of 0 there is no fresh measurement; both fall back to one thread.
    struct Case
    {
        float smoothed, last;
        int frequency, processors, expected;
    };
    // At 60 Hz the budget is 14.67 ms: 30 ms need 3 threads.
    for (const Case& c : std::vector<Case>{{30, 30, 60, 8, 3},
                                           {30, 30, 60, 2, 1},
                                           {30, 0, 60, 8, 1},
                                           {2000, 2000, 60, 128, 64},
                                           {2000, 2000, 60, 16, 15},
                                           {2000, 2000, 60, 1, 1},
                                           {2000, 2000, 60, 0, 1},
                                           {30, 30, 500, 8, 1},
                                           {30, 30, 1000, 8, 1},
                                           {1, 1, 60, 1, 1}})
        EXPECT_EQ(Animation::CountAnimationThreads(c.smoothed, c.last, c.frequency, c.processors), c.expected)
            << c.smoothed << " ms at " << c.frequency << " Hz on " << c.processors;
}

TEST(AnimationThreads, SkeletonsSplitInEqualSharesTheLastTakingTheRest)
{
    using Ranges = std::vector<std::pair<int, int>>;
    // The share is total / threads rounded down: 10 over 3 gives 3 each, and the last range starts
    // at 6 and takes the remaining 4. With no threads there are no ranges, and nothing is divided
    // by zero.
    struct Case
    {
        int total, threads;
        Ranges expected;
    };
    // One skeleton over 15 threads gives a share of 0, so fourteen ranges are empty and the last
    // takes the skeleton.
    Ranges fifteen(14, {0, 0});
    fifteen.push_back({0, 1});
    for (const Case& c : std::vector<Case>{{10, 3, {{0, 3}, {3, 3}, {6, 4}}},
                                           {1, 15, fifteen},
                                           {4, 1, {{0, 4}}},
                                           {0, 2, {{0, 0}, {0, 0}}},
                                           {5, 0, {}}})
    {
        Ranges got;
        for (const Animation::SkeletonRange& range : Animation::SplitSkeletons(c.total, c.threads))
            got.push_back({range.first, range.count});
        EXPECT_EQ(got, c.expected) << c.total << " over " << c.threads;
    }
}

// One skeleton and a large measured time on sixteen processors: fifteen
// threads, of which only the last has anything to pose.
TEST(AnimationThreads, OneSkeletonOnFifteenThreadsGoesToTheLast)
{
    Processors machine(16);
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 1);
    // Both times must be set: with a last time of 0 one thread would be planned. 2000 ms asks for
    // 137 threads at 60 Hz, and 16 processors allow 15.
    world->animationstats.smoothedtime = 2000.0f;
    world->animationstats.time = 2000;
    world->StartAnimation();
    std::vector<Animation::AnimationThreadManager*> managers = Managers(*world);
    ASSERT_EQ(managers.size(), 15u);
    EXPECT_EQ(world->animationthreadcount, 15);
    // Threads with an empty range still post a result, and the collection counts on it, so
    // fourteen empty lists are expected before the one with the skeleton.
    std::vector<std::vector<int>> expected(14);
    expected.push_back({0});
    EXPECT_EQ(PosedRanges(managers, rigs, world), expected);
    world->CollectAnimation();
}

TEST(AnimationThreads, TenSkeletonsOnThreeThreadsInOrderedRanges)
{
    Processors machine(8);
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 10);
    world->animationstats.smoothedtime = 30.0f;
    world->animationstats.time = 30;
    world->StartAnimation();
    std::vector<Animation::AnimationThreadManager*> managers = Managers(*world);
    ASSERT_EQ(managers.size(), 3u);
    EXPECT_EQ(world->animationthreadcount, 3);
    // Crowd started its animations before this, and the start has to apply such calls before the
    // threads pose anything.
    EXPECT_TRUE(world->deferredcalls.empty());
    // The results name the skeletons of each range in order.
    const std::vector<std::vector<int>> ranges = PosedRanges(managers, rigs, world);
    EXPECT_EQ(ranges, (std::vector<std::vector<int>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8, 9}}));
    world->CollectAnimation();
    EXPECT_TRUE(world->animationmanagers.empty());
    // A manager left busy would be lost to later starts.
    for (auto* manager : managers) EXPECT_FALSE(manager->busy);
}

TEST(AnimationThreads, WhatIsCollectedAndWhatIsSkipped)
{
    auto world = CreateWorld();
    // Nothing visible: no thread, and a collection waits for nothing; the
    // deferred calls run all the same.
    int called = 0;
    world->deferredcalls.push_back([&called] { ++called; });
    world->StartAnimation();
    EXPECT_TRUE(world->animationmanagers.empty());
    EXPECT_EQ(world->animationthreadcount, 0);
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(world->deferredcalls.empty());
    // With no manager in use there is no result to wait for, so collecting once or repeatedly must
    // return at once instead of blocking.
    world->CollectAnimation();
    world->CollectAnimation();

    std::vector<SkeletonRig> rigs = Crowd(world, 3);
    // A copy, since the collection overwrites the skeleton's own data.
    const std::vector<uint16_t> before = rigs[2].skeleton->bonedata;
    world->StartAnimation();
    // Destroyed while its pass runs: the collection passes it over.
    std::weak_ptr<Skeleton> gone = rigs[1].skeleton;
    // Assigning an empty rig drops the test's hold on the skeleton and its bones while a thread
    // may still be posing the twin.
    rigs[1] = SkeletonRig();
    world->visibleskeletons.erase(world->visibleskeletons.begin() + 1);
    world->CollectAnimation();
    // The results refer to skeletons weakly, so neither a pending pass nor its collection keeps a
    // destroyed one alive.
    EXPECT_TRUE(gone.expired());
    EXPECT_NE(rigs[2].skeleton->bonedata, before) << "the others were posed and copied back";
    EXPECT_EQ(rigs[2].skeleton->bonedata, rigs[2].skeleton->animationskeleton->bonedata);
    EXPECT_EQ(rigs[2].bones[3]->GlobalMatrix(), rigs[2].bones[3]->animationbone->matrix);
}

TEST(AnimationThreads, StartingTwiceOrWhilePausedStartsNothingNew)
{
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 2);
    world->StartAnimation();
    const std::vector<int32_t> first = world->animationmanagers;
    ASSERT_FALSE(first.empty());
    // A second start before the update would hand the same skeletons to
    // threads still posing them.
    rigs[0].bones[0]->Animate(0);
    world->StartAnimation();
    // The same managers are still in use: the second start neither replaced them nor added to
    // them.
    EXPECT_EQ(world->animationmanagers, first);
    EXPECT_EQ(world->deferredcalls.size(), 1u) << "the call waits for the next start";
    // Update collects the pending pass. The call made in between stays queued, because it is a
    // start that runs deferred calls.
    world->Update(1000);
    EXPECT_TRUE(world->animationmanagers.empty());
    world->Update(1000);

    world->Pause();
    world->StartAnimation();
    EXPECT_TRUE(world->animationmanagers.empty());
    // This is still the one call queued before the two updates. A paused world does not run it,
    // and the first start after Resume does.
    EXPECT_EQ(world->deferredcalls.size(), 1u);
    world->Resume();
    world->StartAnimation();
    EXPECT_TRUE(world->deferredcalls.empty());
    world->Update(1000);
}

TEST(AnimationThreads, EachStartPosesTheSkeletonsVisibleThen)
{
    Processors machine(8);
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 3);
    // Kept aside so each step can build its visible list from the numbers of the rigs.
    const std::vector<std::shared_ptr<Animation::AnimSkeleton>> all = world->visibleskeletons;
    // The same list twice in a row is handed over again as it is; any change
    // in it, including one that keeps its length, must reach the threads.
    const std::vector<std::vector<int>> steps{{0, 1, 2}, {0, 2}, {0, 2}, {1, 2}, {2, 1}, {0, 1, 2}};
    for (const std::vector<int>& visible : steps)
    {
        world->visibleskeletons.clear();
        for (int n : visible) world->visibleskeletons.push_back(all[size_t(n)]);
        std::vector<std::vector<uint16_t>> before;
        for (const SkeletonRig& rig : rigs) before.push_back(rig.skeleton->bonedata);
        // Set before each start, so every step plans for the same load whatever the last pass
        // really took.
        world->animationstats.smoothedtime = 30.0f;
        world->animationstats.time = 30;
        world->StartAnimation();
        ASSERT_FALSE(world->animationmanagers.empty());
        world->Update(60);
        for (int n = 0; n < 3; ++n)
        {
            const bool shown = std::count(visible.begin(), visible.end(), n) > 0;
            // The loops advance with each pass, so the data of a visible skeleton must change, and
            // that of a hidden one must stay exactly as it was.
            EXPECT_EQ(rigs[size_t(n)].skeleton->bonedata != before[size_t(n)], shown)
                << "skeleton " << n << " after showing " << ::testing::PrintToString(visible);
        }
    }
}

TEST(AnimationThreads, TwoWorldsStartedBeforeEitherUpdatesCollectTheirOwn)
{
    Processors machine(8);
    auto a = CreateWorld();
    auto b = CreateWorld();
    std::vector<SkeletonRig> ra = Crowd(a, 4);
    std::vector<SkeletonRig> rb = Crowd(b, 4);
    for (auto& world : {a, b})
    {
        world->animationstats.smoothedtime = 30.0f;
        world->animationstats.time = 30;
    }
    // Both passes are pending at once, so the second start must find managers the first has not
    // taken. A shared one would mix the results of the two worlds.
    a->StartAnimation();
    b->StartAnimation();
    std::vector<int32_t> ua = a->animationmanagers, ub = b->animationmanagers;
    ASSERT_FALSE(ua.empty());
    ASSERT_FALSE(ub.empty());
    for (int index : ua) EXPECT_EQ(std::count(ub.begin(), ub.end(), index), 0) << "threads are not shared";
    // The last skeleton falls in the last thread's range, so a change in it shows that b's pass
    // was collected to the end.
    const std::vector<uint16_t> before = rb[3].skeleton->bonedata;
    a->Update(1000);
    EXPECT_TRUE(a->animationmanagers.empty());
    EXPECT_EQ(b->animationmanagers, ub) << "b's threads are b's to collect";
    b->Update(1000);
    EXPECT_NE(rb[3].skeleton->bonedata, before);
    EXPECT_EQ(ra[3].skeleton->bonedata, ra[3].skeleton->animationskeleton->bonedata);
}

TEST(AnimationThreads, TheSamePosesWithAndWithoutMultithreading)
{
    Processors machine(8);
    auto* engine = Core::GameEngine::Get();
    // The flag belongs to the engine and is shared by all tests, so it is put back once both runs
    // are done.
    const bool saved = engine->multithreaded;
    struct Posed
    {
        std::vector<std::vector<uint16_t>> data;
        std::vector<Mat4> matrices;
        std::vector<Vec3> positions;
        // Compares the vectors exactly, with no tolerance: both ways must do the same arithmetic
        // in the same order.
        bool operator==(const Posed&) const = default;
    };
    auto run = [&](bool multithreaded) {
        engine->multithreaded = multithreaded;
        auto world = CreateWorld();
        // Enough skeletons that each of three threads hands its range over
        // in several steps, collected while the rest are posed.
        std::vector<SkeletonRig> rigs = Crowd(world, 150);
        // 120 frames give small differences in timing or order a chance to add up and show.
        for (int frame = 0; frame < 120; ++frame)
        {
            // What a render to a target ends with; single-threaded, Update starts it.
            // Once the world runs at 400 Hz, a pass has 0.5 ms: 1.2 ms asks
            // for three threads.
            if (multithreaded)
            {
                world->animationstats.smoothedtime = 1.2f;
                world->animationstats.time = 1;
                world->StartAnimation();
                // The first frame is left out because the world has not yet run at 400 Hz. From
                // then on the budget is 2.5 - 2 = 0.5 ms, and 1.2 / 0.5 rounds up to 3.
                if (frame > 0) EXPECT_EQ(world->animationthreadcount, 3);
            }
            world->Update(400);
        }
        Posed posed;
        for (const SkeletonRig& rig : rigs)
        {
            posed.data.push_back(rig.skeleton->bonedata);
            for (const auto& bone : rig.bones)
            {
                posed.matrices.push_back(bone->GlobalMatrix());
                posed.positions.push_back(bone->LocalPosition());
            }
        }
        return posed;
    };
    const Posed threaded = run(true);
    const Posed inline_ = run(false);
    engine->multithreaded = saved;
    EXPECT_TRUE(threaded == inline_);
    // Guards against an empty success: two runs in which nothing was posed would also be equal.
    EXPECT_NE(threaded.data[0], threaded.data[1]) << "different start frames give different poses";
}

TEST(AnimationThreads, CollectedBonesAnswerWithTheirAnimatedAngles)
{
    auto world = CreateWorld();
    SkeletonRig rig = MakeRig(world, 3, 1, 8);
    // Key k is turned to (10k, 20, 5k) degrees, so the angles depend on the key and are not zero
    // at any of them.
    for (const auto& bone : rig.bones)
        for (size_t k = 0; k < bone->animations[0]->keyframes.size(); ++k)
            bone->animations[0]->keyframes[k].rotation = Quat(Vec3(10.0f * float(k), 20.0f, 5.0f * float(k)));
    rig.bones[0]->Animate(0, 1.0f, 0, ANIMATION_LOOP, 3);
    world->visibleskeletons.push_back(rig.skeleton->animationskeleton);
    for (int frame = 0; frame < 2; ++frame)
    {
        world->StartAnimation();
        world->CollectAnimation();
    }
    for (const auto& bone : rig.bones)
    {
        const Vec3 expected = bone->animationbone->rotation.GetRotation();
        // A bone that was not posed would have zero angles on both sides and pass the next check
        // for nothing.
        EXPECT_NE(expected, Vec3());
        EXPECT_EQ(bone->GetRotation(false), expected);
        auto copy = bone->Copy(nullptr, nullptr);
        EXPECT_EQ(copy->GetRotation(false), expected) << "a copy of a collected bone";
        // Angles given outright are kept as given, not rebuilt from the rotation.
        bone->SetRotation(0.0f, 200.0f, 0.0f);
        // Rebuilt from the rotation, 200 degrees might come back as another way to write the same
        // turn, such as -160, so the angles have to be stored as they were given.
        EXPECT_EQ(bone->GetRotation(false), Vec3(0.0f, 200.0f, 0.0f));
    }
}

namespace AnimationThreadTests
{
    // Keys that turn as well as move, so each frame's pose differs in every field.
    void TurnKeys(const SkeletonRig& rig)
    {
        // Changes the keys in place, so the tests call it before their first start, while no
        // thread is posing the rigs.
        for (const auto& bone : rig.bones)
            for (size_t k = 0; k < bone->animations[0]->keyframes.size(); ++k)
                bone->animations[0]->keyframes[k].rotation = Quat(Vec3(10.0f * float(k), 20.0f, 5.0f * float(k)));
    }

    // What the threads left in the twins, read while no pass runs.
    struct TwinPose
    {
        // The lists are filled rig by rig and bone by bone, in the same order by TwinsOf and
        // BonesOf, so entries at one index belong to one bone.
        std::vector<Mat4> matrices;
        std::vector<Vec3> positions;
        std::vector<Quat> rotations;
        std::vector<std::vector<uint16_t>> data;
    };

    // Reads the twins directly, so call it after CollectAnimation and before the next start; in
    // between, the threads are writing them.
    TwinPose TwinsOf(const std::vector<SkeletonRig>& rigs)
    {
        TwinPose pose;
        for (const SkeletonRig& rig : rigs)
        {
            pose.data.push_back(rig.skeleton->animationskeleton->bonedata);
            for (const auto& bone : rig.bones)
            {
                pose.matrices.push_back(bone->animationbone->matrix);
                pose.positions.push_back(bone->animationbone->position);
                pose.rotations.push_back(bone->animationbone->rotation);
            }
        }
        return pose;
    }

    // The same, as the main-thread bones and skeletons answer.
    TwinPose BonesOf(const std::vector<SkeletonRig>& rigs)
    {
        TwinPose pose;
        for (const SkeletonRig& rig : rigs)
        {
            pose.data.push_back(rig.skeleton->bonedata);
            for (const auto& bone : rig.bones)
            {
                // Goes through the getters that callers use, global for the matrix and local for
                // the rest, so this also tests how a bone picks up its pose when it is first read.
                pose.matrices.push_back(bone->GetMatrix(true));
                pose.positions.push_back(bone->GetPosition(false));
                pose.rotations.push_back(bone->GetQuaternion(false));
            }
        }
        return pose;
    }

    void ExpectSamePose(const TwinPose& actual, const TwinPose& expected, const char* when)
    {
        // Exact comparison, because a collected pose is copied and not computed again. A failure
        // names the field and the moment, not the bone.
        EXPECT_TRUE(actual.matrices == expected.matrices) << when;
        EXPECT_TRUE(actual.positions == expected.positions) << when;
        EXPECT_TRUE(actual.rotations == expected.rotations) << when;
        EXPECT_TRUE(actual.data == expected.data) << when;
    }
}

TEST(AnimationThreads, AnEditLastsUntilTheNextCollectionAndStartsFromTheCollectedPose)
{
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 1, 3);
    const SkeletonRig& rig = rigs[0];
    TurnKeys(rig);
    auto pass = [&] {
        world->StartAnimation();
        world->CollectAnimation();
    };
    pass();
    pass();
    const TwinPose collected = TwinsOf(rigs);
    const Animation::AnimBone& kid = *rig.bones[2]->animationbone;
    // Worked out now, since kid refers to the live twin, which the next pass overwrites.
    const Mat4 kidlocal(kid.position, kid.rotation, Vec3(kid.scale));

    // Before any bone is read, the middle one moves; its rotation stays the
    // collected one, and its kid and the bone data follow at once.
    rig.bones[1]->SetPosition(5.0f, 0.0f, 0.0f);
    EXPECT_EQ(rig.bones[1]->GetPosition(false), Vec3(5.0f, 0.0f, 0.0f));
    EXPECT_EQ(rig.bones[1]->GetQuaternion(false), collected.rotations[1]);
    // The edited bone's matrix is the collected parent matrix times the new local one, with x at 5
    // and the collected rotation. It is computed anew, hence the small tolerance.
    ExpectNearMat4(rig.bones[1]->GetMatrix(true),
                   collected.matrices[0] * Mat4(Vec3(5.0f, 0.0f, 0.0f), collected.rotations[1], Vec3(1.0f)), 1e-5f,
                   "edited bone");
    ExpectNearMat4(rig.bones[2]->GetMatrix(true), rig.bones[1]->GetMatrix(true) * kidlocal, 1e-5f, "its kid");
    EXPECT_EQ(rig.bones[0]->GetMatrix(true), collected.matrices[0]) << "the parent is left alone";
    // The skinning data has to follow the edit too, or the mesh would be drawn in the old pose
    // until the next collection.
    EXPECT_NE(rig.skeleton->bonedata, collected.data[0]);

    // The next collection brings the animated pose back, edits or not.
    pass();
    const TwinPose next = TwinsOf(rigs);
    // The two passes must differ, or a return to the old pose could not be told from the arrival
    // of the new one.
    EXPECT_NE(next.positions, collected.positions);
    ExpectSamePose(BonesOf(rigs), next, "the next collection");
}

TEST(AnimationThreads, BonesReadWhileTheNextPassPosesAnswerWithTheCollectedPose)
{
    Processors machine(8);
    auto world = CreateWorld();
    // 200 rigs of 20 bones make 4000 bones, enough work that the reads below are likely to overlap
    // the threads' writes.
    std::vector<SkeletonRig> rigs = Crowd(world, 200, 20);
    for (const SkeletonRig& rig : rigs) TurnKeys(rig);
    auto start = [&] {
        // More measured time than one thread fits: the pass runs on several.
        world->animationstats.smoothedtime = 30.0f;
        world->animationstats.time = 30;
        world->StartAnimation();
    };
    start();
    world->CollectAnimation();
    const TwinPose collected = TwinsOf(rigs);
    // The bones were not read since the collection: each reads its pose
    // for the first time while the threads write the next one.
    start();
    ASSERT_GT(world->animationthreadcount, 1);
    // The twins are changing at this moment, so the getters must answer from what the collection
    // took. Reading the twins instead would mix two poses.
    ExpectSamePose(BonesOf(rigs), collected, "while posed");
    world->CollectAnimation();
    const TwinPose next = TwinsOf(rigs);
    EXPECT_NE(next.matrices, collected.matrices);
    ExpectSamePose(BonesOf(rigs), next, "collected again");
}

TEST(AnimationThreads, RidersFollowTheirBonesAtEachCollectionUntilTheyGetOff)
{
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 1, 3);
    const SkeletonRig& rig = rigs[0];
    auto model = CreateModel(world);
    model->SetSkeleton(rig.skeleton);
    model->SetPosition(0.0f, 0.0f, 10.0f);
    auto rider = CreateModel(world);
    rider->SetPosition(1.0f, 0.0f, 0.0f);
    // Attached to the last bone, the rider keeps (1, 0, 0) as its place relative to that bone,
    // which is the last factor of the expected matrix.
    ASSERT_TRUE(rider->Attach(model, rig.bones[2]));
    auto pass = [&] {
        world->StartAnimation();
        world->CollectAnimation();
    };
    Mat4 last;
    for (int frame = 0; frame < 3; ++frame)
    {
        pass();
        // Read from the twin, so the bone itself is first read by the rider.
        const Mat4 expected = model->matrix * rig.bones[2]->animationbone->matrix * Mat4(Vec3(1, 0, 0), Quat(), Vec3(1));
        ExpectNearMat4(rider->matrix, expected, 1e-4f, "frame " + std::to_string(frame));
        // The rider has to move in each frame. On the first one it is compared with the default
        // matrix.
        EXPECT_NE(rider->matrix, last) << frame;
        last = rider->matrix;
    }
    rider->Detach();
    pass();
    // Exact equality: getting off must keep the global matrix, and the pass after it moves the
    // bone without touching the rider.
    EXPECT_EQ(rider->matrix, last) << "off the bone, it stays where it was";
}

class CollectedBoneLua : public VeltraneTest::LuaTest
{
};

TEST_F(CollectedBoneLua, ScriptsReadTheCollectedPose)
{
    auto world = CreateWorld();
    std::vector<SkeletonRig> rigs = Crowd(world, 1, 2);
    // The script gets the main-thread skeleton, not the twin, so these reads go through the same
    // collected pose as the C++ getters.
    Lua::StackOf<std::shared_ptr<Skeleton>>::Push(L, rigs[0].skeleton);
    lua_setglobal(L, "skeleton");
    for (int frame = 0; frame < 3; ++frame)
    {
        world->StartAnimation();
        world->CollectAnimation();
        const Animation::AnimBone& twin = *rigs[0].bones[1]->animationbone;
        // Scripts count bones from 1, so GetBone(2) is bones[1]. Passing true asks for the global
        // position, which is the translation of the matrix.
        EXPECT_FLOAT_EQ(Eval<float>("skeleton:GetBone(2):GetPosition().z"), twin.position.z) << frame;
        EXPECT_FLOAT_EQ(Eval<float>("skeleton:GetBone(2):GetPosition(true).z"), twin.matrix.t.z) << frame;
        EXPECT_FLOAT_EQ(Eval<float>("skeleton:GetBone(2):debug().position.z"), twin.position.z) << frame;
    }
    Run("skeleton = nil");
}

// A skinned model in a world whose render commands go to the recorder.
class AnimatedBoundsTest : public MeshFixture
{
protected:
    std::shared_ptr<World> world;
    SkeletonRig rig;
    std::shared_ptr<Mesh> mesh;
    std::shared_ptr<Model> model;

    void SetUp() override
    {
        CullingCommands();
        MeshFixture::SetUp();
        world = CreateWorld();
        rig = MakeRig(world, 3);
        rig.bones[0]->Animate(0, 1.0f, 0, ANIMATION_LOOP, 0);
        world->visibleskeletons.push_back(rig.skeleton->animationskeleton);
        // Two points at opposite corners are enough to fix the box at (-1, 0, -1) to (1, 2, 1).
        mesh = CreateMesh(MESH_POINTS, {VertexAt(Vec3(-1, 0, -1)), VertexAt(Vec3(1, 2, 1))}, {0, 1});
        mesh->UpdateBounds();
        model = CreateModel(world);
        model->AddMesh(mesh, 0);
        model->SetSkeleton(rig.skeleton);
        // The first collection sends the model's boxes out and takes away what the set-up posted,
        // so each test counts from a clean start.
        Collect();
    }

    void TearDown() override
    {
        // The model, the rig and the world are let go in this order before the base class takes
        // down what they were built on.
        model.reset();
        rig = SkeletonRig();
        world.reset();
        MeshFixture::TearDown();
    }

    // One frame's pass and collection; the operations it posted.
    std::vector<std::string> Collect()
    {
        world->StartAnimation();
        world->CollectAnimation();
        return Posted();
    }

    // The model's three boxes, and the same as its render mirror holds them.
    void ExpectBounds(const Model& target, const Aabb& local, const Aabb& global)
    {
        EXPECT_EQ(target.localbounds.min, local.min);
        EXPECT_EQ(target.localbounds.max, local.max);
        EXPECT_EQ(target.globalbounds.min, global.min);
        EXPECT_EQ(target.globalbounds.max, global.max);
        const Aabb* held = target.render.node->bounds.data();
        // The mirror holds the boxes in this order: global, recursive, local. The loop steps
        // through both side by side, so a change of order in the node must be made here as well.
        for (const Aabb* box : {&target.globalbounds, &target.recursivebounds, &target.localbounds})
        {
            EXPECT_EQ(held->min, box->min);
            EXPECT_EQ(held->max, box->max);
            ++held;
        }
    }
};

TEST_F(AnimatedBoundsTest, BoxesGoOutOnlyWhenWhatTheyAreBuiltFromChanged)
{
    const auto sets = [](const std::vector<std::string>& posted) {
        return int(std::count(posted.begin(), posted.end(), "SetBounds"));
    };
    const Aabb first(Vec3(-1, 0, -1), Vec3(1, 2, 1));
    ExpectBounds(*model, first, first);
    const std::vector<uint16_t> before = rig.skeleton->bonedata;
    // The boxes come from the mesh bounds and the model's matrix, not from the bones, so a moving
    // pose sends nothing.
    EXPECT_EQ(sets(Collect()), 0) << "a new pose alone changes no box";
    EXPECT_NE(rig.skeleton->bonedata, before);
    ExpectBounds(*model, first, first);

    // A mesh grown without telling the model: the next collection finds it.
    mesh->Translate(0, 3, 0);
    mesh->UpdateBounds();
    // Throws away what the mesh posted itself, so the next count holds the collection's commands
    // alone.
    Posted();
    // One command for each of the three boxes. Moving the mesh up by 3 takes y from 0..2 to 3..5.
    EXPECT_EQ(sets(Collect()), 3);
    const Aabb grown(Vec3(-1, 3, -1), Vec3(1, 5, 1));
    ExpectBounds(*model, grown, grown);
    EXPECT_EQ(sets(Collect()), 0);

    // A move tells its own boxes; the collection after it has nothing new.
    model->SetPosition(10, 0, 0);
    Posted();
    EXPECT_EQ(sets(Collect()), 3) << "the move left the boxes to be recomputed";
    // The local box is untouched by the move, while the global one shifts by 10 in x, from -1..1
    // to 9..11.
    ExpectBounds(*model, grown, Aabb(Vec3(9, 3, -1), Vec3(11, 5, 1)));
    EXPECT_EQ(sets(Collect()), 0);

    // A second model on the skeleton is refreshed the first time, the first
    // one is left alone.
    auto other = CreateModel(world);
    other->AddMesh(mesh, 0);
    other->SetSkeleton(rig.skeleton);
    other->SetPosition(0, 0, 5);
    Posted();
    // Three and not six: the new model sends its boxes, and the first one, with the same mesh and
    // skeleton, sends none. At z = 5 the new global box spans 4 to 6.
    EXPECT_EQ(sets(Collect()), 3);
    ExpectBounds(*other, grown, Aabb(Vec3(-1, 3, 4), Vec3(1, 5, 6)));
    EXPECT_EQ(sets(Collect()), 0);
}
