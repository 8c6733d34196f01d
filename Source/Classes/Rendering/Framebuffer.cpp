#include "Rendering/Framebuffer.h"

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/Window.h"

namespace Veltrane
{
    iVec2 Framebuffer::GetSize()
    {
        if (auto owner = window.lock()) size = owner->ClientSize();
        return size;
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
        framebuffer->GetSize();
        return framebuffer;
    }
}
