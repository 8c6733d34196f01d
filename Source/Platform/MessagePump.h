#pragma once

#include <string>

namespace Veltrane::Platform
{
    // The main thread's window message loop. The windowing system's
    // messages are translated into WindowMessage records and handed to the
    // handler the engine installs. Until the windowing system runs these
    // only wait for wake-ups from other threads.

    struct NativeWindow;

    enum class MessageKind
    {
        Moved,       // x, y: the new client-area origin in screen coordinates
        SizeChanged, // width, height: the new client size
        Minimized,
        Maximized,
        Restored,
        FocusGained,
        FocusLost,
        Close,       // the user asked to close the window
        Exposed,     // part of the window must be painted again
        MouseEnter,
        MouseLeave,
        Quit,        // the application was asked to end (no window)
        KeyDown,     // data: key code; control, alt: the modifiers held
        KeyUp,       // data: key code
        Text,        // text: typed characters (UTF-8)
        MouseMove,   // x, y: client position; dx, dy: the motion
        MouseDown,   // data: button code; x, y: client position; clicks: 2 for the second click of a double click
        MouseUp,     // data: button code; x, y: client position
        MouseWheel,  // data: the turn in 1/120 notches, positive away from the user; x, y: client position
        DropFile,    // text: the file's path (UTF-8)
        Timer,       // data: the timer's id; serial: the native timer's serial (no window)
    };

    struct WindowMessage
    {
        MessageKind kind = MessageKind::Quit;
        NativeWindow* window = nullptr;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int data = 0;
        int clicks = 0;
        unsigned serial = 0;
        bool control = false;
        bool alt = false;
        float dx = 0.0f;
        float dy = 0.0f;
        std::string text;
    };

    using MessageHandler = void (*)(const WindowMessage& message);

    // The function that receives every translated message (null: none).
    void SetMessageHandler(MessageHandler handler);

    // Handles every window message that is already pending.
    void PumpMessages();

    // Blocks until a window message arrives or another thread calls
    // WakeMessageWait (a wake-up given before the wait is not lost), at most
    // timeoutMs milliseconds when it is not negative; then handles the one
    // message that arrived. Returns false when the time ran out first.
    bool WaitForMessage(int timeoutMs = -1);

    // Ends a WaitForMessage in progress, or the next one. Callable from any thread.
    void WakeMessageWait();

    // Lets wake-ups reach the windowing system's wait; InitVideo calls it.
    void AttachMessagePump();
}
