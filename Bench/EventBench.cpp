// The cost of EmitEvent on the main thread with 0, 10 and 100 listeners for
// the id, against a plain reference doing the same work: a std::function
// listener list per id under a std::mutex, called newest first, then the
// event appended to a std::deque capped at 1000 events. And a Semaphore
// ping-pong between two threads against the same ping-pong with
// std::binary_semaphore. Heap allocations per call are counted with a
// replaced global operator new. After the run, the ratios Veltrane time /
// reference time.

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Window/Events.h"
#include "Core/Semaphore.h"
#include "AllocationCounter.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    bool Accept(const Event& event, std::shared_ptr<Object>)
    {
        return event.data >= 0;
    }

    // One id per listener count: listeners are never removed.
    EventId RegisterListeners(int count)
    {
        EventId id = EventId(2000 + count);
        static bool registered[101] = {};
        if (!registered[count])
        {
            registered[count] = true;
            for (int i = 0; i < count; ++i) ListenEvent(id, nullptr, &Accept);
        }
        return id;
    }

    // Heap allocations per iteration, measured over the timed loop.
    struct AllocationCounter
    {
        benchmark::State& state;
        uint64_t start = VeltraneBench::Allocations();
        ~AllocationCounter()
        {
            uint64_t count = VeltraneBench::Allocations() - start;
            state.counters["allocs_per_call"] = state.iterations() ? double(count) / double(state.iterations()) : 0.0;
        }
    };

    void EmitEvent_Veltrane(benchmark::State& state)
    {
        EventId id = RegisterListeners(static_cast<int>(state.range(0)));
        int data = 0;
        {
            AllocationCounter counter{state};
            for (auto _ : state) benchmark::DoNotOptimize(EmitEvent(id, nullptr, data++));
        }
        while (PeekEvent()) WaitEvent();
    }

    void EmitEvent_Reference(benchmark::State& state)
    {
        using Callback = std::function<bool(const Event&, std::shared_ptr<Object>)>;
        std::mutex mutex;
        std::map<int32_t, std::vector<Callback>> listeners;
        std::deque<Event> queue;
        const int32_t id = 2000 + static_cast<int32_t>(state.range(0));
        for (int i = 0; i < state.range(0); ++i) listeners[id].push_back(&Accept);
        int data = 0;
        AllocationCounter counter{state};
        for (auto _ : state)
        {
            Event event(EventId(id), nullptr, data++, {}, {}, nullptr, WString());
            const std::vector<Callback>* list = nullptr;
            {
                std::lock_guard lock(mutex);
                auto found = listeners.find(id);
                if (found != listeners.end()) list = &found->second;
            }
            bool going = true;
            if (list)
                for (auto listener = list->rbegin(); going && listener != list->rend(); ++listener)
                    going = (*listener)(event, event.extra);
            if (going)
            {
                std::lock_guard lock(mutex);
                if (queue.size() >= 1000) queue.pop_front();
                queue.push_back(event);
            }
            benchmark::DoNotOptimize(going);
        }
    }

    BENCHMARK(EmitEvent_Veltrane)->Arg(0)->Arg(10)->Arg(100);
    BENCHMARK(EmitEvent_Reference)->Arg(0)->Arg(10)->Arg(100);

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
    BENCHMARK(PingPong<EngineSemaphore>)->Name("PingPong_Veltrane")->UseRealTime();
    BENCHMARK(PingPong<StandardSemaphore>)->Name("PingPong_Reference")->UseRealTime();
}

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Reference"});
}
