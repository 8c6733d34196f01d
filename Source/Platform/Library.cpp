/*
 * Loads shared libraries and looks up their symbols through the dynamic loader, with a null handle
 * standing for failure.
 */
#include "Platform/Library.h"

#include <dlfcn.h>

namespace Veltrane::Platform
{
    void* OpenLibrary(const std::string& path, std::string& error)
    {
        // Symbols stay local so two plugins may export the same entry points.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
        {
            // dlerror hands out the message and clears it, so it is called once and the result
            // kept.
            const char* reason = dlerror();
            error = reason ? reason : "unknown";
        }
        return library;
    }

    void CloseLibrary(void* library)
    {
        if (library) dlclose(library);
    }

    void* FindSymbol(void* library, const char* name)
    {
        if (!library || !name) return nullptr;
        return dlsym(library, name);
    }
}
