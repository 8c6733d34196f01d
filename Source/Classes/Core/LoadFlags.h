#pragma once

#include <cstdint>

namespace Veltrane
{
    // Option bits of the load calls.
    enum LoadFlags : int32_t
    {
        LOAD_DEFAULT = 0,
        // Neither looked up in nor entered into the asset cache.
        LOAD_UNMANAGED = 1,
        // No progress or failure lines.
        LOAD_QUIET = 4,
        // Scene loading options.
        LOAD_SKIP_SCRIPTS = 0x20,
        LOAD_SKIP_START_CALL = 0x40,
        LOAD_SKIP_TEXTURES = 0x1000,
        // The glTF loader prints the node tree it builds.
        LOAD_DUMP_INFO = 0x2000,
        LOAD_NO_OVERRIDE = 0x8000,
        // Reads skip the mounted packages.
        LOAD_SKIP_PACKAGES = 0x20000,
        // Texture loaders keep the images they send in the texture's mipchain.
        LOAD_MIPCHAIN = 0x80000,
    };

    namespace Core
    {
        // Set on the level-of-detail files a model loads beside its own file:
        // they look for no side files of their own. No public name.
        constexpr int32_t LOAD_LODFILE = 128;
    }

    // Option bits of the save calls.
    enum SaveFlags : int32_t
    {
        SAVE_DEFAULT = 0,
        SAVE_QUIET = 4,
        // The mip levels are made from the first image before saving.
        SAVE_BUILD_MIPMAPS = 512,
        SAVE_ASCII = 0x4000,
        SAVE_SKIP_MESHES = 0x8000,
    };

    // The bits set in both, so savers can test and clear single flags.
    constexpr SaveFlags operator&(SaveFlags a, SaveFlags b)
    {
        return static_cast<SaveFlags>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
    }
}
