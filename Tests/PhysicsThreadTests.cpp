// A world's physics thread: the waited round trip of its manager, what a
// step gathers into its result, and how a world applies results (posted by
// a scripted manager, since no bodies move yet), down to the world's end.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Core/Thread.h"
#include "Core/Time.h"
#include "EntityTestSupport.h"
#include "Physics/Collision.h"
#include "Physics/PhysicsNode.h"
#include "Physics/PhysicsPlayer.h"
#include "Physics/PhysicsThreadManager.h"
#include "Physics/PhysicsThreadResult.h"
#include "Physics/PhysicsWorld.h"

using namespace Veltrane;
using namespace Veltrane::Physics;
using namespace VeltraneTest;

namespace PhysicsThreadTests
{
    // The using declaration makes GetWorker public here, so a test can still look at the worker
    // after Shutdown.
    class ExposedManager : public PhysicsThreadManager
    {
    public:
        using ThreadManager::GetWorker;
    };

    // The physics thread's side played by the test: each submitted batch
    // runs inline, then the next scripted result is posted with the step's
    // stamp (null once the script is used up).
    class ScriptedPhysics : public CommandRecorderOf<PhysicsThreadManager>
    {
    public:
        // Used up from the front, one entry for each Update that gets past the base call, so entry
        // 0 answers the first step. The object itself is posted, not a copy, and its stamp is
        // overwritten on the way out.
        std::deque<std::shared_ptr<PhysicsThreadResult>> script;

        // The qualified call runs the version of Core::ThreadManager directly and bypasses any
        // override in the classes between. What follows stands in for the physics thread: one post
        // for each batch that ran.
        bool Update(bool wait) override
        {
            // When the base reports false, nothing is popped or posted, so a call that ran no
            // batch can't cost the script an entry.
            if (!Core::ThreadManager::Update(wait)) return false;
            std::shared_ptr<PhysicsThreadResult> next;
            if (!script.empty())
            {
                next = script.front();
                script.pop_front();
                // Scripts are written before the step they answer exists, so the stamp can only be
                // filled in here, from the manager's current one.
                next->stamp = stamp;
            }
            // A null next is posted too. Each batch thus yields exactly one result, just as the
            // real manager gives a null result for a disabled world.
            PostResult(next);
            return true;
        }
    };

    // An entity that writes down the collisions it hears.
    class CollidingEntity : public PlainEntity
    {
    public:
        struct Heard
        {
            std::string who;
            // Not owning: the entities hold the log, which would hold them.
            const Entity* other;
            Vec3 position, normal;
            float speed;
            // Keeps only whether a material came along, which is all the tests ask.
            bool material;
        };

        static std::shared_ptr<CollidingEntity> Make(std::shared_ptr<World> world, std::string name,
                                                     std::shared_ptr<std::vector<Heard>> log)
        {
            auto entity = std::make_shared<CollidingEntity>();
            entity->world = std::move(world);
            entity->name = std::move(name);
            entity->log = std::move(log);
            return entity;
        }

        bool Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed,
                     std::shared_ptr<Material> material) override
        {
            log->push_back({name, other.get(), position, normal, speed, material != nullptr});
            return true;
        }

        std::string name;
        // Shared by the entities of a test, so the order of its entries is the order of the calls
        // across all of them, not just within one entity.
        std::shared_ptr<std::vector<Heard>> log;
    };

    // A world whose physics thread is the scripted one. The world's own
    // manager leaves the engine's list, as the world's end would do.
    std::shared_ptr<ScriptedPhysics> UseScripted(const std::shared_ptr<World>& world)
    {
        auto& managers = Core::GameEngine::Get()->worldthreadmanagers;
        // The entry is found by comparing addresses with the world's member, so this must happen
        // before that member is replaced below. Afterwards the old manager could no longer be told
        // from those of other worlds.
        std::erase_if(managers, [&](const std::shared_ptr<Core::ThreadManager>& manager) {
            return manager.get() == world->physicsthreadmanager.get();
        });
        // Shutdown waits for the worker, so the real physics thread has ended before the world
        // lets go of its manager.
        world->physicsthreadmanager->Shutdown();
        auto scripted = std::make_shared<ScriptedPhysics>();
        world->physicsthreadmanager = scripted;
        return scripted;
    }

    // Starts from a default Mat4 and sets only the translation, with w = 1. The axes stay those of
    // the identity: the quarter turn test replaces i and k and counts on j still being (0, 1, 0).
    // Velocities and flags keep their defaults unless the caller sets them.
    std::shared_ptr<PhysicsBodyDescription> Describe(const std::shared_ptr<Entity>& entity, const Vec3& at)
    {
        auto body = std::make_shared<PhysicsBodyDescription>();
        body->entity = entity;
        body->matrix = Mat4();
        body->matrix.t = Vec4(at.x, at.y, at.z, 1.0f);
        return body;
    }

    // A result with a single body and no collisions. The stamp is left for ScriptedPhysics to fill
    // in when it posts the result.
    std::shared_ptr<PhysicsThreadResult> Moving(const std::shared_ptr<Entity>& entity, const Vec3& at)
    {
        auto result = std::make_shared<PhysicsThreadResult>();
        result->descriptions.push_back(Describe(entity, at));
        return result;
    }

    // A frame as the demo runs it, at 1000 steps per second to keep the
    // pacing short. Render commands go to the test's recorder, not to a
    // render thread.
    void Frame(World& world)
    {
        RenderCommands();
        world.Update(1000);
        world.Render(nullptr);
    }

    // Linux lists one directory entry for each thread of the process, the caller included, so the
    // count is at least 1. Where /proc does not exist the iterator throws, which fails the test.
    int CountThreads()
    {
        int count = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    }
}
using namespace PhysicsThreadTests;

// Drives the real manager by hand, without an engine world. Submitting and waiting in strict turn
// means that at most one step is in flight, so each result can be matched to the frame that asked
// for it.
TEST(PhysicsThread, EverySubmittedBatchGivesOneResultOfItsOwnStep)
{
    auto manager = std::make_shared<ExposedManager>();
    auto physics = std::make_shared<PhysicsWorld>();
    // Needed for the results to be real ones: a physics world that is not enabled gives null, and
    // the cast below would then fail at frame 0.
    physics->enabled = 1;
    manager->world = physics;
    // Queued rather than called, so the library is made on the worker as part of the first batch,
    // ahead of the first step. The check of physics->library at the end relies on this.
    manager->AddCommand("Initialize", [physics] { physics->Initialize(); });
    // A plain int is enough: the worker touches it only between SubmitStep and the return of
    // WaitResult, and the test reads it after that.
    int commands = 0;
    for (uint64_t frame = 0; frame < 1000; ++frame)
    {
        // The frame's commands run before its step.
        manager->AddCommand([&commands] { ++commands; });
        manager->SubmitStep(frame, 1, 60, 1, 0);
        std::shared_ptr<Object> result = manager->WaitResult();
        // Casting a null pointer gives null again, so the check below catches a missing result as
        // well as one of another type.
        auto* step = dynamic_cast<PhysicsThreadResult*>(result.get());
        ASSERT_NE(step, nullptr) << "frame " << frame;
        ASSERT_EQ(step->stamp, frame);
        // Frames count from 0, so after frame 0 one command has run, and after frame 999 a
        // thousand. A command that slipped into a later batch would leave the count one short.
        ASSERT_EQ(commands, int(frame) + 1);
    }
    Core::ThreadManager::ResultList left;
    // WaitResult took one result in each round, so anything still listed here would mean that a
    // step had posted twice.
    manager->TakeAllResults(left);
    EXPECT_TRUE(left.empty());
    EXPECT_EQ(manager->frequency, 60);
    ASSERT_TRUE(physics->library);

    // Shutdown ends the worker and waits for it.
    manager->Shutdown();
    ASSERT_TRUE(manager->GetWorker());
    EXPECT_NE(manager->GetWorker()->GetState(), 1);
}

TEST(PhysicsThread, ADisabledOrMissingWorldGivesNullResults)
{
    for (bool missing : {false, true})
    {
        SCOPED_TRACE(missing ? "no physics world" : "disabled physics world");
        auto manager = std::make_shared<PhysicsThreadManager>();
        auto physics = std::make_shared<PhysicsWorld>();
        // Initialized although it must not be stepped, so that there is a library whose thread
        // count can be read at the end. The enabled flag stays at its default, which is what makes
        // this the disabled case.
        physics->Initialize();
        // With recording off the statistics would be zero even after a step, and the check of
        // stats.threads below would prove nothing.
        physics->RecordStats(true);
        // In the missing case the physics world still exists but the manager never learns of it,
        // so the same checks hold for both.
        if (!missing) manager->world = physics;
        for (uint64_t frame = 0; frame < 20; ++frame)
        {
            manager->SubmitStep(frame, 1, 60, 1, 4);
            EXPECT_EQ(manager->WaitResult(), nullptr);
        }
        manager->Shutdown();
        // Not stepped: no thread count asked for was applied.
        EXPECT_EQ(physics->stats.threads, 0);
        EXPECT_NE(physics->library->GetThreadsCount(), 4);
    }
}

TEST_F(EntityFixture, AStepDescribesEachMovedNodeOnceAndGathersCollisionsInSlotOrder)
{
    auto manager = std::make_shared<PhysicsThreadManager>();
    manager->SetRunInline(true);
    auto physics = std::make_shared<PhysicsWorld>();
    physics->enabled = 1;
    physics->Initialize();
    manager->world = physics;

    auto a = MakePlainEntity(world);
    auto b = MakePlainEntity(world);
    auto node = std::make_shared<PhysicsNode>();
    node->entity = a;
    node->velocity = Vec3(1, 2, 3);
    node->omega = Vec3(4, 5, 6);
    node->matrix.t = Vec4(7, 8, 9, 1);
    auto player = std::make_shared<PhysicsPlayer>();
    player->entity = b;
    player->crouched = true;

    // Both passes use the same manager and physics world, so lists not emptied by the first pass
    // would show up as extra descriptions and collisions in the second.
    for (bool record : {false, true})
    {
        SCOPED_TRACE(record ? "recording" : "not recording");
        // The lists are filled from a command because commands run before the step of their batch.
        // Capturing by reference works since WaitResult is called within the same pass, while the
        // locals are alive.
        manager->AddCommand("Move", [&] {
            physics->RecordStats(record);
            // One node as two library threads would list it.
            physics->movedbodies[0].push_back(node.get());
            physics->movedbodies[5].push_back(player.get());
            physics->movedbodies[5].push_back(node.get());
            // Slot 3 is filled before slot 1 on purpose. Gathering by slot puts the entry at
            // Vec3(1) first and the one at Vec3(3) second, the reverse of the order in which they
            // were pushed.
            physics->collisions[3].push_back(CollisionEntry{b, a, Vec3(3), Vec3(), 0.0f, 0});
            physics->collisions[1].push_back(CollisionEntry{a, b, Vec3(1), Vec3(), 0.0f, 0});
        });
        manager->SubmitStep(7, 1, 60, 1, 0);
        auto result = std::dynamic_pointer_cast<PhysicsThreadResult>(manager->WaitResult());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stamp, 7u);
        ASSERT_EQ(result->descriptions.size(), 2u);
        int players = 0;
        for (const auto& description : result->descriptions)
        {
            auto* body = dynamic_cast<PhysicsBodyDescription*>(description.get());
            ASSERT_NE(body, nullptr);
            // The order of the descriptions is not part of the check, so each body is told apart
            // by its entity.
            if (body->entity.lock() == b)
            {
                ++players;
                EXPECT_TRUE(body->crouched);
                continue;
            }
            EXPECT_EQ(body->entity.lock(), a);
            EXPECT_FALSE(body->crouched);
            EXPECT_FALSE(body->airborne);
            EXPECT_EQ(body->velocity, Vec3(1, 2, 3));
            EXPECT_EQ(body->omega, Vec3(4, 5, 6));
            EXPECT_EQ(body->matrix.t, Vec4(7, 8, 9, 1));
        }
        EXPECT_EQ(players, 1);
        ASSERT_EQ(result->collisions.size(), 2u);
        EXPECT_EQ(result->collisions[0].position, Vec3(1));
        EXPECT_EQ(result->collisions[1].position, Vec3(3));
        // Counts bodies after duplicates are dropped, 2 and not 3, and stays 0 while recording is
        // off even though the descriptions are still made.
        EXPECT_EQ(result->stats.activebodies, record ? 2 : 0);
        EXPECT_EQ(result->stats.collisions, record ? 2 : 0);
        for (size_t slot = 0; slot < PhysicsWorld::ThreadSlots; ++slot)
        {
            EXPECT_TRUE(physics->movedbodies[slot].empty());
            EXPECT_TRUE(physics->collisions[slot].empty());
        }
    }
}

TEST(PhysicsThread, ANewWorldStartsItsPhysicsWithTheDefaultResponses)
{
    auto world = CreateWorld();
    ASSERT_TRUE(world->physicsworld);
    EXPECT_EQ(world->physicsthreadmanager->world, world->physicsworld);
    EXPECT_EQ(world->physicsworld->enabled, 1);
    auto& managers = Core::GameEngine::Get()->worldthreadmanagers;
    EXPECT_EQ(std::count(managers.begin(), managers.end(), world->physicsthreadmanager), 1);
    // The responses reach the physics world with the first step, before the
    // library world is made.
    Frame(*world);
    Frame(*world);
    const std::shared_ptr<PhysicsWorld>& physics = world->physicsworld;
    // Each row holds two collision types and their response. The size check below expects 11
    // entries for 11 rows, so a pair is stored once and not again for the swapped order.
    const int defaults[][3] = {{2, 3, 1}, {3, 3, 1}, {1, 3, 1}, {5, 2, 1}, {5, 5, 0}, {5, 1, 1},
                               {2, 1, 1}, {1, 1, 1}, {3, 4, 2}, {6, 1, 1}, {6, 2, 1}};
    EXPECT_EQ(physics->responses.size(), std::size(defaults));
    for (const auto& d : defaults)
    {
        EXPECT_EQ(physics->GetCollisionResponse(d[0], d[1]), d[2]) << d[0] << ", " << d[1];
        EXPECT_EQ(physics->GetCollisionResponse(d[1], d[0]), d[2]) << d[1] << ", " << d[0];
    }
    EXPECT_TRUE(physics->library);
    // Changes follow with the next step: the physics thread is idle after
    // the wait of the next frame.
    world->SetCollisionResponse(4, 6, 2);
    world->SetGravity(0, -1, 0);
    world->RecordStats(true);
    Frame(*world);
    // The second frame waits for the step that carried the changes and applies its result, which
    // is how the statistics get from the physics world to world->physicsstats.
    Frame(*world);
    EXPECT_EQ(physics->GetCollisionResponse(6, 4), 2);
    EXPECT_EQ(physics->gravity, Vec3(0, -1, 0));
    EXPECT_TRUE(physics->recordstats);
    EXPECT_EQ(world->physicsstats.threads, physics->threadcount);
    world->ClearCollisionResponses();
    Frame(*world);
    Frame(*world);
    EXPECT_TRUE(physics->responses.empty());
}

TEST(PhysicsThread, SettingsPostOnlyWhatChanges)
{
    auto world = CreateWorld();
    auto scripted = UseScripted(world);
    // Drops whatever has been recorded so far, so that the next Take shows only what the calls
    // below post.
    scripted->Take();
    // Both values are those a new world already has, so neither call may post anything.
    world->SetGravity(0, -9.81f, 0);
    world->RecordStats(false);
    EXPECT_TRUE(scripted->Take().empty());
    // The current gravity does not start physics either.
    EXPECT_FALSE(world->physicsstarted);
    // The first real change also starts physics, which puts Initialize ahead of SetGravity in the
    // list. RecordStats finds it started and adds no second Initialize.
    world->SetGravity(0, -2, 0);
    world->RecordStats(true);
    EXPECT_TRUE(world->physicsstarted);
    EXPECT_EQ(scripted->Take(), (Posted{"Initialize", "SetGravity", "RecordStats"}));
    // The getter answers from the world's own side: no frame has run since the change.
    EXPECT_EQ(world->GetGravity(), Vec3(0, -2, 0));
}

TEST(PhysicsThread, ApplyingAResultCollidesBothEntitiesInOrderAndOnlyFromTheSecondUpdate)
{
    auto world = CreateWorld();
    auto scripted = UseScripted(world);
    auto log = std::make_shared<std::vector<CollidingEntity::Heard>>();
    auto a = CollidingEntity::Make(world, "A", log);
    auto b = CollidingEntity::Make(world, "B", log);
    auto gone = CollidingEntity::Make(world, "gone", log);
    auto result = std::make_shared<PhysicsThreadResult>();
    result->collisions.push_back(CollisionEntry{a, b, Vec3(1, 2, 3), Vec3(0, 1, 0), 4.5f, 2});
    // The entity that will be gone stands second here and first in the next entry, so both places
    // of an entry are tried. Either one must make the world skip the whole entry.
    result->collisions.push_back(CollisionEntry{a, gone, Vec3(), Vec3(), 0.0f, 0});
    result->collisions.push_back(CollisionEntry{gone, b, Vec3(), Vec3(), 0.0f, 0});
    result->stats.physicstime = 12;
    scripted->script.push_back(result);
    // The entries refer to their entities weakly, so this drops the last owner before the result
    // is applied.
    gone.reset();

    // The first Update submits the step but has no earlier result to apply. The physicstime of 12
    // marks the moment the scripted result arrives, one frame later.
    Frame(*world);
    EXPECT_TRUE(world->collisions.empty());
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(world->physicsstats.physicstime, 0);

    Frame(*world);
    EXPECT_EQ(world->physicsstats.physicstime, 12);
    ASSERT_EQ(world->collisions.size(), 1u);
    const Collision& collision = *world->collisions[0];
    EXPECT_EQ(collision.entity[0], a);
    EXPECT_EQ(collision.entity[1], b);
    EXPECT_EQ(collision.position, Vec3(1, 2, 3));
    EXPECT_EQ(collision.normal, Vec3(0, 1, 0));
    // A collision entry carries neither a penetration nor face attributes, so the world's
    // collision must show these fixed values.
    EXPECT_EQ(collision.penetration, 0.0f);
    EXPECT_EQ(collision.faceattribute[0], -1);
    EXPECT_EQ(collision.faceattribute[1], -1);
    ASSERT_EQ(log->size(), 2u);
    // A hears of the collision before B, each is told about the other, and both get the same
    // normal: it is not flipped for the second entity.
    EXPECT_EQ((*log)[0].who, "A");
    EXPECT_EQ((*log)[0].other, b.get());
    EXPECT_EQ((*log)[1].who, "B");
    EXPECT_EQ((*log)[1].other, a.get());
    for (const auto& heard : *log)
    {
        EXPECT_EQ(heard.position, Vec3(1, 2, 3));
        EXPECT_EQ(heard.normal, Vec3(0, 1, 0));
        EXPECT_EQ(heard.speed, 4.5f);
        EXPECT_FALSE(heard.material);
    }

    // The next frame's step reported nothing: the list is of that step only.
    Frame(*world);
    EXPECT_TRUE(world->collisions.empty());
}

// Each case gets its own world and runs two frames: the first submits the step that the scripted
// body answers, the second applies it. What the game does between the two decides whether the body
// still counts.
TEST(PhysicsThread, BodiesAreAppliedUnlessExpiredStillOrSynchronisedSinceTheStep)
{
    struct Case
    {
        const char* name;
        float mass;
        int mode;
        bool expire;
        bool sync;
        bool applied;
    };
    const Case cases[] = {
        {"a moving body", 1.0f, PHYSICS_RIGIDBODY, false, false, true},
        {"mass 0", 0.0f, PHYSICS_RIGIDBODY, false, false, false},
        {"physics mode 0", 1.0f, PHYSICS_DISABLED, false, false, false},
        {"an expired entity", 1.0f, PHYSICS_RIGIDBODY, true, false, false},
        {"synchronised after the step was submitted", 1.0f, PHYSICS_RIGIDBODY, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto world = CreateWorld();
        auto scripted = UseScripted(world);
        auto entity = MakePlainEntity(world);
        entity->SetMass(c.mass);
        entity->SetPhysicsMode(c.mode);
        std::weak_ptr<Entity> watched = entity;
        scripted->script.push_back(Moving(entity, Vec3(5, 6, 7)));
        Frame(*world);
        // Placed by the game while the step is in flight.
        entity->SetPosition(Vec3(-1, -2, -3), true);
        if (c.sync) entity->Sync();
        if (c.expire) entity.reset();
        Frame(*world);
        if (!entity)
        {
            // Nothing else kept the entity alive, neither the world nor the result that was
            // waiting for it.
            EXPECT_TRUE(watched.expired());
            continue;
        }
        EXPECT_EQ(entity->GetPosition(true), c.applied ? Vec3(5, 6, 7) : Vec3(-1, -2, -3));
    }
}

TEST(PhysicsThread, AnAppliedBodyKeepsItsScaleStoresItsMotionAndSendsNothingBack)
{
    auto world = CreateWorld();
    auto scripted = UseScripted(world);
    auto entity = MakePlainEntity(world);
    entity->SetMass(2.0f);
    entity->SetScale(Vec3(2, 3, 4));
    auto body = Describe(entity, Vec3(1, 2, 3));
    // A quarter turn about y.
    body->matrix.i = Vec4(0, 0, -1, 0);
    // The body's axes have length 1, and applying it multiplies them by the entity's own scale: x
    // becomes (0, 0, -1) * 2 = (0, 0, -2) and z becomes (1, 0, 0) * 4 = (4, 0, 0).
    body->matrix.k = Vec4(1, 0, 0, 0);
    body->velocity = Vec3(0.5f, 0, 0);
    body->omega = Vec3(0, 1, 0);
    body->airborne = true;
    body->crouched = true;
    auto result = std::make_shared<PhysicsThreadResult>();
    result->descriptions.push_back(body);
    scripted->script.push_back(result);
    Frame(*world);
    // Throws away the commands of the setup and the first frame, so the next Take covers only the
    // frame that applies the body.
    scripted->Take();
    Frame(*world);

    EXPECT_EQ(entity->GetPosition(true), Vec3(1, 2, 3));
    ExpectNearVec3(entity->GetScale(), Vec3(2, 3, 4), 1e-5f, "scale");
    const Mat4 placed = entity->GetMatrix(true);
    ExpectNearVec3(Vec3(placed.i.x, placed.i.y, placed.i.z), Vec3(0, 0, -2), 1e-5f, "x axis");
    ExpectNearVec3(Vec3(placed.j.x, placed.j.y, placed.j.z), Vec3(0, 3, 0), 1e-5f, "y axis");
    ExpectNearVec3(Vec3(placed.k.x, placed.k.y, placed.k.z), Vec3(4, 0, 0), 1e-5f, "z axis");
    EXPECT_EQ(entity->velocity, Vec3(0.5f, 0, 0));
    EXPECT_EQ(entity->omega, Vec3(0, 1, 0));
    EXPECT_TRUE(entity->physics.airborne);
    EXPECT_TRUE(entity->physics.crouched);
    // Applying sent the body neither its own matrix nor anything else.
    const Posted posted = scripted->Take();
    // The parameters of the new step are the one command left. The node checked next shows that
    // the entity does have a body which could have been sent something.
    EXPECT_EQ(posted, (Posted{"SetStepParameters"}));
    EXPECT_TRUE(entity->physics.node);
}

TEST(PhysicsThread, DroppedWorldsLeaveNoManagerAndNoThreadBehind)
{
    RenderCommands();
    // The first thread a process starts can bring along threads of the
    // runtime that stay (a sanitizer's own, for one): count after one world.
    {
        auto warmup = CreateWorld();
        Frame(*warmup);
    }
    auto& managers = Core::GameEngine::Get()->worldthreadmanagers;
    // Compared against this baseline rather than zero, since other managers may already be listed.
    const size_t listed = managers.size();
    const int threads = CountThreads();
    for (int n = 0; n < 100; ++n)
    {
        auto world = CreateWorld();
        // Half of them never step; the others have a step in flight.
        if (n % 2) Frame(*world);
        // One more than the baseline in every round: the world of the round before has already
        // taken its manager off the list.
        EXPECT_EQ(managers.size(), listed + 1);
    }
    EXPECT_EQ(managers.size(), listed);
    // A joined thread may take a moment to leave the process's list.
    for (int wait = 0; wait < 200 && CountThreads() > threads; ++wait) Sleep(10);
    EXPECT_EQ(CountThreads(), threads);
}

TEST(PhysicsThread, EntityCommandsRunOnThePhysicsThread)
{
    auto world = CreateWorld();
    auto entity = MakePlainEntity(world);
    entity->SetMass(3.0f);
    entity->SetCollisionType(5);
    std::shared_ptr<PhysicsNode> node = entity->physics.node;
    ASSERT_TRUE(node);
    // Held by the command as well as the test, so the worker never writes to a dead local, even if
    // the test returns early.
    auto seen = std::make_shared<std::thread::id>();
    world->physicsthreadmanager->AddCommand([seen] { *seen = std::this_thread::get_id(); });
    Frame(*world);
    // The first frame submits the command, and the second waits for that step. Only then may the
    // test read the id and the node.
    Frame(*world);
    // A default id belongs to no thread, so this shows that the command ran at all; the next line
    // shows that it ran elsewhere.
    EXPECT_NE(*seen, std::thread::id());
    EXPECT_NE(*seen, std::this_thread::get_id());
    EXPECT_EQ(node->mass, 3.0f);
    EXPECT_EQ(node->collisionType, 5);
}
