#include "Platform/MessagePump.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Veltrane::Platform
{
    namespace MessagePumpDetail
    {
        struct WakeSignal
        {
            std::mutex mutex;
            std::condition_variable condition;
            bool woken = false;
        };

        WakeSignal& Signal()
        {
            // Never destroyed: workers may still wake the loop while the process exits.
            static WakeSignal* signal = new WakeSignal;
            return *signal;
        }
    }

    void PumpMessages()
    {
    }

    bool WaitForMessage(int timeoutMs)
    {
        auto& signal = MessagePumpDetail::Signal();
        std::unique_lock lock(signal.mutex);
        auto woken = [&] { return signal.woken; };
        if (timeoutMs < 0)
            signal.condition.wait(lock, woken);
        else if (!signal.condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken))
            return false;
        signal.woken = false;
        return true;
    }

    void WakeMessageWait()
    {
        auto& signal = MessagePumpDetail::Signal();
        {
            std::lock_guard lock(signal.mutex);
            signal.woken = true;
        }
        signal.condition.notify_one();
    }
}
