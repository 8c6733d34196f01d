/*
 * Defines the destructor where the full RenderTexture header is included.
 */
#include "Rendering/RenderTextureSet.h"

#include "Rendering/RenderTexture.h"

namespace Veltrane::Render
{
    RenderTextureSet::~RenderTextureSet() = default;
}
