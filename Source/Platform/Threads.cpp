#include "Platform/Threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Veltrane::Platform
{
    namespace ThreadsDetail
    {
        // A forked child's thread keeps its parent's cached ids, so every
        // fork starts a new generation and the caches refill.
        std::atomic<unsigned> forkGeneration{1};

        void OnForkInChild()
        {
            forkGeneration.fetch_add(1, std::memory_order_relaxed);
        }

        struct CachedIds
        {
            unsigned generation = 0;
            int threadId = 0;
            bool isMain = false;
        };

        const CachedIds& Ids()
        {
            static const bool forkHandlerInstalled = pthread_atfork(nullptr, nullptr, &OnForkInChild) == 0;
            (void)forkHandlerInstalled;
            thread_local CachedIds ids;
            unsigned generation = forkGeneration.load(std::memory_order_relaxed);
            if (ids.generation != generation)
            {
                ids.threadId = static_cast<int>(syscall(SYS_gettid));
                ids.isMain = ids.threadId == static_cast<int>(getpid());
                ids.generation = generation;
            }
            return ids;
        }
    }

    int CurrentThreadId()
    {
        return ThreadsDetail::Ids().threadId;
    }

    bool IsProcessMainThread()
    {
        return ThreadsDetail::Ids().isMain;
    }

    void SetThreadPriority(int threadId, int level)
    {
        // Niceness steps for below and above normal; "normal" is the nice
        // value the process started with.
        static const int processNice = [] {
            errno = 0;
            int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
            return errno == 0 ? value : 0;
        }();
        int nice = processNice - level * 5;
        setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice);
    }
}
