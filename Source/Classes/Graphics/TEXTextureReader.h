#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/TextureFormat.h"

namespace Veltrane
{
    class Buffer;
    class Pixmap;
    class Stream;
}

namespace Veltrane::Core
{
    // Reading the engine's older TEX texture files: what a pixmap needs on
    // its own, and what the texture loader (Loaders/TEXTextureLoader.h)
    // builds textures from.
    //
    // The header and every level record are checked before any image is
    // made: sides 1 to 16384, at most log2 of the largest side + 1 levels,
    // each record sized as its level (max(1, side >> level)), no more bytes
    // than the level's image holds, and every byte present in the stream. A
    // file that breaks one of these is refused with an "Error: " line.

    // One level record of a TEX file: its size, the bytes of each face's
    // image and where the first face's image starts in the stream.
    struct TEXLevel
    {
        int width = 1;
        int height = 1;
        uint64_t bytes = 0;
        uint64_t offset = 0;
    };

    // What a TEX file holds, as its header and level records describe it.
    struct TEXLayout
    {
        // The format code in the file.
        int code = 0;
        // A TextureType: 1 2D, 2 volume (loaded with depth 1), 3 cube.
        int type = 1;
        int width = 0;
        int height = 0;
        // 6 for a cube, else 1.
        int faces = 1;
        // Levels a texture receives: block-compressed files drop the levels
        // below 4 x 4 after the first.
        int texturelevels = 1;
        // The format of the bytes in the file, and the format they are
        // loaded as where the two differ (24-bit colour, BC3 normal maps).
        TextureFormat fileformat = TEXTURE_RGBA;
        TextureFormat format = TEXTURE_RGBA;
        // Texture flags: clamping from the file, mipmapped when a texture takes
        // more than one level.
        int flags = 0;
        std::vector<TEXLevel> levels;
    };

    // Reads the header and every level record of the TEX file at the
    // stream's position. False when the file is no TEX file (without a
    // word) or is refused (with the message due). The stream is left
    // anywhere; the records say where the images are.
    bool ReadTEXLayout(Stream& stream, TEXLayout& layout);
    // The stored bytes of the level and face's image, in the file's format
    // (zero past a short record). Null when they cannot be read.
    std::shared_ptr<Buffer> ReadTEXBytes(Stream& stream, const TEXLayout& layout, int level, int face);
    // The image of the level and face in the loaded format: the stored
    // bytes, widened or re-encoded where the file's format asks for it.
    // Null, with an "Error: " line, when it cannot be converted.
    std::shared_ptr<Pixmap> ReadTEXImage(Stream& stream, const TEXLayout& layout, int level, int face);
    // The image at the level and face of the TEX file at the stream's
    // position, into the pixmap. True also when the file has no such
    // image (the pixmap stays without pixels); false when the file is no
    // TEX file or is refused.
    bool ReadTEXPixmap(Stream& stream, Pixmap& pixmap, int level, int face);
}
