#pragma once

#include <condition_variable>
#include <mutex>

#include "Core/Object.h"

namespace Veltrane
{
    // A two-state signal for one waiter: Signal sets it, Wait blocks until it
    // is set and clears it. Signals are not counted, so one wait consumes any
    // number of signals given before it.
    class Semaphore : public Object
    {
    public:
        virtual void Signal();
        virtual void Wait();

    private:
        std::mutex mutex;
        std::condition_variable condition;
        bool signalled = false;
    };
}
