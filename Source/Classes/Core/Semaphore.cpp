/*
 * Passes a 0/1 flag between threads; release and acquire make writes before Signal visible after
 * Wait.
 */
#include "Core/Semaphore.h"

namespace Veltrane
{
    void Semaphore::Signal()
    {
        if (signalled.exchange(1, std::memory_order_release) == 0) signalled.notify_one();
    }

    void Semaphore::Wait()
    {
        while (signalled.exchange(0, std::memory_order_acquire) == 0) signalled.wait(0, std::memory_order_relaxed);
    }
}
