// The cost of EmitEvent on the main thread with 0, 10 and 100 listeners for
// the id, against a bare reference: the same 1000-event capped queue as a
// std::deque under a std::mutex. And a Semaphore ping-pong between two
// threads against the same ping-pong with std::binary_semaphore. Compare
// the times as ratios: EmitEvent/N over QueueReference, and
// SemaphorePingPong over BinarySemaphorePingPong.

#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

#include <benchmark/benchmark.h>

#include "Core/Events.h"
#include "Core/Semaphore.h"

using namespace Veltrane;

namespace
{
    // One id per listener count: listeners are never removed.
    EventId RegisterListeners(int count)
    {
        EventId id = EventId(2000 + count);
        static bool registered[101] = {};
        if (!registered[count])
        {
            registered[count] = true;
            for (int i = 0; i < count; ++i)
                ListenEvent(id, nullptr, [](const Event& event, std::shared_ptr<Object>) { return event.data >= 0; });
        }
        return id;
    }

    void EmitEventWithListeners(benchmark::State& state)
    {
        EventId id = RegisterListeners(static_cast<int>(state.range(0)));
        int data = 0;
        for (auto _ : state) benchmark::DoNotOptimize(EmitEvent(id, nullptr, data++));
        while (PeekEvent()) WaitEvent();
    }
    BENCHMARK(EmitEventWithListeners)->Name("EmitEvent")->Arg(0)->Arg(10)->Arg(100);

    void QueueReference(benchmark::State& state)
    {
        std::mutex mutex;
        std::deque<Event> queue;
        int data = 0;
        for (auto _ : state)
        {
            Event event(EventId(2000), nullptr, data++, {}, {}, nullptr, WString());
            std::lock_guard lock(mutex);
            if (queue.size() >= 1000) queue.pop_front();
            queue.push_back(event);
            benchmark::DoNotOptimize(queue.back().data);
        }
    }
    BENCHMARK(QueueReference);

    struct EngineSemaphore
    {
        Semaphore semaphore;
        void Give() { semaphore.Signal(); }
        void Take() { semaphore.Wait(); }
    };

    struct StandardSemaphore
    {
        std::binary_semaphore semaphore{0};
        void Give() { semaphore.release(); }
        void Take() { semaphore.acquire(); }
    };

    // One round trip per iteration: this thread gives ping and takes pong,
    // the partner takes ping and gives pong.
    template <class S>
    void PingPong(benchmark::State& state)
    {
        S ping, pong;
        bool stop = false;
        std::thread partner([&] {
            for (;;)
            {
                ping.Take();
                if (stop) break;
                pong.Give();
            }
        });
        for (auto _ : state)
        {
            ping.Give();
            pong.Take();
        }
        stop = true;
        ping.Give();
        partner.join();
    }
    BENCHMARK(PingPong<EngineSemaphore>)->Name("SemaphorePingPong")->UseRealTime();
    BENCHMARK(PingPong<StandardSemaphore>)->Name("BinarySemaphorePingPong")->UseRealTime();
}
