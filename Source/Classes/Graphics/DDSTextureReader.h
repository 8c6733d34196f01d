#pragma once

#include <cstdint>
#include <vector>

#include "Core/LoadFlags.h"
#include "Graphics/TextureFormat.h"

namespace Veltrane
{
    class Pixmap;
    class Stream;
}

namespace Veltrane::Core
{
    // Reading DDS files: what a pixmap needs on its own, and what the
    // texture loader (Loaders/DDSTextureLoader.h) builds textures from.
    //
    // Files are checked before anything is read into an image: sides up to
    // 16384, at most log2 of the largest side + 1 levels, and every image's
    // bytes present in the stream; a file that breaks one of these is
    // refused with an "Error: " line.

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

    // Reads the signature, header and side file at the stream's position,
    // leaving the stream at the first image. False when the file is no DDS
    // file or is refused (with the message due). A side file named after the
    // file with ".meta" appended sets clamping and filtering.
    bool ReadDDSLayout(Stream& stream, DDSLayout& layout, LoadFlags flags);
    // The file's images in file order.
    std::vector<DDSImage> ListDDSImages(const DDSLayout& layout);
    // Whether the stream holds every image's bytes from its position; a file
    // cut short or lying about its sizes is refused with an "Error: " line.
    bool HasDDSImages(Stream& stream, const std::vector<DDSImage>& images);
    // The image at the level and layer (a volume's slice) of the DDS file at
    // the stream's position, into the pixmap, with the file's size and type
    // as its source. False when the file is no DDS file or is refused.
    bool ReadDDSPixmap(Stream& stream, Pixmap& pixmap, int level, int layer, LoadFlags flags);
}
