#include "Core/ThreadManager.h"

#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Core/Semaphore.h"
#include "Core/Thread.h"

namespace Veltrane::Core
{
    ThreadManager::ThreadManager()
        : worksignal(std::make_shared<Semaphore>()), resultsignal(std::make_shared<Semaphore>()),
          batchlock(CreateMutex()), currentbatch(std::make_shared<Batch>()), queuelock(CreateMutex()),
          resultlock(CreateMutex())
    {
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
        MutexLock lock(resultlock);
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
        if (!runinline) resultsignal->Wait();
        MutexLock lock(resultlock);
        if (results.empty()) return nullptr;
        auto result = std::move(results.front());
        results.clear();
        return result;
    }

    void ThreadManager::TakeAllResults(ResultList& taken)
    {
        MutexLock lock(resultlock);
        taken = std::move(results);
        results.clear();
    }

    void ThreadManager::PostResult(std::shared_ptr<Object> result)
    {
        {
            MutexLock lock(resultlock);
            results.push_back(std::move(result));
        }
        if (mode == WAITED_RESULTS) resultsignal->Signal();
    }

    void ThreadManager::BeforeBatch()
    {
    }

    void ThreadManager::AfterBatch()
    {
    }

    void ThreadManager::AddCommand(Command command)
    {
        MutexLock lock(batchlock);
        currentbatch->push_back(std::move(command));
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
        // Held through an inline run too; it is recursive, so commands may
        // record further commands into this manager.
        MutexLock lock(batchlock);
        submitted = true;
        if (!worker && !runinline) StartWorker();
        {
            MutexLock queue(queuelock);
            submittedbatches.push_back(std::move(currentbatch));
        }
        currentbatch = std::make_shared<Batch>();
        if (runinline)
            Update(false);
        else
            worksignal->Signal();
    }

    bool ThreadManager::HasResults()
    {
        if (mode == WAITED_RESULTS) RuntimeError("Wrong mode");
        MutexLock lock(resultlock);
        return !results.empty();
    }

    bool ThreadManager::Update(bool wait)
    {
        if (wait && !runinline) worksignal->Wait();
        std::deque<std::shared_ptr<Batch>> batches;
        {
            MutexLock queue(queuelock);
            batches.swap(submittedbatches);
        }
        if (batches.empty() && !wait) return !stop;
        BeforeBatch();
        for (auto& batch : batches)
        {
            for (auto& command : *batch)
            {
                // Whatever follows the stop command is dropped.
                if (stop) return false;
                command();
            }
        }
        batches.clear();
        AfterBatch();
        return !stop;
    }

    void ThreadManager::Shutdown()
    {
        if (runinline) return;
        if (!worker)
        {
            if (threadstarted) return;
            StartWorker();
        }
        if (worker->GetState() != 1) return;
        {
            MutexLock lock(batchlock);
            if (!submitted) currentbatch->clear();
        }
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
