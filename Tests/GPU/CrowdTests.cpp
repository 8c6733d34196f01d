// The demo's crowd on the device: 1024 instances of the walking character,
// each posing its own skeleton on the animation threads, rendered for ten
// frames with the validation layer on.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "Character.h"
#include "Core/GameEngine.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "GPUTestSupport.h"
#include "Loaders/MDLModelLoader.h"
#include "MDLWriter.h"
#include "Animation/AnimationManager.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Skeleton.h"
#include "Scene/Framebuffer.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneGPUTest;

namespace
{
    class CrowdTest : public GPUTest
    {
    };

    std::vector<uint16_t> Row(int slot)
    {
        std::vector<uint16_t> row(VeltraneTools::CharacterShape::Bones * 8);
        Core::GameEngine::Get()->bonedata->Peek(uint64_t(slot) * 4096, row.data(), row.size() * 2);
        return row;
    }

    TEST_F(CrowdTest, AThousandWalkersPoseTheirOwnSkeletons)
    {
        const std::vector<uint8_t> bytes = VeltraneTools::BuildCharacter().Bytes();
        auto buffer = CreateBuffer(bytes.size());
        buffer->Poke(0, bytes.data(), bytes.size());
        auto asset = std::make_shared<ModelBase>();
        Core::MDLModelLoader loader;
        ASSERT_TRUE(loader.Load(CreateBufferStream(buffer), asset, LOAD_DEFAULT));

        auto world = CreateWorld();
        std::vector<std::shared_ptr<Model>> crowd;
        std::vector<std::shared_ptr<Animation::AnimSkeleton>> visible;
        for (int n = 0; n < 1024; ++n)
        {
            auto model = asset->Instance(world);
            ASSERT_NE(model->skeleton, nullptr);
            model->SetPosition(float(n % 32) - 16.0f, 0.0f, float(n / 32));
            model->Animate(0, 1.0f, 0, ANIMATION_LOOP, n % 60);
            visible.push_back(model->skeleton->animationskeleton);
            crowd.push_back(model);
        }
        std::set<int> slots;
        for (const auto& model : crowd) slots.insert(model->skeleton->slot);
        EXPECT_EQ(slots.size(), crowd.size()) << "every instance has a slot of its own";

        auto framebuffer = CreateFramebuffer(OpenWindow("Crowd", 256, 144));
        ASSERT_NE(framebuffer, nullptr);
        std::vector<std::vector<uint16_t>> first, second;
        for (int frame = 0; frame < 10; ++frame)
        {
            // What the culling thread reports as seen: all of them. Culling
            // does not report skinned models yet, so a frame that arrived
            // during the render left the list empty: the hand-over is made
            // again with the whole crowd.
            world->visibleskeletons = visible;
            world->Render(framebuffer, false, 0);
            world->visibleskeletons = visible;
            if (world->animationmanagers.empty()) world->StartAnimation();
            world->Update(1000);
            if (frame == 8) first = {Row(crowd[0]->skeleton->slot), Row(crowd[1]->skeleton->slot)};
            if (frame == 9) second = {Row(crowd[0]->skeleton->slot), Row(crowd[1]->skeleton->slot)};
        }
        EXPECT_NE(first[0], second[0]) << "the walk moves on between frames";
        EXPECT_NE(second[0], second[1]) << "instances started at different frames stand differently";
        EXPECT_EQ(second[0], crowd[0]->skeleton->bonedata);
        world->visibleskeletons.clear();
    }
}
