#include "Platform/System.h"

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
}
