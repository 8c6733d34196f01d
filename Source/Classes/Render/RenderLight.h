#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Culling/LightDescriptor.h"
#include "Math/iVec2.h"
#include "Render/RenderCamera.h"

namespace Veltrane
{
    namespace Culling
    {
        class CullingLight;
    }

    namespace Render
    {
        class RenderBuffer;
        class RenderTexture;
        class RenderWorld;

        // The render thread's mirror of a light: a render camera that draws
        // the light's shadow views, or a probe's environment cube, through
        // the camera machinery. Its culling mirror is a culling light. It
        // holds what the frame recording reads of a light: the kind, the
        // shadow buffers, the static cache's state and a probe's two
        // filtered cubes. The light entity's commands (placement, descriptor,
        // range, shadow-map size, cascades, probe textures) keep what they
        // are given.
        //
        // Render thread only once made.
        class RenderLight : public RenderCamera
        {
        public:
            static constexpr int LIGHT_SPOT = 1;
            static constexpr int LIGHT_BOX = 3;
            static constexpr int LIGHT_POINT = 4;
            static constexpr int LIGHT_DIRECTIONAL = 5;

            // 0 to 5 the live faces, 6 to 11 the static-cache faces.
            static constexpr int ShadowBufferCount = 12;
            static constexpr int StaticCacheBuffer = 6;

            RenderLight();
            ~RenderLight() override;

            // LIGHT_PROBE or one of the kinds above.
            int kind = LIGHT_PROBE;
            // The live buffer of face 0 is also the camera's render target
            // (for a probe, the cube capture buffer), so the frame groups
            // the light with the target it draws into.
            std::array<std::shared_ptr<RenderBuffer>, ShadowBufferCount> shadowbuffers;
            // The static casters are still to be drawn into the cache.
            bool staticcachedirty = false;
            // The shadow maps are not made yet: the light is drawn but not
            // read, neither by the camera phases nor by the shadow barrier.
            bool shadowmapspending = false;
            iVec2 shadowmapsize = iVec2(1024, 1024);
            float depthbiasconstant = 0.0f;
            float depthbiasslope = 0.0f;
            // A probe's capture filtered twice: mode 0, then mode 1.
            std::array<std::shared_ptr<RenderTexture>, 2> probecubes;
            // The last descriptor received; its bounds, render slot and
            // render object stay the light's own.
            Core::LightDescriptor descriptor;
            // A directional light's cascade lights.
            std::vector<std::shared_ptr<RenderLight>> cascades;
            // The camera a directional light's per-camera copy follows.
            std::weak_ptr<RenderCamera> boundcamera;
            // A probe's environment cube, and the texture it draws into with
            // the value that came with it.
            std::shared_ptr<RenderTexture> environmenttexture;
            std::shared_ptr<RenderTexture> probetarget;
            int probetargetvalue = 0;
            // Refresh requests since the light was made.
            int shadowrefreshes = 0;

            // Commands, from the light entity.

            // Places the light in the render world as a light of the kind.
            virtual void Initialize(std::shared_ptr<RenderWorld> world, int kind);
            void SetWorld(std::shared_ptr<RenderWorld> world, int kind) { Initialize(std::move(world), kind); }
            using RenderCamera::SetWorld;
            // Passes a copy on to the culling light.
            virtual void SetDescriptor(Core::LightDescriptor descriptor);
            virtual void SetShadowMapSize(int size);
            // The shadow maps are to be drawn again.
            virtual void RefreshShadows();
            void UpdateShadow() { RefreshShadows(); }
            virtual void AddCascade(std::shared_ptr<RenderLight> cascade);
            virtual void SetProbeTarget(std::shared_ptr<RenderTexture> texture, int value);
            void SetRenderTexture(std::shared_ptr<RenderTexture> texture, int value)
            {
                SetProbeTarget(std::move(texture), value);
            }
            virtual void SetProbeColorTexture(std::shared_ptr<RenderTexture> texture);
            void SetEnvironmentTexture(std::shared_ptr<RenderTexture> texture)
            {
                SetProbeColorTexture(std::move(texture));
            }
            // A directional light's per-camera copy follows the camera; the
            // culling light hears it too.
            virtual void BindCamera(std::shared_ptr<RenderCamera> camera);

            int GetLightKind() const override { return kind; }
            // A light draws depth for its shadows, or a probe's cube, and runs
            // no effects: the list stays as it is (empty).
            void SetPostEffects(std::vector<std::shared_ptr<RenderPostEffect>>) override {}
            // The views a shadow pass draws at once: a cube's six faces for
            // point lights and probes, else one.
            int CountShadowViews() const;
            std::shared_ptr<Culling::CullingLight> GetCullingLight() const;
        };
    }
}
