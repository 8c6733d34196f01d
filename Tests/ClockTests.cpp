#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "Core/Clock.h"
#include "Core/Time.h"

using namespace Veltrane;

namespace ClockTestDetail
{
    using Steady = std::chrono::steady_clock;

    double MillisecondsSince(Steady::time_point start)
    {
        return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    }

    void SleepFor(int milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}
using namespace ClockTestDetail;

TEST(Clock, FirstUpdateOnlyStartsTheClock)
{
    auto clock = Core::CreateClock(60);
    EXPECT_EQ(clock->GetTime(), 0u);
    auto start = Steady::now();
    uint64_t before = Millisecs();
    clock->Update(60);
    uint64_t after = Millisecs();
    EXPECT_LT(MillisecondsSince(start), 10.0) << "no sleep on the first step";
    EXPECT_GE(clock->GetTime(), before);
    EXPECT_LE(clock->GetTime(), after);
    EXPECT_FLOAT_EQ(clock->delta, 1.0f);

    auto slow = Core::CreateClock(30);
    slow->Update(30);
    EXPECT_FLOAT_EQ(slow->delta, 2.0f) << "delta counts 1/60 s";
}

TEST(Clock, AnEarlyStepSleepsOutTheRestOfItsPeriodAndKeepsDeltaOne)
{
    // The premise is a step that comes early; on a busy machine a 5 ms sleep
    // can overrun the whole period, so such attempts are taken again.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto clock = Core::CreateClock(60);
        clock->Update(60);
        auto stepStart = Steady::now();
        SleepFor(5);
        double early = MillisecondsSince(stepStart);
        if (early > 10.0) continue;
        auto start = Steady::now();
        clock->Update(60);
        double slept = MillisecondsSince(start);
        // The rest of the 16.67 ms period, less a millisecond for the
        // whole-millisecond clock, and well under a second even when busy.
        EXPECT_GE(slept + early, 15.0);
        EXPECT_LT(slept, 1000.0);
        EXPECT_FLOAT_EQ(clock->delta, 1.0f);
        return;
    }
    GTEST_SKIP() << "every 5 ms sleep overran; the machine is too busy to test pacing";
}

TEST(Clock, ALateStepDoesNotSleepAndDeltaGrowsWithItsLength)
{
    auto clock = Core::CreateClock(60);
    clock->Update(60);
    SleepFor(50);
    clock->Update(60);
    uint64_t now = Millisecs();
    // 50 ms is three steps at 60 Hz; the sleep may have taken longer.
    EXPECT_GE(clock->delta, 2.9f);
    EXPECT_LT(clock->delta, 60.0f);
    // Late: the clock restarts from the moment of the update, with no sleep after it.
    EXPECT_LE(clock->GetTime(), now);
    EXPECT_GE(clock->GetTime() + 15, now);
}

TEST(Clock, FrequencyZeroNeverSleeps)
{
    auto clock = Core::CreateClock(60);
    clock->Update(60);
    SleepFor(20);
    auto start = Steady::now();
    clock->Update(0);
    EXPECT_LT(MillisecondsSince(start), 10.0);
    EXPECT_GE(clock->delta, 20 * 0.06f - 0.07f);
    EXPECT_LT(clock->delta, 60.0f);
    clock->Update(0);
    EXPECT_LT(clock->delta, 0.07f * 10) << "almost no time passed since the last step";
}

TEST(Clock, PausedTimeIsNotCountedAsElapsed)
{
    auto clock = Core::CreateClock(60);
    clock->Update(60);
    clock->Pause();
    EXPECT_TRUE(clock->GetPaused());
    uint64_t time = clock->GetTime();
    SleepFor(300);
    clock->Update(0);
    EXPECT_EQ(clock->GetTime(), time) << "a paused clock ignores updates";
    clock->Resume();
    EXPECT_FALSE(clock->GetPaused());
    clock->Update(0);
    // 300 ms would give 18; only the short time outside the pause counts.
    EXPECT_LT(clock->delta, 6.0f);
}

TEST(Clock, PacesSixtyStepsPerSecond)
{
    auto clock = Core::CreateClock(60);
    clock->Update(60);
    auto start = Steady::now();
    constexpr int steps = 120;
    for (int i = 0; i < steps; ++i) clock->Update(60);
    double total = MillisecondsSince(start);
    std::printf("120 steps at 60 Hz: %.1f ms, %.3f ms per step\n", total, total / steps);
    // 2000 ms planned. The clock plans each step from the previous plan, so
    // oversleeping does not add up; the upper bound only allows for a busy machine.
    EXPECT_GE(total, 1950.0);
    EXPECT_LT(total, 2600.0);
    // A paced step lasts its planned time; a busy machine can only wake it late.
    EXPECT_GE(clock->delta, 1.0f);
    EXPECT_LT(clock->delta, 3.0f);
}
