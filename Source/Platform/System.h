#pragma once

#include <cstdint>
#include <string>

namespace Veltrane::Platform
{
    // A new random UUID in its 36-character lower-case text form.
    std::string NewUuid();

    // Bytes of the process's memory resident in RAM; 0 when unknown.
    uint64_t ResidentMemory();

    // The process id of the tracer named in the text of /proc/<pid>/status
    // ("TracerPid:" line); 0 when none is named.
    long TracerPid(const std::string& status);

    // Stops in an attached debugger. Without one it does nothing: an
    // untraced breakpoint signal would end the process.
    void DebugBreak();

    // Keeps freed heap blocks of up to 32 MB in the process instead of
    // handing them back to the kernel. A driver that draws on the CPU
    // allocates and frees blocks of that order for every frame (vertices,
    // bins); with the allocator's default thresholds they are unmapped on
    // free and fault in again, page by page, the next frame. Any thread.
    void KeepFreedMemory();
}
