#pragma once

#include "Lights/Light.h"

namespace Veltrane
{
    // A light shining all round from its position up to its far range.
    class PointLight : public Light
    {
    public:
        PointLight();

        // Nearer to the light's position than far + padding.
        bool IntersectsPoint(const Vec3& point, float padding) override;
        bool IntersectsSphere(const Vec3& center, float radius) override;
        // The cube of half side far about the light; the global box does not
        // turn with the light.
        void UpdateBounds(int mode) override;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
    };

    // A point light of range (range / 100, range).
    std::shared_ptr<PointLight> CreatePointLight(std::shared_ptr<World> world, float range = 5.0f);
}
