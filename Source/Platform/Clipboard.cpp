#include "Platform/Clipboard.h"

#include <SDL.h>

namespace Veltrane::Platform
{
    namespace
    {
        bool ClipboardReady()
        {
            if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
            return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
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
