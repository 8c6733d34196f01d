// Thread-manager commands against a plain reference: a std::deque of
// std::function under a std::mutex with a std::condition_variable, served
// by one worker thread that takes one command at a time.
//
// Batches/N: 64 batches of N commands each, recorded and submitted, and run
// to the end by the worker. Each command is what a setter posts: it holds
// a shared pointer to a mirror and three floats, and writes them into the
// mirror. The reference pushes the same commands one by one.
// Latency: one command submitted to an idle worker, timed from before the
// submit to the moment the command starts on the worker.
//
// The program counts heap allocations with its own global operator new;
// "allocs/command" is the count per command once warmed up (both threads).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/Semaphore.h"
#include "Core/ThreadManager.h"
#include "AllocationCounter.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    using Steady = std::chrono::steady_clock;
    constexpr int batchesPerIteration = 64;
    constexpr int mirrorCount = 256;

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

    // What a render mirror of a scene object holds and a setter changes.
    struct Mirror
    {
        float x = 0, y = 0, z = 0;
        void SetPosition(float px, float py, float pz)
        {
            x += px;
            y += py;
            z += pz;
        }
    };

    std::vector<std::shared_ptr<Mirror>> MakeMirrors()
    {
        std::vector<std::shared_ptr<Mirror>> mirrors;
        for (int i = 0; i < mirrorCount; ++i) mirrors.push_back(std::make_shared<Mirror>());
        return mirrors;
    }

    // Records the commands of one iteration through post(command) and
    // end(done signal) after each batch; returns the commands posted.
    template <class Post, class EndBatch>
    long long RecordIteration(const std::vector<std::shared_ptr<Mirror>>& mirrors, int commands, Post post,
                              EndBatch endBatch)
    {
        float step = 0.5f;
        for (int b = 0; b < batchesPerIteration; ++b)
        {
            for (int i = 0; i < commands; ++i)
            {
                // A copy of the setter's pointer, moved along from here on.
                post([mirror = mirrors[(b * commands + i) % mirrorCount], x = step, y = step * 2, z = step * 3] {
                    mirror->SetPosition(x, y, z);
                });
            }
            endBatch(b == batchesPerIteration - 1);
        }
        return static_cast<long long>(batchesPerIteration) * commands;
    }

    // Runs the iterations after one warm-up round, and reports heap
    // allocations per command in steady state.
    template <class Iteration>
    void Measure(benchmark::State& state, Iteration iteration)
    {
        // Enough rounds for every batch in circulation to have grown to what
        // the work needs.
        for (int i = 0; i < 64; ++i) iteration();
        long long commands = 0;
        uint64_t before = VeltraneBench::Allocations();
        for (auto _ : state) commands += iteration();
        uint64_t made = VeltraneBench::Allocations() - before;
        state.counters["allocs/command"] = commands ? static_cast<double>(made) / commands : 0.0;
        state.SetItemsProcessed(commands);
    }

    void Batches_Veltrane(benchmark::State& state)
    {
        auto mirrors = MakeMirrors();
        auto manager = std::make_shared<Core::ThreadManager>();
        Semaphore done;
        const int commands = static_cast<int>(state.range(0));
        Measure(state, [&] {
            long long posted = RecordIteration(
                mirrors, commands, [&](auto&& command) { manager->AddCommand(std::move(command)); },
                [&](bool last) {
                    if (last) manager->AddCommand([&done] { done.Signal(); });
                    manager->Submit();
                });
            done.Wait();
            return posted;
        });
        manager->Shutdown();
        benchmark::DoNotOptimize(mirrors[0]->x);
    }
    BENCHMARK(Batches_Veltrane)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

    void Batches_Queue(benchmark::State& state)
    {
        auto mirrors = MakeMirrors();
        MutexQueue queue;
        Semaphore done;
        const int commands = static_cast<int>(state.range(0));
        Measure(state, [&] {
            long long posted = RecordIteration(
                mirrors, commands, [&](auto&& command) { queue.Push(std::move(command)); },
                [&](bool last) {
                    if (last) queue.Push([&done] { done.Signal(); });
                });
            done.Wait();
            return posted;
        });
        benchmark::DoNotOptimize(mirrors[0]->x);
    }
    BENCHMARK(Batches_Queue)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();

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

    void Latency_Veltrane(benchmark::State& state)
    {
        auto manager = std::make_shared<Core::ThreadManager>();
        MeasureLatency(state, [&](auto&& command) {
            manager->AddCommand(std::move(command));
            manager->Submit();
        });
        manager->Shutdown();
    }
    BENCHMARK(Latency_Veltrane)->UseManualTime();

    void Latency_Queue(benchmark::State& state)
    {
        MutexQueue queue;
        MeasureLatency(state, [&](auto&& command) { queue.Push(std::move(command)); });
    }
    BENCHMARK(Latency_Queue)->UseManualTime();
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("Queue");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
