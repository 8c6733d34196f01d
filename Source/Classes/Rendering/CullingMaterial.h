#pragma once

#include <cstdint>

#include "Core/Object.h"
#include "Rendering/Vulkan/RenderPipelineSettings.h"

namespace Veltrane::Culling
{
    // What the culling thread knows of a material: the pipeline its
    // surfaces are batched by, whether they are sorted and cast shadows,
    // and the material id draw records carry. Its render material makes it
    // and keeps it current by commands; it never reads the render material.
    //
    // Culling thread only once made.
    class CullingMaterial : public Object
    {
    public:
        // The shader family inside is held weakly, as the settings hold it.
        Render::RenderPipelineSettings pipelinesettings;
        bool transparent = false;
        bool shadow = true;
        // -1 until the render material sends its id.
        int32_t materialid = -1;

        virtual void SetShadow(bool on);
        virtual void SetTransparent(bool on);
        virtual void SetPipelineSettings(Render::RenderPipelineSettings settings);
        virtual void SetMaterialID(int32_t id);
    };
}
