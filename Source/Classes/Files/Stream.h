#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "Core/Object.h"
#include "Core/String.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Buffer;
    class Package;
    class Stream;

    namespace Core
    {
        enum class FileStreamMode
        {
            Read,   // "rb": read permission
            Write,  // "wb": created or truncated, write permission
            Update, // "r+b": an existing file, both permissions
        };

        // Opens a file on disk as a stream: no web cache, no packages, no
        // message. The stream keeps the path as given; null when the file
        // cannot be opened.
        std::shared_ptr<Stream> OpenFileStream(const WString& path, FileStreamMode mode);
    }

    // The engine's sequential reader and writer. The base class is the file
    // stream; memory and pipe streams override the position, size and raw
    // transfers, and every typed read and write works on top of those, so
    // each kind of stream reads and writes the same bytes the same way.
    // Values are little-endian with no padding and no length prefixes.
    class Stream : public Object
    {
    public:
        WString packagepath;
        std::weak_ptr<Package> package;
        bool readpermission = false;
        bool writepermission = false;
        int lastoperation = 0; // last raw transfer on the file: 0 none, 1 read, 2 write

    protected:
        std::FILE* file = nullptr;
        uint64_t position = 0;

    public:
        WString path;

    protected:
        uint64_t size = 0;

    public:
        Stream() = default;
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;
        ~Stream() override;

        virtual bool Align(int alignment);
        virtual std::shared_ptr<Package> GetPackage();
        virtual uint64_t GetPosition();
        virtual void Seek(uint64_t position);
        virtual uint64_t GetSize();
        virtual bool Eof();
        virtual void Close();
        virtual uint8_t ReadByte();
        virtual int32_t ReadInt();
        virtual uint16_t ReadShort();
        virtual float ReadFloat();
        virtual double ReadDouble();
        // Up to `length` bytes (or up to a zero byte when length <= 0); a
        // zero byte ends the text early and is consumed.
        virtual String ReadString(int length = 0);
        virtual WString ReadWString(int length = 0);
        // A line ended by LF, CR LF, a lone CR or a zero unit (consumed, not returned).
        virtual String ReadLine();
        virtual WString ReadWLine();
        // The raw transfers: every other read and write goes through these.
        virtual uint64_t Read(void* destination, uint64_t count);
        virtual uint64_t Read(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t count);
        virtual uint64_t Write(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t count);
        virtual uint64_t Write(const void* source, uint64_t count);
        virtual bool WriteByte(uint8_t value);
        virtual void WriteInt(int32_t value);
        virtual void WriteFloat(float value);
        virtual void WriteDouble(double value);
        // The bytes (or 16-bit units) of the text, then a zero one when terminated.
        virtual void WriteString(const String& text, bool terminate = true);
        virtual void WriteString(const WString& text, bool terminate = true);
        // Narrow lines end with CR LF, wide lines with one unit 10.
        virtual void WriteLine(const String& text);
        virtual void WriteLine(const WString& text);
        virtual void WriteShort(uint16_t value);
        virtual void Flush();

        // A literal converts to both text types: these pick the narrow one.
        void WriteString(const char* text, bool terminate = true) { WriteString(String(text), terminate); }
        void WriteLine(const char* text) { WriteLine(String(text)); }

    protected:
        // Bytes between the position and the end (0 when the position is past it).
        uint64_t Remaining();
        // After a write: the size grows to the position when it passed the end.
        void RaiseSizeToPosition();

        friend std::shared_ptr<Stream> Core::OpenFileStream(const WString& path, Core::FileStreamMode mode);
    };
}
