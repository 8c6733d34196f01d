/*
 * Exercises the event system from C++ and from Lua. An emitted event is offered to its matching
 * listeners, newest first, and joins the queue unless one of them returns false; PeekEvent then
 * reports that something is queued and WaitEvent takes the oldest event, blocking while there is
 * none. Listeners and queue are shared by the C++ and script sides and outlive a single test, so
 * the tests that read the queue drain it first. Listeners append short names or values to local
 * containers, and the expectations compare these traces, so order matters as much as content. The
 * threaded tests also check that events from workers reach listeners on the main thread.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Events.h"
#include "Core/Print.h"
#include "Core/Thread.h"

using namespace Veltrane;
using VeltraneTest::DrainEvents;
using VeltraneTest::Listen;
using VeltraneTest::LuaTest;

namespace
{
    // Adds nothing to Object, because the tests compare only the identity of the pointers: two
    // instances serve as two different sources.
    struct EventSource : Object
    {
    };

    // Ids the engine itself never emits; every test has its own, since
    // listeners stay registered for the life of the process.
    EventId TestId(int n)
    {
        // Offsets the small test number, so TestId(5) is 1005. The script tests write ids of this
        // range as plain numbers, such as 1012.
        return EventId(1000 + n);
    }

    // Puts one space between names, so {"B", "A"} gives "B A" and an empty list gives "". The
    // separator depends on the text gathered so far, so no space comes first.
    std::string Join(const std::vector<std::string>& parts)
    {
        std::string out;
        for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
        return out;
    }
}

TEST(Events, AnEventWithoutListenersIsQueuedWithEveryFieldKept)
{
    // WaitEvent below must return the event emitted here, so nothing older may be ahead of it in
    // the queue.
    DrainEvents();
    auto source = std::make_shared<EventSource>();
    auto extra = std::make_shared<EventSource>();
    // The values all differ, so swapped fields would show up. The negative number and the
    // non-ASCII letter check that sign and text encoding survive the queue.
    EXPECT_TRUE(EmitEvent(TestId(1), source, -7, 1, 2, 3, 4, extra, WString(u"h\u00e9llo")));
    EXPECT_TRUE(PeekEvent());
    EXPECT_TRUE(PeekEvent()) << "PeekEvent must leave the event queued";

    Event event = WaitEvent();
    EXPECT_EQ(event.id, TestId(1));
    EXPECT_EQ(event.source, source);
    EXPECT_EQ(event.data, -7);
    EXPECT_EQ(event.position, iVec2(1, 2));
    EXPECT_EQ(event.size, iVec2(3, 4));
    EXPECT_EQ(event.extra, extra);
    EXPECT_EQ(event.text, WString(u"h\u00e9llo"));
    // One emission gave one queued event, and WaitEvent removed it, unlike the two peeks above.
    EXPECT_FALSE(PeekEvent());

    // A default event has zero numbers, null objects and empty text, the same values the shorter
    // emit forms use for what they leave out.
    Event empty;
    EXPECT_EQ(empty.id, 0);
    EXPECT_EQ(empty.source, nullptr);
    EXPECT_EQ(empty.position, iVec2(0, 0));
    EXPECT_TRUE(empty.text.empty());
}

// A listener has two filters, id and source, where id 0 and a null source match anything. Whatever
// the filters, the matching listeners run in one common order, from the latest registration to the
// first.
TEST(Events, ListenersRunNewestFirstAcrossTheIdAndSourceLists)
{
    const EventId x = TestId(2), y = TestId(3);
    auto a = std::make_shared<EventSource>();
    auto b = std::make_shared<EventSource>();
    // Declared before the handles, so it is destroyed after them; the callbacks hold a reference
    // to it.
    std::vector<std::string> calls;
    // The returned callback copies the name pointer, since the parameter is gone when the listener
    // runs later. The pointer stays valid because string literals are passed.
    auto record = [&calls](const char* name) {
        return [&calls, name](const Event&, std::shared_ptr<Object>) {
            calls.push_back(name);
            return true;
        };
    };
    // L2 listens to every event, so only calls made by this test count.
    std::vector<VeltraneTest::ListenerHandle> handles{
        Listen(x, nullptr, record("L1")), Listen(EventId(0), nullptr, record("L2")), Listen(x, a, record("L3")),
        Listen(EventId(0), a, record("L4")), Listen(x, b, record("L5")), Listen(x, nullptr, record("L6")),
    };

    struct Case
    {
        EventId id;
        std::shared_ptr<Object> source;
        const char* expected;
    };
    // For x from a, L5 drops out because it wants source b, leaving L6 L4 L3 L2 L1. An emission
    // with a null source misses the listeners bound to a or b, and one with id 0 reaches just
    // those registered for id 0, not those for x.
    const Case cases[] = {
        {x, a, "L6 L4 L3 L2 L1"},
        {x, nullptr, "L6 L2 L1"},
        {x, b, "L6 L5 L2 L1"},
        {EventId(0), a, "L4 L2"},
        {y, b, "L2"},
        {y, nullptr, "L2"},
    };
    for (const auto& c : cases)
    {
        calls.clear();
        EXPECT_TRUE(EmitEvent(c.id, c.source));
        EXPECT_EQ(Join(calls), c.expected) << "id " << c.id << (c.source == a ? " from a" : c.source == b ? " from b" : "");
    }
    DrainEvents();
}

TEST(Events, AListenerReturningFalseStopsTheEventBeforeTheQueue)
{
    DrainEvents();
    const EventId id = TestId(4);
    auto source = std::make_shared<EventSource>();
    std::vector<std::string> calls;
    // Captured by reference, so one pair of listeners serves both halves of the test: newer
    // returns false while this is true and lets events pass once it is cleared.
    bool stop = true;
    auto older = Listen(id, source, [&](const Event&, std::shared_ptr<Object>) {
        calls.push_back("older");
        return true;
    });
    auto newer = Listen(id, source, [&](const Event&, std::shared_ptr<Object>) {
        calls.push_back("newer");
        return !stop;
    });

    // The newer listener runs first and returns false, so the older one is not called and
    // EmitEvent reports the stop to its caller.
    EXPECT_FALSE(EmitEvent(id, source));
    EXPECT_EQ(Join(calls), "newer");
    EXPECT_FALSE(PeekEvent()) << "a stopped event must not be queued";

    // The record form without queueing calls every listener and queues nothing.
    stop = false;
    calls.clear();
    // The result tells whether the listeners let the event pass, not whether it was queued: it is
    // true here although the queue stays empty.
    EXPECT_TRUE(EmitEvent(Event(id, source, 0, {}, {}, nullptr, WString()), false));
    EXPECT_EQ(Join(calls), "newer older");
    EXPECT_FALSE(PeekEvent());
}

// Outer and inner emissions overlap here, on one thread. Each must keep its own position among the
// listeners, whatever a callback registers, emits or throws meanwhile.
TEST(Events, ListenersThatEmitRegisterOrThrowLeaveTheEmissionUnderWayIntact)
{
    DrainEvents();
    const EventId outer = TestId(9), inner = TestId(10);
    std::vector<std::string> calls;
    // Keeps the handle of N alive after B returns. It also makes B register N just once, since B
    // checks that it is empty first.
    std::vector<VeltraneTest::ListenerHandle> added;
    bool innerThrows = false, innerStops = false;
    auto a = Listen(outer, nullptr, [&](const Event&, std::shared_ptr<Object>) {
        calls.push_back("A");
        return true;
    });
    auto b = Listen(outer, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        calls.push_back("B");
        // A listener registered now is newer than the emission: it hears the next one.
        if (added.empty())
            added.push_back(Listen(outer, nullptr, [&](const Event&, std::shared_ptr<Object>) {
                calls.push_back("N");
                return true;
            }));
        // The result is ignored, so a stop in the inner emission does not spread: B still returns
        // true and A runs next.
        EmitEvent(inner, nullptr, event.data);
        return true;
    });
    auto c = Listen(outer, nullptr, [&](const Event&, std::shared_ptr<Object>) {
        calls.push_back("C");
        return true;
    });
    // Data is the remaining depth. With 1, i1 emits inner again with 0, and that second round ends
    // the recursion, giving i2 i1 i2 i1.
    auto i1 = Listen(inner, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        calls.push_back("i1");
        // Nested deeper still: emitting inner again from inside inner.
        if (event.data > 0) EmitEvent(inner, nullptr, event.data - 1);
        return true;
    });
    // Registered after i1, so it runs first, and a throw or a stop here keeps i1 from running.
    auto i2 = Listen(inner, nullptr, [&](const Event&, std::shared_ptr<Object>) {
        calls.push_back("i2");
        if (innerThrows) throw std::runtime_error("inner listener failed");
        return !innerStops;
    });

    struct Case
    {
        int data;
        bool throws, stops;
        const char* expected;
    };
    // The cases depend on their order. The first registers N without hearing it, so the later ones
    // start with N, and the last follows the throwing case to show that no state of the broken
    // emissions is left behind.
    const Case cases[] = {
        {0, false, false, "C B i2 i1 A"},
        {1, false, false, "N C B i2 i1 i2 i1 A"},
        // A nested emission stopped by its listener stops only itself.
        {1, false, true, "N C B i2 A"},
        // An exception leaves every emission it unwinds through; the next
        // emission starts from a clean slate.
        {1, true, false, "N C B i2"},
        {0, false, false, "N C B i2 i1 A"},
    };
    for (const Case& c : cases)
    {
        calls.clear();
        innerThrows = c.throws;
        innerStops = c.stops;
        bool threw = false;
        try
        {
            // In the throwing case the exception leaves from i2 through the inner emission, B and
            // the outer emission, so this check is never completed and A does not run.
            EXPECT_TRUE(EmitEvent(outer, nullptr, c.data));
        }
        catch (const std::runtime_error&)
        {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(Join(calls), c.expected) << "data " << c.data << (c.throws ? ", throwing" : "")
                                           << (c.stops ? ", stopping" : "");
    }
    DrainEvents();
}

TEST(Events, TheQueueKeepsTheNewestThousandEvents)
{
    DrainEvents();
    // Emits 0 to 1000, which is 1001 events and one more than the queue holds, so event 0 is
    // pushed out and 1 becomes the oldest.
    for (int i = 0; i <= 1000; ++i) EmitEvent(TestId(5), nullptr, i);
    int count = 0;
    // No emitted event carries -1, so a queue that gave nothing would fail the checks below.
    int first = -1, last = -1;
    while (PeekEvent())
    {
        Event event = WaitEvent();
        // The old value of count is compared, so first is set for the first event alone while last
        // is overwritten each time.
        if (count++ == 0) first = event.data;
        last = event.data;
    }
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(first, 1) << "the oldest event is dropped";
    EXPECT_EQ(last, 1000);
}

TEST(Events, WaitEventWaitsForAnEventFromAnotherThread)
{
    DrainEvents();
    // Taken before the thread exists, so the worker's whole 50 ms sleep lies inside the measured
    // time and the lower bound holds even if the worker starts late.
    auto started = std::chrono::steady_clock::now();
    // The final true starts the thread at once; the test with eight threads passes false and calls
    // Start itself.
    auto worker = CreateThread(
        [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EmitEvent(TestId(6), nullptr, 42);
        },
        true);
    Event event = WaitEvent();
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(event.id, TestId(6));
    EXPECT_EQ(event.data, 42);
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    // The upper bound is wide enough for a busy machine but still fails if the waiting thread is
    // woken far too late.
    EXPECT_LT(waited, std::chrono::seconds(1));
    worker->Wait();
}

TEST(Events, AnotherThreadCanPeekAndWaitForWhatTheMainThreadQueues)
{
    DrainEvents();
    // Peeked starts as true so that the expected false can come only from the worker. It is stored
    // before peekdone, so once the main thread sees peekdone set, the peek is over.
    std::atomic<bool> peeked{true}, peekdone{false};
    // Not atomic: the worker writes it, and the main thread reads it only after worker->Wait() has
    // returned.
    Event taken;
    auto worker = CreateThread(
        [&] {
            peeked = PeekEvent();
            peekdone = true;
            taken = WaitEvent();
        },
        true);
    // The peek must see the empty queue however late the worker starts; the
    // short sleep then usually finds it blocked in WaitEvent, though an event
    // queued before it waits is taken just the same.
    while (!peekdone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EmitEvent(TestId(8), nullptr, 17);
    worker->Wait();
    EXPECT_FALSE(peeked);
    EXPECT_EQ(taken.id, TestId(8));
    EXPECT_EQ(taken.data, 17);
    EXPECT_FALSE(PeekEvent());
}

// Workers emit and print at the same time while the main thread receives. Nothing may be lost,
// torn or reordered within one worker; the order between workers is left open.
TEST(Events, EventsAndPrintsFromEightThreadsArriveWholeAndInOrderOnTheMainThread)
{
    DrainEvents();
    // The encodings below limit these: Workers must stay at 10 or less, as a line holds one digit
    // for the worker, and PerWorker at 1000 or less, as the event data reserves three digits for
    // the index.
    constexpr int Workers = 8, PerWorker = 60;
    const EventId id = TestId(7);
    std::vector<std::vector<int>> data(Workers);
    std::vector<std::vector<std::string>> lines(Workers);
    // This counter and the two vectors have no lock. They rely on the listeners running on the
    // main thread, which the counter itself checks.
    int offMain = 0;

    auto eventListener = Listen(id, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        if (!Core::IsMainThread()) ++offMain;
        // Splits what the worker packed: 3042 is index 42 of worker 3. Returning true afterwards
        // lets the event reach the queue, where the receiving loop counts it.
        data.at(event.data / 1000).push_back(event.data % 1000);
        return true;
    });
    // Worker lines are recorded and kept off the test's output.
    auto printListener = Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        // Text that does not start with "worker " belongs to someone else and is passed on
        // unchanged.
        std::string text = Core::Utf16ToUtf8(event.text);
        if (text.rfind("worker ", 0) != 0) return true;
        if (!Core::IsMainThread()) ++offMain;
        // The prefix "worker " has 7 characters, so index 7 holds the worker's digit.
        lines.at(text[7] - '0').push_back(text);
        // Stops the line here, which also keeps it out of the queue.
        return false;
    });

    std::vector<std::shared_ptr<Thread>> threads;
    for (int w = 0; w < Workers; ++w)
    {
        threads.push_back(CreateThread(
            [w, id] {
                for (int i = 0; i < PerWorker; ++i)
                {
                    // Registering while the main thread emits must be safe too.
                    if (i % 20 == 0) ListenEvent(TestId(100 + w), nullptr, [](const Event&, std::shared_ptr<Object>) { return true; });
                    EmitEvent(id, nullptr, w * 1000 + i);
                    // The percent signs must arrive literally, which shows that the text is not
                    // treated as a format string.
                    Print(WString("worker " + std::to_string(w) + " line " + std::to_string(i) + " 100% %s %d"));
                }
            },
            false));
    }
    // Started in a second loop, after all threads have been created, so that their work overlaps
    // more.
    for (auto& t : threads) t->Start();

    int received = 0;
    while (received < Workers * PerWorker)
    {
        Event event = WaitEvent();
        // Other events may come through the same queue; they are taken and ignored. The loop ends
        // after 8 * 60 = 480 matching ones.
        if (event.id == id) ++received;
    }
    for (auto& t : threads) t->Wait();
    // A worker prints after it emits, so the last line may still be pending when the last event
    // has been counted. With the workers finished, this call lets the main thread deliver it
    // before the lines are checked.
    PeekEvent();

    EXPECT_EQ(offMain, 0);
    for (int w = 0; w < Workers; ++w)
    {
        // Both sizes are asserted rather than expected, because the loop below indexes up to
        // PerWorker.
        ASSERT_EQ(data[w].size(), size_t(PerWorker)) << "worker " << w;
        ASSERT_EQ(lines[w].size(), size_t(PerWorker)) << "worker " << w;
        for (int i = 0; i < PerWorker; ++i)
        {
            EXPECT_EQ(data[w][i], i) << "worker " << w;
            EXPECT_EQ(lines[w][i], "worker " + std::to_string(w) + " line " + std::to_string(i) + " 100% %s %d");
        }
    }
    DrainEvents();
}

// ---------------------------------------------------------------------------
// The script face
// ---------------------------------------------------------------------------

using EventScriptTest = LuaTest;

// A script listener gets its own copy of the event plus the extra value given at registration.
// Returning nothing, nil or 1 lets the event continue; only false stops it.
TEST_F(EventScriptTest, ScriptListenersSeeACopyAndTheirExtraAndStopOnlyWithFalse)
{
    DrainEvents();
    ASSERT_EQ(Run(R"(
        calls = {}
        ListenEvent(1010, nil, function(e, x) calls[#calls + 1] = x .. ':' .. e.data end, 'returns nothing')
        ListenEvent(1010, nil, function(e, x) calls[#calls + 1] = x; e.data = 99; return nil end, 'nil')
        ListenEvent(1010, nil, function(e, x) calls[#calls + 1] = tostring(x); return 1 end)
    )"), "");
    EXPECT_TRUE(EmitEvent(EventId(1010), nullptr, 5));
    // Newest first: the third listener has no extra, so tostring gives "nil"; the second adds its
    // extra, the string 'nil', and sets its data to 99; the first still sees 5.
    EXPECT_EQ(Eval<std::string>("table.concat(calls, ',')"), "nil,nil,returns nothing:5");
    EXPECT_EQ(WaitEvent().data, 5) << "a listener changes only its own copy";

    ASSERT_EQ(Run("ListenEvent(1010, nil, function() return false end); calls = {}"), "");
    EXPECT_FALSE(Eval<bool>("EmitEvent(1010, nil, 6)"));
    // The listener added last runs first and returns false, so none of the three older ones adds
    // to the emptied table.
    EXPECT_EQ(Eval<int>("#calls"), 0);
    EXPECT_FALSE(PeekEvent());

    EXPECT_NE(ErrorOf("ListenEvent(1010, nil, 5)").find("bad argument #3 to 'ListenEvent'"), std::string::npos);
}

// A script error in a listener is reported as a script error, once: its
// text and an "Error: " line, no EVENT_ERROR and no modal box (a
// listener failing on every mouse move must not stall the loop), and the
// older listeners still run.
TEST_F(EventScriptTest, AFailingScriptListenerIsReportedOnceWithoutABoxAndTheOlderListenersStillRun)
{
    DrainEvents();
    // Discards boxes recorded earlier, so that the later check for none concerns this emission
    // alone.
    VeltraneTest::TakeRecordedBoxes();
    const EventId id = EventId(1011);
    bool olderCalled = false;
    int errorEvents = 0;
    // Registered before the script listener, so it runs after the failing one and proves that the
    // error did not end the emission.
    auto older = Listen(id, nullptr, [&](const Event&, std::shared_ptr<Object>) {
        olderCalled = true;
        return true;
    });
    auto errorListener = Listen(EVENT_ERROR, nullptr, [&](const Event&, std::shared_ptr<Object>) {
        ++errorEvents;
        return true;
    });
    ASSERT_EQ(Run("ListenEvent(1011, nil, function() error('the listener broke') end)"), "");

    // The capture covers just the emission, so output from the setup is not searched.
    testing::internal::CaptureStdout();
    bool emitted = EmitEvent(id);
    std::string printed = testing::internal::GetCapturedStdout();

    // An error does not count as returning false: the emission succeeds, and the event is found in
    // the queue at the end.
    EXPECT_TRUE(emitted);
    EXPECT_TRUE(olderCalled);
    EXPECT_EQ(errorEvents, 0);
    EXPECT_TRUE(VeltraneTest::TakeRecordedBoxes().empty());
    // The script error's text once, then one "Error: " line.
    size_t text = printed.find("the listener broke");
    ASSERT_NE(text, std::string::npos) << printed;
    // Searching again from one character past the first match finds a repeat if there is one.
    EXPECT_EQ(printed.find("the listener broke", text + 1), std::string::npos) << printed;
    // The search starts at the error text, so the "Error: " line has to follow it.
    size_t line = printed.find("Error: ", text);
    ASSERT_NE(line, std::string::npos) << printed;
    EXPECT_EQ(printed.find("Error: ", line + 1), std::string::npos) << printed;

    // The queue may hold other events too, such as printed lines, so it is emptied completely and
    // one match is enough.
    bool queued = false;
    while (PeekEvent()) queued |= WaitEvent().id == id;
    EXPECT_TRUE(queued);
}

TEST_F(EventScriptTest, EventClassAndTheScriptGlobals)
{
    DrainEvents();
    // Scripts see the ids as plain numbers, so these values are part of what scripts can depend
    // on; a shift in the C++ constants would show here.
    EXPECT_EQ(Eval<int>("EVENT_WINDOWCLOSE"), 1);
    EXPECT_EQ(Eval<int>("EVENT_WIDGETDESELECT"), 18);
    EXPECT_EQ(Eval<int>("EVENT_ERROR"), 26);
    EXPECT_EQ(Eval<int>("EVENT_PRINT"), 43);
    EXPECT_EQ(Eval<int>("EVENT_STARTRENDERER"), 44);

    EXPECT_EQ(Run(R"(
        local e = Event()
        assert(e.id == 0 and e.data == 0 and e.source == nil and e.extra == nil and e.text == '')
        assert(e.position.x == 0 and e.size.y == 0)
        e.id = 3; e.data = 4; e.text = 'caf\u{e9}'; e.position = iVec2(5, 6)
        local d = e:debug()
        assert(d.id == 3 and d.data == 4 and d.text == 'caf\u{e9}', 'debug fields')
        assert(d.position.x == 5 and d.position.y == 6, 'debug position')
        assert(d.source == nil and d.extra == nil, 'null objects are nil')
    )"), "");

    // Omitted numbers are 0 and omitted objects nil.
    EXPECT_TRUE(Eval<bool>("EmitEvent(1012, nil, 1, 2, 3, 4, 5)"));
    EXPECT_TRUE(Eval<bool>("EmitEvent(1012)"));
    // The queue is first in, first out, so the long form comes back before the bare one.
    Event full = WaitEvent();
    EXPECT_EQ(full.data, 1);
    EXPECT_EQ(full.position, iVec2(2, 3));
    EXPECT_EQ(full.size, iVec2(4, 5));
    Event bare = WaitEvent();
    EXPECT_EQ(bare.data, 0);
    EXPECT_EQ(bare.size, iVec2(0, 0));
    EXPECT_EQ(bare.source, nullptr);

    // Scripts count widget selections from 1; nothing else changes.
    struct Case
    {
        EventId id;
        int data, expected;
    };
    // The shift shows when a script reads an event that C++ emitted: selection 0 becomes 1 and
    // deselection 4 becomes 5, while a widget action keeps 0 and a key code keeps 65.
    for (const Case& c : {Case{EVENT_WIDGETSELECT, 0, 1}, Case{EVENT_WIDGETDESELECT, 4, 5}, Case{EVENT_WIDGETACTION, 0, 0},
                          Case{EVENT_KEYDOWN, 65, 65}})
    {
        EmitEvent(c.id, nullptr, c.data);
        EXPECT_TRUE(Eval<bool>("PeekEvent()"));
        EXPECT_EQ(Eval<int>("WaitEvent().data"), c.expected) << "id " << c.id;
    }
    EXPECT_FALSE(Eval<bool>("PeekEvent()"));
}

TEST_F(EventScriptTest, EventAndEmitEventTakeTheirArgumentCounts)
{
    DrainEvents();
    // Event(id, source [, data [, position [, size [, extra [, text]]]]]).
    EXPECT_EQ(Run(R"(
        local e = Event(EVENT_QUIT, nil)
        assert(e.id == EVENT_QUIT and e.source == nil and e.data == 0, 'two arguments')
        assert(e.position.x == 0 and e.position.y == 0 and e.size.x == 0 and e.size.y == 0, 'no position or size')
        assert(e.extra == nil and e.text == '', 'no extra and no text')
        local full = Event(1013, nil, 7, iVec2(1, 2), iVec2(3, 4), nil, 'caf\u{e9}')
        assert(full.id == 1013 and full.data == 7 and full.position.y == 2 and full.size.x == 3, 'seven arguments')
        assert(full.text == 'caf\u{e9}', 'the text is kept')
        assert(Event(1013, nil, 5).data == 5 and Event(1013, nil, 5, iVec2(8, 9)).position.x == 8, 'three and four')
    )"), "");
    // One C++ object shared with Lua as a global, so both sides can check that the very same
    // object comes back and not a copy.
    auto source = std::make_shared<Object>();
    Lua::Push(L, source);
    lua_setglobal(L, "source");
    EXPECT_TRUE(Eval<bool>("Event(1, source).source == source"));
    EXPECT_TRUE(Eval<bool>("Event(1, nil, 0, iVec2(0, 0), iVec2(0, 0), source).extra == source"));

    // Each EmitEvent form fills what it leaves out with 0 and nil.
    struct Emitted
    {
        const char* call;
        int data, x, y, width, height;
        bool hasExtra;
    };
    // The accepted counts are 1, 2, 3, 5, 7 and 8: position and size are given as complete pairs,
    // never as half of one.
    const Emitted forms[] = {
        {"EmitEvent(1013)", 0, 0, 0, 0, 0, false},
        {"EmitEvent(1013, source)", 0, 0, 0, 0, 0, false},
        {"EmitEvent(1013, source, 3)", 3, 0, 0, 0, 0, false},
        {"EmitEvent(1013, source, 3, 4, 5)", 3, 4, 5, 0, 0, false},
        {"EmitEvent(1013, source, 3, 4, 5, 6, 7)", 3, 4, 5, 6, 7, false},
        {"EmitEvent(1013, source, 3, 4, 5, 6, 7, source)", 3, 4, 5, 6, 7, true},
    };
    for (const Emitted& f : forms)
    {
        EXPECT_TRUE(Eval<bool>(f.call)) << f.call;
        // Asserted because WaitEvent on an empty queue would block the test instead of failing it.
        ASSERT_TRUE(PeekEvent()) << f.call;
        Event e = WaitEvent();
        EXPECT_EQ(e.id, EventId(1013));
        // The one-argument form is the only one in the table that names no source.
        EXPECT_EQ(e.source, std::string(f.call) == "EmitEvent(1013)" ? nullptr : source) << f.call;
        EXPECT_EQ(e.data, f.data) << f.call;
        EXPECT_EQ(e.position, iVec2(f.x, f.y)) << f.call;
        EXPECT_EQ(e.size, iVec2(f.width, f.height)) << f.call;
        EXPECT_EQ(e.extra, f.hasExtra ? source : nullptr) << f.call;
        EXPECT_TRUE(e.text.empty()) << f.call;
    }

    // The counts the forms leave out match nothing.
    for (const char* call : {"Event(1013)", "Event('x', nil)", "EmitEvent(1013, nil, 1, 2)", "EmitEvent(1013, nil, 1, 2, 3, 4)",
                             "EmitEvent()", "EmitEvent(Event())", "EmitEvent(1013, nil, 1, 2, 3, 4, 5, nil, 'text')"})
        EXPECT_NE(ErrorOf(call).find(Lua::NoMatchingOverload), std::string::npos) << call;
    // The refused EmitEvent calls have 0, 4, 6 or 9 arguments, or an Event without its queue flag,
    // and none of them may have queued anything before failing.
    EXPECT_FALSE(PeekEvent());

    // EmitEvent(EVENT_QUIT) reaches a script listener with no source; one
    // that returns false stops it. The listener stays registered, so it is
    // disarmed at the end.
    ASSERT_EQ(Run(R"(
        quitSeen = {}
        ListenEvent(EVENT_QUIT, nil, function(e)
            if quitSeen then quitSeen[#quitSeen + 1] = tostring(e.source) end
            if stopQuit then return false end
        end)
    )"), "");
    EXPECT_TRUE(Eval<bool>("EmitEvent(EVENT_QUIT)"));
    // The listener stores tostring(e.source) because assigning a plain nil would leave the table
    // empty and hide the call.
    EXPECT_EQ(Eval<std::string>("table.concat(quitSeen, ',')"), "nil");
    ASSERT_TRUE(PeekEvent());
    EXPECT_EQ(WaitEvent().id, EVENT_QUIT);
    // The listener reads this global when it runs, so setting it changes the listener already
    // registered.
    ASSERT_EQ(Run("stopQuit = true"), "");
    EXPECT_FALSE(Eval<bool>("EmitEvent(EVENT_QUIT)"));
    EXPECT_FALSE(PeekEvent());

    // A stored event emitted again: queued with its new text, or only shown
    // to the listeners.
    ASSERT_EQ(Run("stopQuit = false"), "");
    EmitEvent(EVENT_QUIT, source, 9);
    // Clears quitSeen after the emission from C++, so the later count covers only the two
    // emissions of the stored event.
    EXPECT_EQ(Run("stored = WaitEvent() stored.text = 'again' quitSeen = {}"), "");
    EXPECT_TRUE(Eval<bool>("EmitEvent(stored, true)"));
    ASSERT_TRUE(PeekEvent());
    Event again = WaitEvent();
    EXPECT_EQ(again.text, WString(u"again"));
    EXPECT_EQ(again.data, 9);
    EXPECT_EQ(again.source, source);
    EXPECT_TRUE(Eval<bool>("EmitEvent(stored, false)"));
    EXPECT_EQ(Eval<int>("#quitSeen"), 2) << "listeners run in both cases";
    EXPECT_FALSE(PeekEvent()) << "queue false queues nothing";

    // With quitSeen and stopQuit nil the listener records nothing and returns nothing, so later
    // quit events pass it untouched. Clearing source and stored drops the script's references to
    // the objects.
    ASSERT_EQ(Run("quitSeen = nil stopQuit = nil stored = nil source = nil"), "");
    DrainEvents();
}
