/*
 * Allocates a single descriptor set from the device's pool and, on destruction, passes the freeing
 * of it to the device's Retire.
 */
#include "Render/Vulkan/DescriptorSet.h"

#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    DescriptorSet::DescriptorSet(std::shared_ptr<GPUDevice> device, VkDescriptorSetLayout layout)
        : device(std::move(device))
    {
        VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        info.descriptorPool = this->device->descriptorpool;
        info.descriptorSetCount = 1;
        info.pSetLayouts = &layout;
        VkCheck(vkAllocateDescriptorSets(this->device->GetHandle(), &info, &set));
    }

    DescriptorSet::~DescriptorSet()
    {
        if (!set) return;
        // The lambda holds copies of the handles and no pointer to this object, so it can run
        // after the object is gone.
        device->Retire([handle = device->GetHandle(), pool = device->descriptorpool, set = set] {
            vkFreeDescriptorSets(handle, pool, 1, &set);
        });
    }
}
