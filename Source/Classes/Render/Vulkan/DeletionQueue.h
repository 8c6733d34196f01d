#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace Veltrane::Render
{
    // Vulkan objects the GPU may still be using are not destroyed where they
    // are dropped: their destruction waits here, stamped with the number of
    // submissions made so far, until the work of those submissions is known
    // to be finished. Objects may be dropped on any thread; the queue is
    // collected on the render thread.
    class DeletionQueue
    {
    public:
        using Deleter = std::function<void()>;

        ~DeletionQueue();

        void Push(Deleter deleter);
        // Counts a submission; returns its number.
        uint64_t CountSubmission();
        // Submissions up to `completed` have finished: runs the deleters of
        // the objects dropped before the next one was made, in the order
        // they were dropped.
        void Collect(uint64_t completed);
        // Runs every deleter: the device is idle.
        void CollectAll();
        size_t Count();

    private:
        std::mutex lock;
        uint64_t submissions = 0;
        std::deque<std::pair<uint64_t, Deleter>> deleters;
    };
}
