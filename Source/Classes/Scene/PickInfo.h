#pragma once

#include <memory>

#include "Math/Vec3.h"

namespace Veltrane
{
    class Face;

    // The record a hit test fills. For now it holds what convex-hull picks
    // write; the scene graph adds the entity, mesh and texture coordinates.
    struct PickInfo
    {
        // World-space hit point and surface normal there.
        Vec3 position;
        Vec3 normal;
        // The brush or hull face that was hit.
        std::weak_ptr<Face> brushface;
    };
}
