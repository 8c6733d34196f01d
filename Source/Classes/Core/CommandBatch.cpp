#include "Core/CommandBatch.h"

#include <algorithm>

namespace Veltrane::Core
{
    namespace
    {
        constexpr std::size_t FirstChunkSize = 4096;
        constexpr std::size_t LargestChunkSize = 256 * 1024;
        // What a cleared batch keeps for its next use. A batch that once took
        // a load of many thousand commands gives the rest back, so recycled
        // batches do not hold on to the largest load ever seen.
        constexpr std::size_t KeptChunkBytes = 1024 * 1024;
        constexpr std::size_t TypicalRecordSize = 48;
        constexpr std::size_t KeptNames = KeptChunkBytes / TypicalRecordSize;
    }

    CommandBatch::~CommandBatch()
    {
        Clear();
    }

    const char* CommandBatch::Operation(std::size_t i) const
    {
        if (reserved)
        {
            if (i == 0) return reservedname;
            --i;
        }
        return i < names.size() ? names[i] : nullptr;
    }

    void CommandBatch::Seal()
    {
        if (!chunks.empty()) chunks[fill].used = static_cast<std::size_t>(cursor - chunks[fill].data.get());
    }

    void CommandBatch::Grow(std::size_t size)
    {
        Seal();
        // Chunks kept from an earlier use are still empty behind the one
        // being filled; one too small for this record is passed over.
        Chunk* chunk = nullptr;
        while (fill + 1 < chunks.size())
        {
            ++fill;
            if (chunks[fill].capacity >= size)
            {
                chunk = &chunks[fill];
                break;
            }
        }
        if (!chunk)
        {
            std::size_t capacity =
                chunks.empty() ? FirstChunkSize : std::min(chunks.back().capacity * 2, LargestChunkSize);
            capacity = std::max(capacity, size);
            chunk = &chunks.emplace_back();
            chunk->data.reset(new std::byte[capacity]);
            chunk->capacity = capacity;
            fill = chunks.size() - 1;
            // The name list grows with the chunks, sized for the small
            // commands they can hold, so a batch that has its memory has its
            // names too.
            std::size_t total = 0;
            for (const Chunk& kept : chunks) total += kept.capacity;
            names.reserve(total / TypicalRecordSize);
        }
        cursor = chunk->data.get();
        limit = cursor + chunk->capacity;
    }

    void CommandBatch::Reserve(const char* operation)
    {
        if (reserved) return;
        reserved = true;
        reservedname = operation;
    }

    void CommandBatch::FillReserved(const char* operation, Header* record)
    {
        if (reservedinvoke) reservedinvoke(reservedcommand, Action::Destroy);
        reservedinvoke = record->invoke;
        reservedcommand = record + 1;
        reservedname = operation;
        // The arena still holds the record; running in order passes it over.
        record->invoke = nullptr;
    }

    bool CommandBatch::Run(const bool& stop)
    {
        Seal();
        if (reserved && !reserveddone)
        {
            if (stop) return false;
            reserveddone = true;
            if (Invoker invoke = std::exchange(reservedinvoke, nullptr)) invoke(reservedcommand, Action::Run);
        }
        for (; runchunk < chunks.size(); ++runchunk, runoffset = 0)
        {
            std::byte* data = chunks[runchunk].data.get();
            const std::size_t used = chunks[runchunk].used;
            while (runoffset < used)
            {
                auto* header = reinterpret_cast<Header*>(data + runoffset);
                if (header->invoke)
                {
                    if (stop) return false;
                    // Past it before it runs: a command that throws is
                    // destroyed by its invoker and not again by Clear.
                    runoffset += header->size;
                    header->invoke(header + 1, Action::Run);
                }
                else
                    runoffset += header->size;
            }
        }
        return true;
    }

    void CommandBatch::Clear()
    {
        Seal();
        if (Invoker invoke = std::exchange(reservedinvoke, nullptr)) invoke(reservedcommand, Action::Destroy);
        for (; runchunk < chunks.size(); ++runchunk, runoffset = 0)
        {
            Chunk& chunk = chunks[runchunk];
            while (runoffset < chunk.used)
            {
                auto* header = reinterpret_cast<Header*>(chunk.data.get() + runoffset);
                runoffset += header->size;
                if (header->invoke) header->invoke(header + 1, Action::Destroy);
            }
        }
        std::size_t kept = 0, count = 0;
        for (Chunk& chunk : chunks)
        {
            chunk.used = 0;
            if (kept + chunk.capacity > KeptChunkBytes && count > 0) break;
            kept += chunk.capacity;
            ++count;
        }
        chunks.resize(count);
        fill = runchunk = runoffset = 0;
        cursor = chunks.empty() ? nullptr : chunks[0].data.get();
        limit = chunks.empty() ? nullptr : cursor + chunks[0].capacity;
        names.clear();
        if (names.capacity() > KeptNames) std::vector<const char*>().swap(names);
        reserved = reserveddone = false;
        reservedname = nullptr;
        reservedcommand = nullptr;
    }
}
