#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Loader.h"
#include "Graphics/TextureFormat.h"

namespace Veltrane
{
    class Stream;

    namespace Core
    {
        // What a DDS file holds, as its header and side file describe it.
        struct DDSLayout
        {
            // A TextureType: 1 2D (also arrays), 2 volume, 3 cube.
            int type = 1;
            int width = 0;
            int height = 0;
            // Array layers, 6 for a cube, the depth of a volume.
            int layers = 1;
            // Levels per layer stored in the file.
            int levels = 1;
            // Levels a texture receives: block-compressed files drop the
            // levels below 4 x 4 after the first.
            int texturelevels = 1;
            int32_t dxgi = 0;
            // The texture's format, and the format of the bytes in the file
            // where the two differ (24-bit colour, three floats).
            TextureFormat format = TEXTURE_RGBA;
            TextureFormat fileformat = TEXTURE_RGBA;
            // Texture flags (clamping, mipmapped) and filter, after the side file.
            int flags = 0;
            int filter = 1;
            // Whether the pixel format names a four-character code.
            bool compressed = false;
        };

        // One image of a DDS file, in file order: a layer's level, or a
        // volume's level with all its slices.
        struct DDSImage
        {
            int level = 0;
            int layer = 0;
            int width = 1;
            int height = 1;
            int depth = 1;
            uint64_t bytes = 0;
        };

        // The first texture loader: DDS files with or without the extension
        // header, into a Texture (every layer, face and level) or a Pixmap
        // (the image at mipLevel and layer). A side file named after the
        // file with ".meta" appended sets clamping and filtering.
        //
        // Files are checked before anything is uploaded: sides up to 16384,
        // at most log2 of the largest side + 1 levels, and every image's
        // bytes present in the stream; a file that breaks one of these is
        // refused with an "Error: " line.
        class DDSTextureLoader : public Loader
        {
        public:
            // The image a pixmap load takes; the engine's own instance keeps both 0.
            int32_t mipLevel = 0;
            int32_t layer = 0;

            DDSTextureLoader();

            bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;

            // Reads the signature, header and side file at the stream's
            // position, leaving the stream at the first image. False when
            // the file is no DDS file or is refused (with the message due).
            static bool ReadLayout(Stream& stream, DDSLayout& layout, LoadFlags flags);
            // The file's images in file order.
            static std::vector<DDSImage> ListImages(const DDSLayout& layout);
        };
    }
}
