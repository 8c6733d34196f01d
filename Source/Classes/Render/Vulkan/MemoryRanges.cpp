/*
 * Tracks the free space of a block as a map from offset to length. Allocate carves from the lowest
 * range that fits, and Free merges what comes back, so Empty can look for one range of full
 * length. AtomAlignedRange keeps no state and works out flush bounds.
 */
#include "Render/Vulkan/MemoryRanges.h"

#include <algorithm>

#include "Core/Print.h"

namespace Veltrane::Render
{
    MemoryRanges::MemoryRanges(uint64_t size) : size(size)
    {
        if (size > 0) freeranges[0] = size;
    }

    uint64_t MemoryRanges::Allocate(uint64_t count, uint64_t alignment)
    {
        if (count == 0) return NoSpace;
        for (auto it = freeranges.begin(); it != freeranges.end(); ++it)
        {
            const uint64_t start = it->first;
            const uint64_t end = start + it->second;
            const uint64_t offset = AlignUp(start, alignment);
            // Testing offset >= end first keeps end - offset from wrapping. In a free range from
            // 10 to 20, alignment 16 gives offset 16, so a count of 4 just fits.
            if (offset >= end || count > end - offset) continue;
            // Erased before the head is put back, since the head uses the same key.
            freeranges.erase(it);
            if (offset > start) freeranges[start] = offset - start;
            if (offset + count < end) freeranges[offset + count] = end - (offset + count);
            return offset;
        }
        return NoSpace;
    }

    void MemoryRanges::Free(uint64_t offset, uint64_t count)
    {
        Assert(count > 0 && offset <= size && count <= size - offset);
        auto next = freeranges.lower_bound(offset);
        // A range given back twice, or one overlapping free space, would
        // hand the same bytes out twice later.
        Assert(next == freeranges.end() || next->first >= offset + count);
        if (next != freeranges.begin())
        {
            auto previous = std::prev(next);
            Assert(previous->first + previous->second <= offset);
            if (previous->first + previous->second == offset)
            {
                offset = previous->first;
                count += previous->second;
                freeranges.erase(previous);
            }
        }
        // With 0 to 16 and 32 to 48 free, freeing 16 to 32 joins both sides into one range of 48.
        if (next != freeranges.end() && next->first == offset + count)
        {
            count += next->second;
            freeranges.erase(next);
        }
        freeranges[offset] = count;
    }

    bool MemoryRanges::Empty() const
    {
        return size == 0 || (freeranges.size() == 1 && freeranges.begin()->second == size);
    }

    FlushRange AtomAlignedRange(uint64_t allocationoffset, uint64_t offset, uint64_t size, uint64_t atom,
                                uint64_t memorysize)
    {
        const uint64_t first = allocationoffset + offset;
        // With atom 64, bytes 100 to 110 become 64 to 128, or 64 to 120 when the memory object
        // ends at 120.
        uint64_t start = atom > 1 ? first / atom * atom : first;
        uint64_t end = std::min(AlignUp(first + size, atom), memorysize);
        if (start > end) start = end;
        return {start, end - start};
    }
}
