#pragma once

namespace Veltrane
{
    // Option bits of load calls.
    enum LoadFlags
    {
        LOAD_DEFAULT = 0,
        LOAD_UNMANAGED = 1,
        // No progress or failure lines.
        LOAD_QUIET = 4,
        // Reads skip the mounted packages.
        LOAD_SKIP_PACKAGES = 0x20000
    };
}
