#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Mat4.h"
#include "Math/Vec3.h"
#include "Physics/PhysicsStats.h"

namespace Veltrane
{
    class Entity;
    class Joint;

    namespace Physics
    {
        // Two entities that touched or overlapped in a step.
        struct CollisionEntry
        {
            std::weak_ptr<Entity> entity0;
            std::weak_ptr<Entity> entity1;
            // World space.
            Vec3 position;
            Vec3 normal;
            // How fast they approached each other.
            float speed = 0.0f;
            // The face attribute at the contact; 0 for none.
            int32_t surface = 0;
        };

        // What a step reports of one body or joint; the main thread tells
        // the kinds apart by down-cast.
        class PhysicsDescription : public Object
        {
        };

        // A body the step moved.
        class PhysicsBodyDescription : public PhysicsDescription
        {
        public:
            std::weak_ptr<Entity> entity;
            bool crouched = false;
            // Without scale.
            Mat4 matrix;
            Vec3 velocity;
            Vec3 omega;
            bool airborne = false;
        };

        // A joint whose bodies have moved.
        class PhysicsJointDescription : public PhysicsDescription
        {
        public:
            std::weak_ptr<Joint> joint;
            // Degrees for hinges, a distance for sliders, 0 otherwise.
            float offset = 0.0f;
        };

        // What one physics step hands back to the main thread.
        class PhysicsThreadResult : public Object
        {
        public:
            // Bodies first, then joints.
            std::vector<std::shared_ptr<PhysicsDescription>> descriptions;
            std::vector<CollisionEntry> collisions;
            PhysicsStats stats;
            // The frame number the step was submitted at.
            uint64_t stamp = 0;
        };
    }
}
