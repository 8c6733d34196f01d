#include "Core/IDSystem.h"

#include "Core/Mutex.h"
#include "Core/Print.h"

namespace Veltrane::Core
{
    namespace IDSystemDetail
    {
        struct Locked
        {
            Mutex& mutex;
            explicit Locked(Mutex& m) : mutex(m) { mutex.Lock(); }
            ~Locked() { mutex.Unlock(); }
        };
    }

    IDSystem::IDSystem(int32_t limit) : lock(CreateMutex()), limit(limit)
    {
    }

    int32_t IDSystem::Allocate(int32_t count)
    {
        IDSystemDetail::Locked guard(*lock);
        Assert(count > 0);
        int32_t result = -1;
        for (auto run = freeruns.begin(); run != freeruns.end(); ++run)
        {
            if (run->second < count) continue;
            result = run->first;
            int32_t rest = run->second - count;
            freeruns.erase(run);
            if (rest > 0)
            {
                Assert(freeruns.find(result + count) == freeruns.end());
                freeruns[result + count] = rest;
            }
            break;
        }
        if (result == -1)
        {
            if (limit > 0 && int64_t(highwatermark) + count > limit) return -1;
            result = highwatermark;
            highwatermark += count;
        }
        Assert(longruns.find(result) == longruns.end());
        if (count != 1) longruns[result] = count;
        return result;
    }

    void IDSystem::Free(int32_t first)
    {
        IDSystemDetail::Locked guard(*lock);
        if (first == -1) return;
        Assert(first >= 0 && first < highwatermark && freeruns.find(first) == freeruns.end());
        int32_t length = 1;
        if (auto run = longruns.find(first); run != longruns.end())
        {
            Assert(run->second > 1);
            length = run->second;
            longruns.erase(run);
        }
        if (first + length == highwatermark)
        {
            highwatermark -= length;
            return;
        }
        if (auto next = freeruns.find(first + length); next != freeruns.end())
        {
            length += next->second;
            freeruns.erase(next);
            if (first + length == highwatermark)
            {
                highwatermark -= length;
                return;
            }
        }
        freeruns[first] = length;
    }

    int32_t IDSystem::GetHighWaterMark()
    {
        IDSystemDetail::Locked guard(*lock);
        return highwatermark;
    }

    std::shared_ptr<IDSystem> CreateIDSystem()
    {
        return std::make_shared<IDSystem>();
    }
}
