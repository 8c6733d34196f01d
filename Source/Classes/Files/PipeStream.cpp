#include "Files/PipeStream.h"

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Platform/Process.h"

namespace Veltrane
{
    PipeStream::~PipeStream()
    {
        Platform::ClosePipe(pipe);
    }

    uint64_t PipeStream::GetSize()
    {
        Drain();
        return BufferStream::GetSize();
    }

    void PipeStream::Close()
    {
        Platform::ClosePipe(pipe);
        pipe = -1;
    }

    uint64_t PipeStream::Read(void* destination, uint64_t count)
    {
        Drain();
        return BufferStream::Read(destination, count);
    }

    uint64_t PipeStream::Write(const void* source, uint64_t count)
    {
        if (pipe < 0) return 0;
        if (!writepermission) RuntimeError("Stream does not have write permission.");
        return Platform::WritePipe(pipe, source, count);
    }

    void PipeStream::Drain()
    {
        if (pipe < 0 || !readpermission || !data) return;
        for (;;)
        {
            uint64_t waiting = Platform::PipeBytesWaiting(pipe);
            if (waiting == 0) return;
            // Read straight into the buffer's new tail; the buffer grows
            // by more than it needs, so a long stream of small pieces does
            // not reallocate for each one.
            uint64_t end = data->GetSize();
            data->Resize(end + waiting, true);
            uint64_t got = Platform::ReadPipe(pipe, static_cast<uint8_t*>(data->Data()) + end, waiting);
            if (got < waiting) data->Resize(end + got, true);
            if (got == 0) return;
        }
    }
}
