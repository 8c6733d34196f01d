#pragma once

#include <cstdint>

namespace Veltrane
{
    // How a camera projects and what it clears: set by the main thread's
    // cameras, read by their culling and render mirrors.

    enum CameraProjectionMode : int32_t
    {
        PROJECTION_ORTHOGRAPHIC = 1,
        PROJECTION_PERSPECTIVE = 2,
    };

    // What a camera clears before it draws (0: nothing).
    enum ClearMode : int32_t
    {
        CLEAR_COLOR = 1,
        CLEAR_DEPTH = 2,
    };

    using RenderMode = int32_t;
}
