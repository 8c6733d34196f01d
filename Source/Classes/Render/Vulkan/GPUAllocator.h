#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <vulkan/vulkan.h>

namespace Veltrane::Render
{
    // Where a resource's memory lives.
    enum MemoryUsage : int32_t
    {
        MEMORY_USAGE_UNKNOWN = 0,
        // Device-local when the device has such memory.
        MEMORY_USAGE_GPU_ONLY = 1,
        // Host-visible and coherent: staging data the CPU writes.
        MEMORY_USAGE_CPU_ONLY = 2,
        // Host-visible, preferably device-local: data the CPU writes often.
        MEMORY_USAGE_CPU_TO_GPU = 3,
        // Host-visible, preferably cached: data the CPU reads back. Always
        // memory of its own, so whoever reads it may map it directly.
        MEMORY_USAGE_GPU_TO_CPU = 4,
    };

    // One resource's piece of device memory, handed out by GPUAllocator.
    struct GPUAllocation;

    struct GPUAllocationInfo
    {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        VkDeviceSize size = 0;
        uint32_t memorytype = 0;
    };

    // The device's memory: resources take aligned pieces of large blocks,
    // one list of blocks per memory type and per kind of resource (buffers
    // and linear images apart from optimal images, so bufferImageGranularity
    // never matters). Large resources and those the CPU reads back get
    // memory of their own. A memory object is mapped once, however many of
    // its pieces are mapped, and unmapped when the last of them is.
    //
    // Render thread only.
    class GPUAllocator
    {
    public:
        GPUAllocator(VkInstance instance, VkPhysicalDevice physicaldevice, VkDevice device);
        ~GPUAllocator();
        GPUAllocator(const GPUAllocator&) = delete;
        GPUAllocator& operator=(const GPUAllocator&) = delete;

        // Makes the buffer and binds memory to it; on failure nothing is left
        // behind and the handles stay null.
        VkResult CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage, VkBuffer* buffer,
                              GPUAllocation** allocation);
        void DestroyBuffer(VkBuffer buffer, GPUAllocation* allocation);
        VkResult CreateImage(const VkImageCreateInfo& info, MemoryUsage usage, VkImage* image,
                             GPUAllocation** allocation);
        void DestroyImage(VkImage image, GPUAllocation* allocation);

        // The allocation's first byte in host memory (host-visible memory only).
        VkResult MapMemory(GPUAllocation* allocation, void** data);
        void UnmapMemory(GPUAllocation* allocation);
        // Makes host writes to size bytes at offset (VK_WHOLE_SIZE: to the
        // end) visible to the device; nothing to do for coherent memory.
        VkResult FlushAllocation(GPUAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);
        GPUAllocationInfo GetAllocationInfo(const GPUAllocation* allocation) const;

        // The next allocation fails as if the device were out of memory.
        // For tests of the paths that must survive that.
        void FailNextAllocation();

        struct Statistics
        {
            uint32_t memoryobjects = 0; // blocks and resources with memory of their own
            uint32_t allocations = 0;   // live pieces
            VkDeviceSize blockbytes = 0;
        };
        Statistics GetStatistics() const;

        // A resource at least this large gets memory of its own.
        VkDeviceSize GetDedicatedThreshold() const { return blocksize / 2; }

    private:
        struct Memory;
        struct Block;

        VkResult Allocate(const VkMemoryRequirements& requirements, bool prefersdedicated, MemoryUsage usage,
                          bool optimal, VkBuffer dedicatedbuffer, VkImage dedicatedimage,
                          GPUAllocation** allocation);
        void Free(GPUAllocation* allocation);
        // Allocates for a buffer or an image and binds it; on failure nothing
        // stays allocated.
        VkResult Place(VkBuffer buffer, VkImage image, const VkMemoryRequirements2& requirements, bool prefersdedicated,
                       MemoryUsage usage, bool optimal, GPUAllocation** allocation);
        int FindMemoryType(uint32_t typebits, MemoryUsage usage) const;
        Memory* NewMemory(uint32_t type, VkDeviceSize size, VkBuffer dedicatedbuffer, VkImage dedicatedimage);
        void ReleaseMemory(Memory* memory);

        VkDevice device;
        VkPhysicalDeviceMemoryProperties properties{};
        VkDeviceSize atom = 1;
        VkDeviceSize blocksize = 0;
        bool failnext = false;
        uint32_t allocations = 0;
        // Blocks by memory type and kind (true: optimal images).
        std::map<std::pair<uint32_t, bool>, std::vector<std::unique_ptr<Block>>> blocks;
        uint32_t dedicatedcount = 0;
    };
}
