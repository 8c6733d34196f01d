#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Core/String.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Buffer;

    namespace Core
    {
        // A new buffer of `size` zero bytes, or null when the memory cannot
        // be had (no runtime error): for sizes that come from outside.
        std::shared_ptr<Buffer> CreateZeroedBuffer(uint64_t size);
        // A static buffer over the first `size` bytes of an engine buffer,
        // as scripts make them: every access checks that the source still
        // has the same block and is still large enough, so a source resized
        // or freed meanwhile is never touched. Null for a source without
        // data; "Illegal buffer offset." for a size beyond the source's.
        std::shared_ptr<Buffer> CreateCheckedView(const std::shared_ptr<Buffer>& source, uint64_t size);
    }

    // A resizable block of bytes with typed access by offset. Every access
    // is checked against the size and raises "Illegal buffer offset." when
    // it falls outside. A static buffer shows memory that belongs to someone
    // else: it never frees or resizes it.
    class Buffer : public Object
    {
    protected:
        int staticflag = 0;
        uint64_t capacity = 0;
        uint64_t size = 0;
        uint8_t* data = nullptr;
        std::shared_ptr<Object> owner;

    public:
        Buffer() = default;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        ~Buffer() override;

        virtual void Poke(uint64_t offset, const void* source, uint64_t count);
        virtual void Peek(uint64_t offset, void* destination, uint64_t count);
        virtual void* Data();
        virtual void Clear();
        virtual uint64_t GetSize();
        // False when the size does not change. Without `grow` the block is
        // reallocated to the exact size; with it, to 1.3 times the size.
        virtual bool Resize(uint64_t newsize, bool grow = false);
        virtual void PokeByte(uint64_t offset, uint8_t value);
        virtual void PokeShort(uint64_t offset, uint16_t value);
        virtual void PokeInt(uint64_t offset, int32_t value);
        virtual void PokeFloat(uint64_t offset, float value);
        virtual void PokeDouble(uint64_t offset, double value);
        // The text and a zero byte (or zero unit) after it.
        virtual void PokeString(uint64_t offset, const String& text);
        virtual void PokeString(uint64_t offset, const WString& text);
        virtual uint8_t PeekByte(uint64_t offset);
        virtual uint16_t PeekShort(uint64_t offset);
        virtual int32_t PeekInt(uint64_t offset);
        virtual bool Align(int alignment);
        virtual float PeekFloat(uint64_t offset);
        virtual double PeekDouble(uint64_t offset);
        // Bytes up to a zero byte or the end; empty at or past the end.
        virtual String PeekString(int offset);
        // 16-bit units from byte 2 * offset up to a zero unit.
        virtual WString PeekWString(int offset);
        virtual void Copy(uint64_t sourceoffset, std::shared_ptr<Buffer> destination, uint64_t destinationoffset,
                          uint64_t count);
        virtual bool Save(const WString& path);

        // A literal converts to both text types: this picks the narrow one.
        void PokeString(uint64_t offset, const char* text) { PokeString(offset, String(text)); }

        friend std::shared_ptr<Buffer> CreateStaticBuffer(void* address, uint64_t size, std::shared_ptr<Object> owner);
        friend std::shared_ptr<Buffer> Core::CreateZeroedBuffer(uint64_t size);
    };

    // A new buffer of `size` bytes (not cleared).
    std::shared_ptr<Buffer> CreateBuffer(uint64_t size = 0);
    // A static buffer over `size` bytes at `address`, keeping `owner` alive;
    // null when the address is null.
    std::shared_ptr<Buffer> CreateStaticBuffer(void* address, uint64_t size, std::shared_ptr<Object> owner = nullptr);
    // The whole file in a new buffer; null when it cannot be opened.
    std::shared_ptr<Buffer> LoadBuffer(const WString& path, int flags = 0);
}
