// One physics round trip of an empty world against a bare ping-pong between
// two threads.
//
// RoundTrip_Veltrane: what World::Update does with its physics thread each
// frame: the step command is posted, the batch submitted, and the main
// thread waits for the step's result; the physics thread steps an empty
// library world and posts the result.
// RoundTrip_PingPong: the same hand-over with nothing in it: a request flag
// and a reply flag under one std::mutex, each side woken through a
// std::condition_variable.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "Physics/PhysicsThreadManager.h"
#include "Physics/PhysicsWorld.h"
#include "RatioReporter.h"

using namespace Veltrane;

namespace
{
    void RoundTrip_Veltrane(benchmark::State& state)
    {
        auto manager = std::make_shared<Physics::PhysicsThreadManager>();
        auto physics = std::make_shared<Physics::PhysicsWorld>();
        physics->enabled = 1;
        manager->world = physics;
        manager->AddCommand("Initialize", [physics] { physics->Initialize(); });
        uint64_t frame = 0;
        // The worker is started and the library world made before timing.
        manager->SubmitStep(frame++, 1, 60, 1, 0);
        manager->WaitResult();
        for (auto _ : state)
        {
            manager->SubmitStep(frame++, 1, 60, 1, 0);
            benchmark::DoNotOptimize(manager->WaitResult());
        }
        manager->Shutdown();
    }
    BENCHMARK(RoundTrip_Veltrane)->UseRealTime();

    void RoundTrip_PingPong(benchmark::State& state)
    {
        std::mutex mutex;
        std::condition_variable requested, replied;
        bool request = false, reply = false, stop = false;
        std::thread worker([&] {
            std::unique_lock lock(mutex);
            for (;;)
            {
                requested.wait(lock, [&] { return request || stop; });
                if (stop) return;
                request = false;
                reply = true;
                replied.notify_one();
            }
        });
        for (auto _ : state)
        {
            std::unique_lock lock(mutex);
            request = true;
            requested.notify_one();
            replied.wait(lock, [&] { return reply; });
            reply = false;
        }
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        requested.notify_one();
        worker.join();
    }
    BENCHMARK(RoundTrip_PingPong)->UseRealTime();
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("PingPong");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
