#include "Platform/Video.h"

#include <SDL.h>

#include <atomic>

#include "Platform/DisplayErrors.h"
#include "Platform/MessagePump.h"
#include "Platform/Threads.h"

namespace Veltrane::Platform
{
    namespace VideoDetail
    {
        std::atomic<bool> ready{false};
        bool tried = false; // main thread only
    }

    bool InitVideo()
    {
        using namespace VideoDetail;
        if (ready.load(std::memory_order_acquire)) return true;
        if (!IsProcessMainThread() || tried) return false;
        tried = true;
        // Closing a window only reports the close; the application decides
        // whether to end. Interrupt and terminate signals keep their usual
        // effect instead of turning into a quit message.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        InstallDisplayErrorHandler();
        ready.store(true, std::memory_order_release);
        AttachMessagePump();
        return true;
    }

    bool VideoReady()
    {
        return VideoDetail::ready.load(std::memory_order_acquire);
    }

    std::vector<MonitorInfo> EnumerateMonitors()
    {
        std::vector<MonitorInfo> monitors;
        if (!InitVideo()) return monitors;
        int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i)
        {
            MonitorInfo info;
            info.index = i;
            const char* name = SDL_GetDisplayName(i);
            info.name = name ? name : "";
            // The system lists its primary monitor first.
            info.primary = i == 0;
            SDL_Rect r;
            if (SDL_GetDisplayBounds(i, &r) == 0) info.bounds = {r.x, r.y, r.w, r.h};
            if (SDL_GetDisplayUsableBounds(i, &r) == 0)
                info.workArea = {r.x, r.y, r.w, r.h};
            else
                info.workArea = info.bounds;
            int modes = SDL_GetNumDisplayModes(i);
            for (int m = 0; m < modes; ++m)
            {
                SDL_DisplayMode mode;
                if (SDL_GetDisplayMode(i, m, &mode) != 0) continue;
                // A 32-bit mode is one of four bytes per pixel: the system
                // counts only the 24 colour bits of such a mode.
                if (SDL_BYTESPERPIXEL(mode.format) != 4) continue;
                info.modes.push_back({mode.w, mode.h, mode.refresh_rate});
            }
            monitors.push_back(std::move(info));
        }
        return monitors;
    }

    bool MonitorDpi(int index, float& dpi)
    {
        if (!VideoReady()) return false;
        float diagonal = 0, horizontal = 0, vertical = 0;
        if (SDL_GetDisplayDPI(index, &diagonal, &horizontal, &vertical) != 0 || horizontal <= 0) return false;
        dpi = horizontal;
        return true;
    }
}
