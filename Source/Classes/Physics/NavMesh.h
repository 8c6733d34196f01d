#pragma once

#include <cstdint>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"

namespace Veltrane
{
    // A navigation mesh of a world. For now only what the world's
    // navigation pass calls; building tiles and steering agents come with
    // navigation.
    class NavMesh : public Object
    {
    public:
        // The areas given to InvalidateArea, in order.
        std::vector<Aabb> invalidatedareas;
        // Frames run, and the frequency of the last one.
        int32_t frames = 0;
        int32_t frequency = 0;

        // The tiles under the area are to be built again.
        virtual void InvalidateArea(const Aabb& area);
        // One frame: rebuilds dirty tiles and steps the agents.
        virtual void Update(int frequency);
    };
}
