#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Lights/Light.h"
#include "Math/Vec2.h"

namespace Veltrane
{
    class Camera;
    class Framebuffer;

    // A light from far away in one direction, with cascaded shadows: for
    // each camera it lights it keeps a copy of itself (AddCamera) whose four
    // box-light cascades cover successive depth ranges of that camera and
    // follow it every frame (UpdateCascades). Hiding, shadows, redraws and
    // render layers are passed on to the cascades and the copies.
    class DirectionalLight : public Light
    {
    public:
        static constexpr int CascadeCount = 4;

        DirectionalLight();

        // Virtual operations, after the light's.

        // A copy of this light for the camera, replacing any earlier one,
        // with this light's matrix, colour, layers and cascade settings.
        virtual void AddCamera(std::shared_ptr<Camera> camera);
        // Fits a per-camera copy's cascades to its camera: [near, near + 10],
        // then each twice as deep as the one before, snapped to the shadow
        // map's texels; a cascade moves only when the fit is more than 8
        // texels away.
        virtual void UpdateCascades(std::shared_ptr<Camera> camera, std::shared_ptr<Framebuffer> framebuffer);
        // The cascade at the index (none outside 0 to 3), then every
        // per-camera copy.
        virtual void SetCascadeShadowBias(float constant, float slope, int index);
        virtual void SetCascadeShadowLevel(int level, int index);

        // Always lit.
        bool IntersectsPoint(const Vec3& point, float padding) override;
        // The shadow walk never reaches a directional light.
        bool IntersectsSphere(const Vec3& center, float radius) override;
        // The range stays (-500, 500).
        using Light::SetRange;
        void SetRange(float nearrange, float farrange) override;
        void SetHidden(bool hide) override;
        void SetShadows(bool on) override;
        void UpdateShadow() override;
        void SetRenderLayers(uint32_t layers, bool recursive = false) override;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;

    private:
        friend std::shared_ptr<Light> CreateLight(std::shared_ptr<World> world, int type);
        friend std::shared_ptr<DirectionalLight> CreateCascadedDirectionalLight(std::shared_ptr<Camera> camera);
        friend void UpdateDirectionalLights(World& world, const std::shared_ptr<Framebuffer>& framebuffer);

        // Off while a per-camera copy is made: the copy stays out of the
        // world's list of directional lights. Main thread only.
        static bool registering;

        // What AddCamera gives a new copy. CreateDirectionalLight's cascade
        // levels reach only copies that exist by then, so none.
        std::array<Vec2, CascadeCount> cascadebias;
        std::array<int, CascadeCount> cascadelevel;
    };

    // A directional light with a 2048 shadow map.
    std::shared_ptr<DirectionalLight> CreateDirectionalLight(std::shared_ptr<World> world);
    // The per-camera copy of a directional light: out of the world's list,
    // following the camera's mirrors, with four box-light cascades at z 0,
    // 11, 22 and 33 when the camera is in a world. A null camera raises
    // "camera must not be NULL"; without an engine the result is null.
    std::shared_ptr<DirectionalLight> CreateCascadedDirectionalLight(std::shared_ptr<Camera> camera);

    // The world's render step (Scene/WorldSteps.h): each live directional
    // light that is not hidden takes every live, shown camera of the world
    // that lets directional lights light it, drops the cameras that are
    // gone or no longer let it, and fits its cascades to each camera that
    // projects and is shown.
    void UpdateDirectionalLights(World& world, const std::shared_ptr<Framebuffer>& framebuffer);
}
