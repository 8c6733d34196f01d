#include "Platform/Paths.h"

#include <unistd.h>

#include <vector>

namespace Veltrane::Platform
{
    std::string ExecutablePath()
    {
        std::vector<char> buffer(4096);
        for (;;)
        {
            ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return {};
            if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
            buffer.resize(buffer.size() * 2);
        }
    }
}
