#pragma once

#include <cstdint>

namespace Veltrane
{
    // The kinds, flags and filters of a texture: what the main thread's
    // textures and their render mirrors both speak of.

    enum TextureType : int32_t
    {
        TEXTURE_2D = 1,
        TEXTURE_3D = 2,
        TEXTURE_CUBE = 3,
    };

    // Bits of a texture's flags.
    enum TextureFlags : int32_t
    {
        // Can be attached to a texture buffer.
        TEXTURE_RENDERTARGET = 1,
        TEXTURE_MIPMAPS = 2,
        TEXTURE_CLAMP_U = 4,
        TEXTURE_CLAMP_V = 8,
        TEXTURE_CLAMP_W = 16,
        // The mip levels not supplied are made on the GPU.
        TEXTURE_GENMIPMAPS = 128,
    };

    // Vulkan's filter numbers.
    enum TextureFilter : int32_t
    {
        TEXTUREFILTER_NEAREST = 0,
        TEXTUREFILTER_LINEAR = 1,
        TEXTUREFILTER_CUBIC = 1000015000,
    };
}
