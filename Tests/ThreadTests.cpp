/*
 * Runs real threads against the engine's Thread, Semaphore and Mutex and checks the states,
 * results and lifetimes they report. The state codes read here are 3 before the start, 1 while
 * running and 0 once finished. Most tests park a worker on a semaphore so that its state cannot
 * change while it is read, then signal it and call Wait before looking at what it left behind. The
 * first test creates and signals the shared gate on which its thread function blocks, so the gate
 * must be filled before that thread starts.
 */
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Core/Semaphore.h"
#include "Core/Thread.h"

using namespace Veltrane;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace
{
    struct Payload : Object
    {
        int value = 0;
        explicit Payload(int v) : value(v) {}
    };

    // Set by the thread function; the test waits on it.
    std::shared_ptr<Semaphore> gate;

    // The cast result is used unchecked, so the argument must be a Payload. Returning a new object
    // rather than the argument lets the argument expire while the result lives on.
    std::shared_ptr<Object> DoubleAfterGate(std::shared_ptr<Object> argument)
    {
        gate->Wait();
        return std::make_shared<Payload>(argument->Cast<Payload>()->value * 2);
    }

    std::shared_ptr<Object> ReturnArgument(std::shared_ptr<Object> argument)
    {
        return argument;
    }

    int Niceness()
    {
        // Linux keeps a nice value per thread, so passing the thread id reads the calling thread's
        // own value.
        return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    }
}

TEST(Thread, GoesFromNotStartedToRunningToFinishedWithItsResult)
{
    gate = std::make_shared<Semaphore>();
    auto argument = std::make_shared<Payload>(21);
    // Watches the argument without owning it. The test's own reference is dropped below, otherwise
    // the expiry check at the end could not hold.
    std::weak_ptr<Object> weakArgument = argument;
    auto thread = CreateThread(&DoubleAfterGate, argument, false);
    argument.reset();

    EXPECT_EQ(thread->GetState(), 3);
    EXPECT_EQ(thread->GetResult(), nullptr);
    EXPECT_TRUE(thread->Start());
    // The gate is still closed, so the thread cannot have finished and 1 is the only state
    // expected.
    EXPECT_EQ(thread->GetState(), 1);
    EXPECT_EQ(thread->GetResult(), nullptr) << "no result while running";

    gate->Signal();
    thread->Wait();
    EXPECT_EQ(thread->GetState(), 0);
    auto result = std::dynamic_pointer_cast<Payload>(thread->GetResult());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->value, 42);
    EXPECT_TRUE(weakArgument.expired()) << "the argument is released when the function returns";
    EXPECT_TRUE(thread->Start()) << "a finished thread is not started again";
    EXPECT_EQ(thread->GetState(), 0);
}

TEST(Thread, WaitStartsAThreadAndATimedWaitReturnsWhileItRuns)
{
    auto unstarted = CreateThread(&ReturnArgument, std::make_shared<Payload>(1), false);
    // Nothing else starts this thread, so Wait has to start it before it can finish.
    unstarted->Wait();
    EXPECT_EQ(unstarted->GetState(), 0);
    EXPECT_NE(unstarted->GetResult(), nullptr);

    Semaphore release;
    auto running = CreateThread([&release] { release.Wait(); }, true);
    auto started = Clock::now();
    // The worker is blocked on release, so only the timeout can end this wait. The one second
    // limit leaves room for a slow scheduler.
    running->Wait(50);
    auto waited = Clock::now() - started;
    EXPECT_GE(waited, milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(1));
    EXPECT_EQ(running->GetState(), 1);
    // Must come before the untimed Wait, which would otherwise never return.
    release.Signal();
    running->Wait();
    EXPECT_EQ(running->GetState(), 0);
}

TEST(Thread, WaitReturnsOnlyOnceTheSystemThreadIsGone)
{
    // The engine's workers live as long as the process: a thread that ended
    // without being joined would be left to the system at exit.
    enum class Way { Plain, Timed, AfterThePollSawItFinish };
    for (Way way : {Way::Plain, Way::Timed, Way::AfterThePollSawItFinish})
    {
        SCOPED_TRACE(static_cast<int>(way));
        std::atomic<bool> ended{false};
        auto thread = CreateThread([&ended] { VeltraneTest::MarkThreadExit(ended); }, true);
        // Reaches Wait with the state already 0. A Wait that returned on the state alone could
        // come back before the system thread is gone.
        if (way == Way::AfterThePollSawItFinish)
            while (thread->GetState() != 0) std::this_thread::yield();
        thread->Wait(way == Way::Timed ? 5000 : 0);
        EXPECT_TRUE(ended.load()) << "Wait returned while the thread was still exiting";
        EXPECT_EQ(thread->GetState(), 0);
        thread->Wait(); // already joined: returns at once
    }
}

TEST(Thread, SetPriorityStartsTheThreadAndRefusesUnknownValues)
{
    // proceed is used twice: first to hold the measurement back until the priority is set, then to
    // keep the thread alive during the refused call.
    Semaphore proceed, measured;
    std::atomic<int> niceness{0};
    auto thread = CreateThread(
        [&] {
            proceed.Wait();
            niceness = Niceness();
            measured.Signal();
            proceed.Wait();
        },
        false);

    thread->SetPriority(0);
    EXPECT_NE(thread->GetState(), 3) << "setting the initial priority still starts the thread";

    thread->SetPriority(-1);
    proceed.Signal();
    measured.Wait();
    // The test thread's own niceness is the baseline, so no fixed number is assumed.
    EXPECT_GT(niceness.load(), Niceness()) << "below normal runs with a higher niceness";

    testing::internal::CaptureStdout();
    try
    {
        thread->SetPriority(2);
        ADD_FAILURE() << "SetPriority(2) raised nothing";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Invalid value.");
    }
    // Ends the capture begun before the refused call and drops its text.
    testing::internal::GetCapturedStdout();
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();

    proceed.Signal();
    thread->Wait();
}

TEST(Thread, AThreadMayDropTheLastReferenceToItself)
{
    Semaphore go, done;
    // The lambda needs a handle to a thread that does not exist yet, so it captures this holder,
    // which is filled before the start.
    auto holder = std::make_shared<std::shared_ptr<Thread>>();
    auto thread = CreateThread(
        [holder, &go, &done] {
            go.Wait();
            holder->reset(); // the last reference: the object dies here, on its own thread
            done.Signal();
        },
        false);
    *holder = thread;
    std::weak_ptr<Thread> weak = thread;
    thread->Start();
    // Leaves the holder with the last reference. This has to precede go.Signal(), or the reset on
    // the worker would not destroy the object.
    thread.reset();
    go.Signal();
    done.Wait();
    EXPECT_TRUE(weak.expired());
}

TEST(Semaphore, TwoSignalsAreConsumedByOneWait)
{
    Semaphore semaphore;
    semaphore.Signal();
    semaphore.Signal();
    // Takes the single pending signal that the two calls above leave, so the waiter below finds
    // none.
    semaphore.Wait();

    std::atomic<bool> passed{false};
    auto waiter = CreateThread(
        [&] {
            semaphore.Wait();
            passed = true;
        },
        true);
    // Gives a waiter that wrongly gets through time to show itself.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(passed) << "the second wait must block until the next signal";
    semaphore.Signal();
    waiter->Wait();
    EXPECT_TRUE(passed);
}

TEST(Mutex, KeepsOtherThreadsOutUntilUnlockedAsOftenAsLocked)
{
    auto mutex = CreateMutex();
    // The owner may lock again without blocking; the count goes 2, 1, 0 and the other thread
    // enters only at 0.
    mutex->Lock();
    mutex->Lock();
    std::atomic<bool> entered{false};
    auto other = CreateThread(
        [&] {
            mutex->Lock();
            entered = true;
            mutex->Unlock();
        },
        true);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(entered);
    mutex->Unlock();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(entered) << "one unlock of two must keep the lock";
    mutex->Unlock();
    other->Wait();
    EXPECT_TRUE(entered);
}

TEST(Thread, CountProcessorsReportsAtLeastOne)
{
    EXPECT_GE(CountProcessors(), 1);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    EXPECT_EQ(CountProcessors(), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_TRUE(Core::IsMainThread());
    // Starts as true so that a worker that never ran fails the check.
    bool workerIsMain = true;
    CreateThread([&] { workerIsMain = Core::IsMainThread(); }, true)->Wait();
    EXPECT_FALSE(workerIsMain);
}
