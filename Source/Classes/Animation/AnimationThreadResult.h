#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Animation/AnimationStats.h"

namespace Veltrane
{
    class Skeleton;
    class World;
}

namespace Veltrane::Animation
{
    // What one animation pass hands back: its duration, the skeletons it
    // posed in range order, and the world whose hand-over started it, so a
    // result never reaches another world's collection.
    class AnimationThreadResult : public Object
    {
    public:
        // time: the pass in milliseconds; the other counters stay 0.
        AnimationStats statistics;
        // Not filled by the animation threads.
        std::vector<std::vector<uint16_t>> bonedatablocks;
        std::vector<std::weak_ptr<Skeleton>> skeletons;
        std::weak_ptr<World> world;
    };
}
