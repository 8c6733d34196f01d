#pragma once

namespace Veltrane::Core
{
    class GameEngine;

    // One step in the engine's life that belongs to a subsystem. The
    // start-up (Core::GameEngine::InitSubsystems, defined in
    // EngineStartup.cpp) runs one start step per subsystem, ground floor
    // first, while the engine object is being made on the thread that asked
    // for it; the shutdown runs its steps once at process exit, on the
    // thread that ends the process. A subsystem with nothing to start has a
    // null step.
    struct SubsystemStep
    {
        const char* subsystem;
        void (*run)(GameEngine& engine);
    };
}
