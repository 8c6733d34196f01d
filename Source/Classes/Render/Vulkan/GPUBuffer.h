#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"

namespace Veltrane
{
    class Buffer;

    namespace Render
    {
        class GPUDevice;
        struct GPUAllocation;

        // One Vulkan buffer with its memory, optionally mirrored by a CPU-side
        // shadow in which the render thread writes and records the byte
        // ranges that changed, for the frame's transfer pass to copy.
        //
        // Render thread only.
        class GPUBuffer : public Object
        {
        public:
            // With keepshadow the buffer gets an empty shadow.
            GPUBuffer(std::shared_ptr<GPUDevice> device, bool keepshadow);
            ~GPUBuffer() override;

            // Grows the logical size and the shadow; a smaller or equal size
            // does nothing. The Vulkan buffer keeps its size: the copy of the
            // dirty ranges grows it, seeing the logical size above the
            // allocated one.
            virtual void SetSize(uint64_t size);
            // The logical size.
            virtual uint64_t GetSize();
            // Makes the Vulkan buffer (usage bits, MemoryUsage). On failure
            // an "Error: " line is printed and false returned: a buffer made
            // before stays, with its allocated size, while the logical size
            // and the usages take the new values.
            virtual bool Initialize(uint64_t size, int usage, int memoryusage);
            // Copies count bytes into the shadow at offset and records the
            // range. Nothing for 0 bytes; a range past the logical size or
            // the shadow, or a buffer without shadow, raises "Assert failed.".
            virtual void Write(const void* source, uint64_t offset, uint64_t count);
            // Records a range written into the shadow directly; checked as Write.
            virtual void MarkDirty(uint64_t offset, uint64_t count);

            // The size of the Vulkan buffer that exists; 0 before one does.
            uint64_t GetAllocatedSize() const { return allocatedsize; }
            VkBuffer GetHandle() const { return buffer; }
            GPUAllocation* GetAllocation() const { return allocation; }
            const std::shared_ptr<GPUDevice>& GetDevice() const { return device; }
            // Null for a buffer without shadow.
            const std::shared_ptr<Buffer>& GetShadow() const { return shadow; }
            int GetUsage() const { return usage; }
            int GetMemoryUsage() const { return memoryusage; }
            // In the order they were recorded; not merged.
            const std::vector<VkBufferCopy>& GetDirtyRanges() const { return dirtyranges; }
            void ClearDirtyRanges() { dirtyranges.clear(); }
            // Shares the shadow of the buffer this one replaces, so what the
            // render thread wrote stays; call before Initialize.
            void AdoptShadow(std::shared_ptr<Buffer> other) { shadow = std::move(other); }

        private:
            void Release();
            void CheckRange(uint64_t offset, uint64_t count);

            uint64_t allocatedsize = 0;
            uint64_t size = 0;
            std::shared_ptr<GPUDevice> device;
            GPUAllocation* allocation = nullptr;
            VkBuffer buffer = VK_NULL_HANDLE;
            std::shared_ptr<Buffer> shadow;
            std::vector<VkBufferCopy> dirtyranges;
            int usage = 0;
            int memoryusage = 0;
            VkBufferCreateInfo bufferinfo{};
        };
    }
}
