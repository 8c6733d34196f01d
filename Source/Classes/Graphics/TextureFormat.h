#pragma once

#include <cstdint>

namespace Veltrane
{
    // The pixel layout of an image: the numbers of Vulkan's VkFormat, so a
    // format travels unchanged from a file through a pixmap to the GPU. Any
    // other Vulkan format number may be passed where a TextureFormat is
    // expected; the names below are the ones the engine and scripts use.
    enum TextureFormat : int32_t
    {
        TEXTURE_RED = 9,
        TEXTURE_RGB = 23,
        TEXTURE_RGB8 = 23,
        TEXTURE_BGR = 30,
        TEXTURE_BGR8 = 30,
        TEXTURE_RGBA = 37,
        TEXTURE_RGBA8 = 37,
        TEXTURE_BGRA = 44,
        TEXTURE_BGRA8 = 44,
        // Half-float red; the 16-bit unsigned normalised red (70) has no name.
        TEXTURE_R16 = 76,
        TEXTURE_RGBA16 = 97,
        TEXTURE_BC1 = 131,
        TEXTURE_DXT1 = 131,
        TEXTURE_BC3 = 137,
        TEXTURE_DXT5 = 137,
        TEXTURE_BC5 = 141,
        TEXTURE_BC7 = 145,
        // The colour format the GPU device picked for window surfaces.
        TEXTURE_SURFACE = -1001,
        // The depth format the GPU device picks among those it supports.
        TEXTURE_DEPTH = -1002,
    };

    // Bytes of one pixel, or of one 4 x 4 block for block-compressed
    // formats, for the formats texture files and captures use; 4 for every
    // other value. Use GetTextureDataSize for the exact size of any format.
    int GetFormatBlockSize(TextureFormat format);

    // The byte size of a width x height x depth image (or of one mipmap level
    // given its extents). Block-compressed formats count whole 4 x 4 blocks,
    // at least one per row and column. A product past 64 bits gives
    // UINT64_MAX, a size no allocation can have. An unknown format raises
    // "Unknown texture format".
    uint64_t GetTextureDataSize(uint64_t width, uint64_t height, uint64_t depth, TextureFormat format);

    namespace Core
    {

        // How the pixel operations read and write a format's channels.
        enum class FormatFamily
        {
            Other,
            Byte,         // 8-bit unsigned normalised or unsigned integer, RGB or BGR order
            Unorm16,
            Snorm16,
            Uint16,
            Half,
            Uint32,
            Sint32,
            Float32,
            Block,        // 4 x 4 blocks, BC1 to BC7
        };

        struct FormatClass
        {
            FormatFamily family = FormatFamily::Other;
            // 1 to 4 for the channel families, 0 otherwise.
            int channels = 0;
        };
        FormatClass ClassifyFormat(int32_t format);

        // BC1 to BC7 in every Vulkan variant (131 to 146).
        constexpr bool IsBlockCompressed(int32_t format) { return format >= 131 && format <= 146; }
        // 8 for BC1 and BC4, 16 for the other block formats.
        constexpr int BlockBytes(int32_t format)
        {
            return (format >= 131 && format <= 134) || format == 139 || format == 140 ? 8 : 16;
        }
        // Bytes per pixel of an uncompressed format GetTextureDataSize
        // knows; 0 for block-compressed and unknown formats.
        int PixelBytes(int32_t format);
        // Whether GetTextureDataSize knows the format.
        bool IsKnownFormat(int32_t format);
    }
}
