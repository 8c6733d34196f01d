#include "Culling/CullingLight.h"

namespace Veltrane::Culling
{
    int CullingLight::GetLightKind() const
    {
        return kind;
    }

    void CullingLight::MarkStaticShadowsDrawn()
    {
        staticshadowsdrawn = true;
    }

    void CullingLight::SetDescriptor(const Core::LightDescriptor& received)
    {
        descriptor = received;
        kind = received.type;
    }

    void CullingLight::SetBoundCamera(std::weak_ptr<CullingCamera> camera)
    {
        boundcamera = std::move(camera);
    }
}
