#pragma once

#include "Culling/CullingCamera.h"

namespace Veltrane::Culling
{
    // The culling thread's copy of a light: a culling camera gathering what
    // casts shadows into the light's views. For now it knows its kind and
    // whether the light's static shadow cache has been drawn; the light's
    // volume, descriptor and clustering come with the light entities.
    //
    // Culling thread only once made.
    class CullingLight : public CullingCamera
    {
    public:
        // 0 probe, 1 spot, 3 box, 4 point, 5 directional.
        int kind = 0;
        // Static casters are left out of the light's gathering once set.
        bool staticshadowsdrawn = false;

        int GetLightKind() const override;
        // A command, from the render context once it drew the static cache.
        virtual void MarkStaticShadowsDrawn();
    };
}
