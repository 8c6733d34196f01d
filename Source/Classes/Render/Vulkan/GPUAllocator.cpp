/*
 * Provides device memory for buffers and images. CreateBuffer and CreateImage make the object,
 * query its requirements and call Place, which gets a piece from Allocate and binds it. Allocate
 * picks a memory type, then carves the piece from a shared block, in a list per memory type and
 * tiling, or gives it a memory object of its own. Pieces of one block share its Memory, so
 * mappings are counted there. Free returns a range to its block or releases the piece's own
 * memory.
 */
#include "Render/Vulkan/GPUAllocator.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "Core/Print.h"
#include "Render/Vulkan/MemoryRanges.h"

namespace Veltrane::Render
{
    // One VkDeviceMemory, shared by the pieces of a block or belonging to a single piece. The
    // mapped pointer is the start of the whole object and is set only while mapcount is above 0.
    struct GPUAllocator::Memory
    {
        VkDeviceMemory handle = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        uint32_t type = 0;
        // When false, host writes need FlushAllocation before the device is sure to see them.
        bool coherent = true;
        uint32_t mapcount = 0;
        uint8_t* mapped = nullptr;
    };

    // A shared memory object and the record of its taken ranges. Destroying a Block does not free
    // the memory, so ReleaseMemory has to be called for it first.
    struct GPUAllocator::Block
    {
        Memory* memory = nullptr;
        MemoryRanges ranges;
        explicit Block(VkDeviceSize size) : ranges(size) {}
    };

    // What callers hold for one piece. The offset counts from the start of the memory object and
    // stays 0 for memory of its own; the size is the one after rounding to atoms, which Free must
    // give back to the ranges unchanged.
    struct GPUAllocation
    {
        void* memory = nullptr; // GPUAllocator::Memory
        void* block = nullptr;  // GPUAllocator::Block; null for memory of its own
        VkDeviceSize offset = 0;
        VkDeviceSize size = 0;
    };

    namespace GPUAllocatorDetail
    {
        // Blocks this large hold the many small resources; a resource of half
        // a block or more gets memory of its own.
        constexpr VkDeviceSize BlockSize = VkDeviceSize(64) << 20;

        // A memory type lacking a required flag is rejected, while preferred flags only raise its
        // score.
        struct Flags
        {
            VkMemoryPropertyFlags required = 0;
            VkMemoryPropertyFlags preferred = 0;
        };

        Flags UsageFlags(MemoryUsage usage)
        {
            switch (usage)
            {
            case MEMORY_USAGE_GPU_ONLY:
                return {0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
            case MEMORY_USAGE_CPU_ONLY:
                return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0};
            case MEMORY_USAGE_CPU_TO_GPU:
                // Coherence is not demanded here, so the type found may need flushes, unlike the
                // one for MEMORY_USAGE_CPU_ONLY.
                return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT};
            case MEMORY_USAGE_GPU_TO_CPU:
                return {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT};
            default:
                return {};
            }
        }
    }

    // The block size starts at 64 MiB and drops to an eighth of the smallest heap, rounded down to
    // a power of two but not below 1 MiB. With a smallest heap of 300 MiB, 37.5 MiB becomes 32
    // MiB, and blocks in the larger heaps use that size too.
    GPUAllocator::GPUAllocator(VkInstance, VkPhysicalDevice physicaldevice, VkDevice device)
        : device(device), blocksize(GPUAllocatorDetail::BlockSize)
    {
        vkGetPhysicalDeviceMemoryProperties(physicaldevice, &properties);
        VkPhysicalDeviceProperties deviceproperties{};
        vkGetPhysicalDeviceProperties(physicaldevice, &deviceproperties);
        atom = std::max<VkDeviceSize>(1, deviceproperties.limits.nonCoherentAtomSize);
        // A small heap gets smaller blocks, so one block cannot take most of it.
        for (uint32_t i = 0; i < properties.memoryHeapCount; ++i)
            blocksize = std::min(blocksize, std::bit_floor(std::max<VkDeviceSize>(properties.memoryHeaps[i].size / 8, 1 << 20)));
    }

    // Releases the blocks only. Memory belonging to a single piece is reachable just through its
    // GPUAllocation, so those pieces have to be freed before the allocator goes.
    GPUAllocator::~GPUAllocator()
    {
        for (auto& [key, list] : blocks)
            for (auto& block : list) ReleaseMemory(block->memory);
        blocks.clear();
    }

    // Returns the index of the allowed type with the most preferred flags among those having all
    // the required ones, or -1 when none qualifies.
    int GPUAllocator::FindMemoryType(uint32_t typebits, MemoryUsage usage) const
    {
        const auto flags = GPUAllocatorDetail::UsageFlags(usage);
        int best = -1;
        int bestscore = -1;
        for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
        {
            // Bit i of the mask is set when the resource can live in memory type i.
            if (!(typebits & (1u << i))) continue;
            const VkMemoryPropertyFlags has = properties.memoryTypes[i].propertyFlags;
            if ((has & flags.required) != flags.required) continue;
            int score = std::popcount(has & flags.preferred);
            // Starting from -1 lets a type with no preferred flag be chosen, and the strict
            // comparison keeps the lowest index among equals.
            if (score > bestscore)
            {
                best = int(i);
                bestscore = score;
            }
        }
        return best;
    }

    // Returns null on any failure, so the driver's own error code is not passed on. The result is
    // to be freed with ReleaseMemory.
    GPUAllocator::Memory* GPUAllocator::NewMemory(uint32_t type, VkDeviceSize size, VkBuffer dedicatedbuffer,
                                                  VkImage dedicatedimage)
    {
        VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
        dedicated.buffer = dedicatedbuffer;
        dedicated.image = dedicatedimage;
        VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        // Vulkan lets at most one of the two handles be set in the dedicated structure. Blocks
        // pass neither, and then it is left out of the chain.
        info.pNext = (dedicatedbuffer || dedicatedimage) ? &dedicated : nullptr;
        info.allocationSize = size;
        info.memoryTypeIndex = type;
        VkDeviceMemory handle = VK_NULL_HANDLE;
        if (vkAllocateMemory(device, &info, nullptr, &handle) != VK_SUCCESS) return nullptr;
        auto* memory = new Memory;
        memory->handle = handle;
        memory->size = size;
        memory->type = type;
        memory->coherent = (properties.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        return memory;
    }

    void GPUAllocator::ReleaseMemory(Memory* memory)
    {
        if (!memory) return;
        // Freeing mapped memory unmaps it.
        vkFreeMemory(device, memory->handle, nullptr);
        delete memory;
    }

    // On failure the output stays null and the counters are unchanged. The result is
    // VK_ERROR_FEATURE_NOT_PRESENT when no memory type fits and VK_ERROR_OUT_OF_DEVICE_MEMORY when
    // no memory could be had.
    VkResult GPUAllocator::Allocate(const VkMemoryRequirements& requirements, bool prefersdedicated,
                                    MemoryUsage usage, bool optimal, VkBuffer dedicatedbuffer,
                                    VkImage dedicatedimage, GPUAllocation** allocation)
    {
        *allocation = nullptr;
        // Cleared before returning, so a call to FailNextAllocation fails one allocation and the
        // next proceeds normally.
        if (failnext)
        {
            failnext = false;
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        const int type = FindMemoryType(requirements.memoryTypeBits, usage);
        if (type < 0) return VK_ERROR_FEATURE_NOT_PRESENT;
        const VkMemoryPropertyFlags flags = properties.memoryTypes[type].propertyFlags;
        VkDeviceSize size = requirements.size;
        VkDeviceSize alignment = std::max<VkDeviceSize>(1, requirements.alignment);
        // Flushes widen to whole atoms: a piece of non-coherent memory covers
        // whole atoms, so a flush never reaches into a neighbour.
        if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) && !(flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
        {
            // Both values are powers of two, so the larger satisfies both. With an atom of 64, a
            // request for 100 bytes takes 128 at a multiple of 64.
            alignment = std::max(alignment, atom);
            size = AlignUp(size, atom);
        }

        auto piece = std::make_unique<GPUAllocation>();
        piece->size = size;
        // Readback pieces get their own memory whatever their size, so no other piece shares their
        // mapping.
        const bool dedicated = prefersdedicated || usage == MEMORY_USAGE_GPU_TO_CPU || size >= GetDedicatedThreshold();
        if (!dedicated)
        {
            // Optimal images never share a block with buffers or linear images, so the offsets
            // need no padding for bufferImageGranularity. The list is created on first use.
            auto& list = blocks[{uint32_t(type), optimal}];
            // First fit: the earliest block with a large enough gap takes the piece.
            for (auto& block : list)
            {
                uint64_t offset = block->ranges.Allocate(size, alignment);
                if (offset == MemoryRanges::NoSpace) continue;
                piece->memory = block->memory;
                piece->block = block.get();
                piece->offset = offset;
                break;
            }
            if (!piece->block)
            {
                // Failure here is not final: the piece is then tried at its own size, which may
                // still fit where a whole block does not.
                if (Memory* memory = NewMemory(uint32_t(type), blocksize, VK_NULL_HANDLE, VK_NULL_HANDLE))
                {
                    auto block = std::make_unique<Block>(blocksize);
                    block->memory = memory;
                    piece->memory = memory;
                    // The list may move its unique_ptrs as it grows, but the Block itself stays in
                    // place, so this pointer holds until the block is erased.
                    piece->block = block.get();
                    piece->offset = block->ranges.Allocate(size, alignment);
                    list.push_back(std::move(block));
                }
            }
        }
        // Memory of its own, also when no new block could be had.
        if (!piece->memory)
        {
            // The offset remains 0, as Vulkan requires when binding to memory dedicated to one
            // buffer or image.
            Memory* memory = NewMemory(uint32_t(type), size, dedicatedbuffer, dedicatedimage);
            if (!memory) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            piece->memory = memory;
            ++dedicatedcount;
        }
        ++allocations;
        *allocation = piece.release();
        return VK_SUCCESS;
    }

    // Null is ignored. The GPU must be done with the piece, because its range can be handed out
    // again, or its memory released, at once.
    void GPUAllocator::Free(GPUAllocation* allocation)
    {
        if (!allocation) return;
        auto* memory = static_cast<Memory*>(allocation->memory);
        auto* block = static_cast<Block*>(allocation->block);
        if (!block)
        {
            ReleaseMemory(memory);
            --dedicatedcount;
        }
        else
        {
            block->ranges.Free(allocation->offset, allocation->size);
            // An empty block is kept while it is the only one of its list,
            // so a resource made and dropped in turn does not allocate anew.
            if (block->ranges.Empty())
            {
                // A block does not know its own key, so every list is searched until the one
                // holding it turns up.
                for (auto& [key, list] : blocks)
                {
                    auto found = std::find_if(list.begin(), list.end(),
                                              [&](const std::unique_ptr<Block>& b) { return b.get() == block; });
                    if (found == list.end()) continue;
                    if (list.size() > 1)
                    {
                        // The memory goes first, since erasing the entry destroys the Block that
                        // points to it.
                        ReleaseMemory(block->memory);
                        list.erase(found);
                    }
                    break;
                }
            }
        }
        --allocations;
        delete allocation;
    }

    // Exactly one of buffer and image is set, and it decides which bind call is made. The output
    // is written only on success.
    VkResult GPUAllocator::Place(VkBuffer buffer, VkImage image, const VkMemoryRequirements2& requirements,
                                 bool prefersdedicated, MemoryUsage usage, bool optimal, GPUAllocation** allocation)
    {
        GPUAllocation* piece = nullptr;
        VkResult result =
            Allocate(requirements.memoryRequirements, prefersdedicated, usage, optimal, buffer, image, &piece);
        if (result == VK_SUCCESS)
        {
            GPUAllocationInfo where = GetAllocationInfo(piece);
            result = buffer ? vkBindBufferMemory(device, buffer, where.memory, where.offset)
                            : vkBindImageMemory(device, image, where.memory, where.offset);
        }
        if (result != VK_SUCCESS)
        {
            // After a failed bind this gives the piece back; after a failed Allocate the piece is
            // null and Free does nothing.
            Free(piece);
            return result;
        }
        *allocation = piece;
        return VK_SUCCESS;
    }

    // Both outputs are nulled first and set only once the buffer is made and bound, so a failure
    // leaves the caller nothing to destroy.
    VkResult GPUAllocator::CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage, VkBuffer* buffer,
                                        GPUAllocation** allocation)
    {
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
        VkBuffer made = VK_NULL_HANDLE;
        VkResult result = vkCreateBuffer(device, &info, nullptr, &made);
        if (result != VK_SUCCESS) return result;
        VkMemoryDedicatedRequirements dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
        // The dedicated structure is chained in, so the query below fills it along with the size,
        // alignment and type bits.
        VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicated};
        VkBufferMemoryRequirementsInfo2 query{VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
        query.buffer = made;
        vkGetBufferMemoryRequirements2(device, &query, &requirements);
        result = Place(made, VK_NULL_HANDLE, requirements,
                       dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation, usage, false,
                       allocation);
        if (result != VK_SUCCESS)
        {
            // Place has already freed its piece, so only the buffer is left to undo.
            vkDestroyBuffer(device, made, nullptr);
            return result;
        }
        *buffer = made;
        return VK_SUCCESS;
    }

    // The buffer goes before the memory under it. Either argument may be null.
    void GPUAllocator::DestroyBuffer(VkBuffer buffer, GPUAllocation* allocation)
    {
        if (buffer) vkDestroyBuffer(device, buffer, nullptr);
        Free(allocation);
    }

    // Follows the steps of CreateBuffer, with the same guarantee on failure; the tiling
    // additionally selects the list of blocks.
    VkResult GPUAllocator::CreateImage(const VkImageCreateInfo& info, MemoryUsage usage, VkImage* image,
                                       GPUAllocation** allocation)
    {
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
        VkImage made = VK_NULL_HANDLE;
        VkResult result = vkCreateImage(device, &info, nullptr, &made);
        if (result != VK_SUCCESS) return result;
        VkMemoryDedicatedRequirements dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
        VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicated};
        VkImageMemoryRequirementsInfo2 query{VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2};
        query.image = made;
        vkGetImageMemoryRequirements2(device, &query, &requirements);
        // Linear images sit with the buffers: only optimal images must keep
        // bufferImageGranularity away from them.
        result = Place(VK_NULL_HANDLE, made, requirements,
                       dedicated.prefersDedicatedAllocation || dedicated.requiresDedicatedAllocation, usage,
                       info.tiling == VK_IMAGE_TILING_OPTIMAL, allocation);
        if (result != VK_SUCCESS)
        {
            vkDestroyImage(device, made, nullptr);
            return result;
        }
        *image = made;
        return VK_SUCCESS;
    }

    void GPUAllocator::DestroyImage(VkImage image, GPUAllocation* allocation)
    {
        if (image) vkDestroyImage(device, image, nullptr);
        Free(allocation);
    }

    // Vulkan forbids mapping a memory object that is already mapped, so the first call maps all of
    // it and later ones only raise the count. Two pieces of a block at offsets 0 and 4096 share
    // one mapping, the second getting its start plus 4096. The memory type must be host visible.
    // On failure the count is unchanged.
    VkResult GPUAllocator::MapMemory(GPUAllocation* allocation, void** data)
    {
        *data = nullptr;
        auto* memory = static_cast<Memory*>(allocation->memory);
        if (memory->mapcount == 0)
        {
            void* mapped = nullptr;
            VkResult result = vkMapMemory(device, memory->handle, 0, VK_WHOLE_SIZE, 0, &mapped);
            if (result != VK_SUCCESS) return result;
            memory->mapped = static_cast<uint8_t*>(mapped);
        }
        ++memory->mapcount;
        *data = memory->mapped + allocation->offset;
        return VK_SUCCESS;
    }

    // Each successful MapMemory needs one call here. Pointers into other pieces of the block stay
    // valid until the last of them is unmapped.
    void GPUAllocator::UnmapMemory(GPUAllocation* allocation)
    {
        auto* memory = static_cast<Memory*>(allocation->memory);
        Assert(memory->mapcount > 0);
        if (--memory->mapcount == 0)
        {
            vkUnmapMemory(device, memory->handle);
            memory->mapped = nullptr;
        }
    }

    // The offset counts from the start of the piece, not of its memory. Non-coherent memory must
    // be mapped at the time of the call, as Vulkan only flushes mapped ranges.
    VkResult GPUAllocator::FlushAllocation(GPUAllocation* allocation, VkDeviceSize offset, VkDeviceSize size)
    {
        auto* memory = static_cast<Memory*>(allocation->memory);
        if (memory->coherent) return VK_SUCCESS;
        if (offset > allocation->size) return VK_SUCCESS;
        // The check above keeps the subtraction from wrapping, and comparing this way avoids
        // overflow in offset + size. In a piece of 256 bytes, offset 200 with size 100 is cut to
        // 56.
        if (size == VK_WHOLE_SIZE || size > allocation->size - offset) size = allocation->size - offset;
        // Vulkan wants the range in whole atoms counted from the start of the memory object, or
        // reaching its end, hence the piece's offset and the memory's size.
        FlushRange range = AtomAlignedRange(allocation->offset, offset, size, atom, memory->size);
        VkMappedMemoryRange flush{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        flush.memory = memory->handle;
        flush.offset = range.offset;
        flush.size = range.size;
        return vkFlushMappedMemoryRanges(device, 1, &flush);
    }

    GPUAllocationInfo GPUAllocator::GetAllocationInfo(const GPUAllocation* allocation) const
    {
        GPUAllocationInfo info;
        // A null allocation yields the default-constructed info.
        if (!allocation) return info;
        auto* memory = static_cast<Memory*>(allocation->memory);
        info.memory = memory->handle;
        info.offset = allocation->offset;
        info.size = allocation->size;
        info.memorytype = memory->type;
        return info;
    }

    // The failure hits the next Allocate, so CreateBuffer or CreateImage destroys the object it
    // just made and returns the error.
    void GPUAllocator::FailNextAllocation()
    {
        failnext = true;
    }

    // Block bytes are the full size of the blocks, not the part in use, and leave out memory
    // belonging to single pieces. Two such pieces and one block of 64 MiB count as 3 memory
    // objects and 64 MiB.
    GPUAllocator::Statistics GPUAllocator::GetStatistics() const
    {
        Statistics statistics;
        statistics.allocations = allocations;
        statistics.memoryobjects = dedicatedcount;
        for (const auto& [key, list] : blocks)
        {
            statistics.memoryobjects += uint32_t(list.size());
            for (const auto& block : list) statistics.blockbytes += block->memory->size;
        }
        return statistics;
    }
}
