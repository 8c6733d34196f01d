/*
 * Collects layer messages under a lock and raises them later from ordinary code. The callback
 * appends to a shared list, and VkCheck and RaiseLayerMessages empty it through TakeLayerMessages.
 */
#include "Render/Vulkan/VkCheck.h"

#include <mutex>

#include "Core/Print.h"

namespace Veltrane::Render
{
    namespace VkCheckDetail
    {
        // The callback gets no user data, and layers may report on any thread
        // that calls into Vulkan.
        std::mutex lock;
        std::vector<WString> messages;
    }

    std::vector<WString> TakeLayerMessages()
    {
        std::lock_guard guard(VkCheckDetail::lock);
        std::vector<WString> taken;
        taken.swap(VkCheckDetail::messages);
        return taken;
    }

    void RaiseLayerMessages()
    {
        // Taking the messages first means each is raised once, and the lock is already released
        // when RuntimeError runs.
        std::vector<WString> taken = TakeLayerMessages();
        if (taken.empty()) return;
        WString text = taken[0];
        for (size_t i = 1; i < taken.size(); ++i) text += WString("\n") + taken[i];
        RuntimeError(text);
    }

    void VkCheck(VkResult result)
    {
        RaiseLayerMessages();
        // Positive status codes such as VK_INCOMPLETE count as failures here too.
        if (result != VK_SUCCESS) RuntimeError(WString("Vulkan error :") + WString(static_cast<int>(result)));
    }

    VKAPI_ATTR VkBool32 VKAPI_CALL DebugReportCallback(VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT, uint64_t,
                                                       size_t, int32_t, const char*, const char* message, void*)
    {
        WString text = Core::DecodeMessage(message ? message : "");
        std::lock_guard guard(VkCheckDetail::lock);
        VkCheckDetail::messages.push_back(std::move(text));
        // VK_FALSE tells the layer not to abort the Vulkan call that triggered the report.
        return VK_FALSE;
    }
}
