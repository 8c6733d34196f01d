#include "Platform/DisplayErrors.h"

#include <SDL.h>
// Types only: the functions are looked up in the X library SDL loaded, so
// the engine links no X library of its own. Built outside the unity
// batches, since Xlib's macros (None, Bool, Status...) would leak into them.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace Veltrane::Platform
{
    namespace DisplayErrorsDetail
    {
        using SetHandler = XErrorHandler (*)(XErrorHandler);
        using GetText = int (*)(::Display*, int, char*, int);

        GetText getText = nullptr;

        // Called by Xlib from within whatever call met the error: it may make
        // no request of the server, so it only writes the line out.
        int Report(::Display* display, XErrorEvent* error)
        {
            char text[160] = "";
            if (getText) getText(display, error->error_code, text, sizeof(text));
            if (!text[0]) std::snprintf(text, sizeof(text), "error %d", int(error->error_code));
            std::string line = "Error: The X server refused request " + std::to_string(int(error->request_code)) +
                               "." + std::to_string(int(error->minor_code)) + ": " + text + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return 0;
        }
    }

    void InstallDisplayErrorHandler()
    {
        using namespace DisplayErrorsDetail;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::strcmp(driver, "x11") != 0) return;
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!library) library = dlopen("libX11.so", RTLD_LAZY | RTLD_NOLOAD);
        if (!library) return;
        auto set = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"));
        getText = reinterpret_cast<GetText>(dlsym(library, "XGetErrorText"));
        // The reference taken here keeps the library loaded for the handler.
        if (set) set(&Report);
    }
}
