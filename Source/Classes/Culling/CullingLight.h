#pragma once

#include <memory>

#include "Culling/CullingCamera.h"
#include "Culling/LightDescriptor.h"

namespace Veltrane::Culling
{
    // The culling thread's copy of a light: a culling camera gathering what
    // casts shadows into the light's views. For now it knows its kind and
    // whether the light's static shadow cache has been drawn, and keeps what
    // its render light passes on: the descriptor and the camera a
    // directional light's per-camera copy follows.
    //
    // Culling thread only once made.
    class CullingLight : public CullingCamera
    {
    public:
        // 0 probe, 1 spot, 3 box, 4 point, 5 directional.
        int kind = 0;
        // Static casters are left out of the light's gathering once set.
        bool staticshadowsdrawn = false;
        Core::LightDescriptor descriptor;
        std::weak_ptr<CullingCamera> boundcamera;

        int GetLightKind() const override;
        // A command, from the render context once it drew the static cache.
        virtual void MarkStaticShadowsDrawn();
        // Commands, from the render light.
        virtual void SetDescriptor(const Core::LightDescriptor& descriptor);
        virtual void SetBoundCamera(std::weak_ptr<CullingCamera> camera);
    };
}
