#pragma once

#include <cstdint>
#include <memory>

#include "Files/Stream.h"

namespace Veltrane
{
    class Buffer;

    // A stream over a buffer in memory. Writes past the end grow the buffer;
    // reads past the end give fewer bytes (typed reads give 0) and never raise.
    class BufferStream : public Stream
    {
    public:
        std::shared_ptr<Buffer> data;

        BufferStream();

        using Stream::Read;
        using Stream::Write;
        uint64_t GetPosition() override;
        void Seek(uint64_t position) override;
        uint64_t GetSize() override;
        bool Eof() override;
        void Close() override;
        uint64_t Read(void* destination, uint64_t count) override;
        uint64_t Write(const void* source, uint64_t count) override;
    };

    // A memory stream over the buffer (a new empty one when none is given).
    std::shared_ptr<BufferStream> CreateBufferStream(std::shared_ptr<Buffer> buffer = nullptr, const WString& path = WString());
}
