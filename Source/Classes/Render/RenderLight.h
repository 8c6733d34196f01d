#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Culling/LightDescriptor.h"
#include "Math/Mat4.h"
#include "Math/Vec2.h"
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
        // the camera machinery. Its culling mirror is a culling light. On top
        // of the camera it keeps the light's descriptor, its shadow targets
        // (the live one the render pass makes on demand and the static one),
        // a probe's two filtered cubes, a directional light's cascades, the
        // matrices of its cube faces, and the light part of its record, which
        // the surface shaders read: the cluster tables name lights by their
        // render-object id.
        //
        // Render thread only once made. Its commands check nothing the main
        // thread could have checked first.
        class RenderLight : public RenderCamera
        {
        public:
            static constexpr int LIGHT_SPOT = 1;
            static constexpr int LIGHT_BOX = 3;
            static constexpr int LIGHT_POINT = 4;
            static constexpr int LIGHT_DIRECTIONAL = 5;

            // Record units by kind: spot and box lights 13, point lights 17,
            // directional lights 15, probes 22. The camera's nine come first.
            static constexpr int SpotRecordUnits = 13;
            static constexpr int PointRecordUnits = 17;
            static constexpr int DirectionalRecordUnits = 15;
            static constexpr int ProbeRecordUnits = 22;

            // The flags word of the record.
            static constexpr int RECORD_LINEARFALLOFF = 8;
            static constexpr int RECORD_DIRECTIONAL = 16;
            static constexpr int RECORD_SPOT = 32;
            static constexpr int RECORD_BOX = 128;
            static constexpr int RECORD_PROBE = 256;

            // Target formats: one 32-bit float; four 16-bit floats; four
            // 16-bit unsigned normalised values.
            static constexpr int FORMAT_R32F = 100;
            static constexpr int FORMAT_RGBA16 = 91;

            RenderLight();
            ~RenderLight() override;

            // LIGHT_PROBE or one of the kinds above.
            int kind = LIGHT_PROBE;
            // Bounds, shadow slot and shared object stay the light's own.
            Core::LightDescriptor descriptor;
            // The last descriptor received, whole.
            Core::LightDescriptor receiveddescriptor;
            iVec2 shadowmapsize = iVec2(1024, 1024);
            // The live shadow target, also the camera's render target while
            // it exists: made by the render pass (CreateShadowMaps), dropped
            // when its size is no longer the shadow-map size.
            std::shared_ptr<RenderBuffer> shadowtarget;
            // Where the static casters are drawn once (SetStatic).
            std::shared_ptr<RenderBuffer> staticshadowtarget;
            // The static casters are still to be drawn into the static
            // target; the render context clears it.
            bool staticshadowpending = false;
            // The shadow maps are not made yet: the light is drawn but not
            // read, neither by the camera phases nor by the shadow barrier.
            bool shadowmapspending = false;
            // Depth bias of the shadow passes, from the descriptor.
            float depthbiasconstant = 0.0f;
            float depthbiasslope = 0.0f;
            // A probe's capture filtered twice: a mipmapped cube of the
            // shadow-map size, then a one-level cube of half that size.
            std::array<std::shared_ptr<RenderTexture>, 2> probecubes;
            // A probe draws into a texture it was given.
            bool externalprobetarget = false;
            // A probe's environment texture.
            std::shared_ptr<RenderTexture> environmenttexture;
            // A directional light's cascade lights.
            std::vector<std::shared_ptr<RenderLight>> cascades;
            // The camera a directional light's cascades follow.
            std::weak_ptr<RenderCamera> boundcamera;
            // The view-projections of the six cube faces (point lights and
            // probes); a spot, box or directional light uses the first.
            std::array<Mat4, 6> facematrices;
            // What the shadow views were last drawn with (the render pass
            // copies them before drawing).
            Mat4 shadowviewmatrix;
            Vec2 shadowviewrange;

            // Commands, from the light entity.

            // Sets the record size by kind; with a world, takes the ids, lets
            // the culling light know its render node and camera, and makes a
            // probe's cubes.
            virtual void Initialize(std::shared_ptr<RenderWorld> world, int kind);
            void SetWorld(std::shared_ptr<RenderWorld> world, int kind) { Initialize(std::move(world), kind); }
            using RenderCamera::SetWorld;
            // Takes all but the bounds, shadow slot and shared object; sets
            // the zoom by kind; passes a copy on to the culling light.
            virtual void SetDescriptor(Core::LightDescriptor descriptor);
            // A new size drops both targets; the same size, or a static
            // light, changes nothing.
            virtual void SetShadowMapSize(int size);
            // The culling light culls the shadow views again.
            virtual void RefreshShadows();
            void UpdateShadow() { RefreshShadows(); }
            virtual void AddCascade(std::shared_ptr<RenderLight> cascade);
            virtual void SetVolume(std::shared_ptr<Core::ConvexHull> volume);
            // The probe draws into the texture: its shadow target becomes a
            // target with that colour attachment and no depth.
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
            // culling light hears it too, as a command of its own thread.
            virtual void BindCamera(std::shared_ptr<RenderCamera> camera);

            void SetRange(float nearrange, float farrange) override;
            // On a change only: true makes the static target (when the light
            // casts shadows), false drops it and makes the light dynamic.
            void SetStatic(bool isstatic) override;
            // Off drops the static target, returns the shadow slot and the
            // live target.
            void SetShadows(bool shadows) override;
            void Remove() override;
            bool IntersectsSphere(const Vec3& center, float radius) override;
            // The camera's record, then the light's part.
            void WriteGPURecord() override;
            // The face matrices for this frame from the range and the
            // shadow-map size; the buffer is not used.
            void UpdateProjection(std::shared_ptr<RenderBuffer> buffer) override;

            // Render-pass operations.
            // A probe's two cubes, once.
            virtual void CreateProbeTextures();
            // A directional light's cascades follow the bound camera.
            virtual void UpdateCascades();
            virtual void ReleaseShadowMaps();
            // The live shadow target for the kind at the shadow-map size.
            virtual void CreateShadowMaps();

            int GetLightKind() const override { return kind; }
            // A light draws depth for its shadows, or a probe's cube, and runs
            // no effects: the list stays as it is (empty).
            void SetPostEffects(std::vector<std::shared_ptr<RenderPostEffect>>) override {}
            // The views a shadow pass draws at once: a cube's six faces for
            // point lights and probes, else one.
            int CountShadowViews() const;
            std::shared_ptr<Culling::CullingLight> GetCullingLight() const;

        private:
            // Makes both probe cubes at the size and format and clears them.
            void MakeProbeCubes(int size, int format);
        };
    }
}
