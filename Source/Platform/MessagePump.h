#pragma once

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
    };

    struct WindowMessage
    {
        MessageKind kind = MessageKind::Quit;
        NativeWindow* window = nullptr;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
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
