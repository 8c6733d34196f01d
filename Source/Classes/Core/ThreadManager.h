#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/CommandBatch.h"
#include "Core/Object.h"
#include "Core/Semaphore.h"
#include "Core/SpinLock.h"

namespace Veltrane
{
    class Thread;

    namespace Core
    {
        // Drives a subsystem that works on a thread of its own. The main thread
        // records commands into the current batch and submits it; the single
        // worker thread runs the submitted batches in order and posts result
        // objects back. Commands are the only way state reaches the worker.
        //
        // A command is any move-constructible callable taking no argument,
        // moved into the batch once and never copied:
        //
        //     manager->AddCommand("SetColor", [mirror = std::move(mirror), r, g, b] {
        //         mirror->SetColor(r, g, b);
        //     });
        //
        // Batches are recycled: once the worker has run one, it is emptied and
        // becomes a current batch again, keeping its memory.
        class ThreadManager : public Object
        {
        public:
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

            // Appends the command to the current batch. The operation names
            // it for whoever looks at the batch; it must be a string literal
            // or otherwise outlive the batch. A command may add commands to
            // its own manager: they go to the batch being recorded.
            template <class F>
            void AddCommand(F&& command)
            {
                AddCommand(nullptr, std::forward<F>(command));
            }
            template <class F>
            void AddCommand(const char* operation, F&& command)
            {
                std::lock_guard lock(batchlock);
                currentbatch->Add(operation, std::forward<F>(command));
            }

            // Keeps the first slot of the current batch for a command given
            // later with SetReservedCommand; commands added before or after
            // run behind it, and until it is filled it does nothing. A batch
            // has one such slot: reserving again changes nothing.
            void ReserveFirstCommand(const char* operation = nullptr);
            // Puts the command into the reserved slot of the current batch,
            // replacing what it held. False, and the command is not taken,
            // when the current batch has no reserved slot.
            template <class F>
            bool SetReservedCommand(F&& command)
            {
                return SetReservedCommand(nullptr, std::forward<F>(command));
            }
            template <class F>
            bool SetReservedCommand(const char* operation, F&& command)
            {
                std::lock_guard lock(batchlock);
                if (!currentbatch->reserved) return false;
                currentbatch->FillReserved(operation, currentbatch->Construct(std::forward<F>(command)));
                return true;
            }

            // The same as Submit.
            void Flush();
            // Hands the current batch to the worker, starting the worker on
            // first use, and starts a new batch; inline, then runs the batch
            // before returning.
            void Submit();
            // Polled mode: whether a result is waiting.
            virtual bool HasResults();
            // Whether the worker thread runs: false before it starts, once
            // it has ended, and for a manager without one. Any thread.
            bool WorkerRunning();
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
            bool RunsInline() const { return runinline; }
            void SetRunInline(bool value) { runinline = value; }
            Mode GetMode() const { return mode; }

        protected:
            // Derived managers choose their mode and their worker's scheduling
            // priority (-1, 0 or 1) before the first use.
            void SetMode(Mode value) { mode = value; }
            void SetWorkerPriority(int priority) { workerpriority = priority; }
            // Null until the worker is made.
            const std::shared_ptr<Thread>& GetWorker() const { return worker; }

            // Called by Submit with the batch it hands over, before the worker
            // (or an inline run) can see it. It runs under the batch lock, so
            // it must not add commands to this manager. Empty here.
            virtual void Submitted(const CommandBatch& batch);

        private:
            using BatchList = std::vector<std::unique_ptr<CommandBatch>>;

            void StartWorker();
            // Empties a batch and keeps it for new recording (or lets it go
            // when enough are kept).
            void Recycle(std::unique_ptr<CommandBatch>& batch);
            // Recycles what a pass left of its batches, and keeps the list's room.
            void EndPass(BatchList& batches);

            // The fields are grouped by the thread that writes them, each group
            // on cache lines of its own: the recording thread takes the batch
            // lock for every command, and a worker reading its stop flag next
            // to it would pull the line away each time.
            static constexpr std::size_t CacheLine = 64;

            // Set up before the first use, then only read.
            bool runinline = false;
            Mode mode = POLLED_RESULTS;
            int workerpriority = 0;
            bool threadstarted = false;
            std::shared_ptr<Thread> worker;

            // The recording side. Not recursive: an inline run happens after
            // Submit lets go of it.
            alignas(CacheLine) SpinLock batchlock;
            std::unique_ptr<CommandBatch> currentbatch;
            bool submitted = false;

            // Guards the three lists: submitted batches, oldest first; an empty
            // list with room, swapped in when the worker takes the submitted
            // ones; emptied batches ready to record into.
            alignas(CacheLine) SpinLock queuelock;
            BatchList submittedbatches;
            BatchList sparebatches;
            BatchList freebatches;

            alignas(CacheLine) Semaphore worksignal;
            // The worker's alone, read before each command.
            alignas(CacheLine) bool stop = false;

            alignas(CacheLine) Semaphore resultsignal;
            std::mutex resultlock;
            ResultList results;
        };
    }
}
