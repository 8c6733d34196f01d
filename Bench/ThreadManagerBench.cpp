// Thread-manager commands against a plain reference: a std::deque of
// std::function under a std::mutex with a std::condition_variable, served
// by one worker thread that takes one command at a time.
//
// Throughput: 64 batches of N commands each, recorded and submitted, and
// run to the end by the worker; items per second. Compare as ratios:
// ThreadManagerThroughput/N over QueueThroughput/N.
// Latency: one command submitted to an idle worker, timed from before the
// submit to the moment the command starts on the worker. Compare
// ThreadManagerLatency over QueueLatency.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "Core/Semaphore.h"
#include "Core/ThreadManager.h"

using namespace Veltrane;

namespace
{
    using Steady = std::chrono::steady_clock;
    constexpr int batchesPerIteration = 64;

    // The reference: the usual hand-made work queue.
    class MutexQueue
    {
    public:
        MutexQueue() : worker([this] { Run(); }) {}
        ~MutexQueue()
        {
            Push([this] { stopping = true; });
            worker.join();
        }
        void Push(std::function<void()> command)
        {
            {
                std::lock_guard lock(mutex);
                queue.push_back(std::move(command));
            }
            ready.notify_one();
        }

    private:
        void Run()
        {
            while (!stopping)
            {
                std::function<void()> command;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [this] { return !queue.empty(); });
                    command = std::move(queue.front());
                    queue.pop_front();
                }
                command();
            }
        }

        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> queue;
        bool stopping = false;
        std::thread worker;
    };

    void ThreadManagerThroughput(benchmark::State& state)
    {
        auto manager = std::make_shared<Core::ThreadManager>();
        Semaphore done;
        const int commands = static_cast<int>(state.range(0));
        int64_t counter = 0;
        for (auto _ : state)
        {
            for (int b = 0; b < batchesPerIteration; ++b)
            {
                for (int i = 0; i < commands; ++i) manager->AddCommand([&counter] { ++counter; });
                if (b == batchesPerIteration - 1) manager->AddCommand([&done] { done.Signal(); });
                manager->Submit();
            }
            done.Wait();
        }
        manager->Shutdown();
        benchmark::DoNotOptimize(counter);
        state.SetItemsProcessed(state.iterations() * batchesPerIteration * commands);
    }
    BENCHMARK(ThreadManagerThroughput)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

    void QueueThroughput(benchmark::State& state)
    {
        MutexQueue queue;
        Semaphore done;
        const int commands = static_cast<int>(state.range(0));
        int64_t counter = 0;
        for (auto _ : state)
        {
            for (int b = 0; b < batchesPerIteration; ++b)
                for (int i = 0; i < commands; ++i) queue.Push([&counter] { ++counter; });
            queue.Push([&done] { done.Signal(); });
            done.Wait();
        }
        benchmark::DoNotOptimize(counter);
        state.SetItemsProcessed(state.iterations() * batchesPerIteration * commands);
    }
    BENCHMARK(QueueThroughput)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

    // Submit to start of the command on an idle worker; the worker signals
    // back so each iteration starts with the worker waiting again.
    template <class Send>
    void MeasureLatency(benchmark::State& state, Send send)
    {
        Semaphore done;
        Steady::time_point started;
        for (auto _ : state)
        {
            auto before = Steady::now();
            send([&] {
                started = Steady::now();
                done.Signal();
            });
            done.Wait();
            state.SetIterationTime(std::chrono::duration<double>(started - before).count());
        }
    }

    void ThreadManagerLatency(benchmark::State& state)
    {
        auto manager = std::make_shared<Core::ThreadManager>();
        MeasureLatency(state, [&](std::function<void()> command) {
            manager->AddCommand(std::move(command));
            manager->Submit();
        });
        manager->Shutdown();
    }
    BENCHMARK(ThreadManagerLatency)->UseManualTime();

    void QueueLatency(benchmark::State& state)
    {
        MutexQueue queue;
        MeasureLatency(state, [&](std::function<void()> command) { queue.Push(std::move(command)); });
    }
    BENCHMARK(QueueLatency)->UseManualTime();
}
