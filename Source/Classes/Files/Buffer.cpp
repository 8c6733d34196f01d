/*
 * Implements a block of raw bytes with checked access, which either owns its memory or borrows it
 * from elsewhere. The typed reads and writes all pass through the virtual Peek and Poke, where the
 * range is checked, so a derived buffer that overrides those two governs the typed access as well.
 * Whole-block work such as Clear, Copy and Save asks the virtual Data for the address instead.
 * Resize alone changes the size of an existing buffer, and it refuses borrowed memory, which the
 * destructor leaves alone too.
 */
#include "Files/Buffer.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "Core/Print.h"
#include "Files/Bounds.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"
#include "Files/StreamBuffer.h"

namespace Veltrane
{
    namespace bufferdetail
    {
        // Callers go straight on to touch memory after their range check, so this must not return;
        // it relies on RuntimeError never coming back.
        [[noreturn]] void RaiseIllegalOffset()
        {
            RuntimeError("Illegal buffer offset.");
        }

        // A static buffer that a script made over an engine buffer. Scripts
        // never handle raw addresses: the view checks on every access that
        // its source still has the same block and is still large enough,
        // so a source that was resized or freed meanwhile is never touched.
        class ScriptStaticBuffer final : public Buffer
        {
        public:
            // Records the source's address and the view's size at this moment; later checks
            // compare against them. The static flag keeps the destructor from freeing the source's
            // block and Resize from moving it.
            ScriptStaticBuffer(const std::shared_ptr<Buffer>& source, uint64_t viewsize) : source(source.get())
            {
                staticflag = 1;
                data = static_cast<uint8_t*>(source->Data());
                size = viewsize;
                capacity = viewsize;
                owner = source;
            }
            void Poke(uint64_t offset, const void* from, uint64_t count) override
            {
                CheckSource();
                Buffer::Poke(offset, from, count);
            }
            void Peek(uint64_t offset, void* to, uint64_t count) override
            {
                CheckSource();
                Buffer::Peek(offset, to, count);
            }
            // Checked as well, because Clear, Copy, Save and PeekString work on the address from
            // here without going through Peek or Poke.
            void* Data() override
            {
                CheckSource();
                return data;
            }

        private:
            Buffer* source; // kept alive by `owner`

            void CheckSource()
            {
                // The calls are virtual, so a view made over another view runs that one's check
                // too. A source that grew in place still passes; one that moved, was freed or
                // shrank below the view's size raises.
                if (source->Data() != data || source->GetSize() < size) RaiseIllegalOffset();
            }
        };
    }

    namespace Core
    {
        // Null when there is no block to look at, but an error when the view would be larger than
        // its source. A view of exactly the source's size is allowed.
        std::shared_ptr<Buffer> CreateCheckedView(const std::shared_ptr<Buffer>& source, uint64_t size)
        {
            if (!source || !source->Data()) return nullptr;
            if (size > source->GetSize()) bufferdetail::RaiseIllegalOffset();
            return std::make_shared<bufferdetail::ScriptStaticBuffer>(source, size);
        }
    }

    Buffer::~Buffer()
    {
        // Owned blocks come from malloc, calloc or realloc, so free is the matching release.
        if (!staticflag) std::free(data);
    }

    // Copies all the bytes or none. With a size of 16, four bytes at offset 12 fit; at offset 13
    // only three are left and the call raises.
    void Buffer::Poke(uint64_t offset, const void* source, uint64_t count)
    {
        // Comes before the range check, so an empty write succeeds at any offset, and memcpy never
        // sees the null block of an empty buffer.
        if (count == 0) return;
        if (Core::RangeOutside(offset, count, size)) bufferdetail::RaiseIllegalOffset();
        std::memcpy(data + offset, source, count);
    }

    void Buffer::Peek(uint64_t offset, void* destination, uint64_t count)
    {
        if (count == 0) return;
        if (Core::RangeOutside(offset, count, size)) bufferdetail::RaiseIllegalOffset();
        std::memcpy(destination, data + offset, count);
    }

    void* Buffer::Data()
    {
        return data;
    }

    void Buffer::Clear()
    {
        if (auto* block = Data()) std::memset(block, 0, GetSize());
    }

    uint64_t Buffer::GetSize()
    {
        return size;
    }

    // Returns whether the size changed. Asking for the present size is answered first, so it is
    // harmless even on a static buffer. Bytes gained are not cleared, and a size within the
    // capacity keeps the block where it is.
    bool Buffer::Resize(uint64_t newsize, bool grow)
    {
        if (newsize == size) return false;
        if (staticflag) RuntimeError("Cannot resize static bank.");
        if (newsize > capacity)
        {
            uint64_t newcapacity = newsize;
            if (data && grow)
            {
                // Spare room for repeated growth: going from 100 to 200 bytes reserves 260, so a
                // later resize to 250 needs no new block. A first allocation gets exactly what was
                // asked.
                double grown = static_cast<double>(newsize) * 1.3;
                // Converting a double of 2^64 or more to uint64_t is undefined, so such a size
                // goes without spare room.
                if (grown < 18446744073709551616.0) newcapacity = std::max(newsize, static_cast<uint64_t>(grown));
            }
            // When realloc fails the old block is still valid and still held in data, so the
            // buffer stays usable after the error. When it succeeds the block may have moved, and
            // addresses taken from Data earlier must not be used again.
            void* block = data ? std::realloc(data, newcapacity) : std::malloc(newsize);
            // The size changes only with the block, so a failed resize never
            // leaves a size larger than the memory behind it.
            if (!block) RuntimeError("Buffer resize error.");
            data = static_cast<uint8_t*>(block);
            capacity = newcapacity;
            size = newsize;
            return true;
        }
        if (newsize > 0)
        {
            size = newsize;
            return true;
        }
        // Size zero gives the memory back, whereas any other shrink keeps the capacity for reuse.
        std::free(data);
        data = nullptr;
        capacity = 0;
        size = 0;
        return true;
    }

    void Buffer::PokeByte(uint64_t offset, uint8_t value)
    {
        Poke(offset, &value, sizeof(value));
    }

    void Buffer::PokeShort(uint64_t offset, uint16_t value)
    {
        Poke(offset, &value, sizeof(value));
    }

    void Buffer::PokeInt(uint64_t offset, int32_t value)
    {
        Poke(offset, &value, sizeof(value));
    }

    void Buffer::PokeFloat(uint64_t offset, float value)
    {
        Poke(offset, &value, sizeof(value));
    }

    void Buffer::PokeDouble(uint64_t offset, double value)
    {
        Poke(offset, &value, sizeof(value));
    }

    // The whole string with its closing zero is checked before anything is written, so a failure
    // leaves the buffer unchanged. "abc" needs four bytes: in a buffer of 10 it fits at offset 6
    // but not at 7.
    void Buffer::PokeString(uint64_t offset, const String& text)
    {
        uint64_t length = text.size();
        if (Core::RangeOutside(offset, length + 1, GetSize())) bufferdetail::RaiseIllegalOffset();
        Poke(offset, text.data(), length);
        PokeByte(offset + length, 0);
    }

    void Buffer::PokeString(uint64_t offset, const WString& text)
    {
        uint64_t bytes = text.size() * sizeof(char16_t);
        if (Core::RangeOutside(offset, bytes + 2, GetSize())) bufferdetail::RaiseIllegalOffset();
        Poke(offset, text.data(), bytes);
        PokeShort(offset + bytes, 0);
    }

    namespace bufferdetail
    {
        // memcpy underneath lets the offset be unaligned; the bytes are taken in the machine's own
        // order.
        template <class T>
        T PeekValue(Buffer& buffer, uint64_t offset)
        {
            T value;
            buffer.Peek(offset, &value, sizeof(T));
            return value;
        }
    }

    uint8_t Buffer::PeekByte(uint64_t offset)
    {
        return bufferdetail::PeekValue<uint8_t>(*this, offset);
    }

    uint16_t Buffer::PeekShort(uint64_t offset)
    {
        return bufferdetail::PeekValue<uint16_t>(*this, offset);
    }

    int32_t Buffer::PeekInt(uint64_t offset)
    {
        return bufferdetail::PeekValue<int32_t>(*this, offset);
    }

    float Buffer::PeekFloat(uint64_t offset)
    {
        return bufferdetail::PeekValue<float>(*this, offset);
    }

    double Buffer::PeekDouble(uint64_t offset)
    {
        return bufferdetail::PeekValue<double>(*this, offset);
    }

    // Reads up to the first zero byte, or to the end of the buffer if there is none. A start at or
    // past the end gives an empty string; only a negative offset raises here.
    String Buffer::PeekString(int offset)
    {
        if (offset < 0) bufferdetail::RaiseIllegalOffset();
        uint64_t start = static_cast<uint64_t>(offset);
        uint64_t end = GetSize();
        if (start >= end) return String();
        if (auto* block = static_cast<const char*>(Data()))
        {
            const void* zero = std::memchr(block + start, 0, end - start);
            uint64_t stop = zero ? static_cast<uint64_t>(static_cast<const char*>(zero) - block) : end;
            return String(block + start, stop - start);
        }
        // For derived buffers that have a size but give no address: the bytes are fetched one at a
        // time through Peek.
        String result;
        for (uint64_t i = start; i < end; ++i)
        {
            uint8_t c = PeekByte(i);
            if (c == 0) break;
            result.push_back(static_cast<char>(c));
        }
        return result;
    }

    WString Buffer::PeekWString(int offset)
    {
        if (offset < 0) bufferdetail::RaiseIllegalOffset();
        uint64_t start = static_cast<uint64_t>(offset);
        WString result;
        for (uint64_t units = 0; start + 1 + units < GetSize(); ++units)
        {
            uint16_t c = PeekShort(2 * (start + units));
            if (c == 0) break;
            result.push_back(static_cast<char16_t>(c));
        }
        return result;
    }

    bool Buffer::Align(int alignment)
    {
        if (alignment < 1) return false;
        uint64_t remainder = GetSize() % static_cast<uint64_t>(alignment);
        if (remainder == 0) return true;
        // Rounds up to the next multiple: 10 bytes aligned to 8 leave a remainder of 2, and 10 + 8
        // - 2 gives 16.
        return Resize(GetSize() + static_cast<uint64_t>(alignment) - remainder, false);
    }

    void Buffer::Copy(uint64_t sourceoffset, std::shared_ptr<Buffer> destination, uint64_t destinationoffset,
                      uint64_t count)
    {
        if (count == 0) return;
        // A null destination counts as size 0, so any copy of at least one byte to it raises
        // below.
        uint64_t destinationsize = destination ? destination->GetSize() : 0;
        if (Core::RangeOutside(sourceoffset, count, GetSize()) ||
            Core::RangeOutside(destinationoffset, count, destinationsize))
            bufferdetail::RaiseIllegalOffset();
        auto* from = static_cast<uint8_t*>(Data());
        auto* to = static_cast<uint8_t*>(destination->Data());
        // Compared by address, so a static buffer over part of another
        // buffer's block counts as the same block.
        if (from && to)
        {
            auto a = reinterpret_cast<uintptr_t>(from + sourceoffset);
            auto b = reinterpret_cast<uintptr_t>(to + destinationoffset);
            // Two ranges overlap when each starts before the other ends. Copying 10 bytes from
            // offset 0 to offset 5 of one block raises; to offset 10 the ranges only touch and the
            // copy goes ahead.
            if (a < b + count && b < a + count) RuntimeError("Memory copy overlap.");
        }
        destination->Poke(destinationoffset, from + sourceoffset, count);
    }

    bool Buffer::Save(const WString& path)
    {
        // The bytes first: a buffer that cannot give them raises before an
        // existing file is truncated.
        const void* block = Data();
        uint64_t count = GetSize();
        auto stream = WriteFile(path);
        if (!stream) return false;
        stream->Write(block, count);
        stream->Close();
        return true;
    }

    std::shared_ptr<Buffer> Core::CreateZeroedBuffer(uint64_t size)
    {
        auto buffer = std::make_shared<Buffer>();
        // calloc may return null for zero bytes, which the test below would take for a failure.
        if (size == 0) return buffer;
        // calloc hands out large blocks as untouched zero pages.
        void* block = std::calloc(1, size);
        if (!block) return nullptr;
        buffer->data = static_cast<uint8_t*>(block);
        buffer->capacity = size;
        buffer->size = size;
        return buffer;
    }

    // The contents start out undefined, and a failed allocation raises, where CreateZeroedBuffer
    // returns null.
    std::shared_ptr<Buffer> CreateBuffer(uint64_t size)
    {
        auto buffer = std::make_shared<Buffer>();
        if (size > 0) buffer->Resize(size);
        return buffer;
    }

    // Borrows the memory. It must stay valid as long as the buffer is used, either through the
    // owner held here or by the caller's own care; the size is taken on trust.
    std::shared_ptr<Buffer> CreateStaticBuffer(void* address, uint64_t size, std::shared_ptr<Object> owner)
    {
        if (!address) return nullptr;
        auto buffer = std::make_shared<Buffer>();
        buffer->staticflag = 1;
        buffer->data = static_cast<uint8_t*>(address);
        buffer->size = size;
        buffer->capacity = size;
        buffer->owner = std::move(owner);
        return buffer;
    }

    // Null means no stream could be opened; an empty file gives an empty buffer.
    std::shared_ptr<Buffer> LoadBuffer(const WString& path, int flags)
    {
        auto stream = ReadFile(path, flags);
        if (!stream) return nullptr;
        auto buffer = CreateBuffer(stream->GetSize());
        stream->Read(buffer->Data(), buffer->GetSize());
        return buffer;
    }
}
