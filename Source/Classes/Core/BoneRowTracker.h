#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane
{
    class Buffer;

    namespace Core
    {
        class BufferPool;

        // Rows of bone data, one after another in a hand-over.
        struct BoneRowSpan
        {
            int32_t first = 0;
            int32_t count = 0;
            bool operator==(const BoneRowSpan&) const = default;
        };

        // What one hand-over of the bone data carries to the render thread.
        struct BoneRowHandOver
        {
            // The whole bone data when whole; else the rows of the spans one
            // after another, each the first `texels` texels of its row.
            std::shared_ptr<Buffer> data;
            bool whole = false;
            // Rows of the whole bone data.
            int32_t rows = 0;
            int32_t texels = 0;
            std::vector<BoneRowSpan> spans;
        };

        // Which rows of the engine's bone data (one 4096-byte row per
        // skeleton slot) were written, so that a hand-over copies those rows
        // alone instead of all the data. The render thread writes the
        // hand-overs into its two bone textures by turns: the texture a
        // hand-over lands in last got the data two hand-overs ago, so it
        // takes the rows written since either of the last two. A texture that
        // is made again knows nothing yet, so the two hand-overs after
        // MarkWhole carry all the data.
        //
        // Main thread only. The engine object holds one, so it is declared
        // here; it copies buffers, so it is defined with the bone data in
        // Graphics/BoneData.cpp.
        class BoneRowTracker
        {
        public:
            static constexpr uint64_t RowBytes = 4096;
            static constexpr uint64_t RecordBytes = 16;

            // Records written at the start of the row.
            void Mark(int row, int records);
            // The next two hand-overs carry the whole data.
            void MarkWhole();
            // How many hand-overs still carry the whole data.
            int32_t WholeSends() const { return wholesends; }
            // Fills the hand-over from the bone data, with buffers from the
            // pool when there is one; false when nothing changed since the
            // last two hand-overs, which then need none.
            bool Take(Buffer& bonedata, BufferPool* pool, BoneRowHandOver& handover);

        private:
            // Records written per row since the last hand-over, and in the
            // interval before it.
            std::vector<uint16_t> written;
            std::vector<uint16_t> before;
            bool anywritten = false;
            bool anybefore = false;
            int32_t wholesends = 0;

            void Shift();
        };
    }
}
