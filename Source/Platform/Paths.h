#pragma once

#include <string>

namespace Veltrane::Platform
{
    // Absolute path of the running executable (UTF-8, forward slashes).
    std::string ExecutablePath();
}
