/*
 * Checks the window's own flags before asking SDL for a surface, so a window made without Vulkan
 * support and a refused surface both come back as VK_NULL_HANDLE.
 */
#include "Platform/VulkanSurface.h"

#include <SDL.h>
#include <SDL_vulkan.h>

namespace Veltrane::Platform
{
    VkSurfaceKHR CreateVulkanSurface(NativeWindow* window, VkInstance instance)
    {
        if (!window || !instance) return VK_NULL_HANDLE;
        auto* sdlwindow = reinterpret_cast<SDL_Window*>(window);
        if (!(SDL_GetWindowFlags(sdlwindow) & SDL_WINDOW_VULKAN)) return VK_NULL_HANDLE;
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        if (!SDL_Vulkan_CreateSurface(sdlwindow, instance, &surface)) return VK_NULL_HANDLE;
        return surface;
    }
}
