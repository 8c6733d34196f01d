#pragma once

#include <map>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"

namespace Veltrane::Render
{
    class GPUDevice;

    // One descriptor set from the device's pool, given back when it dies.
    // Its owner keeps what the set's descriptors refer to in it.
    class DescriptorSet : public Object
    {
    public:
        // Allocates one set of the layout; a failure raises "Vulkan error :".
        DescriptorSet(std::shared_ptr<GPUDevice> device, VkDescriptorSetLayout layout);
        ~DescriptorSet() override;

        VkDescriptorSet GetHandle() const { return set; }

        // What the descriptors refer to, by binding.
        std::map<int, std::shared_ptr<Object>> resources;
        // Further objects kept alive with the set.
        std::vector<std::shared_ptr<Object>> retained;

    private:
        std::shared_ptr<GPUDevice> device;
        VkDescriptorSet set = VK_NULL_HANDLE;
    };
}
