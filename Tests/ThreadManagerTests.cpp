#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include "Core/Print.h"
#include "Core/Semaphore.h"
#include "Core/Thread.h"
#include "Core/ThreadManager.h"

using namespace Veltrane;

namespace ThreadManagerTestDetail
{
    struct Number : Object
    {
        int value;
        explicit Number(int v) : value(v) {}
    };

    // Logs its passes and lets a test look at its worker.
    struct RecordingManager : Core::ThreadManager
    {
        std::mutex logmutex;
        std::vector<std::string> log;

        void Record(const std::string& entry)
        {
            std::lock_guard lock(logmutex);
            log.push_back(entry);
        }
        std::vector<std::string> Log()
        {
            std::lock_guard lock(logmutex);
            return log;
        }
        void BeforeBatch() override { Record("before"); }
        void AfterBatch() override { Record("after"); }
        std::shared_ptr<Thread> Worker() { return worker; }
        // Records a command that logs its name.
        void Add(const std::string& name)
        {
            AddCommand([this, name] { Record(name); });
        }
    };

    int ValueOf(const std::shared_ptr<Object>& object)
    {
        auto number = std::dynamic_pointer_cast<Number>(object);
        return number ? number->value : -1;
    }
}
using namespace ThreadManagerTestDetail;

TEST(ThreadManager, RunsCommandsInOrderOnItsWorkerAndTakesAllBatchesSubmittedSinceItsLastPass)
{
    auto manager = std::make_shared<RecordingManager>();
    auto gate = std::make_shared<Semaphore>();
    auto entered = std::make_shared<Semaphore>();
    std::thread::id workerThread;
    manager->AddCommand([&] { workerThread = std::this_thread::get_id(); });
    manager->Add("a1");
    manager->AddCommand([gate, entered] {
        // Holds the worker in its first pass.
        entered->Signal();
        gate->Wait();
    });
    manager->Submit();
    entered->Wait();
    // Two batches handed over while the worker is busy: one pass, oldest first.
    manager->Add("b1");
    manager->Add("b2");
    manager->Submit();
    manager->Add("c1");
    manager->Flush();
    gate->Signal();
    // An empty batch still wakes the worker for a pass with no commands.
    manager->Submit();
    manager->Shutdown();

    EXPECT_NE(workerThread, std::thread::id());
    EXPECT_NE(workerThread, std::this_thread::get_id());
    std::vector<std::string> expected = {"before", "a1", "after", "before", "b1", "b2", "c1", "after"};
    auto log = manager->Log();
    // The empty batch may share a pass with the stop command or have one of
    // its own; the pass before the stop always sees hooks and no command.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
    for (size_t i = expected.size(); i < log.size(); ++i)
        EXPECT_TRUE(log[i] == "before" || log[i] == "after") << log[i];
}

TEST(ThreadManager, PolledResultsComeBackOldestFirstOrNewestWithTheRestDropped)
{
    auto manager = std::make_shared<RecordingManager>();
    auto post = [&](int first, int count) {
        for (int i = first; i < first + count; ++i)
            manager->AddCommand([m = manager.get(), i] { m->PostResult(std::make_shared<Number>(i)); });
        auto done = std::make_shared<Semaphore>();
        manager->AddCommand([done] { done->Signal(); });
        manager->Submit();
        done->Wait();
    };
    EXPECT_FALSE(manager->HasResults());
    EXPECT_EQ(manager->GetResult(), nullptr);

    post(1, 3);
    EXPECT_TRUE(manager->HasResults());
    EXPECT_EQ(ValueOf(manager->GetResult(false)), 1) << "oldest first";
    Core::ThreadManager::ResultList rest;
    rest.push_back(std::make_shared<Number>(99)); // replaced, not appended to
    manager->TakeAllResults(rest);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(ValueOf(rest[0]), 2);
    EXPECT_EQ(ValueOf(rest[1]), 3);
    EXPECT_FALSE(manager->HasResults());

    post(4, 3);
    EXPECT_EQ(ValueOf(manager->GetResult(true)), 6) << "the newest";
    EXPECT_FALSE(manager->HasResults()) << "the older ones are dropped";
    EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { manager->WaitResult(); }), "Wrong mode");
    manager->Shutdown();
}

TEST(ThreadManager, WaitedResultsArriveOnePerBatchAndPolledCallsAreRefused)
{
    auto manager = std::make_shared<RecordingManager>();
    manager->mode = Core::ThreadManager::WAITED_RESULTS;
    for (int i = 1; i <= 20; ++i)
    {
        manager->AddCommand([m = manager.get(), i] { m->PostResult(std::make_shared<Number>(i * 10)); });
        manager->Submit();
        EXPECT_EQ(ValueOf(manager->WaitResult()), i * 10);
    }
    EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { manager->GetResult(); }), "Wrong mode");
    EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { manager->HasResults(); }), "Wrong mode");
    manager->Shutdown();
}

TEST(ThreadManager, InlineManagerRunsEachBatchInsideSubmitAndMakesNoThread)
{
    for (auto mode : {Core::ThreadManager::POLLED_RESULTS, Core::ThreadManager::WAITED_RESULTS})
    {
        auto manager = std::make_shared<RecordingManager>();
        manager->runinline = true;
        manager->mode = mode;
        std::vector<std::thread::id> ranOn;
        manager->AddCommand([&] {
            ranOn.push_back(std::this_thread::get_id());
            // A command may record more work for its own manager: the lock is
            // recursive, and the new command waits for the next Submit.
            manager->Add("nested");
        });
        manager->Submit();
        ASSERT_EQ(ranOn.size(), 1u) << "ran before Submit returned";
        EXPECT_EQ(ranOn[0], std::this_thread::get_id());
        EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "after"}));
        manager->AddCommand([m = manager.get()] { m->PostResult(std::make_shared<Number>(7)); });
        manager->Submit();
        EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "after", "before", "nested", "after"}));
        if (mode == Core::ThreadManager::WAITED_RESULTS)
            EXPECT_EQ(ValueOf(manager->WaitResult()), 7) << "no wait for a signal when inline";
        else
            EXPECT_EQ(ValueOf(manager->GetResult()), 7);
        manager->Shutdown();
        EXPECT_EQ(manager->Worker(), nullptr);
    }
}

TEST(ThreadManager, ShutdownOfAnUnusedManagerRunsOnlyTheStopCommandAndFreesTheManager)
{
    auto manager = std::make_shared<RecordingManager>();
    std::weak_ptr<RecordingManager> weak = manager;
    manager->Add("never submitted");
    manager->Shutdown();

    auto worker = manager->Worker();
    ASSERT_NE(worker, nullptr) << "an unused manager still gets a worker";
    EXPECT_EQ(worker->GetState(), 0) << "Shutdown returns after the worker ended";
    // One pass with nothing but the stop command.
    EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "after"}));
    manager->Shutdown(); // a second Shutdown does nothing
    EXPECT_EQ(manager->Log().size(), 2u);
    manager.reset();
    worker.reset();
    EXPECT_TRUE(weak.expired()) << "the worker and its stop command let go of the manager";
}

TEST(ThreadManager, CommandsAfterTheStopNeverRun)
{
    auto manager = std::make_shared<RecordingManager>();
    manager->Add("first");
    manager->AddCommand([m = manager.get()] { m->Stop(); });
    manager->Add("after stop");
    manager->Submit();
    manager->Worker()->Wait();
    EXPECT_EQ(manager->Worker()->GetState(), 0);
    manager->Add("submitted later");
    manager->Submit();
    manager->Shutdown(); // the worker is gone: nothing to do
    EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "first"}));
}

TEST(ThreadManager, ManyCommandsFromSeveralSubmitsAllRunOnceInOrder)
{
    auto manager = std::make_shared<RecordingManager>();
    std::vector<int> seen;
    for (int i = 0; i < 5000; ++i)
    {
        manager->AddCommand([&seen, i] { seen.push_back(i); });
        if (i % 7 == 0) manager->Submit();
    }
    manager->Submit();
    manager->Shutdown();
    ASSERT_EQ(seen.size(), 5000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 4999);
}
