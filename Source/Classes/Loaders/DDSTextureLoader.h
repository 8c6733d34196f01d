#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Loader.h"
#include "Graphics/DDSTextureReader.h"

namespace Veltrane
{
    class Stream;

    namespace Core
    {
        // The first texture loader: DDS files with or without the extension
        // header, into a Texture (every layer, face and level) or a Pixmap
        // (the image at mipLevel and layer). A side file named after the
        // file with ".meta" appended sets clamping and filtering.
        //
        // Files are checked before anything is uploaded, as the reader
        // checks them (Graphics/DDSTextureReader.h).
        class DDSTextureLoader : public Loader
        {
        public:
            // The image a pixmap load takes; the engine's own instance keeps both 0.
            int32_t mipLevel = 0;
            int32_t layer = 0;

            DDSTextureLoader();

            bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;

            // ReadDDSLayout and ListDDSImages (Graphics/DDSTextureReader.h).
            static bool ReadLayout(Stream& stream, DDSLayout& layout, LoadFlags flags);
            static std::vector<DDSImage> ListImages(const DDSLayout& layout);
        };
    }
}
