// What one World::Update costs the main thread against the frame it paces.
// A world of 1024 pivots, without components or with one callback
// component each (an empty update callback), steps at 60 per second. The
// pair measures the same paced call twice: "WorldUpdate_Veltrane" takes the
// main thread's CPU time of the call, "WorldUpdate_PacedFrame" its wall
// time, the 1/60 s frame. After the run the ratio CPU time / frame time is
// printed for each; the share of the frame the step uses.
//
// "PacedSleep" does only the pacing, with the clock a world steps by and no
// world: what the system charges the thread for sleeping out the frame and
// waking up. On a virtual machine that charge alone can be about 0.01 of
// the frame, so it is measured in the same run as the floor of the others.
//
// That charge comes in rare large spikes (a few frames of a run cost
// several times the typical one, with the load of other processes), which
// move the mean of a run far more than anything the step does. Each
// benchmark therefore also shows the median of its frames ("median_us"),
// the typical frame, beside the mean the ratio is taken of.

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/Clock.h"
#include "Core/GameEngine.h"
#include "RatioReporter.h"
#include "ThreadClock.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"
#include "Scene/CComponent.h"

using namespace Veltrane;
using VeltraneBench::ThreadSeconds;

namespace
{
    constexpr int Count = 1024;
    constexpr int Frames = 120;

    double WallSeconds()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Times each iteration's call with the clock given, and reports the
    // median of the times besides the mean.
    template <class Clock, class Call>
    void TimeFrames(benchmark::State& state, Clock clock, Call call)
    {
        std::vector<double> times;
        times.reserve(Frames);
        for (auto _ : state)
        {
            const double start = clock();
            call();
            const double time = clock() - start;
            state.SetIterationTime(time);
            times.push_back(time);
        }
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        if (!times.empty()) state.counters["median_us"] = times[times.size() / 2] * 1e6;
    }

    // Runs the paced frames of a world made for the benchmark's argument,
    // timing each Update with the clock given.
    template <class Clock>
    void PacedFrames(benchmark::State& state, Clock clock)
    {
        auto manager = std::make_shared<Render::RenderingThreadManager>();
        Core::GameEngine::UseRenderingThreadManager(manager);
        Core::GameEngine::Get();
        auto world = CreateWorld();
        ComponentCallbacks callbacks;
        callbacks.update = [](void*) {};
        std::vector<std::shared_ptr<Pivot>> pivots;
        for (int n = 0; n < Count; ++n)
        {
            pivots.push_back(CreatePivot(world));
            pivots.back()->SetPosition(float(n % 32), 0, float(n / 32));
            if (state.range(0) != 0) pivots.back()->AddComponent(callbacks, nullptr, false);
        }
        manager->Submit();
        // The first step starts the world clock.
        world->Update(60);
        TimeFrames(state, clock, [&] { world->Update(60); });
        state.SetItemsProcessed(state.iterations() * Count);
        manager->Shutdown();
        Core::GameEngine::UseRenderingThreadManager(nullptr);
    }

    void WorldUpdate_Veltrane(benchmark::State& state)
    {
        PacedFrames(state, ThreadSeconds);
    }

    void WorldUpdate_PacedFrame(benchmark::State& state)
    {
        PacedFrames(state, WallSeconds);
    }

    template <class Clock>
    void PacedSleeps(benchmark::State& state, Clock clock)
    {
        auto pacing = Core::CreateClock(60);
        pacing->Update(60);
        TimeFrames(state, clock, [&] { pacing->Update(60); });
    }

    void PacedSleep_Veltrane(benchmark::State& state)
    {
        PacedSleeps(state, ThreadSeconds);
    }

    void PacedSleep_PacedFrame(benchmark::State& state)
    {
        PacedSleeps(state, WallSeconds);
    }
}

BENCHMARK(WorldUpdate_Veltrane)->ArgName("components")->Arg(0)->Arg(1)->Iterations(Frames)->UseManualTime();
BENCHMARK(WorldUpdate_PacedFrame)->ArgName("components")->Arg(0)->Arg(1)->Iterations(Frames)->UseManualTime();
BENCHMARK(PacedSleep_Veltrane)->Iterations(Frames)->UseManualTime();
BENCHMARK(PacedSleep_PacedFrame)->Iterations(Frames)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("PacedFrame");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
