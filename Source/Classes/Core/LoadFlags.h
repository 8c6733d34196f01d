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
        // Reads skip the mounted packages.
        LOAD_SKIP_PACKAGES = 0x20000
    };

    // Option bits of the save calls.
    enum SaveFlags : int32_t
    {
        SAVE_DEFAULT = 0,
        SAVE_QUIET = 4,
    };

    // The bits set in both, so savers can test and clear single flags.
    constexpr SaveFlags operator&(SaveFlags a, SaveFlags b)
    {
        return static_cast<SaveFlags>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
    }
}
