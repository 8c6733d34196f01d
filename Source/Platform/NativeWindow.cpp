/*
 * Wraps SDL windows, display modes and cursors behind opaque handles, so callers need no SDL type.
 * A handle is the SDL pointer itself under another type, so nothing has to be looked up or kept in
 * step, and destroying a window ends its handle. Requested window sizes go through one clamp, and
 * the full-screen calls share one mode search. A window starts hidden: it has to be shown before
 * it can be activated. The lasting state kept here is the table of system cursors; everything else
 * is asked of SDL on each call.
 */
#include "Platform/NativeWindow.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace Veltrane::Platform
{
    namespace NativeWindowDetail
    {
        // NativeWindow is only declared, so a handle can be passed around but not read through.
        // The cast here and the one in FromSdl undo each other, and null stays null.
        SDL_Window* ToSdl(NativeWindow* window)
        {
            return reinterpret_cast<SDL_Window*>(window);
        }

        NativeWindow* FromSdl(SDL_Window* window)
        {
            return reinterpret_cast<NativeWindow*>(window);
        }

        // X sends sizes in 16 bits and keeps a window's extent in signed 16-bit
        // coordinates: a larger size reaches the server wrapped (65536 as 0),
        // which it refuses. Every size given to the system stays in 1..32767.
        constexpr int64_t MaxWindowSize = 32767;

        // Takes 64 bits so that callers can subtract frame widths before clamping without
        // overflow. A size of 0 or -20 becomes 1, and 40000 becomes 32767.
        int WindowSize(int64_t size)
        {
            return static_cast<int>(std::clamp<int64_t>(size, 1, MaxWindowSize));
        }

        // Takes the first match in SDL's order and leaves found untouched when there is none. A
        // failed count is negative, so the loop does not run and the answer is false.
        bool ExactMode(int monitor, int width, int height, SDL_DisplayMode& found)
        {
            int count = SDL_GetNumDisplayModes(monitor);
            for (int i = 0; i < count; ++i)
            {
                SDL_DisplayMode mode;
                if (SDL_GetDisplayMode(monitor, i, &mode) != 0) continue;
                if (SDL_BYTESPERPIXEL(mode.format) != 4 || mode.w != width || mode.h != height) continue;
                found = mode;
                return true;
            }
            return false;
        }
    }
    using NativeWindowDetail::FromSdl;
    using NativeWindowDetail::ToSdl;

    NativeWindow* CreateNativeWindow(const std::string& title, int x, int y, int width, int height,
                                     const NativeWindowStyle& style)
    {
        // Vulkan windows, so the renderer can make its surfaces on them.
        Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN;
        if (!style.titlebar) flags |= SDL_WINDOW_BORDERLESS;
        if (style.resizable) flags |= SDL_WINDOW_RESIZABLE;
        // Clamped before the first attempt, so the retry without Vulkan asks for the same size.
        width = NativeWindowDetail::WindowSize(width);
        height = NativeWindowDetail::WindowSize(height);
        SDL_Window* window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
        // Without a Vulkan driver the system refuses Vulkan windows. The
        // window still opens, and the renderer reports that it cannot start.
        if (!window)
            window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags & ~Uint32(SDL_WINDOW_VULKAN));
        if (!window) return nullptr;
        // The window is still hidden here, so the relation is requested before the window first
        // appears.
        if (style.owner) SDL_SetWindowModalFor(window, ToSdl(style.owner));
        return FromSdl(window);
    }

    void DestroyNativeWindow(NativeWindow* window)
    {
        if (window) SDL_DestroyWindow(ToSdl(window));
    }

    void SetNativeWindowTitle(NativeWindow* window, const std::string& title)
    {
        SDL_SetWindowTitle(ToSdl(window), title.c_str());
    }

    void GetNativeClientArea(NativeWindow* window, int& x, int& y, int& width, int& height)
    {
        SDL_GetWindowPosition(ToSdl(window), &x, &y);
        SDL_GetWindowSize(ToSdl(window), &width, &height);
    }

    void GetNativeFrame(NativeWindow* window, int& left, int& top, int& right, int& bottom)
    {
        // SDL reports the borders as top, left, bottom, right, unlike the parameter order here. On
        // failure the values are cleared again, so callers can always do arithmetic with them.
        left = top = right = bottom = 0;
        if (SDL_GetWindowBordersSize(ToSdl(window), &top, &left, &bottom, &right) != 0) left = top = right = bottom = 0;
    }

    // SDL positions and sizes the client area, so the frame is taken off first. With borders of 4
    // left, 30 top, 4 right and 4 bottom, the rectangle (100, 100, 800, 600) puts the client area
    // at (104, 130) with size 792 x 566. A frame reported as zeros gives the client area the whole
    // rectangle.
    void SetNativeOuterRect(NativeWindow* window, int x, int y, int width, int height)
    {
        int left, top, right, bottom;
        GetNativeFrame(window, left, top, right, bottom);
        // Any int may come in: the sums are taken wide and clamped.
        auto clamped = [](int64_t value, int64_t low) {
            return static_cast<int>(std::clamp<int64_t>(value, low, std::numeric_limits<int>::max()));
        };
        // Positions may be negative, as on a monitor left of the main one, so their lower bound is
        // the smallest int and not 1.
        const int64_t low = std::numeric_limits<int>::min();
        SDL_SetWindowPosition(ToSdl(window), clamped(int64_t(x) + left, low), clamped(int64_t(y) + top, low));
        SDL_SetWindowSize(ToSdl(window), NativeWindowDetail::WindowSize(int64_t(width) - left - right),
                          NativeWindowDetail::WindowSize(int64_t(height) - top - bottom));
    }

    // SDL rejects a minimum of zero or less; the clamp turns it into 1, which in practice means no
    // minimum.
    void SetNativeMinimumSize(NativeWindow* window, int width, int height)
    {
        SDL_SetWindowMinimumSize(ToSdl(window), NativeWindowDetail::WindowSize(width),
                                 NativeWindowDetail::WindowSize(height));
    }

    void SetNativeOwner(NativeWindow* window, NativeWindow* owner)
    {
        // The system cannot release a window from its owner; a null owner
        // leaves the relation as it was.
        if (owner) SDL_SetWindowModalFor(ToSdl(window), ToSdl(owner));
    }

    void ShowNativeWindow(NativeWindow* window, bool show)
    {
        if (show)
            SDL_ShowWindow(ToSdl(window));
        else
            SDL_HideWindow(ToSdl(window));
    }

    bool NativeWindowShown(NativeWindow* window)
    {
        return (SDL_GetWindowFlags(ToSdl(window)) & SDL_WINDOW_SHOWN) != 0;
    }

    void ActivateNativeWindow(NativeWindow* window)
    {
        // Focusing a window that is not mapped is an error on X11.
        if (!NativeWindowShown(window)) return;
        SDL_RaiseWindow(ToSdl(window));
        SDL_SetWindowInputFocus(ToSdl(window));
    }

    void MinimizeNativeWindow(NativeWindow* window)
    {
        SDL_MinimizeWindow(ToSdl(window));
    }

    void MaximizeNativeWindow(NativeWindow* window)
    {
        SDL_MaximizeWindow(ToSdl(window));
    }

    void RestoreNativeWindow(NativeWindow* window)
    {
        SDL_RestoreWindow(ToSdl(window));
    }

    NativeWindow* FocusedNativeWindow()
    {
        // The focus is learnt from the system's messages: take in those that
        // have arrived (they wait in the queue to be handled as usual).
        SDL_PumpEvents();
        return FromSdl(SDL_GetKeyboardFocus());
    }

    // Unlike FocusedNativeWindow this does not pump, so the answer is as old as the last events
    // taken in.
    NativeWindow* NativeWindowUnderPointer()
    {
        return FromSdl(SDL_GetMouseFocus());
    }

    // Uses the same search as EnterFullscreen, so a size accepted here is found there while the
    // mode list stays the same. The switch itself can still fail.
    bool HasFullscreenMode(int monitor, int width, int height)
    {
        SDL_DisplayMode mode;
        return NativeWindowDetail::ExactMode(monitor, width, height, mode);
    }

    // The mode is looked up first, so a missing size returns before the window is touched. A later
    // failure can leave the window already moved to the monitor.
    bool EnterFullscreen(NativeWindow* window, int monitor, int width, int height)
    {
        SDL_DisplayMode mode;
        if (!NativeWindowDetail::ExactMode(monitor, width, height, mode)) return false;
        SDL_Rect bounds;
        // SDL goes full screen on the display that holds the window, so the window has to move to
        // the wanted monitor before the switch.
        if (SDL_GetDisplayBounds(monitor, &bounds) == 0) SDL_SetWindowPosition(ToSdl(window), bounds.x, bounds.y);
        // Set before the switch, so that full screen starts in this mode.
        if (SDL_SetWindowDisplayMode(ToSdl(window), &mode) != 0) return false;
        return SDL_SetWindowFullscreen(ToSdl(window), SDL_WINDOW_FULLSCREEN) == 0;
    }

    // The monitor only selects the mode list; the window is not moved. It must therefore be the
    // monitor the window already covers.
    bool ChangeFullscreenMode(NativeWindow* window, int monitor, int width, int height)
    {
        SDL_DisplayMode mode;
        if (!NativeWindowDetail::ExactMode(monitor, width, height, mode)) return false;
        return SDL_SetWindowDisplayMode(ToSdl(window), &mode) == 0;
    }

    void LeaveFullscreen(NativeWindow* window)
    {
        if (window) SDL_SetWindowFullscreen(ToSdl(window), 0);
    }

    NativeCursor* GetSystemCursor(SystemCursor kind)
    {
        // Filled on demand, one slot for each kind. A cursor that could not be made stays null and
        // is tried again at the next call. Callers share the pointers, so none may free them.
        static std::array<SDL_Cursor*, 9> cursors{};
        // Indexed by the value of SystemCursor, so both must keep the same order: SizeAll is 8 and
        // picks the last entry. A new kind needs an entry here and a larger size for both arrays.
        static constexpr std::array<SDL_SystemCursor, 9> ids{
            SDL_SYSTEM_CURSOR_ARROW,  SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_CROSSHAIR,
            SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,
            SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEALL,
        };
        size_t i = static_cast<size_t>(kind);
        // The unsigned cast turns a negative value into a huge one, so this single test covers
        // both ends.
        if (i >= cursors.size()) return nullptr;
        if (!cursors[i]) cursors[i] = SDL_CreateSystemCursor(ids[i]);
        return reinterpret_cast<NativeCursor*>(cursors[i]);
    }

    void SetActiveCursor(NativeCursor* cursor)
    {
        // Null keeps the present cursor, so a failed GetSystemCursor result can be passed straight
        // in.
        if (cursor) SDL_SetCursor(reinterpret_cast<SDL_Cursor*>(cursor));
    }

    void ShowPointer(bool show)
    {
        SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
    }

    void WarpPointer(NativeWindow* window, int x, int y)
    {
        SDL_WarpMouseInWindow(ToSdl(window), x, y);
    }

    // Only queues the request; painting waits until the event is handled. Calls are not merged, so
    // two calls queue two exposures.
    void InvalidateNativeWindow(NativeWindow* window)
    {
        if (!window) return;
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        // The event carries the window's id and not its pointer, so an event still queued after
        // the window is destroyed holds no dangling pointer.
        event.window.windowID = SDL_GetWindowID(ToSdl(window));
        event.window.event = SDL_WINDOWEVENT_EXPOSED;
        SDL_PushEvent(&event);
    }
}
