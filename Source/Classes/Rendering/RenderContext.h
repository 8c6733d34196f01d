#pragma once

#include <memory>

#include <vulkan/vulkan.h>

#include "Rendering/RenderBuffer.h"

namespace Veltrane
{
    class Window;

    namespace Culling
    {
        class VisibilityList;
    }

    namespace Render
    {
        // The render target of a window: the render pass hands it the
        // visibility list to draw, then has it record, submit and present
        // the frame. Its culling buffer is a culling context. Its swap chain
        // and frame loop come with presentation.
        //
        // Render thread only once made.
        class RenderContext : public RenderBuffer
        {
        public:
            RenderContext();

            std::shared_ptr<Window> window;
            VkSurfaceKHR surface = VK_NULL_HANDLE;
            // The newest list of the world being drawn, set by the render pass.
            std::shared_ptr<Culling::VisibilityList> visibilitylist;

            // Records and submits a frame; recreate: the surface changed
            // size. True when a frame was submitted.
            virtual bool Frame(bool recreate) = 0;
            virtual void Present() = 0;
        };
    }
}
