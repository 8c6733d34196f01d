#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::PluginSDK
{
    // Builds a block of bytes in plain memory to hand to a plugin. Shared with
    // plugins, so it uses nothing of the engine. Failures are thrown as the
    // message text itself (a const char*).
    class MemWriter
    {
    public:
        MemWriter() = default;
        // Writes into a block the caller owns; such a writer cannot grow.
        MemWriter(void* block, uint64_t size);
        ~MemWriter();
        MemWriter(const MemWriter&) = delete;
        MemWriter& operator=(const MemWriter&) = delete;

        // Forgets the block without freeing it: the caller takes it over.
        virtual void Detach();
        virtual uint64_t GetSize();
        virtual void Seek(uint64_t position);
        virtual uint64_t GetPosition();
        virtual void WriteString(const std::string& text, bool terminate);
        virtual void WriteString(const std::u16string& text, bool terminate);
        virtual void Write(const void* source, uint64_t count);
        virtual void Resize(uint64_t size);
        virtual void* Data();

        uint64_t GetCapacity() const { return capacity; }

    private:
        unsigned char* data = nullptr;
        uint64_t size = 0;
        uint64_t position = 0;
        uint64_t capacity = 0;
        bool growable = true;
    };
}
