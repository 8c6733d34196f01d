/*
 * Forwards to a std::recursive_mutex, so Unlock must run on the locking thread.
 */
#include "Core/Mutex.h"

namespace Veltrane
{
    void Mutex::Lock()
    {
        mutex.lock();
    }

    void Mutex::Unlock()
    {
        mutex.unlock();
    }

    std::shared_ptr<Mutex> CreateMutex()
    {
        return std::make_shared<Mutex>();
    }
}
