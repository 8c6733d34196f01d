/*
 * Wraps C streams with 64-bit offsets and reports failures as null or false. Seeking and telling
 * work on the stream's one shared position, so going to the end and then asking for the offset
 * gives the file's size.
 */
#include "Platform/StdioFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace Veltrane::Platform
{
    std::FILE* OpenStdioFile(const std::string& utf8path, const char* mode)
    {
        // "e": close-on-exec, so spawned processes never hold our files open.
        std::string flags = std::string(mode) + "e";
        std::FILE* file = std::fopen(utf8path.c_str(), flags.c_str());
        if (!file) return nullptr;
        // fopen can open a folder for reading, and only later reads would fail.
        struct stat info;
        if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode))
        {
            std::fclose(file);
            // Set after fclose, which may change errno itself.
            errno = EISDIR;
            return nullptr;
        }
        return file;
    }

    bool SeekStdioFile(std::FILE* file, uint64_t offset)
    {
        // A larger value would turn negative in the signed offset.
        if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
        return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
    }

    bool SeekStdioFileEnd(std::FILE* file)
    {
        return fseeko(file, 0, SEEK_END) == 0;
    }

    bool TellStdioFile(std::FILE* file, uint64_t& offset)
    {
        off_t position = ftello(file);
        if (position < 0) return false;
        offset = static_cast<uint64_t>(position);
        return true;
    }
}
