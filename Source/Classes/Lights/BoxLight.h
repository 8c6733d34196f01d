#pragma once

#include "Lights/Light.h"
#include "Math/Vec2.h"

namespace Veltrane
{
    // A light shining down its +Z from a rectangle (its area), as parallel
    // rays: its volume is the box of the area from near to far.
    class BoxLight : public Light
    {
    public:
        BoxLight();

        // Virtual operations, after the light's.

        // Width and height, kept in the descriptor's cone angles.
        virtual void SetArea(float width, float height);
        virtual Vec2 GetArea();

        // In the local box grown by the padding.
        bool IntersectsPoint(const Vec3& point, float padding) override;
        // The local box grown by the radius times the largest axis of the
        // light's matrix, as the mirror decides it.
        bool IntersectsSphere(const Vec3& center, float radius) override;
        // (-width / 2, -height / 2, near) to (width / 2, height / 2, far).
        void UpdateBounds(int mode) override;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
    };

    std::shared_ptr<BoxLight> CreateBoxLight(std::shared_ptr<World> world);
}
