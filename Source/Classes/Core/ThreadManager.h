#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane
{
    class Mutex;
    class Semaphore;
    class Thread;

    namespace Core
    {
        // Drives a subsystem that works on a thread of its own. The main thread
        // records commands into the current batch and submits it; the single
        // worker thread runs the submitted batches in order and posts result
        // objects back. Commands are the only way state reaches the worker.
        class ThreadManager : public Object
        {
        public:
            using Command = std::function<void()>;
            using Batch = std::vector<Command>;
            using ResultList = std::deque<std::shared_ptr<Object>>;

            // How results come back: polled with GetResult and HasResults, or
            // waited for with WaitResult, one per submitted batch.
            enum Mode : int32_t
            {
                POLLED_RESULTS = 0,
                WAITED_RESULTS = 1,
            };

            ThreadManager();
            ~ThreadManager() override;

            // Ends the worker after the command that calls it; queued by Shutdown.
            virtual void Stop();
            // Polled mode: the oldest result (removed), or with latest true the
            // newest one with every result discarded; null when there is none.
            virtual std::shared_ptr<Object> GetResult(bool latest = false);
            // Waited mode: waits for a posted result, then returns the oldest
            // and discards them all.
            virtual std::shared_ptr<Object> WaitResult();
            // Moves every result into the list, oldest first (either mode).
            virtual void TakeAllResults(ResultList& results);
            // Called on the worker to hand a result to the main thread.
            virtual void PostResult(std::shared_ptr<Object> result);
            // Run by the worker around the commands of each pass.
            virtual void BeforeBatch();
            virtual void AfterBatch();
            // Appends the command to the current batch.
            virtual void AddCommand(Command command);
            virtual void Flush();
            // Hands the current batch to the worker, starting the worker on
            // first use; inline, runs it before returning.
            virtual void Submit();
            // Polled mode: whether a result is waiting.
            virtual bool HasResults();
            // One pass of the worker over every batch submitted so far; with
            // wait true it first waits to be woken. False once stopped.
            virtual bool Update(bool wait);
            // Stops the worker and waits for it to end. A manager that never
            // ran still gets a worker, which runs only the stop command.
            virtual void Shutdown();

            // The worker thread's function; its argument is the manager.
            static std::shared_ptr<Object> ThreadEntry(std::shared_ptr<Object> manager);

            // No worker thread: every Submit runs its batch at once on the
            // caller's thread. Set before the first Submit.
            bool runinline = false;
            // Derived managers choose it before the first use.
            Mode mode = POLLED_RESULTS;

        protected:
            // The worker's scheduling priority (-1, 0 or 1), set when it is made.
            int workerpriority = 0;

            bool submitted = false;
            bool stop = false;
            bool threadstarted = false;
            std::shared_ptr<Semaphore> worksignal;
            std::shared_ptr<Semaphore> resultsignal;
            // Recursive, so a command run inline may add commands to its own manager.
            std::shared_ptr<Mutex> batchlock;
            std::deque<std::shared_ptr<Batch>> submittedbatches;
            std::shared_ptr<Batch> currentbatch;
            std::shared_ptr<Mutex> queuelock;
            std::shared_ptr<Thread> worker;
            std::shared_ptr<Mutex> resultlock;
            ResultList results;

        private:
            void StartWorker();
        };
    }
}
