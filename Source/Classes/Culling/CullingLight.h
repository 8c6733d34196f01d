#pragma once

#include <memory>

#include "Culling/CullingCamera.h"
#include "Culling/LightDescriptor.h"
#include "Math/Vec2.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderLight;
    }

    namespace Culling
    {
        // The culling thread's copy of a light. Gathered by ordinary cameras,
        // it files itself in their lists by kind when its volume can touch
        // their view; as a culling camera of its own it gathers what casts
        // shadows into its views. Its render light keeps it current by
        // commands.
        //
        // Culling thread only once made.
        class CullingLight : public CullingCamera
        {
        public:
            static constexpr int LIGHT_PROBE = 0;
            static constexpr int LIGHT_SPOT = 1;
            static constexpr int LIGHT_BOX = 3;
            static constexpr int LIGHT_POINT = 4;
            static constexpr int LIGHT_DIRECTIONAL = 5;
            // How far a spot light's eight-sided pyramid reaches out past
            // its cone: 1 / cos(22.5 degrees), so the octagon holds the circle.
            static constexpr float SpotVolumeSpread = 1.0824f;
            // The side of the buffer a light's own views are culled with.
            static constexpr int ShadowBufferSize = 256;

            CullingLight();
            ~CullingLight() override;

            // 0 probe, 1 spot, 3 box, 4 point, 5 directional.
            int kind = 0;
            Core::LightDescriptor descriptor;
            std::weak_ptr<Render::RenderLight> lightref;
            // Outer and inner angle in degrees; a box light's width and height.
            Vec2 cone = Vec2(45.0f, 35.0f);
            // 0 box, 1 spot, 2 point and probe.
            int volumekind = 2;
            std::shared_ptr<Core::ConvexHull> volume;
            bool volumedirty = true;
            // The render node's id, copied when the light is gathered.
            int renderid = 0;
            bool shadowupdaterequested = true;
            int64_t shadowrequestframe = -1;
            // Static casters are left out of the light's gathering once set.
            bool staticshadowsdrawn = false;
            // A cascade's directional light; such a light is never binned.
            std::weak_ptr<CullingLight> linkedlight;
            // A light bound to a camera is gathered for that camera only.
            std::weak_ptr<CullingCamera> boundcamera;
            // The light is in its world's directional-light list.
            bool directionallisted = false;

            int GetLightKind() const override;
            Mat4 GetBoundsMatrix() override;
            void SetBounds(const Aabb& box, int kind) override;
            void SetMatrix(const Mat4& matrix, bool keepprevious) override;
            void Gather(const GatherContext& context, bool test, int level) override;
            void AddToCellBatches(CullingOctreeNode& cell) override;
            bool IsCulled(const CullingCamera& camera) override;
            void UpdateFrustum(const CullingBuffer& buffer) override;
            // A directional light enters its world's directional-light list.
            void SetWorld(std::shared_ptr<CullingWorld> world) override;

            // Rebuilds the volume from the kind, range and cone.
            virtual void UpdateVolume();
            // Commands, from the render light.
            virtual void SetVolume(std::shared_ptr<Core::ConvexHull> volume);
            virtual void SetLinkedLight(std::shared_ptr<CullingLight> light);
            // From the render context once it drew the static shadow map.
            virtual void MarkStaticShadowsDrawn();
            virtual void SetDescriptor(const Core::LightDescriptor& descriptor);
            virtual void RequestShadowUpdate();
            virtual void SetBoundCamera(std::weak_ptr<CullingCamera> camera);
            virtual void Refresh() {}

            // The descriptor as Bin reads it: this pass's box, matrix and id.
            void RefreshDescriptor();
        };
    }
}
