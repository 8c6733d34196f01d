/*
 * Reads and writes a file through the C library while keeping its own position and size. Numbers,
 * text and lines all pass through the raw Read and Write, which check permission, cut large
 * transfers into pieces and move the position. `lastoperation` is shared by both: 1 after a read,
 * 2 after a write, 0 after a flush, and a change of direction flushes and repositions first. Raw
 * reads beyond the end raise an error, while the number readers return 0 there.
 */
#include "Files/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "Core/Print.h"
#include "Files/Bounds.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/Package.h"
#include "Platform/StdioFile.h"

namespace Veltrane
{
    namespace streamdetail
    {
        // Large transfers go to the C library in pieces of at most this many bytes.
        constexpr uint64_t PieceSize = 8388608;

        // Far above any alignment a file format asks for (sectors, pages);
        // larger ones are mistakes, and would write that much padding.
        constexpr int MaxAlignment = 1 << 20;

        // Padding goes out in blocks of this many zeros.
        constexpr uint64_t PaddingBlock = 4096;

        // errno must still be that of the failed transfer, which is why Read and Write clear it
        // before their loops.
        [[noreturn]] void RaiseSystemError(const char* prefix)
        {
            RuntimeError(WString(std::string(prefix) + std::strerror(errno)));
        }
    }

    namespace Core
    {
        // Write mode empties an existing file or creates a new one; the third mode, "r+b", needs a
        // file that already exists. Null is returned when the file cannot be opened or measured.
        std::shared_ptr<Stream> OpenFileStream(const WString& path, FileStreamMode mode)
        {
            const char* flags = mode == FileStreamMode::Read ? "rb" : mode == FileStreamMode::Write ? "wb" : "r+b";
            std::FILE* file = Platform::OpenStdioFile(path.ToUtf8(), flags);
            if (!file) return nullptr;
            uint64_t length = 0;
            // The length is found by going to the end and asking for the position; the last seek
            // returns to the start, where a new stream's position has to match.
            if (!Platform::SeekStdioFileEnd(file) || !Platform::TellStdioFile(file, length) ||
                !Platform::SeekStdioFile(file, 0))
            {
                std::fclose(file);
                return nullptr;
            }
            auto stream = std::make_shared<Stream>();
            stream->file = file;
            stream->size = length;
            stream->path = path;
            stream->readpermission = mode != FileStreamMode::Write;
            stream->writepermission = mode != FileStreamMode::Read;
            stream->lastoperation = mode == FileStreamMode::Read ? 1 : 0;
            return stream;
        }
    }

    Stream::~Stream()
    {
        if (!file) return;
        std::FILE* f = file;
        file = nullptr;
        if (std::fclose(f) != 0)
        {
            // The report may throw; nothing leaves a destructor.
            try
            {
                RuntimeError("Error closing file.");
            }
            catch (...)
            {
            }
        }
    }

    std::shared_ptr<Package> Stream::GetPackage()
    {
        // The stream holds only a weak reference, so this is null once the package is gone.
        return package.lock();
    }

    uint64_t Stream::GetPosition()
    {
        return position;
    }

    uint64_t Stream::GetSize()
    {
        return size;
    }

    bool Stream::Eof()
    {
        return GetPosition() >= GetSize();
    }

    uint64_t Stream::Remaining()
    {
        uint64_t end = GetSize(), at = GetPosition();
        // The comparison keeps the unsigned subtraction from wrapping: at position 12 of a size of
        // 10 the result is 0, not a huge number.
        return at < end ? end - at : 0;
    }

    void Stream::RaiseSizeToPosition()
    {
        // The size only ever grows here. With size 100, writing 8 bytes at 96 makes it 104, while
        // writing them at 10 leaves it at 100.
        if (position > size) size = position;
    }

    void Stream::Seek(uint64_t p)
    {
        if (p == position) return;
        // The end itself is a valid target, which is how Align gets there to append; one byte
        // further raises an error.
        if (p > GetSize()) RuntimeError("Seek position outside of file bounds.");
        if (!file) RuntimeError("Assert failed.");
        if (Platform::SeekStdioFile(file, p))
            position = p;
        else
            Platform::TellStdioFile(file, position);
    }

    void Stream::Flush()
    {
        if (!file) RuntimeError("Assert failed.");
        // A failed flush keeps the last direction, so the next switch flushes again.
        if (std::fflush(file) == 0) lastoperation = 0;
    }

    void Stream::Close()
    {
        if (file)
        {
            // Flushing before the close lets a failed write-out be noticed: `lastoperation`
            // becomes 0 only when the flush succeeded.
            Flush();
            // Bytes the flush could not write out are lost: that is a
            // failed close too, not a silent success.
            bool flushed = lastoperation == 0;
            std::FILE* f = file;
            // Forget the handle first: the error below must not leave a
            // closed handle behind for the destructor to close again.
            file = nullptr;
            size = 0;
            position = 0;
            if (std::fclose(f) != 0 || !flushed) RuntimeError("Error closing file.");
        }
        size = 0;
        position = 0;
    }

    uint64_t Stream::Read(void* destination, uint64_t count)
    {
        if (count == 0) return 0;
        // The whole range is checked before a byte is read, so a request is never cut short: at
        // position 90 of 100, 10 bytes are read and 20 raise an error.
        if (Core::RangeOutside(GetPosition(), count, GetSize())) RuntimeError("End of file reached");
        if (!readpermission) RuntimeError("Stream has no read permission.");
        if (!file) RuntimeError("Assert failed.");
        if (lastoperation == 2)
        {
            Flush();
            // The C library needs a positioning call between writing and reading.
            Platform::SeekStdioFile(file, position);
        }
        lastoperation = 1;
        auto* bytes = static_cast<uint8_t*>(destination);
        errno = 0;
        for (uint64_t done = 0; done < count;)
        {
            // A count of 20971520 goes out as two pieces of 8388608 and one of 4194304.
            size_t piece = static_cast<size_t>(std::min(streamdetail::PieceSize, count - done));
            if (std::fread(bytes + done, 1, piece, file) != piece) streamdetail::RaiseSystemError("Stream read error: ");
            done += piece;
        }
        position += count;
        return count;
    }

    // Unlike Read there is no check against the size, since writing at the end is how a file
    // grows.
    uint64_t Stream::Write(const void* source, uint64_t count)
    {
        if (count == 0) return 0;
        if (!writepermission) RuntimeError("Stream has no write permission.");
        if (!file) RuntimeError("Assert failed.");
        // The same rule as in Read, in the other direction: the C library needs a positioning call
        // between reading and writing, and `position` is where the caller expects the bytes to
        // land.
        if (lastoperation == 1)
        {
            Flush();
            Platform::SeekStdioFile(file, position);
        }
        auto* bytes = static_cast<const uint8_t*>(source);
        errno = 0;
        for (uint64_t done = 0; done < count;)
        {
            size_t piece = static_cast<size_t>(std::min(streamdetail::PieceSize, count - done));
            if (std::fwrite(bytes + done, 1, piece, file) != piece) streamdetail::RaiseSystemError("Stream write error: ");
            done += piece;
        }
        // Marks that output may still be buffered, so that a following Read flushes it first.
        lastoperation = 2;
        position += count;
        RaiseSizeToPosition();
        return count;
    }

    uint64_t Stream::Read(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t count)
    {
        // A null buffer counts as empty, so a request for bytes is refused before the pointer is
        // used.
        uint64_t available = buffer ? buffer->GetSize() : 0;
        if (Core::RangeOutside(offset, count, available)) RuntimeError("Illegal stream read size.");
        if (count == 0) return 0;
        auto* block = static_cast<uint8_t*>(buffer->Data());
        if (block) return Read(block + offset, count);
        // A stream-backed buffer has no memory of its own.
        for (uint64_t i = 0; i < count; ++i) buffer->PokeByte(offset + i, ReadByte());
        return count;
    }

    uint64_t Stream::Write(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t count)
    {
        uint64_t available = buffer ? buffer->GetSize() : 0;
        if (Core::RangeOutside(offset, count, available)) RuntimeError("Illegal stream write size.");
        if (count == 0) return 0;
        auto* block = static_cast<const uint8_t*>(buffer->Data());
        if (block) return Write(block + offset, count);
        // A buffer without memory of its own is fetched byte by byte, the counterpart of the loop
        // in Read.
        for (uint64_t i = 0; i < count; ++i) WriteByte(buffer->PeekByte(offset + i));
        return count;
    }

    uint8_t Stream::ReadByte()
    {
        uint8_t value = 0;
        // At the end of the stream this raises an error, unlike ReadInt and the other number
        // readers, which return 0.
        Read(&value, 1);
        return value;
    }

    namespace streamdetail
    {
        // A value of T, or 0 without reading when fewer bytes remain.
        template <class T>
        T ReadValue(Stream& stream, uint64_t remaining)
        {
            T value{};
            // With 3 bytes left, a 4-byte read gives 0 and the position stays put. A caller who
            // must tell this from a stored 0 has to check Remaining first.
            if (remaining < sizeof(T)) return T{};
            // The bytes are copied as they stand, so the value is in the machine's own byte order.
            stream.Read(&value, sizeof(T));
            return value;
        }
    }

    int32_t Stream::ReadInt()
    {
        return streamdetail::ReadValue<int32_t>(*this, Remaining());
    }

    uint16_t Stream::ReadShort()
    {
        return streamdetail::ReadValue<uint16_t>(*this, Remaining());
    }

    float Stream::ReadFloat()
    {
        return streamdetail::ReadValue<float>(*this, Remaining());
    }

    double Stream::ReadDouble()
    {
        return streamdetail::ReadValue<double>(*this, Remaining());
    }

    namespace streamdetail
    {
        // Text read one unit at a time (bytes or 16-bit units): up to a zero
        // unit (consumed, not kept), `length` units when it is positive, or
        // the end of the stream.
        template <class Text, class ReadUnit>
        Text ReadText(Stream& stream, int length, ReadUnit readUnit)
        {
            Text result;
            for (;;)
            {
                // The first unit is read without a check for the end, so the callers make sure
                // beforehand that at least one is there.
                auto c = readUnit();
                if (c == 0) break;
                result.push_back(static_cast<typename Text::value_type>(c));
                // When the length ends the text, a zero after it is not consumed: reading 3 units
                // of "abc" plus a zero leaves the position on that zero.
                if (length >= 1 && result.size() >= static_cast<size_t>(length)) break;
                if (stream.Eof()) break;
            }
            return result;
        }

        // A line ended by a zero unit, LF, CR LF, a lone CR or the end.
        template <class Text, class ReadUnit>
        Text ReadTextLine(Stream& stream, ReadUnit readUnit)
        {
            Text result;
            // At the end the result is an empty text, just as for a blank line; only Eof, asked
            // before the call, tells them apart.
            while (!stream.Eof())
            {
                auto c = readUnit();
                if (c == 0 || c == 10) break;
                if (c == 13)
                {
                    if (!stream.Eof())
                    {
                        uint64_t before = stream.GetPosition();
                        // The unit after a CR is read to see whether it is an LF. In "a", CR, "b"
                        // it is "b", so the position goes back from 3 to 2 and the next line
                        // starts with it.
                        if (readUnit() != 10) stream.Seek(before);
                    }
                    break;
                }
                result.push_back(static_cast<typename Text::value_type>(c));
            }
            return result;
        }
    }

    String Stream::ReadString(int length)
    {
        if (Eof() || Remaining() < 1) return String();
        return streamdetail::ReadText<String>(*this, length, [this] { return ReadByte(); });
    }

    WString Stream::ReadWString(int length)
    {
        // A 16-bit unit needs two bytes; a single leftover byte counts as no text.
        if (Eof() || Remaining() < 2) return WString();
        return streamdetail::ReadText<WString>(*this, length, [this] { return ReadShort(); });
    }

    String Stream::ReadLine()
    {
        return streamdetail::ReadTextLine<String>(*this, [this] { return ReadByte(); });
    }

    WString Stream::ReadWLine()
    {
        return streamdetail::ReadTextLine<WString>(*this, [this] { return ReadShort(); });
    }

    bool Stream::WriteByte(uint8_t value)
    {
        // Missing permission is printed and returned as false here, where the raw Write would
        // raise an error.
        if (!writepermission)
        {
            Print("Error: Stream does not have write permission");
            return false;
        }
        bool written = Write(&value, 1) == 1;
        RaiseSizeToPosition();
        return written;
    }

    void Stream::WriteShort(uint16_t value)
    {
        Write(&value, sizeof(value));
        RaiseSizeToPosition();
    }

    void Stream::WriteInt(int32_t value)
    {
        // Written in the machine's own byte order, as ReadInt expects it.
        Write(&value, sizeof(value));
        RaiseSizeToPosition();
    }

    void Stream::WriteFloat(float value)
    {
        Write(&value, sizeof(value));
        RaiseSizeToPosition();
    }

    void Stream::WriteDouble(double value)
    {
        Write(&value, sizeof(value));
        RaiseSizeToPosition();
    }

    void Stream::WriteString(const String& text, bool terminate)
    {
        Write(text.data(), text.size());
        // The zero is what lets ReadString find the end without a length. Without it the reader
        // has to know the length, and a zero inside the text ends the reading early in any case.
        if (terminate)
        {
            uint8_t zero = 0;
            Write(&zero, 1);
        }
        RaiseSizeToPosition();
    }

    void Stream::WriteString(const WString& text, bool terminate)
    {
        // The size counts 16-bit units, so it is doubled for the byte count: "abc" takes 6 bytes,
        // or 8 with its terminator.
        Write(text.data(), text.size() * sizeof(char16_t));
        if (terminate)
        {
            uint16_t zero = 0;
            Write(&zero, sizeof(zero));
        }
        RaiseSizeToPosition();
    }

    void Stream::WriteLine(const String& text)
    {
        Write(text.data(), text.size());
        static const uint8_t crlf[2] = {13, 10};
        // "ab" becomes the bytes 97, 98, 13, 10, which ReadLine takes back as one line.
        Write(crlf, 2);
        RaiseSizeToPosition();
    }

    void Stream::WriteLine(const WString& text)
    {
        Write(text.data(), text.size() * sizeof(char16_t));
        // Wide lines end in a single LF unit without a CR; ReadWLine accepts both forms.
        WriteShort(10);
    }

    bool Stream::Align(int alignment)
    {
        // Turning away zero and negative values also keeps the remainder below from dividing by
        // zero.
        if (alignment < 1) return false;
        if (alignment > streamdetail::MaxAlignment)
        {
            Print("Error: Stream alignment " + std::to_string(alignment) + " is above the limit of " +
                  std::to_string(streamdetail::MaxAlignment) + " bytes.");
            return false;
        }
        // It is the file's size that is aligned, not the current position. Size 10 with alignment
        // 4 leaves 2, so 2 zeros follow and the size becomes 12. A size that already fits returns
        // true with the position unmoved.
        uint64_t remainder = GetSize() % static_cast<uint64_t>(alignment);
        if (remainder == 0) return true;
        if (!writepermission)
        {
            Print("Error: Stream does not have write permission");
            return false;
        }
        // Write works at the current position, so without this step the padding could overwrite
        // data in the middle of the file.
        Seek(GetSize());
        static const uint8_t zeros[streamdetail::PaddingBlock] = {};
        for (uint64_t left = static_cast<uint64_t>(alignment) - remainder; left > 0;)
        {
            // A gap of 9999 bytes goes out as 4096, 4096 and 1807.
            uint64_t piece = std::min(left, streamdetail::PaddingBlock);
            if (Write(zeros, piece) != piece) return false;
            left -= piece;
        }
        RaiseSizeToPosition();
        return true;
    }
}
