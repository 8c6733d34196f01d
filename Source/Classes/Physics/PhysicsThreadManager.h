#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/ThreadManager.h"

namespace Veltrane::Physics
{
    class PhysicsNode;
    class PhysicsThreadResult;
    class PhysicsWorld;

    // A world's physics thread. Every submitted batch runs its commands,
    // then one step of the physics world, and posts exactly one result for
    // the main thread to wait for: a PhysicsThreadResult with the bodies
    // the step moved and the collisions it found, or null while the world
    // is not enabled.
    //
    // The main thread keeps at most one step in flight:
    //
    //     result = manager->WaitResult();         // the step of the last frame
    //     manager->SubmitStep(frame, 1, 60, 1, 0); // the next one starts
    //     ... apply result ...
    class PhysicsThreadManager : public Core::ThreadManager
    {
    public:
        // Null until the world is made; set before the first submission.
        std::shared_ptr<PhysicsWorld> world;
        // The step parameters: written only by the step command, read by the
        // step, both on the physics thread.
        uint64_t stamp = 0;
        int32_t frequency = 0;
        int32_t substeps = 1;
        // 0 leaves the library's thread count alone.
        int32_t threads = 0;
        int32_t iterations = 0;

        PhysicsThreadManager();
        ~PhysicsThreadManager() override;

        // The commands of every batch submitted, then the step and its
        // result. False once stopped, with no result.
        bool Update(bool wait) override;

        // Main thread: ends the batch with the command that sets the step
        // parameters, and submits it.
        void SubmitStep(uint64_t stamp, int iterations, int frequency, int substeps, int threads);

    private:
        // The step's moved bodies, kept for their memory.
        std::vector<PhysicsNode*> moved;
    };
}
