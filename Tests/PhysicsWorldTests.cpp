// The physics world on its library: the response table, the step's
// parameters and statistics, and the pair and contact callbacks with bodies
// the tests build on the library directly.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include "Core/Thread.h"
#include "EntityTestSupport.h"
#include "Physics/PhysicsNode.h"
#include "Physics/PhysicsWorld.h"
#include "Physics/SimulationLibrary.h"
#include "Physics/SimulationWorld.h"

using namespace Veltrane;
using namespace Veltrane::Physics;
using namespace VeltraneTest;

namespace PhysicsWorldTests
{
    // Ready to be stepped on the test's own thread: there is no manager, so Step is called
    // directly and its effects can be read as soon as it returns.
    std::shared_ptr<PhysicsWorld> MakeStarted()
    {
        auto physics = std::make_shared<PhysicsWorld>();
        physics->enabled = 1;
        physics->Initialize();
        return physics;
    }

    // Counts what reaches the library of the step's settings.
    class CountingSimulation : public SimulationWorld
    {
    public:
        int iterationwrites = 0;
        int substepwrites = 0;
        // Counts the call and passes it on, so the getters still report the value as the library
        // keeps it, after any raising or clamping.
        void SetSolverIterations(int iterations) override
        {
            ++iterationwrites;
            SimulationWorld::SetSolverIterations(iterations);
        }
        void SetSubsteps(int count) override
        {
            ++substepwrites;
            SimulationWorld::SetSubsteps(count);
        }
    };

    // Two unit spheres on the x axis made on the library: the first at
    // x = -1.5 flying at 10 units per second toward the second, resting at
    // the origin. Gravity is off; neither ever sleeps.
    class TwoBodies
    {
    public:
        // Keeps a reference to the library's world, so an instance has to be declared after its
        // physics world and be destroyed before it.
        explicit TwoBodies(SimulationWorld& simulation) : world(*simulation.GetLibrary().world)
        {
            first = Make(-1.5f);
            second = Make(0.0f);
            first->setLinearVelocity(btVector3(10, 0, 0));
        }
        // The library holds only raw pointers to the bodies, so they must leave its world before
        // the unique_ptrs free them.
        ~TwoBodies()
        {
            world.removeRigidBody(first.get());
            world.removeRigidBody(second.get());
        }

        // The bodies store the bare pointers, so the caller keeps the nodes alive while it steps.
        // Null leaves a body without a node.
        void Attach(PhysicsNode* node0, PhysicsNode* node1)
        {
            first->setUserPointer(node0);
            second->setUserPointer(node1);
        }
        float FirstX() const { return float(first->getWorldTransform().getOrigin().x()); }
        float SecondX() const { return float(second->getWorldTransform().getOrigin().x()); }
        float FirstSpeed() const { return float(first->getLinearVelocity().x()); }
        float SecondSpeed() const { return float(second->getLinearVelocity().x()); }

    private:
        std::unique_ptr<btRigidBody> Make(float x)
        {
            btTransform placement;
            placement.setIdentity();
            placement.setOrigin(btVector3(x, 0, 0));
            // With no motion state given, the body takes its place from m_startWorldTransform,
            // which is why that is set before construction.
            btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &sphere, btVector3(0.4f, 0.4f, 0.4f));
            info.m_startWorldTransform = placement;
            auto body = std::make_unique<btRigidBody>(info);
            body->setActivationState(DISABLE_DEACTIVATION);
            // Without damping a body that is not touched keeps its speed, which the tests of pairs
            // passing through each other compare with 10.
            body->setDamping(0, 0);
            world.addRigidBody(body.get());
            return body;
        }

        btDiscreteDynamicsWorld& world;
        // Both bodies borrow this one shape. It is declared before them, so it is built first and
        // destroyed last. With a radius of 0.5 the spheres overlap when their centres are less
        // than 1 apart.
        btSphereShape sphere{0.5f};

    public:
        std::unique_ptr<btRigidBody> first;
        std::unique_ptr<btRigidBody> second;
    };

    // Gathers what the callbacks recorded in any slot, emptying them.
    std::vector<CollisionEntry> TakeCollisions(PhysicsWorld& physics)
    {
        std::vector<CollisionEntry> taken;
        for (auto& slot : physics.collisions)
        {
            taken.insert(taken.end(), slot.begin(), slot.end());
            slot.clear();
        }
        return taken;
    }
}
using namespace PhysicsWorldTests;

TEST(PhysicsWorld, ResponsesAreReadForEitherOrderAndAMissingPairIsZero)
{
    PhysicsWorld physics;
    physics.SetCollisionResponse(3, 1, 2);
    EXPECT_EQ(physics.GetCollisionResponse(1, 3), 2);
    EXPECT_EQ(physics.GetCollisionResponse(3, 1), 2);
    // Written in the swapped order, this must replace the value of the same pair: (3, 1) goes from
    // 2 to 0.
    physics.SetCollisionResponse(1, 3, 0);
    EXPECT_EQ(physics.GetCollisionResponse(3, 1), 0);
    // Reading a missing pair does not add it.
    EXPECT_EQ(physics.GetCollisionResponse(5, 6), 0);
    EXPECT_EQ(physics.responses.count({5, 6}), 0u);
    physics.ClearCollisionResponses();
    EXPECT_TRUE(physics.responses.empty());
}

TEST(PhysicsWorld, StepThreadCountIsKeptAtZeroAndCappedAtTheLibraryMaximum)
{
    auto physics = MakeStarted();
    // One processor is left free, but at least one thread is used: 8 processors give 7, a single
    // one gives max(0, 1) = 1, and large machines stop at MaxThreads.
    const int chosen = std::min(std::max(CountProcessors() - 1, 1), SimulationWorld::MaxThreads);
    EXPECT_EQ(physics->threadcount, chosen);
    // The third argument is the thread count asked for. Zero means keep the current one, not
    // return to a default.
    physics->Step(1, 1, 0, 60);
    EXPECT_EQ(physics->threadcount, chosen);
    EXPECT_EQ(physics->library->GetThreadsCount(), chosen);
    physics->Step(1, 1, 100, 60);
    EXPECT_EQ(physics->threadcount, 16);
    EXPECT_EQ(physics->library->GetThreadsCount(), 16);
    physics->Step(1, 1, 3, 60);
    EXPECT_EQ(physics->threadcount, 3);
    // A second Initialize makes no second library world.
    SimulationWorld* library = physics->library.get();
    physics->Initialize();
    EXPECT_EQ(physics->library.get(), library);
}

TEST(PhysicsWorld, StatisticsAreZeroWithRecordingOffAndFilledWithItOn)
{
    auto physics = MakeStarted();
    TwoBodies bodies(*physics->library);
    auto node = std::make_shared<PhysicsNode>();
    node->recordCollisions = true;
    node->collisionType = 1;
    physics->SetCollisionResponse(1, 1, 1);
    // Both bodies share one node, so the pair has types 1 and 1 and finds the response set above.
    bodies.Attach(node.get(), node.get());
    // Recording is off in the first pass, so the zeros are those of a world that has stepped but
    // never recorded.
    for (bool record : {false, true})
    {
        SCOPED_TRACE(record ? "recording" : "not recording");
        physics->RecordStats(record);
        physics->Step(4, 2, 0, 60);
        const PhysicsStats& s = physics->stats;
        if (!record)
        {
            for (int32_t value : {s.physicstime, s.substeps, s.iterations, s.collisions, s.activebodies,
                                  s.activejoints, s.particletime, s.particles, s.threads})
                EXPECT_EQ(value, 0);
            continue;
        }
        EXPECT_EQ(s.threads, physics->threadcount);
        EXPECT_EQ(s.substeps, 2);
        EXPECT_EQ(s.iterations, 4);
        EXPECT_EQ(s.particles, 0);
        // The time depends on the machine, and a step this small may well measure as 0, so only a
        // negative value is ruled out.
        EXPECT_GE(s.physicstime, 0);
    }
}

TEST(PhysicsWorld, IterationsAndSubstepsReachTheLibraryOnlyWhenTheyChange)
{
    PhysicsWorld physics;
    auto counting = std::make_unique<CountingSimulation>();
    CountingSimulation& library = *counting;
    // The counting library is put in place by hand, without Initialize; Step needs no more than
    // that. The reference taken before the move stays valid, as only the ownership changes hands.
    physics.library = std::move(counting);
    struct Step
    {
        int iterations, substeps;
        int iterationwrites, substepwrites;
    };
    // The library starts at its own iteration count; substeps start at 1.
    // Values it raises or clamps are compared as it keeps them.
    const Step steps[] = {
        {1, 1, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}, {5, 3, 2, 1}, {5, 3, 2, 1},
        {5, 20, 2, 2}, {5, 8, 2, 2}, {5, 20, 2, 2}, {-3, 0, 3, 3}, {1, 1, 3, 3},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::to_string(step.iterations) + " iterations, " + std::to_string(step.substeps) +
                     " substeps");
        physics.Step(step.iterations, step.substeps, 0, 60);
        EXPECT_EQ(library.iterationwrites, step.iterationwrites);
        EXPECT_EQ(library.substepwrites, step.substepwrites);
        EXPECT_EQ(library.GetSolverIterations(), std::max(step.iterations, 1));
        EXPECT_EQ(library.GetSubsteps(), std::clamp(step.substeps, 1, 8));
    }
}

TEST_F(EntityFixture, PairsPassCollideOrReportAsTheirResponseSays)
{
    struct Case
    {
        const char* name;
        int response;
        bool record;
        // The second body has no node.
        bool nodeless;
        bool collide;
        bool reported;
    };
    const Case cases[] = {
        {"response 0", 0, true, false, false, false},
        {"response 4", 4, false, false, false, true},
        {"response 1, recording", 1, true, false, true, true},
        {"response 1, not recording", 1, false, false, true, false},
        {"response 2, recording", 2, true, false, true, true},
        {"a body without a node", 1, true, true, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto physics = MakeStarted();
        TwoBodies bodies(*physics->library);
        auto a = MakePlainEntity(world);
        auto b = MakePlainEntity(world);
        auto node0 = std::make_shared<PhysicsNode>();
        auto node1 = std::make_shared<PhysicsNode>();
        node0->entity = a;
        node1->entity = b;
        node0->collisionType = 3;
        node1->collisionType = 1;
        // Only one of the two nodes asks for recording, and that has to be enough for the pair to
        // be reported.
        node1->recordCollisions = c.record;
        // Set for types (1, 3) while the first body has type 3 and the second type 1, so the
        // callbacks meet the pair in swapped order too.
        physics->SetCollisionResponse(1, 3, c.response);
        bodies.Attach(node0.get(), c.nodeless ? nullptr : node1.get());

        int overlapping = 0;
        std::vector<CollisionEntry> entries;
        // Sixty steps at 60 per second are one second: untouched, the first sphere flies from -1.5
        // to about 8.5, far past the second.
        for (int frame = 0; frame < 60; ++frame)
        {
            physics->Step(10, 1, 0, 60);
            std::vector<CollisionEntry> step = TakeCollisions(*physics);
            if (std::abs(bodies.FirstX() - bodies.SecondX()) < 1.0f) ++overlapping;
            if (c.response == 4)
            {
                // Reported while the spheres overlap, and not once apart.
                const bool apart = std::abs(bodies.FirstX() - bodies.SecondX()) > 2.5f;
                if (apart) EXPECT_TRUE(step.empty()) << "frame " << frame;
            }
            entries.insert(entries.end(), step.begin(), step.end());
        }
        if (c.collide)
        {
            EXPECT_LT(bodies.FirstX(), bodies.SecondX());
            EXPECT_GT(bodies.SecondSpeed(), 1.0f);
        }
        else
        {
            // Through and beyond, untouched.
            EXPECT_GT(bodies.FirstX(), bodies.SecondX() + 1.0f);
            EXPECT_FLOAT_EQ(bodies.FirstSpeed(), 10.0f);
            EXPECT_FLOAT_EQ(bodies.SecondSpeed(), 0.0f);
        }
        EXPECT_EQ(!entries.empty(), c.reported);
        for (const CollisionEntry& entry : entries)
        {
            EXPECT_EQ(entry.entity0.lock(), a);
            EXPECT_EQ(entry.entity1.lock(), b);
            if (c.response == 4)
            {
                EXPECT_EQ(entry.position, Vec3());
                EXPECT_EQ(entry.normal, Vec3());
                EXPECT_EQ(entry.speed, 0.0f);
                EXPECT_EQ(entry.surface, 0);
            }
        }
        // Makes sure that the pass was really seen: at 10 / 60 units per step, the 2 units of
        // overlap take about 12 steps.
        if (c.response == 4) EXPECT_GT(overlapping, 0);
        if (c.collide && c.reported)
        {
            // The first contact: where the spheres meet, the normal along
            // the axis, approaching at about the first body's speed.
            const CollisionEntry& first = entries.front();
            // The sign depends on which body the library takes as the first of the pair, so only
            // the size is checked.
            EXPECT_NEAR(std::abs(first.normal.x), 1.0f, 1e-3f);
            EXPECT_NEAR(first.position.y, 0.0f, 1e-3f);
            EXPECT_GT(first.position.x, -1.0f);
            EXPECT_LT(first.position.x, 0.5f);
            EXPECT_NEAR(first.speed, 10.0f, 0.5f);
        }
    }
}

TEST(PhysicsWorld, ContactsTakeTheSmallerElasticityOfTheTwoNodes)
{
    // Equal masses hitting head on part at the approach speed times the
    // elasticity (the solver's push out of the overlap adds a little).
    struct Case
    {
        float elasticity0, elasticity1;
    };
    // The middle two rows swap the values, so the smaller one must win on either side. In the last
    // row 0.5 against 1 gives an expected parting speed of 10 * 0.5 = 5.
    const Case cases[] = {{1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {0.5f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.elasticity0) + " against " + std::to_string(c.elasticity1));
        auto physics = MakeStarted();
        TwoBodies bodies(*physics->library);
        auto node0 = std::make_shared<PhysicsNode>();
        auto node1 = std::make_shared<PhysicsNode>();
        node0->collisionType = node1->collisionType = 1;
        node0->elasticity = c.elasticity0;
        node1->elasticity = c.elasticity1;
        node0->kineticFriction = node1->kineticFriction = 0.0f;
        physics->SetCollisionResponse(1, 1, 1);
        bodies.Attach(node0.get(), node1.get());
        // The gap of 0.5 closes in about three steps, so the remaining steps of the half second
        // show the speeds after the impact.
        for (int frame = 0; frame < 30; ++frame) physics->Step(10, 4, 0, 60);
        const float parting = bodies.SecondSpeed() - bodies.FirstSpeed();
        EXPECT_NEAR(parting, 10.0f * std::min(c.elasticity0, c.elasticity1), 2.0f);
        // With a mass of 1 each, the speeds add up to the momentum, which stays 10 whatever the
        // elasticity: 0 and 10 at full elasticity, 5 and 5 at none.
        EXPECT_NEAR(bodies.FirstSpeed() + bodies.SecondSpeed(), 10.0f, 0.1f);
    }
}

TEST(PhysicsWorld, NothingStepsBeforeInitializeOrWithoutTime)
{
    PhysicsWorld physics;
    physics.RecordStats(true);
    // Without a library, Step returns with nothing done: it makes none itself, and the 4 threads
    // asked for do not show in the statistics even with recording on.
    physics.Step(1, 1, 4, 60);
    EXPECT_FALSE(physics.library);
    EXPECT_EQ(physics.stats.threads, 0);

    auto started = MakeStarted();
    TwoBodies bodies(*started->library);
    // A step lasts 1 / frequency seconds, which has no usable value for zero and would run
    // backwards for a negative frequency. The bodies must stay where they are.
    for (int frequency : {0, -60})
    {
        started->Step(1, 1, 0, frequency);
        EXPECT_FLOAT_EQ(bodies.FirstX(), -1.5f) << frequency;
    }
    started->Step(1, 1, 0, 60);
    // A normal step still works afterwards and moves the body by just one step, 10 / 60 = 0.167,
    // to about -1.333: the refused calls left no time behind to catch up on.
    EXPECT_NEAR(bodies.FirstX(), -1.5f + 10.0f / 60.0f, 1e-4f);
}
