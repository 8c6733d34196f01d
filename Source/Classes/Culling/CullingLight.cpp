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
}
