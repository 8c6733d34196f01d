#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Entity;

    // One collision of the last physics step a world applied, as the world
    // lists it: the two entities, where they touched and the normal there.
    // The collider contact queries fill the rest.
    class Collision : public Object
    {
    public:
        std::array<std::shared_ptr<Entity>, 2> entity;
        Vec3 position;
        Vec3 normal;
        float penetration = 0.0f;
        // Of each shape at the contact; -1 for none.
        std::array<int32_t, 2> faceattribute{-1, -1};
        float timeofimpact = 0.0f;
    };
}
