/*
 * Pairs a Vulkan buffer with an optional CPU shadow and a list of changed byte ranges. Write and
 * MarkDirty pass through CheckRange and then append to that list, which grows until its reader
 * clears it. Initialize may run again to replace the Vulkan buffer; the old one then goes to the
 * device's Retire instead of being destroyed on the spot.
 */
#include "Render/Vulkan/GPUBuffer.h"

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUDevice.h"

namespace Veltrane::Render
{
    GPUBuffer::GPUBuffer(std::shared_ptr<GPUDevice> device, bool keepshadow) : device(std::move(device))
    {
        if (keepshadow) shadow = CreateBuffer(0);
    }

    GPUBuffer::~GPUBuffer()
    {
        Release();
    }

    void GPUBuffer::Release()
    {
        if (!buffer) return;
        GPUAllocator* allocator = device->GetAllocator();
        // The handles are captured by value: the members are nulled right after, and this object
        // may be gone when the callback runs.
        device->Retire([allocator, buffer = buffer, allocation = allocation] {
            allocator->DestroyBuffer(buffer, allocation);
        });
        buffer = VK_NULL_HANDLE;
        allocation = nullptr;
    }

    void GPUBuffer::SetSize(uint64_t newsize)
    {
        if (newsize <= size) return;
        size = newsize;
        if (shadow) shadow->Resize(size);
    }

    uint64_t GPUBuffer::GetSize()
    {
        return size;
    }

    bool GPUBuffer::Initialize(uint64_t newsize, int newusage, int newmemoryusage)
    {
        usage = newusage;
        memoryusage = newmemoryusage;
        size = newsize;
        bufferinfo = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        bufferinfo.size = newsize;
        bufferinfo.usage = VkBufferUsageFlags(newusage);
        bufferinfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

        // Made into locals, so a failure leaves the present handle and allocation untouched.
        VkBuffer made = VK_NULL_HANDLE;
        GPUAllocation* piece = nullptr;
        VkResult result = VK_ERROR_INITIALIZATION_FAILED;
        if (GPUAllocator* allocator = device->GetAllocator())
            result = allocator->CreateBuffer(bufferinfo, MemoryUsage(newmemoryusage), &made, &piece);
        if (shadow) shadow->Resize(newsize);
        if (result != VK_SUCCESS)
        {
            Print(WString("Error: Failed to create a GPU buffer of ") + WString(newsize) + WString(" bytes (Vulkan error ") +
                  WString(int(result)) + WString(")."));
            return false;
        }
        // The buffer it replaces may still be read by work in flight.
        Release();
        buffer = made;
        allocation = piece;
        allocatedsize = newsize;
        return true;
    }

    void GPUBuffer::CheckRange(uint64_t offset, uint64_t count)
    {
        Assert(shadow != nullptr);
        // Subtracting keeps a huge count from wrapping: with size 100 and offset 90, count 11
        // fails against 10.
        Assert(offset <= size && count <= size - offset);
        const uint64_t shadowsize = shadow->GetSize();
        Assert(offset <= shadowsize && count <= shadowsize - offset);
    }

    void GPUBuffer::Write(const void* source, uint64_t offset, uint64_t count)
    {
        if (count == 0) return;
        CheckRange(offset, count);
        shadow->Poke(offset, source, count);
        // Source and destination offsets are equal because the shadow and the Vulkan buffer share
        // one layout.
        dirtyranges.push_back({offset, offset, count});
    }

    void GPUBuffer::MarkDirty(uint64_t offset, uint64_t count)
    {
        if (count == 0) return;
        CheckRange(offset, count);
        dirtyranges.push_back({offset, offset, count});
    }
}
