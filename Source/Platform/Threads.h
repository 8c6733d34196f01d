#pragma once

namespace Veltrane::Platform
{
    // The kernel's id of the calling thread.
    int CurrentThreadId();

    // True on the process's initial thread: the one that ran the static
    // initialisers and main.
    bool IsProcessMainThread();

    // Gives a live thread a below-normal (-1), normal (0) or above-normal (1)
    // scheduling priority, relative to the process's own. Best effort: raising
    // a priority needs a privilege, and a refusal leaves the thread as it was.
    void SetThreadPriority(int threadId, int level);
}
