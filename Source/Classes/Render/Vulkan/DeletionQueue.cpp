/*
 * Holds back destruction of GPU objects until the submissions that may use them have finished.
 * Push stamps a deleter with the current count, CountSubmission raises that count, and Collect
 * runs the deleters whose stamp is covered. One lock guards count and queue, so stamps never
 * decrease from front to back.
 */
#include "Render/Vulkan/DeletionQueue.h"

#include <vector>

namespace Veltrane::Render
{
    // Whatever is still queued when the device goes is destroyed with it.
    DeletionQueue::~DeletionQueue()
    {
        CollectAll();
    }

    void DeletionQueue::Push(Deleter deleter)
    {
        std::lock_guard guard(lock);
        deleters.emplace_back(submissions, std::move(deleter));
    }

    uint64_t DeletionQueue::CountSubmission()
    {
        std::lock_guard guard(lock);
        return ++submissions;
    }

    void DeletionQueue::Collect(uint64_t completed)
    {
        // Deleters run outside the lock: destroying one object may drop others.
        std::vector<Deleter> due;
        {
            std::lock_guard guard(lock);
            // The first stamp that is too new ends the walk: a deleter pushed after submission 3
            // stays through Collect(2) and runs in Collect(3).
            while (!deleters.empty() && deleters.front().first <= completed)
            {
                due.push_back(std::move(deleters.front().second));
                deleters.pop_front();
            }
        }
        for (Deleter& deleter : due) deleter();
    }

    void DeletionQueue::CollectAll()
    {
        // A running deleter may push another one, so this repeats until the queue is found empty.
        for (;;)
        {
            std::deque<std::pair<uint64_t, Deleter>> due;
            {
                std::lock_guard guard(lock);
                if (deleters.empty()) return;
                due.swap(deleters);
            }
            for (auto& entry : due) entry.second();
        }
    }

    size_t DeletionQueue::Count()
    {
        std::lock_guard guard(lock);
        return deleters.size();
    }
}
