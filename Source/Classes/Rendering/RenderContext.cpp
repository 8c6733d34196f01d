/*
 * Gives a window's render target a culling context instead of the plain culling buffer.
 */
#include "Rendering/RenderContext.h"

#include "Rendering/CullingContext.h"
#include "Rendering/VisibilityList.h"

namespace Veltrane::Render
{
    RenderContext::RenderContext() : RenderBuffer(std::make_shared<Culling::CullingContext>()) {}
}
