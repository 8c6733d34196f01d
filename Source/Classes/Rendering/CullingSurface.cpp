#include "Rendering/CullingSurface.h"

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
}
