/*
 * Gives out runs of consecutive ids and takes them back under one lock per allocator. Allocate
 * searches the freed runs first and raises the high-water mark only when none is long enough; Free
 * does the reverse, pulling the mark down when the freed run reaches it. An IDHandle ties one run
 * to an object's lifetime by calling Free from its destructor.
 */
#include "Core/IDSystem.h"

#include "Core/Mutex.h"
#include "Core/Print.h"

namespace Veltrane::Core
{
    IDSystem::IDSystem(int limit) : lock(CreateMutex()), limit(limit)
    {
    }

    int IDSystem::Allocate(int count)
    {
        MutexLock guard(lock);
        Assert(count > 0);
        int result = -1;
        for (auto it = freeruns.begin(); it != freeruns.end(); ++it)
        {
            if (it->second < count) continue;
            result = it->first;
            // The run is taken from the front and the rest goes back: with free run (4, 3), a
            // count of 2 returns 4 and leaves (6, 1).
            int rest = it->second - count;
            freeruns.erase(it);
            if (rest > 0)
            {
                Assert(freeruns.find(result + count) == freeruns.end());
                freeruns.emplace(result + count, rest);
            }
            break;
        }
        if (result == -1)
        {
            // 64-bit sum: no count can wrap the mark past the limit.
            if (limit > 0 && static_cast<int64_t>(highwatermark) + count > limit) return -1;
            result = highwatermark;
            highwatermark += count;
        }
        Assert(longruns.find(result) == longruns.end());
        // Runs of one id are not recorded; Free takes a missing entry to mean length 1.
        if (count != 1) longruns.emplace(result, count);
        return result;
    }

    std::shared_ptr<IDHandle> IDSystem::AllocateHandle(int count)
    {
        int first = Allocate(count);
        if (first == -1) return nullptr;
        return std::make_shared<IDHandle>(std::static_pointer_cast<IDSystem>(Self()), first, count);
    }

    void IDSystem::Free(int first)
    {
        if (first == -1) return;
        MutexLock guard(lock);
        Assert(first >= 0 && first < highwatermark && freeruns.find(first) == freeruns.end());
        int length = 1;
        if (auto run = longruns.find(first); run != longruns.end())
        {
            length = run->second;
            Assert(length > 1);
            longruns.erase(run);
        }
        if (first + length == highwatermark)
        {
            highwatermark -= length;
            return;
        }
        // Joined only with the free run that follows; one that ends here stays apart.
        if (auto next = freeruns.find(first + length); next != freeruns.end())
        {
            length += next->second;
            freeruns.erase(next);
            // The joined run can reach the mark in turn: with mark 10 and free run (7, 3), freeing
            // (5, 2) joins to (5, 5) and drops the mark to 5.
            if (first + length == highwatermark)
            {
                highwatermark -= length;
                return;
            }
        }
        freeruns.emplace(first, length);
    }

    int IDSystem::GetHighWaterMark()
    {
        MutexLock guard(lock);
        return highwatermark;
    }

    std::map<int, int> IDSystem::GetFreeRuns()
    {
        MutexLock guard(lock);
        return freeruns;
    }

    // The public references bind to fields declared after them, which is valid because nothing is
    // read through them before those fields are set.
    IDHandle::IDHandle(std::shared_ptr<IDSystem> system, int first, int count)
        : system(system_), first(first_), count(count_), system_(std::move(system)), first_(first), count_(count)
    {
    }

    IDHandle::~IDHandle()
    {
        if (!system_ || first_ == -1) return;
        try
        {
            system_->Free(first_);
        }
        catch (const std::exception&)
        {
            // Already reported; a destructor must not throw.
        }
        first_ = -1;
        count_ = 0;
    }

    std::shared_ptr<IDSystem> CreateIDSystem()
    {
        return std::make_shared<IDSystem>();
    }
}
