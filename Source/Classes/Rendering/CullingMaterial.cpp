/*
 * Stores the state that commands send for a material; the pipeline settings arrive by value and
 * are moved in, which avoids a second copy.
 */
#include "Rendering/CullingMaterial.h"

#include <utility>

namespace Veltrane::Culling
{
    void CullingMaterial::SetShadow(bool on)
    {
        shadow = on;
    }

    void CullingMaterial::SetTransparent(bool on)
    {
        transparent = on;
    }

    void CullingMaterial::SetPipelineSettings(Render::RenderPipelineSettings settings)
    {
        pipelinesettings = std::move(settings);
    }

    void CullingMaterial::SetMaterialID(int32_t id)
    {
        materialid = id;
    }
}
