#pragma once

namespace Veltrane::Platform
{
    // A repeating timer of the windowing system: every interval it posts a
    // timer message with the id and the timer's serial to the main thread's
    // message loop. The serial is new for every timer started, so a message
    // that arrives after its timer was stopped is told apart from one of a
    // later timer with the same id. Returns the timer's handle, 0 when it
    // cannot be started.
    int StartNativeTimer(int id, int intervalMs, unsigned& serial);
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
