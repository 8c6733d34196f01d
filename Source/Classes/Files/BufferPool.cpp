/*
 * Keeps released buffers in a multimap keyed by size and answers a request with the smallest one
 * that is large enough.
 */
#include "Files/BufferPool.h"

#include <algorithm>

#include "Files/Buffer.h"

namespace Veltrane::Core
{
    std::shared_ptr<Buffer> BufferPool::Acquire(uint64_t size)
    {
        uint64_t s = std::max(size, minsize);
        // With s = 100, a pooled buffer of 250 bytes is taken, while one of 251 is left and a new
        // buffer is made.
        auto found = buffers_.lower_bound(s);
        // Far larger buffers stay pooled for the requests they suit.
        if (found == buffers_.end() || static_cast<double>(found->first) > 2.5 * static_cast<double>(s))
            return CreateBuffer(s);
        auto buffer = std::move(found->second);
        buffers_.erase(found);
        buffer->Resize(s, false);
        return buffer;
    }

    void BufferPool::Release(std::shared_ptr<Buffer> buffer)
    {
        if (!buffer) return;
        uint64_t key = buffer->GetSize();
        auto [first, last] = buffers_.equal_range(key);
        // Pooled twice, one buffer could be handed to two callers.
        for (auto it = first; it != last; ++it)
            if (it->second == buffer) return;
        buffers_.emplace(key, std::move(buffer));
    }
}
