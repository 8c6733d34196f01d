/*
 * Ties a window to the render buffer that draws it. Creation links the two both ways and queues
 * the render buffer's Initialize; captures and release are likewise sent as render commands.
 * Finished captures collect in a list until the caller takes them.
 */
#include "Rendering/Framebuffer.h"

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/Window.h"
#include "Loaders/Pixmap.h"
#include "Rendering/RenderingThreadManager.h"
#include "Rendering/Vulkan/RenderContext.h"

namespace Veltrane
{
    Framebuffer::Framebuffer() = default;

    Framebuffer::~Framebuffer()
    {
        window.reset();
        // Moving the reference into the command keeps the render buffer alive until Release has
        // run.
        if (renderbuffer && Core::GameEngine::Existing())
            Render::AddRenderCommand("Release", [target = std::move(renderbuffer)] { target->Release(); });
    }

    iVec2 Framebuffer::GetSize()
    {
        if (window)
        {
            const iVec2 client = window->ClientSize();
            // Without a window this is skipped, and the last known size is returned.
            if (client != size) size = client;
        }
        return size;
    }

    std::shared_ptr<Window> Framebuffer::GetWindow()
    {
        return window;
    }

    void Framebuffer::Capture()
    {
        if (!renderbuffer) return;
        Render::AddRenderCommand("RequestCapture", [target = renderbuffer] { target->RequestCapture(0, nullptr); });
    }

    std::vector<std::shared_ptr<Pixmap>> Framebuffer::GetCaptures()
    {
        std::vector<std::shared_ptr<Pixmap>> taken;
        // The swap empties the member, so a capture is handed out once.
        taken.swap(captures);
        return taken;
    }

    void Framebuffer::AddCapture(std::shared_ptr<Pixmap> pixmap)
    {
        if (pixmap) captures.push_back(std::move(pixmap));
    }

    std::shared_ptr<Framebuffer> CreateFramebuffer(std::shared_ptr<Window> window)
    {
        if (!window) return nullptr;
        Core::GameEngine* engine = Core::GameEngine::Get();
        // Checked before anything is made, so a refused window keeps the framebuffer it had.
        if (engine && engine->multithreaded && (window->style & WINDOW_RESIZABLE))
        {
            Print("Error: Cannot create a framebuffer on a resizable window when multithreading is enabled.");
            return nullptr;
        }
        auto framebuffer = std::make_shared<Framebuffer>();
        auto context = std::make_shared<Render::RenderContext>();
        framebuffer->renderbuffer = context;
        context->owner = framebuffer;
        framebuffer->window = window;
        window->framebuffer = framebuffer;
        // Needs the window set above. The size is captured by value, so the command does not ask
        // the window for it later.
        const iVec2 size = framebuffer->GetSize();
        Render::AddRenderCommand("Initialize", [context, window, size] { context->Initialize(window, 0, size.x, size.y, false); });
        return framebuffer;
    }
}
