#pragma once

#include <memory>
#include <mutex>

#include "Core/Object.h"

namespace Veltrane
{
    // A recursive lock: the thread that holds it may lock it again, and must
    // unlock it as many times before another thread gets it.
    class Mutex : public Object
    {
    public:
        virtual void Lock();
        virtual void Unlock();

    private:
        std::recursive_mutex mutex;
    };

    std::shared_ptr<Mutex> CreateMutex();

    // Holds a Mutex for the lifetime of the guard, so an exception cannot
    // leave it locked.
    class MutexLock
    {
    public:
        explicit MutexLock(Mutex& mutex) : mutex(mutex) { mutex.Lock(); }
        explicit MutexLock(const std::shared_ptr<Mutex>& mutex) : MutexLock(*mutex) {}
        ~MutexLock() { mutex.Unlock(); }
        MutexLock(const MutexLock&) = delete;
        MutexLock& operator=(const MutexLock&) = delete;

    private:
        Mutex& mutex;
    };
}
