/*
 * Zeroes the per-pass counters and adds up pass times, leaving the smoothed time alone.
 */
#include "Animation/AnimationStats.h"

namespace Veltrane
{
    void AnimationStats::Reset()
    {
        time = 0;
        threads = 0;
        skeletons = 0;
        bones = 0;
    }

    void AnimationStats::AddTime(const AnimationStats& other)
    {
        time += other.time;
    }
}
