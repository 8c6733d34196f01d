#pragma once

#include <cstdint>
#include <memory>

#include "Math/Vec3.h"

namespace Veltrane
{
    class Entity;
    class Face;
    class Mesh;

    // The record a hit test fills.
    struct PickInfo
    {
        // World-space hit point and surface normal there.
        Vec3 position;
        Vec3 normal;
        // The brush or hull face that was hit.
        std::weak_ptr<Face> brushface;
        // The entity hit.
        std::shared_ptr<Entity> entity;
        // The mesh hit, for mesh picks.
        std::shared_ptr<Mesh> mesh;
        // The primitive hit in the mesh (a quad counts as one); -1 for none.
        int32_t face = -1;
    };
}
