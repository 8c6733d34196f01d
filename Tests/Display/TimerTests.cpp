/*
 * Checks the engine's timers from creation through their ticks to the reuse of a freed id, and
 * that scripts can make them. Ticks come in as events on the shared queue, so the tests drain or
 * pump that queue and pick out tick events by id, and by source where it matters. The id test
 * expects the process's first timer, so it relies on no other timer being alive when it runs.
 */
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Display.h"
#include "Window/Events.h"
#include "Window/Timer.h"

using namespace Veltrane;
using VeltraneTest::DrainEvents;

namespace TimerTestDetail
{
    using Steady = std::chrono::steady_clock;

    // The tick counts the timer delivers within the time limit, waiting for
    // events (which handles the window messages that carry the ticks).
    std::vector<int> TicksOf(const std::shared_ptr<Timer>& timer, size_t count, std::chrono::milliseconds limit)
    {
        std::vector<int> ticks;
        auto deadline = Steady::now() + limit;
        while (ticks.size() < count && Steady::now() < deadline)
        {
            // WaitEvent could block past the deadline on an empty queue, so it is called only once
            // PeekEvent has found something.
            if (!PeekEvent())
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            Event event = WaitEvent();
            // Events of other kinds or from other timers are taken off the queue and dropped.
            if (event.id == EVENT_TIMERTICK && event.source == timer) ticks.push_back(event.data);
        }
        return ticks;
    }
}
using namespace TimerTestDetail;

TEST(Timers, TicksArriveAsEventsCountingUp)
{
    ASSERT_FALSE(GetDisplays().empty());
    DrainEvents();
    auto start = Steady::now();
    auto timer = CreateTimer(20);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval, 20);
    EXPECT_GE(timer->id, 1);

    // WaitEvent waits for the tick itself when nothing is queued.
    Event first = WaitEvent();
    while (first.id != EVENT_TIMERTICK) first = WaitEvent();
    EXPECT_EQ(first.source, timer);
    EXPECT_EQ(first.data, 1);
    EXPECT_EQ(TicksOf(timer, 2, std::chrono::seconds(5)), (std::vector<int>{2, 3}));
    // A slow machine may have counted later ticks already, in one pump.
    EXPECT_GE(timer->ticks, 3);
    double elapsed = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    // Three intervals make 60 ms; the bound of 55 leaves 5 ms for timer rounding.
    EXPECT_GE(elapsed, 55.0) << "three ticks 20 ms apart";
    EXPECT_LT(elapsed, 5000.0);
}

TEST(Timers, IdsStartAtOneAndAFreedIdIsTakenAgain)
{
    auto a = CreateTimer(1000);
    auto b = CreateTimer(1000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->id, 1) << "the first timer of the process";
    EXPECT_EQ(b->id, 2);
    // Frees id 1 while b still holds 2, so c must get 1 and not 3.
    a.reset();
    auto c = CreateTimer(1000);
    EXPECT_EQ(c->id, 1);
}

TEST(Timers, TicksStillQueuedForADeadTimerReachNoOtherTimer)
{
    DrainEvents();
    auto early = CreateTimer(5);
    ASSERT_NE(early, nullptr);
    int64_t id = early->id;
    // Let ticks pile up in the system's queue without handling them.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    early.reset();
    // With an interval of 100 seconds this timer cannot tick within the 100 ms watched below, so
    // any tick counted would be a leftover of the dead one.
    auto late = CreateTimer(100000);
    ASSERT_EQ(late->id, id) << "the new timer takes the freed id";
    auto deadline = Steady::now() + std::chrono::milliseconds(100);
    int ticks = 0;
    while (Steady::now() < deadline)
        while (PeekEvent()) ticks += WaitEvent().id == EVENT_TIMERTICK;
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(late->ticks, 0);
}

using TimerScript = VeltraneTest::LuaTest;

TEST_F(TimerScript, ScriptsMakeTimers)
{
    EXPECT_TRUE(Eval<bool>("CreateTimer(100000) ~= nil"));
    EXPECT_TRUE(Eval<bool>("Timer() ~= nil and TimerClass.new() ~= nil"));
    auto idle = Eval<std::shared_ptr<Timer>>("Timer()");
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->id, -1) << "a timer made by its constructor never runs";
}
