#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Veltrane::Platform
{
    // Opens a file with a C mode ("rb", "wb", "r+b"). The descriptor is not
    // inherited by child processes, and a folder is refused (EISDIR).
    // Null on failure, with errno set.
    std::FILE* OpenStdioFile(const std::string& utf8path, const char* mode);

    // Moves to a byte offset from the start, or to the end; false on failure.
    bool SeekStdioFile(std::FILE* file, uint64_t offset);
    bool SeekStdioFileEnd(std::FILE* file);

    // The current byte offset; false on failure.
    bool TellStdioFile(std::FILE* file, uint64_t& offset);
}
