#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Math/Mat4.h"
#include "MathTestSupport.h"
#include "Physics/Collider.h"
#include "EntityRecordAccess.h"
#include "Scene/Entity.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"
#include "Scene/Component.h"
#include "Support/CommandRecorder.h"
#include "Support/EngineTestSupport.h"

namespace VeltraneTest
{
    using Posted = std::vector<std::string>;

    // How many of the posted commands were the operation.
    inline long CountPosted(const Posted& posted, const std::string& operation)
    {
        long count = 0;
        for (const auto& name : posted) count += name == operation;
        return count;
    }

    // An entity of no particular kind: only what the base class does. It
    // may be given a collider and components, which entities otherwise get
    // from physics and scripting.
    class PlainEntity : public Veltrane::Entity
    {
    public:
        static std::shared_ptr<PlainEntity> Make(std::shared_ptr<Veltrane::World> world)
        {
            auto entity = std::make_shared<PlainEntity>();
            entity->world = std::move(world);
            return entity;
        }

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<Veltrane::World> world, bool recursive, bool flag) override
        {
            return CopyInto(Make(std::move(world)), true, recursive, flag);
        }
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<Veltrane::World> world, bool recursive,
                                            bool flag) override
        {
            return CopyInto(Make(std::move(world)), false, recursive, flag);
        }

        void GiveCollider(std::shared_ptr<Veltrane::Collider> c) { collider_ = std::move(c); }
        void GiveComponent(const std::shared_ptr<Veltrane::Component>& component)
        {
            component->entity = std::static_pointer_cast<Entity>(Self());
            components_.push_back(component);
            ComponentsChanged();
        }
    };

    inline std::shared_ptr<PlainEntity> MakePlainEntity(const std::shared_ptr<Veltrane::World>& world)
    {
        return PlainEntity::Make(world);
    }

    inline void ExpectNearMat4(const Veltrane::Mat4& actual, const Veltrane::Mat4& expected, float tolerance,
                               const std::string& what)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << what << ", column " << c << " row " << r;
    }

    // A world whose render commands go to the recorder in the engine's
    // place and whose physics commands go to a recorder of its own; both
    // run what they record when a test takes the names.
    class EntityFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            UseCommandRecorders();
            Veltrane::Core::GameEngine::Get();
            world = Veltrane::CreateWorld();
            world->physicsthreadmanager = physics;
            // The physics world's start is not what the tests look for.
            world->StartPhysics();
            physics->Take();
            RenderCommands()->Take();
        }

        // Pivots in the world, each the kid of the one before.
        std::vector<std::shared_ptr<Veltrane::Pivot>> MakeChain(int length)
        {
            std::vector<std::shared_ptr<Veltrane::Pivot>> chain;
            for (int n = 0; n < length; ++n)
            {
                chain.push_back(Veltrane::CreatePivot(world));
                if (n > 0) chain[n]->SetParent(chain[n - 1]);
            }
            return chain;
        }

        // The operations posted since the last call, after they reached their mirrors.
        static Posted Render() { return RenderCommands()->Take(); }
        Posted Physics() { return physics->Take(); }

        std::shared_ptr<PhysicsCommandRecorder> physics = std::make_shared<PhysicsCommandRecorder>();
        std::shared_ptr<Veltrane::World> world;
    };
}
