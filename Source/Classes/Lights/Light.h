#pragma once

#include <cstdint>
#include <memory>

#include "Math/Aabb.h"
#include "Math/Vec3.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    class World;

    namespace Core
    {
        class OctreeNode;
    }

    // The base of every light entity. For now only what the world's shadow
    // pass asks of a light; the kinds, their volumes and their mirrors come
    // with the lights.
    class Light : public Entity
    {
    public:
        enum LightType : int32_t
        {
            LIGHT_PROBE = 0,
            LIGHT_SPOT = 1,
            LIGHT_BOX = 3,
            LIGHT_POINT = 4,
            LIGHT_DIRECTIONAL = 5,
        };

        int32_t type = LIGHT_POINT;

        // Whether the lit volume touches the sphere.
        virtual bool IntersectsSphere(const Vec3& center, float radius) = 0;
        // The shadow maps are to be drawn again.
        virtual void UpdateShadow();

    protected:
        // A light counts itself in its subtree's lights and casts shadows.
        Light();
    };

    // The world's shadow steps (Scene/WorldSteps.h).

    // The spot, box and point lights and probes filed in the cell, its
    // subtree and its ancestors, or below an entity filed there, whose
    // volume reaches the box draw their shadows again; directional lights
    // never do here.
    void RedrawShadowsAround(const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box);
    // Every shadow-casting light of the world draws its shadows again;
    // lights that are gone leave the world's list.
    void RedrawShadows(World& world);
}
