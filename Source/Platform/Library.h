#pragma once

#include <string>

namespace Veltrane::Platform
{
    // Shared libraries loaded at run time. Paths are UTF-8 with "/".

    // The library's handle, or null with the system's reason in `error`.
    void* OpenLibrary(const std::string& path, std::string& error);
    void CloseLibrary(void* library);
    // The address the library exports under the name, or null.
    void* FindSymbol(void* library, const char* name);
}
