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

    void SemaphorePingPong(benchmark::State& state)
    {
        Semaphore ping, pong;
        bool stop = false;
        std::thread partner([&] {
            for (;;)
            {
                ping.Wait();
                if (stop) break;
                pong.Signal();
            }
        });
        for (auto _ : state)
        {
            ping.Signal();
            pong.Wait();
        }
        stop = true;
        ping.Signal();
        partner.join();
    }
    BENCHMARK(SemaphorePingPong)->UseRealTime();

    void BinarySemaphorePingPong(benchmark::State& state)
    {
        std::binary_semaphore ping(0), pong(0);
        bool stop = false;
        std::thread partner([&] {
            for (;;)
            {
                ping.acquire();
                if (stop) break;
                pong.release();
            }
        });
        for (auto _ : state)
        {
            ping.release();
            pong.acquire();
        }
        stop = true;
        ping.release();
        partner.join();
    }
    BENCHMARK(BinarySemaphorePingPong)->UseRealTime();
}
