#pragma once

#include <cstdint>
#include <memory>

#include "Files/Buffer.h"

namespace Veltrane
{
    class Stream;

    // A buffer without memory of its own: a fixed window onto a range of a
    // stream. Each access seeks, transfers and seeks back, so the stream's
    // position is where it was.
    class StreamBuffer : public Buffer
    {
    public:
        std::shared_ptr<Stream> stream;
        uint64_t start = 0;

        StreamBuffer(std::shared_ptr<Stream> stream, uint64_t start, uint64_t length);

        void Poke(uint64_t offset, const void* source, uint64_t count) override;
        void Peek(uint64_t offset, void* destination, uint64_t count) override;
        void* Data() override;
        void Clear() override;
        bool Resize(uint64_t newsize, bool grow = false) override;
        void Copy(uint64_t sourceoffset, std::shared_ptr<Buffer> destination, uint64_t destinationoffset,
                  uint64_t count) override;
        bool Save(const WString& path) override;
    };

    // A window over the whole stream; null for a null or empty stream.
    std::shared_ptr<StreamBuffer> CreateStreamBuffer(std::shared_ptr<Stream> stream);
    // A window over `length` bytes from `offset`; null for a null or empty
    // stream, a length of 0, or a range past the stream's end.
    std::shared_ptr<StreamBuffer> CreateStreamBuffer(std::shared_ptr<Stream> stream, uint64_t offset, uint64_t length);
}
