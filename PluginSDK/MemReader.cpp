#include "PluginSDK/MemReader.h"

#include <cstdio>
#include <cstring>

namespace Veltrane::PluginSDK
{
    MemReader::MemReader(const void* block, uint64_t blockSize)
        : data(static_cast<const unsigned char*>(block)), size(blockSize)
    {
    }

    MemReader::~MemReader()
    {
        data = nullptr;
        size = position = 0;
    }

    uint64_t MemReader::GetSize()
    {
        return size;
    }

    const void* MemReader::Data()
    {
        return data;
    }

    void MemReader::Seek(uint64_t p)
    {
        position = p;
    }

    uint64_t MemReader::GetPosition()
    {
        return position;
    }

    void MemReader::Read(void* destination, uint64_t count)
    {
        // Written so it cannot wrap, whatever position a Seek left.
        if (position > size || count > size - position)
        {
            static const char* const message = "Memory accessed outside of bounds.";
            std::fputs(message, stdout);
            std::fflush(stdout);
            throw message;
        }
        if (count) std::memcpy(destination, data + position, count);
        position += count;
    }

    namespace
    {
        // Collects units up to a zero unit, a line break when lines are read,
        // or the limit: n units when n > 0, else the units left in the block
        // (so an unterminated string at the end of the block is returned
        // rather than read past).
        template <class Text>
        Text ReadUnits(MemReader& reader, uint64_t n, bool line)
        {
            using Unit = typename Text::value_type;
            uint64_t left = reader.GetPosition() < reader.GetSize() ? reader.GetSize() - reader.GetPosition() : 0;
            uint64_t limit = n > 0 ? n : left / sizeof(Unit);
            Text text;
            for (;;)
            {
                Unit unit = 0;
                reader.Read(&unit, sizeof(Unit));
                if (unit == 0) break;
                if (line && (unit == 10 || unit == 13)) break;
                text.push_back(unit);
                if (limit > 0 && text.size() >= limit) break;
            }
            return text;
        }
    }

    std::string MemReader::ReadString(uint64_t n)
    {
        return ReadUnits<std::string>(*this, n, false);
    }

    std::u16string MemReader::ReadWString(uint64_t n)
    {
        return ReadUnits<std::u16string>(*this, n, false);
    }

    std::string MemReader::ReadLine(uint64_t n)
    {
        return ReadUnits<std::string>(*this, n, true);
    }
}
