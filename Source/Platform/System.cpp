#include "Platform/System.h"

#include <malloc.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>

namespace Veltrane::Platform
{
    std::string NewUuid()
    {
        uuid_t id;
        uuid_generate(id);
        char text[37];
        uuid_unparse_lower(id, text);
        return std::string(text, 36);
    }

    uint64_t ResidentMemory()
    {
        FILE* file = std::fopen("/proc/self/statm", "r");
        if (!file) return 0;
        unsigned long long total = 0, resident = 0;
        int read = std::fscanf(file, "%llu %llu", &total, &resident);
        std::fclose(file);
        long page = sysconf(_SC_PAGESIZE);
        if (read != 2 || page <= 0) return 0;
        return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page);
    }

    void KeepFreedMemory()
    {
        // The largest threshold the allocator takes; setting it also stops
        // the threshold from moving with the sizes freed, which otherwise
        // makes the behaviour depend on what the process freed first.
        constexpr int Largest = 32 << 20;
        mallopt(M_MMAP_THRESHOLD, Largest);
        mallopt(M_TRIM_THRESHOLD, 4 * Largest);
    }
}
