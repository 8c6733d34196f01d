/*
 * Reads a regular file through its descriptor with pread, so callers share no cursor and the order
 * of reads does not matter. Opening takes the size and modification time once, and the getters
 * return those stored values even if the file changes later. The handle lives on the heap until
 * ClosePositionedFile releases it.
 */
#include "Platform/PositionedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Veltrane::Platform
{
    struct PositionedFile
    {
        int descriptor = -1;
        uint64_t size = 0;
        int64_t modified = 0;
    };

    PositionedFile* OpenPositionedFile(const std::string& utf8path)
    {
        int descriptor = open(utf8path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) return nullptr;
        struct stat status;
        if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        {
            close(descriptor);
            return nullptr;
        }
        return new PositionedFile{descriptor, static_cast<uint64_t>(status.st_size),
                                  static_cast<int64_t>(status.st_mtime)};
    }

    void ClosePositionedFile(PositionedFile* file)
    {
        if (!file) return;
        close(file->descriptor);
        delete file;
    }

    uint64_t PositionedFileSize(const PositionedFile* file)
    {
        return file->size;
    }

    int64_t PositionedFileModified(const PositionedFile* file)
    {
        return file->modified;
    }

    // Loops because pread may give fewer bytes than asked. With count 100 at offset 50 of a
    // 120-byte file, the first call gives 70, the next 0, and 70 is returned. An error after some
    // bytes were read still returns -1.
    int64_t ReadPositionedFile(PositionedFile* file, uint64_t offset, void* buffer, uint64_t count)
    {
        auto* at = static_cast<char*>(buffer);
        uint64_t done = 0;
        while (done < count)
        {
            ssize_t read = pread(file->descriptor, at + done, count - done, static_cast<off_t>(offset + done));
            if (read < 0)
            {
                if (errno == EINTR) continue;
                return -1;
            }
            if (read == 0) break;
            done += static_cast<uint64_t>(read);
        }
        return static_cast<int64_t>(done);
    }
}
