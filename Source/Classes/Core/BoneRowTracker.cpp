#include "Core/BoneRowTracker.h"

#include <algorithm>
#include <cstring>

#include "Core/Prefetch.h"
#include "Files/Buffer.h"
#include "Files/BufferPool.h"

namespace Veltrane::Core
{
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
