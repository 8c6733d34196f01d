#pragma once

#include <string>

namespace Veltrane::Platform
{
    // A window of the windowing system. Every call here belongs on the main
    // thread, after InitVideo.
    struct NativeWindow;
    struct NativeCursor;

    struct NativeWindowStyle
    {
        bool titlebar = false;  // a frame with a caption; otherwise borderless
        bool resizable = false; // a sizing border and the minimise and maximise boxes
        NativeWindow* owner = nullptr; // kept above its owner
    };

    // A new hidden window whose client area lies at (x, y) in screen
    // coordinates with the given size (UTF-8 title). Its surfaces can be
    // made by the renderer when the system has a Vulkan driver. Null on
    // failure.
    NativeWindow* CreateNativeWindow(const std::string& title, int x, int y, int width, int height,
                                     const NativeWindowStyle& style);
    void DestroyNativeWindow(NativeWindow* window);

    void SetNativeWindowTitle(NativeWindow* window, const std::string& title);

    // The client area: its origin in screen coordinates and its size.
    void GetNativeClientArea(NativeWindow* window, int& x, int& y, int& width, int& height);
    // The frame the window manager draws around the client area (0 without one).
    void GetNativeFrame(NativeWindow* window, int& left, int& top, int& right, int& bottom);
    // Places the window so that its frame and client area together cover
    // the rectangle.
    void SetNativeOuterRect(NativeWindow* window, int x, int y, int width, int height);
    void SetNativeMinimumSize(NativeWindow* window, int width, int height);
    void SetNativeOwner(NativeWindow* window, NativeWindow* owner);

    void ShowNativeWindow(NativeWindow* window, bool show);
    bool NativeWindowShown(NativeWindow* window);
    // Raises the window and gives it the keyboard focus (a shown window only).
    void ActivateNativeWindow(NativeWindow* window);
    void MinimizeNativeWindow(NativeWindow* window);
    void MaximizeNativeWindow(NativeWindow* window);
    void RestoreNativeWindow(NativeWindow* window);

    // The window with the keyboard focus, and the one under the mouse pointer; null for none.
    NativeWindow* FocusedNativeWindow();
    NativeWindow* NativeWindowUnderPointer();

    // Whether the monitor offers a mode of exactly this size (4 bytes per pixel).
    bool HasFullscreenMode(int monitor, int width, int height);
    // Switches the monitor to the mode of this size and makes the window
    // cover it; false when the mode is missing or the switch fails.
    bool EnterFullscreen(NativeWindow* window, int monitor, int width, int height);
    // Changes the mode of a window that is already full screen.
    bool ChangeFullscreenMode(NativeWindow* window, int monitor, int width, int height);
    // Gives the monitor its desktop mode back.
    void LeaveFullscreen(NativeWindow* window);

    enum class SystemCursor
    {
        Arrow,
        Hand,
        Cross,
        TextBeam,
        SizeNorthSouth,
        SizeWestEast,
        SizeNorthEastSouthWest,
        SizeNorthWestSouthEast,
        SizeAll,
    };

    // The system's cursor of the kind, made once and kept for the process; null when unavailable.
    NativeCursor* GetSystemCursor(SystemCursor kind);
    // Shows the cursor over the application's windows.
    void SetActiveCursor(NativeCursor* cursor);
    void ShowPointer(bool show);
    // Moves the pointer to a point of the window's client area.
    void WarpPointer(NativeWindow* window, int x, int y);

    // Asks for the window to be painted again: an exposure message for it
    // joins the queue.
    void InvalidateNativeWindow(NativeWindow* window);
}
