#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Physics/PhysicsStats.h"
#include "Physics/PhysicsThreadResult.h"
#include "Physics/SimulationWorld.h"

namespace Veltrane::Physics
{
    class PhysicsNode;

    // The physics thread's mirror of a World: the library's world of
    // bodies, the collision responses, the gravity, what a step gathers and
    // its statistics. Made by the World, handed to the world's physics
    // thread manager; from then on only commands and the step touch it, on
    // the physics thread.
    //
    // Collision types pair up into responses, whichever comes first:
    // 0 (also every pair never set) lets the bodies pass through each
    // other; 4 lets them pass through but reports every overlap as a
    // collision with no position, normal or speed; any other value makes
    // them collide.
    class PhysicsWorld : public Object, private SimulationListener
    {
    public:
        // Gathering slots, one per library thread index: more than the
        // library ever runs.
        static constexpr int ThreadSlots = 64;

        // Handed over once by the World: nodes make library objects, and
        // the step does anything, only while it is 1.
        int32_t enabled = 0;
        // Null until Initialize.
        std::unique_ptr<SimulationWorld> library;
        Vec3 gravity = Vec3(0.0f, -9.81f, 0.0f);
        // Bodies the library moved in the step; a body may be listed more
        // than once. Emptied by the manager's gathering.
        std::array<std::vector<PhysicsNode*>, ThreadSlots> movedbodies;
        // Emptied by the manager's gathering.
        std::array<std::vector<CollisionEntry>, ThreadSlots> collisions;
        // By the pair of collision types, the smaller first.
        std::map<std::pair<int32_t, int32_t>, int32_t> responses;
        // The library's worker threads.
        int32_t threadcount = 1;
        // Of the last step; all 0 while recording is off.
        PhysicsStats stats;
        bool recordstats = false;

        PhysicsWorld();
        ~PhysicsWorld() override;

        // Bodies take it through their nodes.
        virtual void SetGravity(float x, float y, float z);
        // Destroys the library's world, if any.
        virtual void DestroyWorld();
        // Makes the library's world, with processors - 1 worker threads (at
        // least 1, at most the library's maximum), once.
        virtual void Initialize();
        // One step of 1 / frequency seconds. Threads above 0 change the
        // library's thread count, iterations and substeps reach the
        // library only when they change.
        virtual void Step(int iterations, int substeps, int threads, int frequency);
        virtual void AddCollision(const PhysicsNode& node0, const PhysicsNode& node1, const Vec3& position,
                                  const Vec3& normal, float speed, int surface, int thread);
        // For a pair of collision types in either order.
        virtual void SetCollisionResponse(int type0, int type1, int response);
        // 0 for a pair never set; the table does not change.
        virtual int GetCollisionResponse(int type0, int type1);
        virtual void ClearCollisionResponses();
        virtual void RecordStats(bool record);

    private:
        // The library's questions while it steps.
        bool Overlap(PhysicsNode* node0, PhysicsNode* node1, int thread) override;
        void Contacts(PhysicsNode* node0, PhysicsNode* node1, std::vector<SimulationContact>& contacts,
                      int thread) override;
    };
}
