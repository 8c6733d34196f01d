#pragma once

#include <memory>
#include <vector>

#include "Culling/CullingNode.h"

namespace Veltrane::Culling
{
    class CullingCamera;

    // The culling thread's copy of a model: a culling node that knows its
    // surfaces per level of detail. Gathered by a camera, it picks its level
    // by distance and puts one instance per visible surface into the
    // camera's batch for that mesh, so every instance of a mesh is drawn by
    // one indirect command; a transparent surface becomes a sorted object
    // of its own instead. Its render model keeps it current by commands.
    //
    // Culling thread only once made.
    class CullingModel : public CullingNode
    {
    public:
        // Only the first is read: each further level starts at twice the
        // distance of the one before.
        std::vector<float> loddistances{10.0f};
        // Level 0 first; never fewer than one level.
        std::vector<std::vector<std::shared_ptr<CullingSurface>>> lodsurfaces{1};

        void Gather(const GatherContext& context, bool test, int level) override;
        void AddToCellBatches(CullingOctreeNode& cell) override;

        // Commands, from the render model. A negative level or a null
        // surface prints an "Error: " line and is skipped.
        // Grows the distance list to level + 1 entries (new ones 0).
        virtual void SetLodDistance(int level, float distance);
        // Grows the levels to level + 1 and appends the surface to that one.
        virtual void AddSurface(std::shared_ptr<CullingSurface> surface, int level);
        // Leaves one empty level.
        virtual void ClearSurfaces();

        // The height in pixels the model's bounding sphere covers on the
        // camera's buffer.
        virtual float ScreenSize(CullingCamera& camera, const CullingBuffer& buffer);

        // The level a camera at the distance sees; with one level no
        // distance matters.
        int SelectLod(float distance) const;
    };
}
