#pragma once

// The physics library's objects behind a SimulationWorld, for the physics
// code that builds bodies on them. Include it from source files only: the
// library's headers stay out of the engine's headers.
//
// A body takes part in the callbacks through its user pointer, which holds
// its PhysicsNode; a body without one is let through by the listener.

#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "Physics/SimulationWorld.h"

namespace Veltrane::Physics
{
    struct SimulationWorld::Library
    {
        // Destroyed in reverse: the world goes before what it was made from.
        std::unique_ptr<btDefaultCollisionConfiguration> configuration;
        std::unique_ptr<btCollisionDispatcher> dispatcher;
        std::unique_ptr<btBroadphaseInterface> broadphase;
        std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
        std::unique_ptr<btDiscreteDynamicsWorld> world;
        SimulationListener* listener = nullptr;
        // The contacts of one pair, kept between calls for their memory.
        std::vector<SimulationContact> contacts;
    };
}
