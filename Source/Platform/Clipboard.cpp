#include "Platform/Clipboard.h"

#include <SDL.h>

#include "Platform/Video.h"

namespace Veltrane::Platform
{
    namespace
    {
        // The clipboard belongs to the windowing system, started once on the
        // main thread like the windows.
        bool ClipboardReady()
        {
            return InitVideo();
        }
    }

    std::string GetClipboardText()
    {
        if (!ClipboardReady()) return {};
        char* text = SDL_GetClipboardText();
        std::string result = text ? text : "";
        SDL_free(text);
        return result;
    }

    void SetClipboardText(const std::string& text)
    {
        if (!ClipboardReady()) return;
        SDL_SetClipboardText(text.c_str());
    }
}
