/*
 * Builds a light as a camera whose culling mirror is a culling light, and tells how many views its
 * shadows take.
 */
#include "Rendering/RenderLight.h"

#include "Rendering/CullingLight.h"
#include "Rendering/Vulkan/RenderBuffer.h"
#include "Rendering/RenderTexture.h"

namespace Veltrane::Render
{
    RenderLight::RenderLight() : RenderCamera(std::make_shared<Culling::CullingLight>()) {}

    RenderLight::~RenderLight() = default;

    int RenderLight::CountShadowViews() const
    {
        // Probes and point lights shine in all directions and take six views; any other kind takes
        // one.
        return kind == LIGHT_PROBE || kind == LIGHT_POINT ? 6 : 1;
    }

    std::shared_ptr<Culling::CullingLight> RenderLight::GetCullingLight() const
    {
        // Unchecked cast, valid because the constructor supplies a culling light.
        return std::static_pointer_cast<Culling::CullingLight>(cullingnode);
    }
}
