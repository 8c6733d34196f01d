/*
 * Creates window render contexts and changes their vertical sync by posting commands, so the
 * caller gets a context back before its start-up has necessarily run.
 */
#include "Render/WindowContext.h"

#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/RenderContext.h"

namespace Veltrane::Render
{
    std::shared_ptr<RenderBuffer> CreateWindowContext(const std::shared_ptr<Object>& owner,
                                                      const std::shared_ptr<Window>& window, const iVec2& size)
    {
        auto context = std::make_shared<RenderContext>();
        context->owner = owner;
        // The lambda shares ownership of context and window, keeping both alive until the command
        // has run.
        AddRenderCommand("Initialize", [context, window, size] { context->Initialize(window, size.x, size.y); });
        return context;
    }

    void PostVSync(RenderingThreadManager& manager, const std::shared_ptr<RenderBuffer>& target, bool vsync)
    {
        if (auto context = std::dynamic_pointer_cast<RenderContext>(target))
            manager.AddCommand("SetVSync", [context, vsync] { context->SetVSync(vsync); });
    }
}
