#pragma once

#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    class Material;
    class World;

    // Minimal for now: a scene node that keeps its placement and looks. The
    // scene graph brings hierarchy, matrices, components and the render and
    // physics mirrors.
    class Entity : public Object
    {
    public:
        std::weak_ptr<World> world;
        Vec3 position;
        // Pitch, yaw and roll in degrees.
        Vec3 rotation;
        Vec4 color = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
        std::shared_ptr<Material> material;
        int renderlayers = 1;

        virtual void SetPosition(float x, float y, float z, bool global = false);
        // Adds the angles, in degrees, to the rotation.
        virtual void Turn(float pitch, float yaw, float roll, bool global = false);
        // The colour (v, v, v, 1).
        virtual void SetColor(float v, bool recursive = false);
        virtual void SetColor(const Vec4& color, bool recursive = false);
        virtual void SetMaterial(std::shared_ptr<Material> material, bool recursive = false);
        virtual void SetRenderLayers(int mask, bool recursive = false);
    };
}
