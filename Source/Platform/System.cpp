/*
 * Asks the kernel about the running process through its /proc text files, tunes the C library's
 * allocator and makes UUIDs. The functions share no state; only DebugBreak builds on another,
 * passing the status text to TracerPid.
 */
#include "Platform/System.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
        // The second number in statm counts resident pages: 2560 pages of 4096 bytes give
        // 10485760.
        return static_cast<uint64_t>(resident) * static_cast<uint64_t>(page);
    }

    long TracerPid(const std::string& status)
    {
        static constexpr char key[] = "TracerPid:";
        size_t at = 0;
        while (at < status.size())
        {
            size_t end = status.find('\n', at);
            if (end == std::string::npos) end = status.size();
            // Compares only at the start of a line, so the key inside another line's text is not
            // matched. strtol skips the tab before the number and stops at the line's end.
            if (status.compare(at, sizeof(key) - 1, key) == 0)
                return std::strtol(status.c_str() + at + sizeof(key) - 1, nullptr, 10);
            at = end + 1;
        }
        return 0;
    }

    void DebugBreak()
    {
        std::ifstream file("/proc/self/status");
        std::stringstream text;
        text << file.rdbuf();
        if (TracerPid(text.str()) > 0) raise(SIGTRAP);
    }

    void KeepFreedMemory()
    {
        // The largest threshold the allocator takes; setting it also stops
        // the threshold from moving with the sizes freed, which otherwise
        // makes the behaviour depend on what the process freed first.
        constexpr int Largest = 32 << 20;
        mallopt(M_MMAP_THRESHOLD, Largest);
        // Free memory at the top of the heap is returned to the kernel only beyond 4 * 32 MB = 128
        // MB.
        mallopt(M_TRIM_THRESHOLD, 4 * Largest);
    }
}
