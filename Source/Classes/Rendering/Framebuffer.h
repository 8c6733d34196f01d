#pragma once

#include <memory>

#include "Core/Object.h"
#include "Math/iVec2.h"

namespace Veltrane
{
    class Window;

    // What a world renders to: for now only a window's client area and its
    // size. The swap chain and the render targets come with the renderer.
    class Framebuffer : public Object
    {
    public:
        std::weak_ptr<Window> window;

        // The window's client size in pixels, refreshed from the window.
        virtual iVec2 GetSize();

    private:
        iVec2 size;
    };

    // A framebuffer for the window, recorded in it. With the engine's
    // multithreading on, a resizable window is refused with an "Error: "
    // line and null.
    std::shared_ptr<Framebuffer> CreateFramebuffer(std::shared_ptr<Window> window);
}
