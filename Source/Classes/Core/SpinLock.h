#pragma once

#include <atomic>
#include <thread>

namespace Veltrane::Core
{
    // A lock for a few instructions of work: it spins instead of asking the
    // kernel to sleep, and after a short while yields its time slice so a
    // holder that was preempted gets to finish. Not recursive. Meets the
    // standard Lockable requirements (std::lock_guard works with it).
    class SpinLock
    {
    public:
        void lock() noexcept
        {
            while (locked.exchange(true, std::memory_order_acquire))
            {
                // Wait on a plain read, so waiting does not pull the line
                // away from the holder on every turn.
                for (int spins = 0; locked.load(std::memory_order_relaxed); ++spins)
                {
                    if (spins < 64)
                        __builtin_ia32_pause();
                    else
                        std::this_thread::yield();
                }
            }
        }
        bool try_lock() noexcept
        {
            return !locked.load(std::memory_order_relaxed) && !locked.exchange(true, std::memory_order_acquire);
        }
        void unlock() noexcept { locked.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> locked{false};
    };
}
