#include "Render/Vulkan/GPUCommandPool.h"

#include "Render/Vulkan/GPUDevice.h"

namespace Veltrane::Render
{
    GPUCommandPool::GPUCommandPool(std::shared_ptr<GPUDevice> device, uint32_t family)
        : device(std::move(device)), family(family)
    {
        VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        info.queueFamilyIndex = family;
        // A pool that could not be made stays null; allocating from it then
        // fails where the buffer is made.
        vkCreateCommandPool(this->device->GetHandle(), &info, nullptr, &pool);
    }

    GPUCommandPool::~GPUCommandPool()
    {
        if (!pool) return;
        device->Retire([handle = device->GetHandle(), pool = pool] { vkDestroyCommandPool(handle, pool, nullptr); });
    }
}
