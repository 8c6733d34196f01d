/*
 * Gathers bytes at a movable position, in a heap block that grows or in a caller's block of fixed
 * size. Both WriteString forms go through Write, which has Resize make room before it copies.
 * Failures are thrown as text.
 */
#include "PluginSDK/MemWriter.h"

#include <cstdlib>
#include <cstring>

namespace Veltrane::PluginSDK
{
    MemWriter::MemWriter(void* block, uint64_t blockSize)
        : data(static_cast<unsigned char*>(block)), size(blockSize), capacity(blockSize), growable(false)
    {
    }

    MemWriter::~MemWriter()
    {
        // A fixed block stays the caller's; after Detach the pointer is null and free does
        // nothing.
        if (growable) std::free(data);
    }

    void MemWriter::Detach()
    {
        data = nullptr;
    }

    uint64_t MemWriter::GetSize()
    {
        return size;
    }

    void MemWriter::Seek(uint64_t p)
    {
        position = p;
    }

    uint64_t MemWriter::GetPosition()
    {
        return position;
    }

    void MemWriter::Write(const void* source, uint64_t count)
    {
        if (count == 0) return;
        // Compared by subtraction because position + count could wrap to a small number and pass
        // the size test below.
        if (position > UINT64_MAX - count) throw "Failed to allocate memory";
        if (position + count > size) Resize(position + count);
        std::memcpy(data + position, source, count);
        position += count;
    }

    void MemWriter::WriteString(const std::string& text, bool terminate)
    {
        if (!text.empty()) Write(text.data(), text.size());
        if (terminate)
        {
            const char zero = 0;
            Write(&zero, 1);
        }
    }

    void MemWriter::WriteString(const std::u16string& text, bool terminate)
    {
        if (!text.empty()) Write(text.data(), text.size() * 2);
        if (terminate)
        {
            const char16_t zero = 0;
            Write(&zero, 2);
        }
    }

    void MemWriter::Resize(uint64_t newSize)
    {
        if (!growable) throw "This writer cannot be resized";
        if (newSize == 0)
        {
            std::free(data);
            data = nullptr;
            size = capacity = 0;
            return;
        }
        // Growing to 100 bytes reserves 130, so later requests up to 129 change only the size.
        if (newSize < capacity)
        {
            size = newSize;
            return;
        }
        // Grow 30 % past the request so a run of small writes reallocates rarely.
        double grown = static_cast<double>(newSize) * 1.3;
        // Converting a double of 2^64 or more to uint64_t is undefined, so it is refused before
        // the cast.
        if (grown >= 18446744073709551615.0) throw "Failed to allocate memory";
        auto newCapacity = static_cast<uint64_t>(grown);
        // Kept apart from data until checked: a failed realloc leaves the old block allocated, and
        // the destructor must still free it.
        void* block = std::realloc(data, newCapacity);
        if (!block) throw "Failed to allocate memory";
        data = static_cast<unsigned char*>(block);
        capacity = newCapacity;
        size = newSize;
    }

    void* MemWriter::Data()
    {
        return data;
    }
}
