/*
 * Release has an empty body, so calling it changes nothing here.
 */
#include "Rendering/RenderPostEffect.h"

namespace Veltrane::Render
{
    void RenderPostEffect::Release()
    {
    }
}
