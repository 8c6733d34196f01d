#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::Platform
{
    // A new random UUID in its 36-character lower-case text form.
    std::string NewUuid();

    // Bytes of the process's memory resident in RAM; 0 when unknown.
    uint64_t ResidentMemory();
}
