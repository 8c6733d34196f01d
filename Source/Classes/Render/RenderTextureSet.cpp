/*
 * Destroys the texture set, dropping its shared references to the textures.
 */
#include "Render/RenderTextureSet.h"

#include "Render/RenderTexture.h"

namespace Veltrane::Render
{
    RenderTextureSet::~RenderTextureSet() = default;
}
