#pragma once

#include <cstdint>
#include <memory>

#include "Files/Loader.h"

namespace Veltrane
{
    class Stream;

    namespace Core
    {
        // The second texture loader: the engine's older TEX files, into a
        // Texture (every face and level a texture can take) or a Pixmap (the
        // image at mipLevel and layer, layer being the cube face). 24-bit
        // files load as RGBA, BC3 normal maps as BC5.
        //
        // Files are checked before anything is made, as the reader checks
        // them (Graphics/TEXTextureReader.h).
        class TEXTextureLoader : public Loader
        {
        public:
            // The image a pixmap load takes; the engine's own instance keeps both 0.
            int32_t mipLevel = 0;
            int32_t layer = 0;

            bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
        };
    }
}
