#pragma once

#include <cstdint>

namespace Veltrane
{
    class LuaReference;

    // What the animation threads measured: the summed worker time of the
    // last collection in whole milliseconds, the threads it used and what
    // they posed. The world also keeps the time smoothed over frames, from
    // which it chooses how many threads to start.
    struct AnimationStats
    {
        int32_t time = 0;
        int32_t threads = 0;
        int32_t skeletons = 0;
        int32_t bones = 0;
        // Carried over by Reset; not a script member.
        float smoothedtime = 0.0f;

        // The counters to 0; the smoothed time stays.
        void Reset();
        // Adds only the other record's time.
        void AddTime(const AnimationStats& other);
    };
}
