#pragma once

#include <cstdint>

#include "Files/BufferStream.h"

namespace Veltrane
{
    // A memory stream that fills itself from one end of a child process's
    // pipe. Whatever arrives is appended to the buffer and kept there, so
    // reads see everything the child has written so far and never wait for
    // more; writes go straight to the pipe.
    class PipeStream : public BufferStream
    {
    public:
        // The pipe end this stream reads or writes; -1 when it has none.
        int pipe = -1;

        PipeStream() = default;
        ~PipeStream() override;

        using BufferStream::Read;
        using BufferStream::Write;
        // The size of what has arrived, after taking in what is waiting.
        uint64_t GetSize() override;
        // Closes the pipe end; the buffer and what it holds stay readable.
        void Close() override;
        uint64_t Read(void* destination, uint64_t count) override;
        // Without a pipe: 0. Without write permission: a runtime error.
        // Otherwise waits while the pipe is full and returns the number of
        // bytes written (0 when the child no longer reads).
        uint64_t Write(const void* source, uint64_t count) override;
        // Moves what is waiting in the pipe into the buffer without blocking.
        virtual void Drain();
    };
}
