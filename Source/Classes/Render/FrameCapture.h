#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Pixmap;

    // One capture request on its way from a framebuffer to the render thread,
    // and the captured image on its way back. Copied by value; the copies
    // share the objects they point to.
    class FrameCapture : public Object
    {
    public:
        // Null in a request.
        std::shared_ptr<Pixmap> pixmap;
        // The framebuffer that asked, filled in once the capture is done.
        std::shared_ptr<Object> owner;
        // Carried unchanged from the request.
        int32_t tag = 0;
        std::shared_ptr<Object> extra;
    };
}
