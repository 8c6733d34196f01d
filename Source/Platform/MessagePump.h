#pragma once

namespace Veltrane::Platform
{
    // The main thread's window message loop. Windows plug their message
    // handling in here; until a window exists these only wait for wake-ups
    // from other threads.

    // Handles every window message that is already pending.
    void PumpMessages();

    // Blocks until a window message arrives or another thread calls
    // WakeMessageWait (a wake-up given before the wait is not lost), at most
    // timeoutMs milliseconds when it is not negative; then handles what
    // arrived. Returns false when the time ran out first.
    bool WaitForMessage(int timeoutMs = -1);

    // Ends a WaitForMessage in progress, or the next one. Callable from any thread.
    void WakeMessageWait();
}
