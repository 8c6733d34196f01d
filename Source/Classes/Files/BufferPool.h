#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Buffer;

    namespace Core
    {
        // Hands out buffers of at least a requested size. Released buffers
        // come back into the pool, so later requests of a similar size reuse
        // their memory instead of allocating.
        class BufferPool : public Object
        {
        public:
            BufferPool() : buffers(buffers_) {}
            BufferPool(const BufferPool&) = delete;
            BufferPool& operator=(const BufferPool&) = delete;

            // The smallest buffer the pool hands out.
            uint64_t minsize = 0;
            // Read-only view: the pooled buffers by their size.
            const std::multimap<uint64_t, std::shared_ptr<Buffer>>& buffers;

            // A buffer of exactly max(size, minsize) bytes: a pooled one no
            // more than 2.5 times that large, or a new one.
            virtual std::shared_ptr<Buffer> Acquire(uint64_t size);
            // Returns the buffer to the pool; the caller must not use it after.
            virtual void Release(std::shared_ptr<Buffer> buffer);

        private:
            std::multimap<uint64_t, std::shared_ptr<Buffer>> buffers_;
        };
    }
}
