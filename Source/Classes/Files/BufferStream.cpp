/*
 * Runs a stream over a shared Buffer, with `position` as the one cursor that reads, writes and
 * seeks move. The size is asked of the buffer at each call, so changes by its other holders show
 * at once. After Close has dropped the buffer, reads and writes return 0.
 */
#include "Files/BufferStream.h"

#include <limits>

#include "Core/Print.h"
#include "Files/Buffer.h"

namespace Veltrane
{
    BufferStream::BufferStream()
    {
        readpermission = true;
        writepermission = true;
    }

    uint64_t BufferStream::GetPosition()
    {
        return position;
    }

    void BufferStream::Seek(uint64_t p)
    {
        // The end itself is allowed: a write there appends.
        if (p > GetSize()) RuntimeError("BufferStream overrun error.");
        position = p;
    }

    uint64_t BufferStream::GetSize()
    {
        return data ? data->GetSize() : 0;
    }

    bool BufferStream::Eof()
    {
        return position >= GetSize();
    }

    void BufferStream::Close()
    {
        data.reset();
        Stream::Close();
    }

    uint64_t BufferStream::Read(void* destination, uint64_t count)
    {
        if (!data) return 0;
        uint64_t end = data->GetSize();
        // Another holder may have shrunk the buffer below `position`; unguarded, the subtraction
        // would wrap to a huge count.
        uint64_t left = position < end ? end - position : 0;
        if (count > left) count = left;
        data->Peek(position, destination, count);
        position += count;
        return count;
    }

    uint64_t BufferStream::Write(const void* source, uint64_t count)
    {
        if (!data) return 0;
        // A wrapped sum would look small and skip the resize below.
        if (count > std::numeric_limits<uint64_t>::max() - position) RuntimeError("Buffer resize error.");
        // The size is exactly what was written, but the block grows
        // geometrically, so writing byte by byte does not reallocate each time.
        if (position + count > data->GetSize()) data->Resize(position + count, true);
        data->Poke(position, source, count);
        position += count;
        return count;
    }

    std::shared_ptr<BufferStream> CreateBufferStream(std::shared_ptr<Buffer> buffer, const WString& path)
    {
        auto stream = std::make_shared<BufferStream>();
        stream->data = buffer ? std::move(buffer) : CreateBuffer();
        stream->path = path;
        return stream;
    }
}
