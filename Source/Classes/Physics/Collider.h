#pragma once

#include <memory>

#include "Core/Object.h"
#include "Math/Aabb.h"

namespace Veltrane
{
    namespace Physics
    {
        class PhysicsShape;
    }

    // The collision shape of an entity. For now only what entities read of
    // it: its box in its own space and the physics record bodies are built
    // from. The shapes, files and queries come with physics.
    class Collider : public Object
    {
    public:
        Aabb bounds;
        std::shared_ptr<Physics::PhysicsShape> physicsShape;

        ~Collider() override;
    };
}
