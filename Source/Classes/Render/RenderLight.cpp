#include "Render/RenderLight.h"

#include "Culling/CullingLight.h"
#include "Culling/CullingThreadManager.h"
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

    void RenderLight::Initialize(std::shared_ptr<RenderWorld> renderworld, int lightkind)
    {
        kind = lightkind;
        if (renderworld) RenderCamera::SetWorld(std::move(renderworld));
    }

    void RenderLight::SetDescriptor(Core::LightDescriptor received)
    {
        received.renderlight = std::static_pointer_cast<RenderLight>(Self());
        received.bounds = descriptor.bounds;
        received.renderslot = descriptor.renderslot;
        received.renderobject = descriptor.renderobject;
        descriptor = received;
        Culling::PostCullingCommand(GetCullingLight(), "SetDescriptor", &Culling::CullingLight::SetDescriptor,
                                    std::move(received));
    }

    void RenderLight::SetShadowMapSize(int size)
    {
        shadowmapsize = iVec2(size, size);
    }

    void RenderLight::RefreshShadows()
    {
        ++shadowrefreshes;
    }

    void RenderLight::AddCascade(std::shared_ptr<RenderLight> cascade)
    {
        cascades.push_back(std::move(cascade));
    }

    void RenderLight::SetProbeTarget(std::shared_ptr<RenderTexture> texture, int value)
    {
        probetarget = std::move(texture);
        probetargetvalue = value;
    }

    void RenderLight::SetProbeColorTexture(std::shared_ptr<RenderTexture> texture)
    {
        environmenttexture = std::move(texture);
    }

    void RenderLight::BindCamera(std::shared_ptr<RenderCamera> camera)
    {
        boundcamera = camera;
        std::weak_ptr<Culling::CullingCamera> cullingcamera;
        if (camera) cullingcamera = std::dynamic_pointer_cast<Culling::CullingCamera>(camera->cullingnode);
        Culling::PostCullingCommand(GetCullingLight(), "SetBoundCamera", &Culling::CullingLight::SetBoundCamera,
                                    std::move(cullingcamera));
    }

    std::shared_ptr<Culling::CullingLight> RenderLight::GetCullingLight() const
    {
        return std::static_pointer_cast<Culling::CullingLight>(cullingnode);
    }
}
