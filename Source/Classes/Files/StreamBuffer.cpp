/*
 * Presents a range of a stream as a Buffer: a caller's offset counts from the window's start and
 * is checked against its length before the stream is touched. Poke and Peek put the stream's
 * position back afterwards, so other users of the stream are not disturbed. The CreateStreamBuffer
 * functions check the range against the stream, while the constructor takes it as given.
 */
#include "Files/StreamBuffer.h"

#include "Core/Print.h"
#include "Files/Bounds.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"

namespace Veltrane
{
    // Needs a stream that is not null and a range inside it, since neither is checked here. The
    // length becomes the size inherited from Buffer, which the range checks use.
    StreamBuffer::StreamBuffer(std::shared_ptr<Stream> stream, uint64_t start, uint64_t length)
        : stream(std::move(stream)), start(start)
    {
        size = length;
    }

    void StreamBuffer::Poke(uint64_t offset, const void* source, uint64_t count)
    {
        if (count == 0) return;
        if (Core::RangeOutside(offset, count, size)) RuntimeError("Illegal buffer offset.");
        uint64_t remembered = stream->GetPosition();
        stream->Seek(start + offset);
        stream->Write(source, count);
        stream->Seek(remembered);
    }

    void StreamBuffer::Peek(uint64_t offset, void* destination, uint64_t count)
    {
        if (count == 0) return;
        if (Core::RangeOutside(offset, count, size)) RuntimeError("Illegal buffer offset.");
        uint64_t remembered = stream->GetPosition();
        stream->Seek(start + offset);
        // A memory stream gives fewer bytes when it shrank under the window:
        // that is an access outside it, never a read of stale bytes.
        uint64_t got = stream->Read(destination, count);
        // Seeks back before a short read is reported, so the position is restored in that case
        // too.
        stream->Seek(remembered);
        if (got != count) RuntimeError("Illegal buffer offset.");
    }

    // Null tells callers such as Copy that there is no block of memory to address.
    void* StreamBuffer::Data()
    {
        return nullptr;
    }

    void StreamBuffer::Clear()
    {
        stream->Seek(start);
        for (uint64_t i = 0; i < size; ++i) stream->WriteByte(0);
    }

    bool StreamBuffer::Resize(uint64_t, bool)
    {
        return false;
    }

    void StreamBuffer::Copy(uint64_t sourceoffset, std::shared_ptr<Buffer> destination, uint64_t destinationoffset,
                            uint64_t count)
    {
        if (count == 0) return;
        // A null destination counts as size 0, so it fails the range check like a range that does
        // not fit.
        uint64_t destinationsize = destination ? destination->GetSize() : 0;
        if (Core::RangeOutside(sourceoffset, count, size) ||
            Core::RangeOutside(destinationoffset, count, destinationsize))
            RuntimeError("Illegal buffer offset.");
        // Two ranges of one buffer overlap when each starts before the other ends. Copying 4 bytes
        // from 0 to 4 passes, since 4 < 4 is false; 5 bytes are refused, since 0 < 9 and 4 < 5.
        if (destination.get() == this && sourceoffset < destinationoffset + count &&
            destinationoffset < sourceoffset + count)
            RuntimeError("Memory copy overlap.");
        stream->Seek(start + sourceoffset);
        auto* block = static_cast<uint8_t*>(destination->Data());
        if (!block)
        {
            // A destination without a block, such as another StreamBuffer, is filled byte by byte.
            // If both windows share a stream, each poke has to leave the position as it found it,
            // or the next ReadByte would continue in the wrong place.
            for (uint64_t i = 0; i < count; ++i) destination->PokeByte(destinationoffset + i, stream->ReadByte());
            return;
        }
        if (stream->Read(block + destinationoffset, count) != count) RuntimeError("Illegal buffer offset.");
    }

    bool StreamBuffer::Save(const WString& path)
    {
        auto file = WriteFile(path);
        if (!file) return false;
        stream->Seek(start);
        for (uint64_t i = 0; i < size; ++i) file->WriteByte(stream->ReadByte());
        file->Close();
        return true;
    }

    std::shared_ptr<StreamBuffer> CreateStreamBuffer(std::shared_ptr<Stream> stream)
    {
        if (!stream || stream->GetSize() == 0) return nullptr;
        // Taken once, so the window does not follow later growth of the stream.
        uint64_t length = stream->GetSize();
        return std::make_shared<StreamBuffer>(std::move(stream), 0, length);
    }

    std::shared_ptr<StreamBuffer> CreateStreamBuffer(std::shared_ptr<Stream> stream, uint64_t offset, uint64_t length)
    {
        if (!stream || stream->GetSize() == 0 || length == 0) return nullptr;
        if (Core::RangeOutside(offset, length, stream->GetSize())) return nullptr;
        return std::make_shared<StreamBuffer>(std::move(stream), offset, length);
    }
}
