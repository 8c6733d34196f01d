#pragma once

#include <cstdint>
#include <map>

namespace Veltrane::Render
{
    // The free space of one block of GPU memory: ranges are taken first fit
    // by offset, aligned, and given back with their neighbours merged. Holds
    // no memory itself, so it can be tried without a device.
    class MemoryRanges
    {
    public:
        static constexpr uint64_t NoSpace = ~uint64_t(0);

        explicit MemoryRanges(uint64_t size);

        // The offset of size free bytes aligned to alignment (a power of
        // two), now taken; NoSpace when no free range can hold them. The
        // bytes skipped for alignment stay free.
        uint64_t Allocate(uint64_t size, uint64_t alignment);
        // Gives back a range that Allocate returned, with the size asked for.
        void Free(uint64_t offset, uint64_t size);

        // Whether nothing is taken.
        bool Empty() const;
        uint64_t GetSize() const { return size; }
        // Free ranges by offset: offset to size, never two adjacent.
        const std::map<uint64_t, uint64_t>& FreeRanges() const { return freeranges; }

    private:
        uint64_t size;
        std::map<uint64_t, uint64_t> freeranges;
    };

    // x rounded up to a multiple of alignment (a power of two, or 0 for none).
    inline uint64_t AlignUp(uint64_t x, uint64_t alignment)
    {
        return alignment > 1 ? (x + alignment - 1) & ~(alignment - 1) : x;
    }

    struct FlushRange
    {
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    // The range of a memory object to flush for size bytes at offset inside
    // an allocation that starts at allocationoffset: widened to whole atoms
    // (nonCoherentAtomSize), and cut at the end of the memory object.
    FlushRange AtomAlignedRange(uint64_t allocationoffset, uint64_t offset, uint64_t size, uint64_t atom,
                                uint64_t memorysize);
}
