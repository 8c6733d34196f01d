#include "Core/Thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Platform/Threads.h"

namespace Veltrane
{
    struct Thread::Native
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        int threadId = 0;          // known once the thread runs
        int pendingPriority = 0;   // asked for before the thread knew its id
        std::thread thread;
        // Two waiters may both find the thread finished; one joins it.
        std::mutex joinlock;

        Function function = nullptr;
        std::shared_ptr<Object> argument;
        std::function<void()> callable;
        std::shared_ptr<Object> result;

        bool IsCurrentThread()
        {
            std::lock_guard lock(mutex);
            return threadId != 0 && threadId == Platform::CurrentThreadId();
        }

        void WaitUntilFinished()
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [this] { return finished; });
        }
    };

    namespace ThreadDetail
    {
        void ReportEscapedException(const WString& text)
        {
            try
            {
                RuntimeError(text);
            }
            catch (const std::exception&)
            {
            }
        }
    }

    Thread::Thread() : statelock(CreateMutex()), native(std::make_shared<Native>())
    {
    }

    Thread::~Thread()
    {
        if (!started) return;
        if (native->IsCurrentThread())
        {
            MutexLock lock(*statelock); // Start may still be storing the handle
            // The thread dropped the last reference itself: it cannot wait for
            // its own end, so it runs on detached and keeps the native part.
            native->thread.detach();
            return;
        }
        native->WaitUntilFinished();
        state = 0;
        if (native->thread.joinable()) native->thread.join();
    }

    bool Thread::Start()
    {
        MutexLock lock(*statelock);
        if (started) return true;
        state = 1;
        try
        {
            native->thread = std::thread([n = native] {
                {
                    std::lock_guard lock(n->mutex);
                    n->threadId = Platform::CurrentThreadId();
                    if (n->pendingPriority != 0) Platform::SetThreadPriority(n->threadId, n->pendingPriority);
                }
                // An exception must not end the process: a RuntimeError has
                // already gone to the main thread to be reported, and anything
                // else is reported the same way. The thread then just ends.
                try
                {
                    if (n->callable)
                        n->callable();
                    else if (n->function)
                        n->result = n->function(n->argument);
                }
                catch (const Core::RuntimeErrorException&)
                {
                }
                catch (const std::exception& e)
                {
                    ThreadDetail::ReportEscapedException(Core::DecodeMessage(e.what()));
                }
                catch (...)
                {
                    ThreadDetail::ReportEscapedException(WString("Unknown exception"));
                }
                n->argument.reset();
                {
                    std::lock_guard lock(n->mutex);
                    n->finished = true;
                }
                n->ended.notify_all();
            });
        }
        catch (const std::system_error&)
        {
            // Nothing runs, so the thread has not started.
            state = 3;
            return false;
        }
        started = true;
        return true;
    }

    int Thread::GetState()
    {
        MutexLock lock(*statelock);
        if (state != 1) return state;
        {
            std::lock_guard nativeLock(native->mutex);
            if (!native->finished) return 1;
        }
        state = 0;
        return 0;
    }

    std::shared_ptr<Object> Thread::GetResult()
    {
        if (GetState() != 0) return nullptr;
        std::lock_guard lock(native->mutex);
        return native->result;
    }

    void Thread::Wait(int milliseconds)
    {
        if (!Start()) return;
        // Waiting for itself would never end.
        if (native->IsCurrentThread()) return;
        if (GetState() != 0)
        {
            std::unique_lock lock(native->mutex);
            auto done = [this] { return native->finished; };
            if (milliseconds <= 0)
                native->ended.wait(lock, done);
            else
                native->ended.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
            if (!native->finished) return;
        }
        // The function has returned; what is left of the thread is its exit
        // (thread-local objects, the system's own cleanup). Joining it here
        // means that when Wait returns the thread is gone, and a thread whose
        // object lives as long as the process, like the engine's workers, is
        // not left unjoined at exit.
        {
            MutexLock lock(*statelock);
            state = 0;
        }
        std::lock_guard joining(native->joinlock);
        if (native->thread.joinable()) native->thread.join();
    }

    void Thread::SetPriority(int p)
    {
        if (!Start()) return;
        if (p == priority) return;
        if (p < -1 || p > 1) RuntimeError("Invalid value.");
        {
            std::lock_guard lock(native->mutex);
            // Once finished, the thread's id may already belong to another thread.
            if (!native->finished)
            {
                if (native->threadId != 0)
                    Platform::SetThreadPriority(native->threadId, p);
                else
                    native->pendingPriority = p;
            }
        }
        priority = p;
    }

    std::shared_ptr<Thread> CreateThread(Thread::Function function, std::shared_ptr<Object> argument, bool start)
    {
        auto thread = std::make_shared<Thread>();
        thread->native->function = function;
        thread->native->argument = std::move(argument);
        if (start) thread->Start();
        return thread;
    }

    std::shared_ptr<Thread> CreateThread(std::function<void()> callable, bool start)
    {
        auto thread = std::make_shared<Thread>();
        thread->native->callable = std::move(callable);
        if (start) thread->Start();
        return thread;
    }

    int CountProcessors()
    {
        // Asking the system reads a file each time, and the animation
        // planning asks every frame: the count is taken once.
        static const int count = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        return count;
    }

    namespace Core
    {
        bool IsMainThread()
        {
            return Platform::IsProcessMainThread();
        }
    }
}
