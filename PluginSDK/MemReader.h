#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::PluginSDK
{
    // Walks a block of bytes received from a plugin. Reading past the end
    // prints and throws "Memory accessed outside of bounds." (a const char*).
    class MemReader
    {
    public:
        MemReader(const void* data, uint64_t size);
        ~MemReader();
        MemReader(const MemReader&) = delete;
        MemReader& operator=(const MemReader&) = delete;

        virtual uint64_t GetSize();
        virtual const void* Data();
        virtual void Seek(uint64_t position);
        virtual uint64_t GetPosition();
        virtual void Read(void* destination, uint64_t count);
        // Reads up to a zero unit (consumed, not stored), or n units when n > 0.
        virtual std::string ReadString(uint64_t n = 0);
        virtual std::u16string ReadWString(uint64_t n = 0);
        // As ReadString; a line feed or a carriage return also ends the line.
        virtual std::string ReadLine(uint64_t n = 0);

        template <class T>
        T Read()
        {
            T value;
            Read(&value, sizeof(T));
            return value;
        }

    private:
        const unsigned char* data = nullptr;
        uint64_t size = 0;
        uint64_t position = 0;
    };
}
