#pragma once

#include <atomic>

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
        // An atomic wait spins briefly before it sleeps, so a quick hand-over
        // between two threads rarely pays for a kernel wake-up.
        std::atomic<int> signalled{0};
    };
}
