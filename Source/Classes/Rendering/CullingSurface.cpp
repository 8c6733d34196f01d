/*
 * Keeps the culling side's copy of a mesh's state, one plain store per command. Shared and weak
 * references are moved in, so passing them on costs no extra reference count.
 */
#include "Rendering/CullingSurface.h"

#include <utility>

#include "Rendering/CullingMaterial.h"

namespace Veltrane::Culling
{
    void CullingSurface::SetParameter(float value)
    {
        parameter = value;
    }

    void CullingSurface::SetRenderLayers(uint32_t layers)
    {
        renderlayers = layers;
    }

    void CullingSurface::SetRecordValue(int value)
    {
        recordvalue = value;
    }

    void CullingSurface::SetMaterial(std::shared_ptr<CullingMaterial> value)
    {
        material = std::move(value);
    }

    void CullingSurface::SetMesh(std::weak_ptr<Render::RenderMesh> value)
    {
        mesh = std::move(value);
    }

    void CullingSurface::SetSkinned(bool on)
    {
        skinned = on;
    }

    void CullingSurface::SetGeometry(const SurfaceGeometry& value)
    {
        geometry = value;
        // Raised after the copy, so ready is never set while geometry still holds its defaults.
        ready = true;
    }
}
