#include "Core/ThreadManager.h"

#include <utility>

#include "Core/Print.h"
#include "Core/Thread.h"

namespace Veltrane::Core
{
    namespace
    {
        // Emptied batches kept for recording. A frame needs a few; a burst of
        // submits while the worker is busy needs one per submit until the
        // worker has recycled its pass (after its last command has run).
        // Beyond this many (a few KB each) they are let go.
        constexpr std::size_t KeptBatches = 256;
    }

    ThreadManager::ThreadManager() : currentbatch(std::make_unique<CommandBatch>())
    {
        // Recycling never allocates, so it cannot fail on the way out of a
        // pass a command ended by throwing.
        freebatches.reserve(KeptBatches);
    }

    // The worker holds its manager until its loop has ended, so by the time
    // a manager dies its worker is finished or is finishing on this very
    // thread: there is nothing left to stop or to wait for.
    ThreadManager::~ThreadManager() = default;

    void ThreadManager::Stop()
    {
        stop = true;
    }

    std::shared_ptr<Object> ThreadManager::GetResult(bool latest)
    {
        if (mode == WAITED_RESULTS) RuntimeError("Wrong mode");
        std::lock_guard lock(resultlock);
        if (results.empty()) return nullptr;
        std::shared_ptr<Object> result;
        if (latest)
        {
            result = std::move(results.back());
            results.clear();
        }
        else
        {
            result = std::move(results.front());
            results.pop_front();
        }
        return result;
    }

    std::shared_ptr<Object> ThreadManager::WaitResult()
    {
        if (mode == POLLED_RESULTS) RuntimeError("Wrong mode");
        if (!runinline) resultsignal.Wait();
        std::lock_guard lock(resultlock);
        if (results.empty()) return nullptr;
        auto result = std::move(results.front());
        results.clear();
        return result;
    }

    void ThreadManager::TakeAllResults(ResultList& taken)
    {
        std::lock_guard lock(resultlock);
        taken = std::move(results);
        results.clear();
    }

    void ThreadManager::PostResult(std::shared_ptr<Object> result)
    {
        {
            std::lock_guard lock(resultlock);
            results.push_back(std::move(result));
        }
        if (mode == WAITED_RESULTS) resultsignal.Signal();
    }

    void ThreadManager::BeforeBatch()
    {
    }

    void ThreadManager::AfterBatch()
    {
    }

    void ThreadManager::Submitted(const CommandBatch&)
    {
    }

    void ThreadManager::ReserveFirstCommand(const char* operation)
    {
        std::lock_guard lock(batchlock);
        currentbatch->Reserve(operation);
    }

    void ThreadManager::Flush()
    {
        Submit();
    }

    void ThreadManager::StartWorker()
    {
        worker = CreateThread(&ThreadManager::ThreadEntry, Self(), true);
        threadstarted = true;
        if (workerpriority != 0) worker->SetPriority(workerpriority);
    }

    void ThreadManager::Submit()
    {
        {
            // The hand-over happens under the batch lock, so batches reach
            // the worker in the order they were submitted.
            std::lock_guard lock(batchlock);
            submitted = true;
            if (!worker && !runinline) StartWorker();
            Submitted(*currentbatch);
            std::lock_guard queue(queuelock);
            if (freebatches.empty()) freebatches.push_back(std::make_unique<CommandBatch>());
            submittedbatches.push_back(std::move(currentbatch));
            currentbatch = std::move(freebatches.back());
            freebatches.pop_back();
        }
        // Inline, the batch runs with no lock held, so its commands may
        // record into this manager and even submit again.
        if (runinline)
            Update(false);
        else
            worksignal.Signal();
    }

    bool ThreadManager::HasResults()
    {
        if (mode == WAITED_RESULTS) RuntimeError("Wrong mode");
        std::lock_guard lock(resultlock);
        return !results.empty();
    }

    void ThreadManager::Recycle(std::unique_ptr<CommandBatch>& batch)
    {
        // Commands left over (after a stop or a throw) are destroyed here,
        // with no lock held: a destructor may record a command.
        batch->Clear();
        std::unique_ptr<CommandBatch> surplus;
        std::lock_guard queue(queuelock);
        if (freebatches.size() < KeptBatches)
            freebatches.push_back(std::move(batch));
        else
            surplus = std::move(batch);
    }

    void ThreadManager::EndPass(BatchList& batches)
    {
        for (auto& batch : batches)
            if (batch) batch->Clear();
        std::lock_guard queue(queuelock);
        for (auto& batch : batches)
            if (batch && freebatches.size() < KeptBatches) freebatches.push_back(std::move(batch));
        batches.clear();
        // The list keeps its room for the next pass that takes the queue.
        if (batches.capacity() > sparebatches.capacity()) sparebatches.swap(batches);
    }

    bool ThreadManager::Update(bool wait)
    {
        if (wait && !runinline) worksignal.Wait();
        BatchList batches;
        {
            std::lock_guard queue(queuelock);
            if (!submittedbatches.empty())
            {
                batches.swap(submittedbatches);
                submittedbatches.swap(sparebatches);
            }
            else if (!wait)
                return !stop;
        }
        // The batches go back for recording however the pass ends: stopped
        // half way, or left by a command that threw.
        struct PassEnd
        {
            ThreadManager& manager;
            BatchList& batches;
            bool done = false;
            void operator()()
            {
                if (!std::exchange(done, true)) manager.EndPass(batches);
            }
            ~PassEnd() { (*this)(); }
        } endPass{*this, batches};
        BeforeBatch();
        for (std::size_t i = 0; i < batches.size(); ++i)
        {
            // Whatever follows the stop command is dropped.
            if (!batches[i]->Run(stop)) return false;
            // At once, so a burst of submits finds it ready to record into;
            // the last one goes back with the end of the pass.
            if (i + 1 < batches.size()) Recycle(batches[i]);
        }
        endPass();
        AfterBatch();
        return !stop;
    }

    bool ThreadManager::WorkerRunning()
    {
        std::shared_ptr<Thread> running;
        {
            std::lock_guard lock(batchlock);
            running = worker;
        }
        return running && running->GetState() == 1;
    }

    void ThreadManager::Shutdown()
    {
        if (runinline) return;
        {
            std::lock_guard lock(batchlock);
            if (!worker)
            {
                if (threadstarted) return;
                StartWorker();
            }
        }
        // A worker that already ended (stopped before, or left by a command
        // that threw) is only joined.
        if (worker->GetState() != 1)
        {
            worker->Wait();
            return;
        }
        std::unique_ptr<CommandBatch> dropped;
        {
            std::lock_guard lock(batchlock);
            if (!submitted)
            {
                dropped = std::move(currentbatch);
                currentbatch = std::make_unique<CommandBatch>();
            }
        }
        // Destroyed with no lock held: a command's destructor may record one.
        dropped.reset();
        AddCommand([self = std::static_pointer_cast<ThreadManager>(Self())] { self->Stop(); });
        Submit();
        worker->Wait();
    }

    std::shared_ptr<Object> ThreadManager::ThreadEntry(std::shared_ptr<Object> manager)
    {
        auto self = std::static_pointer_cast<ThreadManager>(manager);
        manager.reset();
        while (self->Update(true))
        {
        }
        return nullptr;
    }
}
