/*
 * Stores the material state sent by command and answers with the id for draw records.
 */
#include "Culling/CullingMaterial.h"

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

    void CullingMaterial::SetPipelineSettings(RenderPipelineSettings settings)
    {
        pipelinesettings = std::move(settings);
    }

    void CullingMaterial::SetMaterialID(int32_t id)
    {
        materialid = id;
    }

    void CullingMaterial::SetRenderMaterial(std::weak_ptr<Render::RenderMaterial> material)
    {
        rendermaterial = std::move(material);
    }

    int CullingMaterial::GetMaterialID() const
    {
        // Asking expired() rather than locking means this thread can never end up as the render
        // material's last owner.
        return materialid < 0 || rendermaterial.expired() ? 0 : materialid;
    }
}
