#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::Platform
{
    // A file opened for reading at given offsets: each read names its own
    // offset, so reads never move a shared position and need no seek. Any
    // thread may call these; one file may be read from several at once.
    struct PositionedFile;

    // Opens a regular file for reading; null when it cannot be opened or is
    // not a regular file. The descriptor is not inherited by child processes.
    PositionedFile* OpenPositionedFile(const std::string& utf8path);
    void ClosePositionedFile(PositionedFile* file);

    // The size in bytes and the last modification (seconds since 1970) when
    // the file was opened.
    uint64_t PositionedFileSize(const PositionedFile* file);
    int64_t PositionedFileModified(const PositionedFile* file);

    // Reads up to `count` bytes at `offset`; fewer at the end of the file.
    // The number read, or -1 on failure.
    int64_t ReadPositionedFile(PositionedFile* file, uint64_t offset, void* buffer, uint64_t count);
}
