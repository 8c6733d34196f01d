#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Math/Vec3.h"

namespace Veltrane::Physics
{
    class PhysicsNode;

    // One contact point of a colliding pair in a substep, seen from the
    // pair's first body, as the simulation hands it to its listener before
    // the substep resolves it. The listener may change the material; the
    // simulation keeps elasticity within 0 to 2 and friction within 0.01
    // to 2.
    struct SimulationContact
    {
        // World space, on the second body's surface.
        Vec3 position;
        // From the second body toward the first.
        Vec3 normal;
        // The triangle of a mesh or heightfield shape touched; 0 between
        // two solid shapes.
        int faceattribute = 0;
        // How fast the bodies approach each other along the normal;
        // negative while they separate.
        float speed = 0.0f;
        // The library's single friction coefficient is the kinetic one.
        float elasticity = 0.0f;
        float friction = 0.0f;
    };

    // Whom the simulation asks about pairs of bodies while it steps. Both
    // are called on the stepping thread, with the index of the library
    // thread they run on; the nodes are the bodies' user data, null for a
    // body without one.
    class SimulationListener
    {
    public:
        // Two bodies' boxes overlap: true lets the library collide them,
        // false lets them pass through each other for this substep.
        virtual bool Overlap(PhysicsNode* node0, PhysicsNode* node1, int thread) = 0;
        // The contact points of a colliding pair, once per substep while
        // the pair touches.
        virtual void Contacts(PhysicsNode* node0, PhysicsNode* node1, std::vector<SimulationContact>& contacts,
                              int thread) = 0;

    protected:
        ~SimulationListener() = default;
    };

    // The physics library's world of rigid bodies: broad and narrow phase,
    // the constraint solver and the substeps, with the pair and contact
    // questions going to one listener. One physics thread steps it; nothing
    // in it is safe to call from two threads at once, except the critical
    // section.
    //
    // The library steps on the calling thread alone. The thread count is
    // kept for the step's bookkeeping, so callbacks always run as thread 0.
    //
    // The library's own objects stay out of this header; the physics code
    // that builds bodies on them reaches them through SimulationLibrary.h.
    class SimulationWorld
    {
    public:
        // The most worker threads the count can be set to.
        static constexpr int MaxThreads = 16;

        // An empty world without gravity: each body's node gives it its own.
        SimulationWorld();
        virtual ~SimulationWorld();
        SimulationWorld(const SimulationWorld&) = delete;
        SimulationWorld& operator=(const SimulationWorld&) = delete;

        // Null for none; the listener must outlive every Update.
        void SetListener(SimulationListener* listener);

        int GetMaxThreadsCount() const { return MaxThreads; }
        int GetThreadsCount() const { return threads; }
        // Kept within 1 to MaxThreads.
        virtual void SetThreadsCount(int count);
        int GetSolverIterations() const;
        // Below 1 counts as 1.
        virtual void SetSolverIterations(int iterations);
        int GetSubsteps() const { return substeps; }
        // Kept within 1 to 8.
        virtual void SetSubsteps(int count);

        // Advances the world by that many seconds in equal substeps; no
        // time, or less, does nothing.
        virtual void Update(float seconds);

        // The world's critical section, for callbacks that touch what other
        // library threads share. Recursive.
        void LockCriticalSection(int thread);
        void UnlockCriticalSection(int thread);

        struct Library;
        Library& GetLibrary() { return *library; }

    private:
        std::unique_ptr<Library> library;
        int threads = 1;
        int substeps = 1;
        std::recursive_mutex criticalsection;
    };
}
