#include "Core/Semaphore.h"

namespace Veltrane
{
    void Semaphore::Signal()
    {
        {
            std::lock_guard lock(mutex);
            signalled = true;
        }
        condition.notify_one();
    }

    void Semaphore::Wait()
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [this] { return signalled; });
        signalled = false;
    }
}
