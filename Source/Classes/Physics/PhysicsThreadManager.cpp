/*
 * Turns each submitted batch into one physics step and one posted result. SubmitStep queues the
 * step parameters as the batch's last command; Update lets the base class run the commands, steps
 * the world, then empties its per-thread slots into the result. The slots must be emptied after
 * each step, or old bodies and collisions would be reported again.
 */
#include "Physics/PhysicsThreadManager.h"

#include <algorithm>

#include "Physics/PhysicsNode.h"
#include "Physics/PhysicsPlayer.h"
#include "Physics/PhysicsThreadResult.h"
#include "Physics/PhysicsWorld.h"

namespace Veltrane::Physics
{
    PhysicsThreadManager::PhysicsThreadManager()
    {
        SetMode(WAITED_RESULTS);
    }

    PhysicsThreadManager::~PhysicsThreadManager() = default;

    bool PhysicsThreadManager::Update(bool wait)
    {
        if (!ThreadManager::Update(wait)) return false;
        if (!world || !world->enabled)
        {
            // A batch without a step still posts a result, since the main thread waits for one per
            // batch.
            PostResult(nullptr);
            return true;
        }
        PhysicsWorld& physics = *world;
        physics.Step(iterations, substeps, threads, frequency);
        auto result = std::make_shared<PhysicsThreadResult>();
        // Set by the batch's own last command, so it names the frame that asked for this step.
        result->stamp = stamp;

        // A body moved on two library threads is listed twice: it is
        // described once, in the order of the node addresses.
        for (auto& slot : physics.movedbodies)
        {
            moved.insert(moved.end(), slot.begin(), slot.end());
            slot.clear();
        }
        // std::unique drops only neighbouring duplicates, so the sort has to come first: A, B, A
        // becomes A, A, B and then A, B.
        std::sort(moved.begin(), moved.end());
        moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
        // Step counted list entries, so a body in two slots counted as 2; the loop below counts it
        // once.
        physics.stats.activebodies = 0;
        result->descriptions.reserve(moved.size());
        for (PhysicsNode* node : moved)
        {
            if (physics.recordstats) ++physics.stats.activebodies;
            auto description = std::make_shared<PhysicsBodyDescription>();
            description->entity = node->entity;
            description->matrix = node->matrix;
            description->velocity = node->GetVelocity();
            description->omega = node->GetOmega();
            description->airborne = node->GetAirborne();
            // Only players have a crouching state; other bodies keep the description's false.
            if (auto* player = dynamic_cast<PhysicsPlayer*>(node)) description->crouched = player->crouched;
            result->descriptions.push_back(std::move(description));
        }
        // Drops the raw node pointers but keeps the capacity for the next step.
        moved.clear();

        for (auto& slot : physics.collisions)
        {
            result->collisions.insert(result->collisions.end(), slot.begin(), slot.end());
            slot.clear();
        }
        // Copied only now, after the body count has been corrected.
        result->stats = physics.stats;
        PostResult(std::move(result));
        return true;
    }

    void PhysicsThreadManager::SubmitStep(uint64_t newstamp, int newiterations, int newfrequency, int newsubsteps,
                                          int newthreads)
    {
        // The values are captured by copy and assigned when the command runs, so the main thread
        // never writes these members while a step reads them.
        AddCommand("SetStepParameters", [this, newstamp, newiterations, newfrequency, newsubsteps, newthreads] {
            stamp = newstamp;
            iterations = newiterations;
            frequency = newfrequency;
            substeps = newsubsteps;
            threads = newthreads;
        });
        Submit();
    }
}
