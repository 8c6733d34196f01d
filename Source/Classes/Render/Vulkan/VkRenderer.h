#pragma once

#include <vulkan/vulkan.h>

namespace Veltrane::Render
{
    // What a world's render hook is handed while a command buffer records:
    // the device, the instance and the command buffer being recorded.
    struct VkRenderer
    {
        VkDevice device = VK_NULL_HANDLE;
        VkInstance instance = VK_NULL_HANDLE;
        VkCommandBuffer commandbuffer = VK_NULL_HANDLE;
    };
}
