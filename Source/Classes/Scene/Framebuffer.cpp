#include "Scene/Framebuffer.h"

#include <chrono>
#include <future>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Window/Window.h"
#include "Graphics/Pixmap.h"
#include "Render/RenderingThreadManager.h"
#include "Render/WindowContext.h"
#include "Render/Vulkan/RenderBuffer.h"

namespace Veltrane
{
    Framebuffer::Framebuffer() = default;

    Framebuffer::~Framebuffer()
    {
        window.reset();
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (!renderbuffer || !engine || !engine->renderingthreadmanager) return;
        // The render thread runs free, drawing the last target it was given
        // until a batch says otherwise: without this it would go on drawing
        // into the window after its framebuffer is gone, and into the exit
        // of the process, while the driver and layers tear themselves down.
        // The release is handed over at once and waited for, unless the
        // render thread has stopped (a device that failed to start stops it)
        // and will never run it.
        auto released = std::make_shared<std::promise<void>>();
        std::future<void> done = released->get_future();
        auto& manager = engine->renderingthreadmanager;
        manager->AddCommand("Release", [target = std::move(renderbuffer), released] {
            target->Release();
            released->set_value();
        });
        manager->Submit();
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && manager->WorkerRunning())
        {
        }
    }

    iVec2 Framebuffer::GetSize()
    {
        if (window)
        {
            const iVec2 client = window->ClientSize();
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
        if (engine && engine->multithreaded && (window->style & WINDOW_RESIZABLE))
        {
            Print("Error: Cannot create a framebuffer on a resizable window when multithreading is enabled.");
            return nullptr;
        }
        auto framebuffer = std::make_shared<Framebuffer>();
        framebuffer->window = window;
        window->framebuffer = framebuffer;
        framebuffer->renderbuffer = Render::CreateWindowContext(framebuffer, window, framebuffer->GetSize());
        return framebuffer;
    }
}
