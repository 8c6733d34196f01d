#include "Rendering/CullingMaterial.h"

namespace Veltrane::Culling
{
    void CullingMaterial::SetShadow(bool value)
    {
        shadow = value;
    }

    void CullingMaterial::SetTransparent(bool value)
    {
        transparent = value;
    }

    void CullingMaterial::SetPipelineSettings(Render::RenderPipelineSettings settings)
    {
        pipelinesettings = std::move(settings);
    }

    void CullingMaterial::SetRenderMaterial(std::weak_ptr<Render::RenderMaterial> material, int id)
    {
        rendermaterial = std::move(material);
        materialid = id;
    }

    int CullingMaterial::GetMaterialID() const
    {
        return rendermaterial.expired() ? 0 : materialid;
    }
}
