/*
 * Runs the library's world and answers its questions while it steps. Step passes on changed
 * settings and calls the library's Update, during which Overlap decides whether a pair collides
 * and Contacts sets the surface values and records hits. Moved bodies and collisions gather in one
 * slot per library thread, which the thread manager empties afterwards. Initialize has to come
 * before a step can do anything.
 */
#include "Physics/PhysicsWorld.h"

#include <algorithm>

#include "Core/Thread.h"
#include "Core/Time.h"
#include "Physics/PhysicsNode.h"

namespace Veltrane::Physics
{
    PhysicsWorld::PhysicsWorld() = default;

    PhysicsWorld::~PhysicsWorld()
    {
        DestroyWorld();
    }

    void PhysicsWorld::SetGravity(float x, float y, float z)
    {
        gravity = Vec3(x, y, z);
    }

    void PhysicsWorld::DestroyWorld()
    {
        library.reset();
    }

    void PhysicsWorld::Initialize()
    {
        threadcount = 1;
        if (library) return;
        library = std::make_unique<SimulationWorld>();
        // Leaves one processor free for other threads: 8 processors ask for 7 workers, a single
        // one still asks for 1.
        const int spare = std::max(CountProcessors() - 1, 1);
        library->SetThreadsCount(std::min(spare, library->GetMaxThreadsCount()));
        // Read back, because the library decides the count it really uses.
        threadcount = library->GetThreadsCount();
        // From here on the library calls Overlap and Contacts on this object.
        library->SetListener(this);
    }

    void PhysicsWorld::Step(int iterations, int substeps, int threads, int frequency)
    {
        // Cleared before the early return, so a step without a library or without recording leaves
        // zeros, not the previous step's numbers.
        stats.Reset();
        if (!library) return;
        if (threads > 0)
        {
            // Also capped at ThreadSlots, since a thread's index picks its gathering slot: a
            // request for 100 never gets past 64.
            const int count = std::min({threads, library->GetMaxThreadsCount(), ThreadSlots});
            if (count != library->GetThreadsCount())
            {
                library->SetThreadsCount(count);
                threadcount = library->GetThreadsCount();
            }
        }
        uint64_t start = 0;
        if (recordstats)
        {
            stats.threads = library->GetThreadsCount();
            // No particles are simulated: their time is what taking the
            // time costs.
            const uint64_t before = Millisecs();
            start = Millisecs();
            stats.particletime = int32_t(start - before);
        }
        // Compared as the library would keep them, so a value it raises or
        // clamps is not written again every step.
        if (std::max(iterations, 1) != library->GetSolverIterations()) library->SetSolverIterations(iterations);
        // A request for 12 is compared as 8, so it causes no write once the library is at 8.
        if (std::clamp(substeps, 1, 8) != library->GetSubsteps()) library->SetSubsteps(substeps);
        // A frequency of 60 steps about 0.0167 seconds; zero or less steps by 0 seconds and avoids
        // dividing by zero.
        library->Update(frequency > 0 ? 1.0f / float(frequency) : 0.0f);
        if (recordstats)
        {
            stats.physicstime = int32_t(Millisecs() - start);
            stats.substeps = library->GetSubsteps();
            stats.iterations = library->GetSolverIterations();
            const int slots = std::clamp(int(threadcount), 0, ThreadSlots);
            for (int n = 0; n < slots; ++n)
            {
                // Counts list entries, so a body moved on two threads counts twice until the
                // thread manager recounts.
                stats.activebodies += int32_t(movedbodies[size_t(n)].size());
                stats.collisions += int32_t(collisions[size_t(n)].size());
            }
        }
    }

    void PhysicsWorld::AddCollision(const PhysicsNode& node0, const PhysicsNode& node1, const Vec3& position,
                                    const Vec3& normal, float speed, int surface, int thread)
    {
        // The index is not checked and must lie from 0 to ThreadSlots - 1. With a slot for each
        // thread, library threads can record at the same time without a lock. The entry holds weak
        // pointers, so it doesn't keep the entities alive.
        collisions[size_t(thread)].push_back(CollisionEntry{node0.entity, node1.entity, position, normal, speed, surface});
    }

    void PhysicsWorld::SetCollisionResponse(int type0, int type1, int response)
    {
        // Ordering the pair gives both call orders one key: (3, 1) and (1, 3) are both stored as
        // (1, 3).
        responses[{std::min(type0, type1), std::max(type0, type1)}] = response;
    }

    int PhysicsWorld::GetCollisionResponse(int type0, int type1)
    {
        // Uses find because operator[] would insert missing pairs, and Overlap gets here during
        // the library's step, where a map change could clash with another thread's lookup.
        auto found = responses.find({std::min(type0, type1), std::max(type0, type1)});
        return found == responses.end() ? 0 : found->second;
    }

    void PhysicsWorld::ClearCollisionResponses()
    {
        responses.clear();
    }

    void PhysicsWorld::RecordStats(bool record)
    {
        recordstats = record;
    }

    bool PhysicsWorld::Overlap(PhysicsNode* node0, PhysicsNode* node1, int thread)
    {
        if (!node0 || !node1) return false;
        const int response = GetCollisionResponse(node0->collisionType, node1->collisionType);
        if (response == 0) return false;
        if (response == 4)
        {
            // The overlap is recorded here because refusing the pair below means no contacts to
            // record it from.
            AddCollision(*node0, *node1, Vec3(), Vec3(), 0.0f, 0, thread);
            return false;
        }
        return true;
    }

    void PhysicsWorld::Contacts(PhysicsNode* node0, PhysicsNode* node1, std::vector<SimulationContact>& contacts,
                                int thread)
    {
        if (!node0 || !node1) return;
        // The lower value of the two wins: 0.4 against 0.8 gives 0.4, whichever node comes first.
        const float elasticity = std::min(node0->elasticity, node1->elasticity);
        const float friction = std::min(node0->kineticFriction, node1->kineticFriction);
        // One node asking is enough to record the pair.
        const bool record = node0->recordCollisions || node1->recordCollisions;
        for (SimulationContact& contact : contacts)
        {
            contact.elasticity = elasticity;
            contact.friction = friction;
            // Adds an entry for each contact, so a pair touching at three points is listed three
            // times.
            if (record)
                AddCollision(*node0, *node1, contact.position, contact.normal, contact.speed, contact.faceattribute,
                             thread);
        }
    }
}
