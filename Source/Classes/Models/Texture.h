#pragma once

#include <cstdint>
#include <memory>

#include "Core/Asset.h"

namespace Veltrane
{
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

    // Minimal for now: a texture asset that knows its file. Its loaders, its
    // pixels and its render mirror come with the loaders and the renderer.
    class Texture : public Asset
    {
    public:
        bool Reload(LoadFlags flags) override;
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        std::shared_ptr<Asset> Copy() override;
    };

    // The cached texture of the path, or a new one (not read yet).
    std::shared_ptr<Texture> LoadTexture(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
