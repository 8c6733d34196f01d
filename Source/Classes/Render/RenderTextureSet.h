#pragma once

#include <memory>
#include <set>

#include "Core/Object.h"

namespace Veltrane::Render
{
    class RenderTexture;

    // The textures the device's global descriptor set refers to, kept alive
    // as long as the set does. Replaced by a new, empty set whenever the
    // descriptor set is written again. Render thread only.
    class RenderTextureSet : public Object
    {
    public:
        ~RenderTextureSet() override;

        std::set<std::shared_ptr<RenderTexture>> textures;
    };
}
