#pragma once

#include "Lights/Light.h"
#include "Math/Vec2.h"

namespace Veltrane
{
    // A light shining down its +Z in a cone: the outer angle bounds what it
    // lights, the inner one is where it starts to fade.
    class SpotLight : public Light
    {
    public:
        SpotLight();

        // Virtual operations, after the light's.

        // An inner angle above the outer one becomes the outer one.
        virtual void SetConeAngles(float outer, float inner);
        virtual Vec2 GetConeAngles();

        // In the cone, each side pushed out by the padding:
        // -padding <= z <= far + padding and |(x, y)| <= tan(outer) z + padding,
        // in the light's space.
        bool IntersectsPoint(const Vec3& point, float padding) override;
        // The cone's box, r = tan(outer) far: (-r, -r, 0) to (r, r, far).
        void UpdateBounds(int mode) override;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
    };

    std::shared_ptr<SpotLight> CreateSpotLight(std::shared_ptr<World> world);
}
