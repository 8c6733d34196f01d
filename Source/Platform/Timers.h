#pragma once

namespace Veltrane::Platform
{
    // A repeating timer of the windowing system: every interval it posts a
    // timer message with the id to the main thread's message loop. Returns
    // the timer's handle, 0 when it cannot be started.
    int StartNativeTimer(int id, int intervalMs);
    // No message of the timer is posted after this returns; messages already
    // posted still arrive.
    void StopNativeTimer(int handle);
}

namespace Veltrane::Platform::TimersDetail
{
    // The windowing system's event type of timer messages, for the message
    // loop; registered on first use.
    unsigned TimerMessageType();
}
