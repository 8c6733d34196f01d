/*
 * Checks the allocator that hands out offsets inside a block of memory, and the helper that widens
 * a flush to whole atoms. A long random run compares the allocator with a plain map of live
 * pieces. A small block and a table of flushes then pin exact numbers worked out by hand.
 */
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Render/Vulkan/MemoryRanges.h"

using namespace Veltrane::Render;

TEST(MemoryRanges, PiecesNeverOverlapKeepTheirAlignmentAndFreeSpaceMerges)
{
    const uint64_t size = 1 << 20;
    MemoryRanges ranges(size);
    // The fixed seed makes a failing step come back on the next run.
    std::mt19937 random(7);
    std::map<uint64_t, uint64_t> live; // offset to size
    for (int step = 0; step < 20000; ++step)
    {
        if (live.empty() || random() % 3 != 0)
        {
            const uint64_t count = 1 + random() % 5000;
            const uint64_t alignment = uint64_t(1) << (random() % 9);
            const uint64_t offset = ranges.Allocate(count, alignment);
            if (offset == MemoryRanges::NoSpace) continue;
            ASSERT_EQ(offset % alignment, 0u);
            ASSERT_LE(offset + count, size);
            // The live pieces are already disjoint, so a new one can collide only with its nearest
            // neighbour on either side.
            auto next = live.lower_bound(offset);
            if (next != live.end()) ASSERT_LE(offset + count, next->first);
            if (next != live.begin()) ASSERT_LE(std::prev(next)->first + std::prev(next)->second, offset);
            live[offset] = count;
        }
        else
        {
            auto victim = live.begin();
            std::advance(victim, random() % live.size());
            ranges.Free(victim->first, victim->second);
            live.erase(victim);
        }
        // Free ranges never touch each other: they were merged.
        uint64_t end = 0;
        bool first = true;
        for (const auto& [offset, count] : ranges.FreeRanges())
        {
            // Equality would mean two adjoining ranges left unmerged. The flag lets the first
            // range start at 0.
            ASSERT_TRUE(first || offset > end);
            end = offset + count;
            first = false;
        }
    }
    for (const auto& [offset, count] : live) ranges.Free(offset, count);
    EXPECT_TRUE(ranges.Empty());
    ASSERT_EQ(ranges.FreeRanges().size(), 1u);
    EXPECT_EQ(ranges.FreeRanges().begin()->second, size);
}

TEST(MemoryRanges, AFullBlockSaysSoAndTheBytesSkippedForAlignmentStayFree)
{
    MemoryRanges ranges(256);
    EXPECT_EQ(ranges.Allocate(10, 1), 0u);
    EXPECT_EQ(ranges.Allocate(100, 64), 64u);
    // The piece aligned to 64 left bytes 10 to 63 free, and these 54 bytes fill that gap exactly.
    EXPECT_EQ(ranges.Allocate(54, 1), 10u);
    EXPECT_EQ(ranges.Allocate(100, 1), MemoryRanges::NoSpace);
    // 164 + 92 = 256, so this takes the last free bytes.
    EXPECT_EQ(ranges.Allocate(92, 1), 164u);
    EXPECT_EQ(ranges.Allocate(1, 1), MemoryRanges::NoSpace);
    EXPECT_EQ(ranges.Allocate(0, 1), MemoryRanges::NoSpace);
    ranges.Free(10, 54);
    ranges.Free(0, 10);
    EXPECT_EQ(ranges.FreeRanges().at(0), 64u);
}

TEST(MemoryRanges, FlushesCoverWholeAtomsAndStopAtTheEndOfTheMemory)
{
    struct Case
    {
        uint64_t allocation, offset, size, atom, memory;
        uint64_t start, length;
    };
    // For example, 4000 + 50 rounds down to 4032 (63 * 64) and the end is 4096, which gives length
    // 64.
    const Case cases[] = {
        {0, 0, 100, 64, 4096, 0, 128},
        {128, 10, 20, 64, 4096, 128, 64},
        {100, 0, 28, 64, 4096, 64, 64},
        {4000, 0, 96, 64, 4096, 3968, 128},
        {4000, 50, 46, 64, 4096, 4032, 64},
        {0, 3, 5, 1, 4096, 3, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.allocation << " + " << c.offset);
        FlushRange range = AtomAlignedRange(c.allocation, c.offset, c.size, c.atom, c.memory);
        EXPECT_EQ(range.offset, c.start);
        EXPECT_EQ(range.size, c.length);
    }
}
