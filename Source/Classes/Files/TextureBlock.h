#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "PluginSDK/TextureBlock.h"

namespace Veltrane
{
    class Buffer;
    class Pixmap;

    namespace Core
    {
        // One image taken out of a texture exchange block, with the header
        // that describes its texture (size of level 0, depth, format, mipmap
        // count, type and filter).
        struct TextureBlockImage
        {
            PluginSDK::TextureBlockHeader header{};
            int mipmap = 0;
            int face = 0;
            // The image's level size.
            int width = 0;
            int height = 0;
            // A copy of the image's bytes.
            std::shared_ptr<Buffer> data;
        };

        // What the image code lends the plugin layer: the byte size of an
        // image in a pixel format, and a pixmap made from a block image (null
        // when it cannot be made). The pixmap code installs them; until then
        // no block image can be checked or become a pixmap.
        struct PluginImageServices
        {
            uint64_t (*textureDataSize)(int width, int height, int depth, int format) = nullptr;
            std::shared_ptr<Pixmap> (*createPixmap)(const TextureBlockImage& image) = nullptr;
        };
        void SetPluginImageServices(const PluginImageServices& services);
        const PluginImageServices& GetPluginImageServices();

        // Reads a texture block that lies at `block` in memory, `size` bytes,
        // record by record: header (magic and version checked), then each
        // level's faces. The record picked (the mipmap and face asked for, the
        // last level for a mipmap past it, or with a minimum size the first
        // level whose half width or half height is below it) is copied out
        // and offered to `accept`; when that refuses it, reading goes on.
        // False when nothing was accepted. A record whose size is not its
        // level's data size, or a picked one without an address, ends the
        // read with an "Error: " line; a block cut short ends it silently.
        // The images are read where the records point (in the block or
        // elsewhere in memory). `consumed` is set to the bytes of header and
        // records read.
        bool ReadTextureBlockImage(const void* block, uint64_t size, int mipmap, int face, int minsize,
                                   const std::function<bool(TextureBlockImage& image)>& accept,
                                   uint64_t* consumed = nullptr);

        // A copy of a block that stays readable after the plugin frees its
        // memory: images inside the block move with it, those elsewhere are
        // carried after its bytes, and each record points into the copy. A
        // record whose size is not its image's points at nothing.
        std::shared_ptr<Buffer> CopyTextureBlock(const void* block, uint64_t size);
    }
}
