/*
 * Gives the release command a body that changes no state.
 */
#include "Render/RenderPostEffect.h"

namespace Veltrane::Render
{
    void RenderPostEffect::Release()
    {
    }
}
