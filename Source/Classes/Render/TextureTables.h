#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Core/IDSystem.h"

namespace Veltrane::Render
{
    class RenderTexture;

    // The bindless texture tables: a texture's bindless index is its slot
    // in the table of its kind, and shaders find it there through the
    // device's global descriptor set. Storage cube maps share the cube-map
    // table and storage volumes the volume table; storage 2D textures and
    // storage volumes take one slot per mip level.
    enum TextureTableKind
    {
        TEXTURETABLE_2D,
        TEXTURETABLE_SHADOW2D,
        TEXTURETABLE_UNSIGNED,
        TEXTURETABLE_INTEGER,
        TEXTURETABLE_MULTISAMPLE2D,
        TEXTURETABLE_CUBE,
        TEXTURETABLE_SHADOWCUBE,
        TEXTURETABLE_VOLUME,
        TEXTURETABLE_COUNT,
    };

    // Render thread only; the slot allocator locks itself.
    struct TextureTable
    {
        std::shared_ptr<Core::IDSystem> slots = Core::CreateIDSystem();
        // By slot: the texture whose first slot it is.
        std::vector<std::weak_ptr<RenderTexture>> textures;

        // The live texture whose first slot this is; null otherwise.
        std::shared_ptr<RenderTexture> Get(int slot) const
        {
            if (slot < 0 || size_t(slot) >= textures.size()) return nullptr;
            return textures[size_t(slot)].lock();
        }
        void Set(int slot, const std::shared_ptr<RenderTexture>& texture)
        {
            if (size_t(slot) >= textures.size()) textures.resize(size_t(slot) + 1);
            textures[size_t(slot)] = texture;
        }
    };
    using TextureTables = std::array<TextureTable, TEXTURETABLE_COUNT>;
}
