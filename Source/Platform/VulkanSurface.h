#pragma once

#include <vulkan/vulkan.h>

namespace Veltrane::Platform
{
    struct NativeWindow;

    // A Vulkan surface on the window, made with the instance; null when the
    // window cannot have one (the system refused it Vulkan support when it
    // was made) or the system refuses the surface. Called on the render
    // thread while the window lives; it reads only the window's native
    // handles.
    VkSurfaceKHR CreateVulkanSurface(NativeWindow* window, VkInstance instance);
}
