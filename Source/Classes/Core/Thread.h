#pragma once

#include <functional>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Mutex;

    // A native thread running a function or a callable once.
    // States: 3 not started, 1 running, 0 finished.
    class Thread : public Object
    {
    public:
        using Function = std::shared_ptr<Object> (*)(std::shared_ptr<Object> argument);

        Thread();
        // A running thread is waited for: dropping the last reference blocks
        // until its work ends (unless the thread drops it itself).
        ~Thread() override;

        // Starts the thread; true when it runs or already ran.
        virtual bool Start();
        // What the function returned, once finished; null before.
        virtual std::shared_ptr<Object> GetResult();
        // Starts the thread if needed and blocks until it ends, or for at most
        // the milliseconds given (0: no limit). Once it has ended the system
        // thread is joined: its thread-local objects are gone by the return.
        virtual void Wait(int milliseconds = 0);
        virtual int GetState();
        // -1 below normal, 0 normal, 1 above normal; starts the thread. Any
        // other value raises "Invalid value.". Best effort: a priority the
        // system refuses is kept silently.
        virtual void SetPriority(int priority);

    private:
        friend std::shared_ptr<Thread> CreateThread(Function, std::shared_ptr<Object>, bool);
        friend std::shared_ptr<Thread> CreateThread(std::function<void()>, bool);

        // The part the running thread touches. It is shared with the thread,
        // so the thread may outlive this object when it drops the last
        // reference to it itself.
        struct Native;

        int priority = 0;
        bool started = false;
        int state = 3;
        std::shared_ptr<Mutex> statelock;
        std::shared_ptr<Native> native;
    };

    // A thread running the function with the argument (released when the
    // function returns); started at once when start is true.
    std::shared_ptr<Thread> CreateThread(Thread::Function function, std::shared_ptr<Object> argument, bool start);
    // A thread running the callable.
    std::shared_ptr<Thread> CreateThread(std::function<void()> callable, bool start);

    // The number of hardware threads, at least 1.
    int CountProcessors();

    namespace Core
    {
        // True on the process's main thread, the one that runs the static
        // initialisers and main: windows, scripts and event listeners live there.
        bool IsMainThread();
    }
}
