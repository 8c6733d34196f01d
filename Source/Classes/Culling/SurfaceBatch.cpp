/*
 * Gathers instances unsorted, then turns them into a list of ids ordered by distance. AddInstance
 * fills only pending; SortInstances replaces instanceids from it and empties it. Skeleton slots
 * skip that step and keep their order.
 */
#include "Culling/SurfaceBatch.h"

#include <algorithm>

#include "Culling/CullingSurface.h"

namespace Veltrane::Culling
{
    int SurfaceBatch::AddInstance(int id, float distance)
    {
        // Grows by 1.3 rather than doubling: batches of big crowds stay near
        // their size from frame to frame.
        if (pending.size() == pending.capacity())
        {
            // The cast truncates, so up to 3 entries nothing is reserved (3 gives 3.9, cut to 3)
            // and push_back grows the vector itself; 4 gives 5.
            std::size_t grown = std::size_t(double(pending.size()) * 1.3);
            if (grown > pending.capacity()) pending.reserve(grown);
        }
        pending.push_back({distance, uint32_t(id)});
        return int(pending.size()) - 1;
    }

    int SurfaceBatch::AddSkeletonSlot(int slot)
    {
        skeletonslots.push_back(uint16_t(slot));
        return int(skeletonslots.size()) - 1;
    }

    int SurfaceBatch::AddSkeletonSlots(const std::vector<int>& slots)
    {
        for (int slot : slots) skeletonslots.push_back(uint16_t(slot));
        // -1 when no slot has been added at all.
        return int(skeletonslots.size()) - 1;
    }

    void SurfaceBatch::Clear()
    {
        instancecount = 0;
        instanceids.clear();
        skeletonslots.clear();
    }

    int SurfaceBatch::SortInstances()
    {
        // With nothing pending, the ids and nearest distance of the last sort stay, so a repeated
        // call returns the same count.
        if (!pending.empty())
        {
            std::sort(pending.begin(), pending.end(),
                      [](const Instance& a, const Instance& b) { return a.distance < b.distance; });
            instanceids.resize(pending.size());
            for (std::size_t n = 0; n < pending.size(); ++n) instanceids[n] = uint16_t(pending[n].id);
            nearestdistance = pending.front().distance;
            pending.clear();
        }
        instancecount = int(instanceids.size());
        return instancecount;
    }
}
