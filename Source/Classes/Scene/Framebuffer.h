#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/iVec2.h"

namespace Veltrane
{
    class Pixmap;
    class Window;

    namespace Render
    {
        class RenderBuffer;
    }

    // What a world renders into: a window's client area, drawn by the
    // render thread through the window's render context. It keeps the
    // window alive and collects the frames captured for it. Main thread
    // only; everything on the render thread goes through posted commands.
    class Framebuffer : public Object
    {
    public:
        Framebuffer();
        // Hands the release of the render-thread side over at once, after
        // the commands already posted, and waits until the render thread has
        // run it: no frame is drawn into the window after this returns.
        ~Framebuffer() override;

        // The window's client size, as last read.
        virtual iVec2 GetSize();
        // Null for a framebuffer without a window.
        virtual std::shared_ptr<Window> GetWindow();
        // Asks for a capture of a coming frame; each request is served by
        // one frame, in order.
        virtual void Capture();
        // The captured frames not taken yet, each handed out once.
        virtual std::vector<std::shared_ptr<Pixmap>> GetCaptures();

        // The render thread's target behind it.
        const std::shared_ptr<Render::RenderBuffer>& GetRenderBuffer() const { return renderbuffer; }
        // A finished capture, delivered with the render results.
        void AddCapture(std::shared_ptr<Pixmap> pixmap);

    protected:
        // Set once by whoever makes the framebuffer; released with it.
        std::shared_ptr<Render::RenderBuffer> renderbuffer;

    private:
        iVec2 size;
        std::shared_ptr<Window> window;
        std::vector<std::shared_ptr<Pixmap>> captures;

        friend std::shared_ptr<Framebuffer> CreateFramebuffer(std::shared_ptr<Window> window);
    };

    // A framebuffer on the window; null without a window. With the engine's
    // multithreading on, a resizable window is refused with an "Error: "
    // line and null. The window's render context is set up by the render
    // thread, its swap chain by the first frame.
    std::shared_ptr<Framebuffer> CreateFramebuffer(std::shared_ptr<Window> window);
}
