#pragma once

#include <atomic>

namespace Veltrane::Core
{
    // A lock for a few instructions of work. A thread that finds it taken
    // spins for a moment, as the holder is about to let go, and only then
    // sleeps until it is unlocked, so a holder that was preempted costs no
    // busy waiting. Not recursive. Meets the standard Lockable requirements
    // (std::lock_guard works with it).
    class SpinLock
    {
    public:
        void lock() noexcept
        {
            int expected = Free;
            if (state.compare_exchange_strong(expected, Held, std::memory_order_acquire)) return;
            LockContended();
        }
        bool try_lock() noexcept
        {
            int expected = Free;
            return state.compare_exchange_strong(expected, Held, std::memory_order_acquire);
        }
        void unlock() noexcept
        {
            if (state.exchange(Free, std::memory_order_release) == HeldWithSleepers) state.notify_one();
        }

    private:
        enum : int
        {
            Free = 0,
            Held = 1,
            HeldWithSleepers = 2,
        };

        void LockContended() noexcept
        {
            for (int spin = 0; spin < 64; ++spin)
            {
                __builtin_ia32_pause();
                // Waiting on a plain read keeps the line with the holder.
                if (state.load(std::memory_order_relaxed) != Free) continue;
                int expected = Free;
                if (state.compare_exchange_weak(expected, Held, std::memory_order_acquire)) return;
            }
            // From here on the lock is taken as held with sleepers, so the
            // unlock that lets this thread in also wakes the next one.
            while (state.exchange(HeldWithSleepers, std::memory_order_acquire) != Free)
                state.wait(HeldWithSleepers, std::memory_order_relaxed);
        }

        std::atomic<int> state{Free};
    };
}
