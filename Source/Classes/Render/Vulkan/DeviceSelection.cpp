/*
 * Picks from what the Vulkan driver reports: physical devices, queue families, surface formats,
 * sample counts and extensions. The functions work on their arguments alone and share no state.
 * Where nothing suits, most answer with a value the caller has to test, such as -1, 0 or null.
 */
#include "Render/Vulkan/DeviceSelection.h"

#include <algorithm>
#include <deque>

namespace Veltrane::Render
{
    std::vector<size_t> OrderDeviceCandidates(const std::vector<VkPhysicalDeviceType>& types, bool preferdiscrete)
    {
        std::deque<size_t> order;
        for (size_t i = 0; i < types.size(); ++i)
        {
            // Pushing to the front reverses the matching devices: integrated, discrete, discrete
            // with the flag set gives the order 2, 1, 0.
            if ((types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) == preferdiscrete)
                order.push_front(i);
            else
                order.push_back(i);
        }
        return std::vector<size_t>(order.begin(), order.end());
    }

    QueueFamilyChoice ChooseQueueFamilies(const std::vector<VkQueueFlags>& families,
                                          const std::vector<bool>& canpresent)
    {
        QueueFamilyChoice choice;
        for (size_t i = 0; i < families.size(); ++i)
        {
            const VkQueueFlags flags = families[i];
            // A family beyond the end of canpresent counts as unable to present.
            const bool present = i < canpresent.size() && canpresent[i];
            if (present && (flags & VK_QUEUE_GRAPHICS_BIT))
            {
                choice.graphics = int(i);
                continue;
            }
            if (!(flags & VK_QUEUE_COMPUTE_BIT)) continue;
            // A family that also draws is taken only while none is chosen, but a compute-only one
            // replaces any earlier choice, so the last compute-only family wins.
            if (choice.compute < 0 || !(flags & VK_QUEUE_GRAPHICS_BIT)) choice.compute = int(i);
        }
        return choice;
    }

    SurfaceFormatChoice ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats)
    {
        SurfaceFormatChoice choice;
        if (formats.empty()) return choice;
        choice.format = formats[0];
        if (formats.size() == 1 && formats[0].format == VK_FORMAT_UNDEFINED)
        {
            choice.format = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
            return choice;
        }
        for (const VkSurfaceFormatKHR& pair : formats)
        {
            if (pair.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
            // A float pair followed by this one leaves format at B8G8R8A8 while hdrformat keeps
            // the float format.
            if (pair.format == VK_FORMAT_B8G8R8A8_UNORM)
                choice.format = pair;
            else if (pair.format == VK_FORMAT_R32G32B32A32_SFLOAT && choice.hdrformat == VK_FORMAT_UNDEFINED)
            {
                choice.format = pair;
                choice.hdrformat = pair.format;
            }
        }
        return choice;
    }

    int MaxSampleCount(VkSampleCountFlags color, VkSampleCountFlags depth)
    {
        const VkSampleCountFlags counts = std::min(color, depth);
        // Each sample-count bit has the value of its count, so the count serves as its own mask:
        // 0x0F gives 8.
        for (int count = 64; count >= 1; count >>= 1)
            if (counts & VkSampleCountFlags(count)) return count;
        return 0;
    }

    int SmallestMultisampleCount(VkSampleCountFlags counts)
    {
        // Counting upwards from 2, the mask 0x0D (1, 4 and 8 samples) gives 4.
        for (int count = 2; count <= 64; count <<= 1)
            if (counts & VkSampleCountFlags(count)) return count;
        return 1;
    }

    const char* FirstMissingExtension(const std::vector<std::string>& available)
    {
        for (const char* name : RequiredDeviceExtensions)
            if (std::find(available.begin(), available.end(), name) == available.end()) return name;
        return nullptr;
    }
}
