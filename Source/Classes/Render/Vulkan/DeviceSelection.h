#pragma once

#include <array>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace Veltrane::Render
{
    // How the GPU device chooses among what the driver offers. Pure
    // functions of the reported values, so the choices can be tried on
    // machines the tests never see.

    // The order in which physical devices are tried, as indices into the
    // enumeration: each device whose discreteness equals the flag goes to the
    // front, the others behind in enumeration order. With the flag set the
    // last-enumerated discrete device is tried first.
    std::vector<size_t> OrderDeviceCandidates(const std::vector<VkPhysicalDeviceType>& types, bool preferdiscrete);

    struct QueueFamilyChoice
    {
        int graphics = -1; // presents and draws; -1 when none
        int compute = -1;  // a separate compute family, -1 when none
    };

    // The last family that can present and draw becomes the graphics family.
    // Of the others, the first with compute is taken as the compute family,
    // and a later compute-only family replaces it.
    QueueFamilyChoice ChooseQueueFamilies(const std::vector<VkQueueFlags>& families,
                                          const std::vector<bool>& canpresent);

    struct SurfaceFormatChoice
    {
        VkSurfaceFormatKHR format{};
        // VK_FORMAT_R32G32B32A32_SFLOAT when the surface offers it, else undefined.
        VkFormat hdrformat = VK_FORMAT_UNDEFINED;
    };

    // A lone undefined format leaves the choice to us: B8G8R8A8 unorm. Else
    // the last of B8G8R8A8 unorm and the first 32-bit float RGBA format
    // (both in colour space 0), in reported order; the first pair when
    // neither is offered.
    SurfaceFormatChoice ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);

    // The highest count of the smaller of the two sample-count masks; 0 when
    // it has none of the counts 1 to 64.
    int MaxSampleCount(VkSampleCountFlags color, VkSampleCountFlags depth);

    // The smallest count above 1 in the mask, or 1 when it offers none.
    int SmallestMultisampleCount(VkSampleCountFlags counts);

    // The device extensions the renderer cannot work without, in the order
    // they are checked.
    inline constexpr std::array<const char*, 6> RequiredDeviceExtensions{
        "VK_KHR_synchronization2",       "VK_KHR_multiview",         "VK_KHR_shader_draw_parameters",
        "VK_KHR_swapchain",              "VK_KHR_dynamic_rendering", "VK_EXT_line_rasterization",
    };

    // The first required extension missing from the list, or null.
    const char* FirstMissingExtension(const std::vector<std::string>& available);
}
