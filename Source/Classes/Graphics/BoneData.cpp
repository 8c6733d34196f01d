// The engine's bone data: the skeleton matrices the main thread writes
// (Core::GameEngine::WriteBoneData) and the rows of it that each hand-over
// carries to the render thread (Core::BoneRowTracker). The engine object
// holds the data and the tracker, so both are declared in Core; what they
// do needs buffers, so it is defined on this floor.

#include "Core/BoneRowTracker.h"

#include <algorithm>
#include <cstring>

#include "Core/GameEngine.h"
#include "Core/Prefetch.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferPool.h"

namespace Veltrane::Core
{
    namespace BoneDataDetail
    {
        constexpr int64_t BoneBlockSize = int64_t(BoneRowTracker::RowBytes);
        constexpr int64_t BoneRecordSize = int64_t(BoneRowTracker::RecordBytes);
        constexpr int64_t InitialBoneDataSize = 0x20000;
        constexpr int64_t BoneDataGrowth = 0x40000; // per 64 skeleton slots

        // Four half floats (0, 0, 0, 1): an empty bone record half.
        constexpr unsigned char BonePattern[8] = {0, 0, 0, 0, 0, 0, 0, 0x3C};

        void FillBonePattern(Buffer& buffer, uint64_t from, uint64_t to)
        {
            auto* bytes = static_cast<unsigned char*>(buffer.Data());
            for (uint64_t at = from; at < to; at += sizeof(BonePattern))
            {
                uint64_t n = std::min<uint64_t>(sizeof(BonePattern), to - at);
                std::memcpy(bytes + at, BonePattern, n);
            }
        }
    }

    void GameEngine::WriteBoneData(int slot, const void* data, int count)
    {
        using namespace BoneDataDetail;
        // A block holds 256 records; more would spill into the next skeleton's.
        Assert(slot >= 0 && count >= 0 && count <= BoneBlockSize / BoneRecordSize && (data || count == 0));
        if (!bonedata)
        {
            bonedata = CreateBuffer(InitialBoneDataSize);
            FillBonePattern(*bonedata, 0, InitialBoneDataSize);
            bonerows.MarkWhole();
        }
        const uint64_t blockEnd = uint64_t(slot + 1) * BoneBlockSize;
        uint64_t size = bonedata->GetSize();
        if (size < blockEnd)
        {
            // Cover every slot ever handed out, and at least this one.
            int64_t slots = std::max<int64_t>(skeletonslots, int64_t(slot) + 1);
            uint64_t newsize = uint64_t((slots + 63) / 64) * BoneDataGrowth;
            bonedata->Resize(newsize);
            FillBonePattern(*bonedata, size & ~uint64_t(7), newsize);
            size = newsize;
            // The render thread makes its textures again at the new height.
            bonerows.MarkWhole();
        }
        Assert(size % BoneBlockSize == 0);
        if (count > 0) bonedata->Poke(uint64_t(slot) * BoneBlockSize, data, uint64_t(count) * BoneRecordSize);
        bonerows.Mark(slot, count);
    }

    namespace BoneRowTrackerDetail
    {
        // Unchanged rows this close together are copied with their
        // neighbours: each span is an upload of its own on the render
        // thread, which costs more than a few rows of bytes.
        constexpr int32_t JoinedGap = 16;

        std::shared_ptr<Buffer> Acquire(BufferPool* pool, uint64_t size)
        {
            return pool ? pool->Acquire(size) : CreateBuffer(size);
        }
    }

    void BoneRowTracker::Mark(int row, int records)
    {
        if (row < 0 || records <= 0) return;
        if (size_t(row) >= written.size())
        {
            written.resize(size_t(row) + 1, 0);
            before.resize(size_t(row) + 1, 0);
        }
        written[size_t(row)] = std::max(written[size_t(row)], uint16_t(std::min(records, int(RowBytes / RecordBytes))));
        anywritten = true;
    }

    void BoneRowTracker::MarkWhole()
    {
        wholesends = 2;
    }

    void BoneRowTracker::Shift()
    {
        before.swap(written);
        std::fill(written.begin(), written.end(), uint16_t(0));
        anybefore = anywritten;
        anywritten = false;
    }

    bool BoneRowTracker::Take(Buffer& bonedata, BufferPool* pool, BoneRowHandOver& handover)
    {
        using namespace BoneRowTrackerDetail;
        handover = BoneRowHandOver();
        const uint64_t size = bonedata.GetSize();
        handover.rows = int32_t(size / RowBytes);
        if (wholesends > 0)
        {
            --wholesends;
            handover.whole = true;
            handover.texels = int32_t(RowBytes / 8);
            handover.data = Acquire(pool, size);
            std::memcpy(handover.data->Data(), bonedata.Data(), size_t(size));
            Shift();
            return true;
        }
        if (!anywritten && !anybefore) return false;

        // Rows marked past the end of the data (the data was replaced by a
        // smaller buffer since) have nowhere to go.
        const size_t rows = std::min(written.size(), size_t(handover.rows));
        uint16_t widest = 0;
        int32_t packed = 0;
        for (size_t row = 0; row < rows; ++row)
        {
            const uint16_t records = std::max(written[row], before[row]);
            if (records == 0) continue;
            widest = std::max(widest, records);
            if (!handover.spans.empty())
            {
                BoneRowSpan& last = handover.spans.back();
                const int32_t end = last.first + last.count;
                if (int32_t(row) - end <= JoinedGap)
                {
                    packed += int32_t(row) + 1 - end;
                    last.count = int32_t(row) + 1 - last.first;
                    continue;
                }
            }
            handover.spans.push_back({int32_t(row), 1});
            ++packed;
        }
        Shift();
        if (handover.spans.empty()) return false;

        // Two RGBA16F texels per record.
        handover.texels = int32_t(widest) * 2;
        const uint64_t rowbytes = uint64_t(widest) * RecordBytes;
        handover.data = Acquire(pool, uint64_t(packed) * rowbytes);
        auto* to = static_cast<uint8_t*>(handover.data->Data());
        const auto* from = static_cast<const uint8_t*>(bonedata.Data());
        // Each row lies in a page of its own, where the hardware's
        // prefetcher does not follow: the rows are fetched a few ahead.
        constexpr int32_t Ahead = 8;
        for (const BoneRowSpan& span : handover.spans)
            for (int32_t row = span.first, end = span.first + span.count; row < end; ++row)
            {
                if (row + Ahead < end) PrefetchBytes(from + uint64_t(row + Ahead) * RowBytes, size_t(rowbytes));
                std::memcpy(to, from + uint64_t(row) * RowBytes, size_t(rowbytes));
                to += rowbytes;
            }
        return true;
    }
}
