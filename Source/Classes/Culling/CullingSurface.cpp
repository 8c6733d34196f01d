/*
 * Stores what the render mesh's commands say about a mesh by plain assignment, without locks, so
 * calls belong on the culling thread. SetGeometry also marks the surface ready, while
 * SetReferences keeps nothing.
 */
#include "Culling/CullingSurface.h"

#include <utility>

#include "Culling/CullingMaterial.h"
#include "Culling/CullingThreadManager.h"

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
        // Set with the copy and not cleared by a later upload, which just replaces the geometry.
        ready = true;
    }

    void CullingSurface::SetReferences(std::shared_ptr<Object> first, std::shared_ptr<Object> second,
                                       std::shared_ptr<Object> third)
    {
        // Moved, not copied, so no reference stays behind here; null ones are ignored by Release.
        CullingThreadManager::Release(std::move(first));
        CullingThreadManager::Release(std::move(second));
        CullingThreadManager::Release(std::move(third));
    }

    void CullingSurface::Refresh()
    {
    }
}
