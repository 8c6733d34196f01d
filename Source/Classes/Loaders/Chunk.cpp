#include "Loaders/Chunk.h"

#include "Files/Stream.h"

namespace Veltrane::Core
{
    bool Chunk::Read(Stream& stream, int depth)
    {
        if (depth > MaxDepth) return false;
        const uint64_t end = stream.GetSize();
        uint64_t position = stream.GetPosition();
        if (position > end || end - position < 12) return false;
        id = stream.ReadInt();
        childcount = stream.ReadInt();
        size = stream.ReadInt();
        dataposition = position + 12;
        if (size < 0 || uint64_t(size) > end - dataposition) return false;
        position = dataposition + uint64_t(size);
        // Every child takes at least its 12-byte header: a count the rest of
        // the stream cannot hold is refused before anything is made for it.
        if (childcount > 0 && uint64_t(childcount) > (end - position) / 12) return false;
        stream.Seek(position);
        if (childcount <= 0) return true;
        children.reserve(size_t(childcount));
        for (int32_t n = 0; n < childcount; ++n)
        {
            auto child = std::make_unique<Chunk>();
            if (!child->Read(stream, depth + 1)) return false;
            children.push_back(std::move(child));
        }
        return true;
    }
}
