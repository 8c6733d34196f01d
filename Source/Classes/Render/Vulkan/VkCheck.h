#pragma once

#include <vector>

#include <vulkan/vulkan.h>

#include "Core/WString.h"

namespace Veltrane::Render
{
    // Every checked Vulkan result goes through here: a failed result raises
    // "Vulkan error :" and the code. A message an enabled layer reported
    // since the last check is raised first, in its place.
    void VkCheck(VkResult result);

    // Raises the messages the layers reported since the last check, one
    // per line; nothing when there are none. For the points after Vulkan
    // calls that return no result.
    void RaiseLayerMessages();

    // Takes the messages reported since the last check without raising.
    std::vector<WString> TakeLayerMessages();

    // The debug-report callback: it runs inside Vulkan calls, where nothing
    // may unwind, so it only records the layer's message for the next check.
    VKAPI_ATTR VkBool32 VKAPI_CALL DebugReportCallback(VkDebugReportFlagsEXT flags,
                                                       VkDebugReportObjectTypeEXT objectType, uint64_t object,
                                                       size_t location, int32_t messageCode,
                                                       const char* layerPrefix, const char* message,
                                                       void* userData);
}
