// A world rendered again before it is updated, or while paused, on the
// device: the skeletons handed to the animation threads by the first render
// stay theirs until the update collects them.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Core/GameEngine.h"
#include "GPUTestSupport.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/AnimationManager.h"
#include "Models/Model.h"
#include "Scene/Framebuffer.h"
#include "Scene/World.h"
#include "SkeletonTestSupport.h"

using namespace Veltrane;
using namespace VeltraneGPUTest;
using VeltraneTest::MakeRig;
using VeltraneTest::SkeletonRig;

namespace
{
    class AnimationHandOverTest : public WorldGPUTest
    {
    protected:
        std::vector<SkeletonRig> rigs;
        std::vector<std::shared_ptr<Animation::AnimSkeleton>> visible;
        std::shared_ptr<Framebuffer> framebuffer;

        void SetUp() override
        {
            WorldGPUTest::SetUp();
            for (int n = 0; n < 6; ++n)
            {
                rigs.push_back(MakeRig(world, 4, 1, 8));
                rigs.back().bones[0]->Animate(0, 1.0f, 0, ANIMATION_LOOP, n);
                visible.push_back(rigs.back().skeleton->animationskeleton);
            }
            framebuffer = CreateFramebuffer(OpenWindow("Hand-over", 64, 64));
        }

        void TearDown() override
        {
            world->visibleskeletons.clear();
            WorldGPUTest::TearDown();
        }

        // A render that hands the rigs over. Frames report the skeletons of
        // the models they drew, and these rigs skin none, so a frame that
        // arrives during the render empties the list first: then the
        // hand-over is made as the render would have made it (a paused
        // world refuses it all the same).
        void RenderHandingOver()
        {
            world->visibleskeletons = visible;
            world->Render(framebuffer, false, 0);
            if (world->animationmanagers.empty())
            {
                world->visibleskeletons = visible;
                world->StartAnimation();
            }
        }
    };

    TEST_F(AnimationHandOverTest, RendersBeforeTheUpdateOrWhilePausedStartNothingNew)
    {
        ASSERT_TRUE(Core::GameEngine::Get()->multithreaded);
        ASSERT_NE(framebuffer, nullptr);
        std::vector<std::vector<uint16_t>> before;
        for (const SkeletonRig& rig : rigs) before.push_back(rig.skeleton->bonedata);

        RenderHandingOver();
        const std::vector<int32_t> first = world->animationmanagers;
        ASSERT_FALSE(first.empty());
        // Made while the threads may be posing: it waits for the next start.
        rigs[0].bones[0]->StopAnimations();
        for (int render = 0; render < 3; ++render)
        {
            SCOPED_TRACE(render);
            // Each render takes the frames' results, which replace the list.
            world->visibleskeletons = {visible[5]};
            world->Render(framebuffer, false, 0);
            EXPECT_EQ(world->animationmanagers, first);
            EXPECT_EQ(world->deferredcalls.size(), 1u);
        }
        world->Update(1000);
        EXPECT_TRUE(world->animationmanagers.empty());
        // Every rig of the first hand-over was posed and collected.
        for (size_t n = 0; n < rigs.size(); ++n)
        {
            EXPECT_NE(rigs[n].skeleton->bonedata, before[n]) << n;
            EXPECT_EQ(rigs[n].skeleton->bonedata, rigs[n].skeleton->animationskeleton->bonedata) << n;
        }

        world->Pause();
        RenderHandingOver();
        RenderHandingOver();
        EXPECT_TRUE(world->animationmanagers.empty()) << "a paused world is never collected";
        EXPECT_EQ(world->deferredcalls.size(), 1u);
        world->Resume();
        RenderHandingOver();
        EXPECT_FALSE(world->animationmanagers.empty());
        EXPECT_TRUE(world->deferredcalls.empty());
        world->Update(1000);
        EXPECT_TRUE(world->animationmanagers.empty());
    }
}
