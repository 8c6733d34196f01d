#pragma once

#include <memory>

#include "Math/iVec2.h"

namespace Veltrane
{
    class Object;
    class Window;

    namespace Render
    {
        class RenderBuffer;
        class RenderingThreadManager;

        // A window's render context as the main thread makes and steers it,
        // without seeing the render thread's class (Render/Vulkan/RenderContext.h
        // and the device behind it), so main-thread sources do not depend on
        // the render thread's internals.
        //
        // Main thread.

        // A render context for the window, its captures going to owner; its
        // start-up on the window at the size given is posted to the render
        // thread.
        std::shared_ptr<RenderBuffer> CreateWindowContext(const std::shared_ptr<Object>& owner,
                                                          const std::shared_ptr<Window>& window, const iVec2& size);
        // Posts the vertical sync to the target when it is a window's render
        // context; nothing for other targets.
        void PostVSync(RenderingThreadManager& manager, const std::shared_ptr<RenderBuffer>& target, bool vsync);
    }
}
