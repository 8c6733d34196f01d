#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::Platform
{
    // A new random UUID in its 36-character lower-case text form.
    std::string NewUuid();

    // Bytes of the process's memory resident in RAM; 0 when unknown.
    uint64_t ResidentMemory();

    // Keeps freed heap blocks of up to 32 MB in the process instead of
    // handing them back to the kernel. A driver that draws on the CPU
    // allocates and frees blocks of that order for every frame (vertices,
    // bins); with the allocator's default thresholds they are unmapped on
    // free and fault in again, page by page, the next frame. Any thread.
    void KeepFreedMemory();
}
