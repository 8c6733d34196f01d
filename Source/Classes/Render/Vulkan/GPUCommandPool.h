#pragma once

#include <cstdint>
#include <memory>

#include <vulkan/vulkan.h>

#include "Core/Object.h"

namespace Veltrane::Render
{
    class GPUDevice;

    // A pool of resettable command buffers for one queue family. Holds its
    // device, so the device outlives every pool and buffer made from it.
    class GPUCommandPool : public Object
    {
    public:
        GPUCommandPool(std::shared_ptr<GPUDevice> device, uint32_t family);
        ~GPUCommandPool() override;

        VkCommandPool GetHandle() const { return pool; }
        const std::shared_ptr<GPUDevice>& GetDevice() const { return device; }
        uint32_t GetFamily() const { return family; }

    private:
        std::shared_ptr<GPUDevice> device;
        uint32_t family;
        VkCommandPool pool = VK_NULL_HANDLE;
    };
}
