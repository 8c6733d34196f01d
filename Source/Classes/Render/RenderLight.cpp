#include "Render/RenderLight.h"

#include "Culling/CullingLight.h"
#include "Render/Vulkan/RenderBuffer.h"
#include "Render/RenderTexture.h"

namespace Veltrane::Render
{
    RenderLight::RenderLight() : RenderCamera(std::make_shared<Culling::CullingLight>()) {}

    RenderLight::~RenderLight() = default;

    int RenderLight::CountShadowViews() const
    {
        return kind == LIGHT_PROBE || kind == LIGHT_POINT ? 6 : 1;
    }

    std::shared_ptr<Culling::CullingLight> RenderLight::GetCullingLight() const
    {
        return std::static_pointer_cast<Culling::CullingLight>(cullingnode);
    }
}
