#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include "Window/Events.h"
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
        std::shared_ptr<Thread> Worker() { return GetWorker(); }
        using Core::ThreadManager::SetMode;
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
    manager->SetMode(Core::ThreadManager::WAITED_RESULTS);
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
        manager->SetRunInline(true);
        manager->SetMode(mode);
        std::vector<std::thread::id> ranOn;
        manager->AddCommand([&] {
            ranOn.push_back(std::this_thread::get_id());
            // A command may record more work for its own manager: the new
            // command waits for the next Submit.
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

namespace ThreadManagerTestDetail
{
    // Logs what happens to a command: "run N" when called, "copy N" when
    // copied, "destroy N" when the live object (not a moved-from shell) dies.
    struct Journal
    {
        std::mutex mutex;
        std::vector<std::string> entries;
        void Write(const std::string& entry)
        {
            std::lock_guard lock(mutex);
            entries.push_back(entry);
        }
        std::vector<std::string> Take()
        {
            std::lock_guard lock(mutex);
            return std::exchange(entries, {});
        }
    };

    template <std::size_t Bytes, std::size_t Alignment = alignof(int)>
    struct Probe
    {
        std::shared_ptr<Journal> journal;
        int id;
        alignas(Alignment) unsigned char payload[Bytes] = {};

        Probe(std::shared_ptr<Journal> j, int i) : journal(std::move(j)), id(i) { payload[Bytes - 1] = 1; }
        Probe(const Probe& other) : journal(other.journal), id(other.id)
        {
            std::copy(std::begin(other.payload), std::end(other.payload), payload);
            journal->Write("copy " + std::to_string(id));
        }
        Probe(Probe&& other) noexcept : journal(std::move(other.journal)), id(other.id)
        {
            std::copy(std::begin(other.payload), std::end(other.payload), payload);
        }
        ~Probe()
        {
            if (journal) journal->Write("destroy " + std::to_string(id));
        }
        void operator()()
        {
            bool aligned = reinterpret_cast<std::uintptr_t>(payload) % Alignment == 0;
            journal->Write("run " + std::to_string(id) + (aligned && payload[Bytes - 1] == 1 ? "" : " damaged"));
        }
    };

    // Sees each batch as Submit hands it over.
    struct NamingManager : Core::ThreadManager
    {
        std::vector<std::vector<std::string>> submitted;

        void Submitted(const Core::CommandBatch& batch) override
        {
            std::vector<std::string> names;
            for (std::size_t i = 0; i < batch.Size(); ++i)
                names.push_back(batch.Operation(i) ? batch.Operation(i) : "-");
            EXPECT_EQ(batch.Operation(batch.Size()), nullptr);
            submitted.push_back(names);
        }
    };
}

TEST(ThreadManager, CommandsAreMovedInNeverCopiedAndEachDiesRightAfterItRuns)
{
    for (bool runInline : {true, false})
    {
        SCOPED_TRACE(runInline ? "inline" : "worker");
        auto manager = std::make_shared<RecordingManager>();
        manager->SetRunInline(runInline);
        auto journal = std::make_shared<Journal>();
        auto done = std::make_shared<Semaphore>();

        // Sizes from a few bytes to more than a whole block of the batch's
        // memory, one aligned to 16 bytes, and enough of them to fill
        // several blocks.
        std::vector<std::string> expected;
        int id = 0;
        auto expect = [&] {
            expected.push_back("run " + std::to_string(id));
            expected.push_back("destroy " + std::to_string(id));
            ++id;
        };
        manager->AddCommand(Probe<1>(journal, id));
        expect();
        Probe<100> named(journal, id);
        manager->AddCommand(std::move(named));
        expect();
        manager->AddCommand(Probe<10000>(journal, id));
        expect();
        manager->AddCommand(Probe<24, 16>(journal, id));
        expect();
        for (int i = 0; i < 300; ++i)
        {
            manager->AddCommand("probe", Probe<200>(journal, id));
            expect();
        }
        // Move-only captures work, and a shared pointer moved in is not copied.
        auto mirror = std::make_shared<Number>(5);
        std::weak_ptr<Number> weakMirror = mirror;
        manager->AddCommand([mirror = std::move(mirror), unique = std::make_unique<int>(7), journal, weakMirror] {
            journal->Write("mirror " + std::to_string(weakMirror.use_count()) + " " + std::to_string(*unique));
        });
        expected.push_back("mirror 1 7");
        manager->AddCommand([done] { done->Signal(); });
        manager->Submit();
        if (!runInline) done->Wait();
        EXPECT_TRUE(weakMirror.expired()) << "the command let go of its mirror once it ran";
        EXPECT_EQ(journal->Take(), expected);
        manager->Shutdown();
    }
}

TEST(ThreadManager, SubmittedSeesEachBatchWithTheNamesOfItsOperations)
{
    auto manager = std::make_shared<NamingManager>();
    manager->SetRunInline(true);
    manager->AddCommand("SetColor", [] {});
    manager->AddCommand([] {});
    manager->AddCommand("SetColor", [] {});
    manager->Submit();
    manager->Submit();
    manager->AddCommand("Move", [] {});
    manager->ReserveFirstCommand("Placeholder");
    manager->Submit();
    manager->ReserveFirstCommand();
    manager->AddCommand("Move", [] {});
    manager->SetReservedCommand("SetFrame", [] {});
    manager->Submit();
    using Names = std::vector<std::string>;
    EXPECT_EQ(manager->submitted, (std::vector<Names>{
                                      {"SetColor", "-", "SetColor"},
                                      {},
                                      {"Placeholder", "Move"},
                                      {"SetFrame", "Move"},
                                  }));
}

TEST(ThreadManager, AReservedFirstSlotRunsBeforeTheCommandsAroundItOnceFilledIn)
{
    auto manager = std::make_shared<RecordingManager>();
    manager->SetRunInline(true);

    // No reserved slot: the command is refused and not taken.
    auto holder = std::make_shared<int>(0);
    EXPECT_FALSE(manager->SetReservedCommand([holder] {}));
    EXPECT_EQ(holder.use_count(), 1);

    // The hand-over pattern: each Submit is followed by a reservation that
    // the next hand-over fills in, after commands were recorded behind it.
    int frame = 0;
    std::vector<std::string> seen;
    manager->Submit();
    manager->ReserveFirstCommand();
    for (int f = 1; f <= 3; ++f)
    {
        manager->AddCommand([&] { seen.push_back("node at frame " + std::to_string(frame)); });
        EXPECT_TRUE(manager->SetReservedCommand([&frame, f] { frame = f; }));
        manager->Submit();
        manager->ReserveFirstCommand();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"node at frame 1", "node at frame 2", "node at frame 3"}));

    // Filled twice, the first command is replaced: destroyed, never run.
    // Reserved twice, there is still one slot. Left empty, it does nothing.
    auto journal = std::make_shared<Journal>();
    manager->AddCommand(Probe<8>(journal, 1));
    manager->ReserveFirstCommand();
    EXPECT_TRUE(manager->SetReservedCommand(Probe<8>(journal, 2)));
    EXPECT_TRUE(manager->SetReservedCommand(Probe<8>(journal, 3)));
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"destroy 2"}));
    manager->Submit();
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"run 3", "destroy 3", "run 1", "destroy 1"}));
    manager->ReserveFirstCommand();
    manager->AddCommand(Probe<8>(journal, 4));
    manager->Submit();
    EXPECT_EQ(journal->Take(), (std::vector<std::string>{"run 4", "destroy 4"}));
}

TEST(ThreadManager, ACommandThatThrowsEndsItsPassAndTheCommandsBehindItAreDestroyed)
{
    // Inline, the exception reaches the caller of Submit and the manager goes on.
    auto manager = std::make_shared<RecordingManager>();
    manager->SetRunInline(true);
    auto behind = std::make_shared<int>(0);
    std::weak_ptr<int> weakBehind = behind;
    manager->Add("first");
    manager->AddCommand([] { throw std::runtime_error("command failed"); });
    manager->AddCommand([behind = std::move(behind)] { ADD_FAILURE() << "ran behind a throw"; });
    EXPECT_THROW(manager->Submit(), std::runtime_error);
    EXPECT_TRUE(weakBehind.expired());
    manager->Add("next");
    manager->Submit();
    EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "first", "before", "next", "after"}));

    // On the worker, it ends the worker like any exception escaping a thread's
    // work, and is reported on the main thread.
    VeltraneTest::DrainEvents();
    std::vector<std::string> reported;
    auto listener = VeltraneTest::Listen(EVENT_ERROR, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
        reported.push_back(Core::Utf16ToUtf8(event.text));
        return true;
    });
    manager = std::make_shared<RecordingManager>();
    behind = std::make_shared<int>(0);
    weakBehind = behind;
    manager->Add("first");
    manager->AddCommand([] { throw std::runtime_error("command failed"); });
    manager->AddCommand([behind = std::move(behind)] { ADD_FAILURE() << "ran behind a throw"; });
    manager->Submit();
    manager->Worker()->Wait();
    EXPECT_EQ(manager->Worker()->GetState(), 0);
    EXPECT_TRUE(weakBehind.expired());
    EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "first"}));
    testing::internal::CaptureStdout();
    PeekEvent();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reported, (std::vector<std::string>{"command failed"}));
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();
    manager->Shutdown(); // the worker is gone: nothing to do
}

TEST(ThreadManager, ShutdownJoinsAWorkerThatAlreadyEnded)
{
    // Ended by a command that threw, seen finished, never waited for: the
    // engine's managers are never freed, so Shutdown is the last chance to
    // join it before exit.
    std::atomic<bool> ended{false};
    auto manager = std::make_shared<RecordingManager>();
    manager->AddCommand([&ended] {
        VeltraneTest::MarkThreadExit(ended);
        throw std::runtime_error("command failed");
    });
    manager->Submit();
    while (manager->Worker()->GetState() != 0) std::this_thread::yield();
    manager->Shutdown();
    EXPECT_TRUE(ended.load()) << "Shutdown returned while the worker was still exiting";
    testing::internal::CaptureStdout();
    PeekEvent();
    testing::internal::GetCapturedStdout();
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();
}

TEST(ThreadManager, CommandsAndTheirDestructorsMayRecordIntoTheirOwnManager)
{
    // Inline, a command may even submit: the nested batch runs at once.
    {
        auto manager = std::make_shared<RecordingManager>();
        manager->SetRunInline(true);
        manager->AddCommand([m = manager.get()] {
            m->Add("nested");
            m->Submit();
            m->Add("after nested submit");
        });
        manager->Submit();
        manager->Submit();
        EXPECT_EQ(manager->Log(), (std::vector<std::string>{"before", "before", "nested", "after", "after", "before",
                                                            "after nested submit", "after"}));
    }
    // A command dropped unrun (here by Shutdown of a manager that never ran)
    // may record a command from its destructor, as a dying object does.
    struct RecordsWhenDestroyed
    {
        RecordingManager* manager;
        std::unique_ptr<int> live = std::make_unique<int>(0);
        void operator()() {}
        ~RecordsWhenDestroyed()
        {
            if (live) manager->Add("from a destructor");
        }
        RecordsWhenDestroyed(RecordingManager* m) : manager(m) {}
        RecordsWhenDestroyed(RecordsWhenDestroyed&&) = default;
    };
    {
        auto manager = std::make_shared<RecordingManager>();
        manager->AddCommand(RecordsWhenDestroyed(manager.get()));
        manager->Shutdown();
        EXPECT_EQ(manager->Worker()->GetState(), 0);
    }
    // On the worker, commands record into the batch the main thread is
    // filling at the same time; everything runs once.
    auto manager = std::make_shared<RecordingManager>();
    std::atomic<int> ran{0};
    for (int i = 0; i < 2000; ++i)
    {
        manager->AddCommand([&ran, m = manager.get()] {
            ++ran;
            m->AddCommand([&ran] { ++ran; });
        });
        if (i % 10 == 0) manager->Submit();
    }
    auto done = std::make_shared<Semaphore>();
    manager->AddCommand([done] { done->Signal(); });
    manager->Submit();
    done->Wait();
    manager->Shutdown(); // submits what the last pass recorded, then stops
    EXPECT_EQ(ran.load(), 4000);
}
