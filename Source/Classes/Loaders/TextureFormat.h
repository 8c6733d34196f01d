#pragma once

#include <cstdint>

namespace Veltrane
{
    // Pixel layouts of images in memory, on the GPU and in files: the numbers
    // of Vulkan's format enumeration, so a format travels unchanged from a
    // loader to the device. Any other Vulkan format number may be used where
    // a TextureFormat is expected; the two negative values are chosen by the
    // GPU device at run time.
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
        TEXTURE_R16 = 76,
        TEXTURE_RGBA16 = 97,
        TEXTURE_BC1 = 131,
        TEXTURE_DXT1 = 131,
        TEXTURE_BC3 = 137,
        TEXTURE_DXT5 = 137,
        TEXTURE_BC5 = 141,
        TEXTURE_BC7 = 145,
        // The colour format the device chose for window surfaces.
        TEXTURE_SURFACE = -1001,
        // The depth format the device chose among its depth attachments.
        TEXTURE_DEPTH = -1002,
    };

    // The bytes of an image of that size, or of one mip level given the
    // level's extents. Block-compressed formats take whole 4 x 4 blocks, so
    // an extent below 4 still takes one block. A format the engine does not
    // know raises "Unknown texture format".
    uint64_t GetTextureDataSize(uint64_t width, uint64_t height, uint64_t depth, int32_t format);
}
