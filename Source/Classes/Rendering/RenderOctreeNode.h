#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"

namespace Veltrane::Render
{
    class RenderNode;

    // What a cell of a world's octree holds, as the cell sends it to its
    // mirror once per render: the eight counters, and the render nodes of
    // its entities in one flat list, category 0 to 4 first and then the
    // light holders, each list ending where ends says.
    struct OctreeContents
    {
        std::array<int32_t, 8> counts{};
        std::vector<std::weak_ptr<RenderNode>> nodes;
        // nodes[ends[k - 1] .. ends[k]) is list k: 0 to 4 the categories,
        // 5 the entities that hold lights.
        std::array<uint32_t, 6> ends{};
    };

    // The render thread's mirror of a cell of a world's octree, made with
    // the cell on the main thread and afterwards reached only through
    // commands. For now it keeps what it receives; relaying the cells to
    // the culling thread comes with it.
    class RenderOctreeNode : public Object
    {
    public:
        Aabb bounds;
        // Children at 4x + 2y + z.
        std::array<std::shared_ptr<RenderOctreeNode>, 8> children;
        // Set by the first command the cell sends.
        bool linked = false;
        OctreeContents contents;

        ~RenderOctreeNode() override;

        virtual void LinkCullingNode();
        virtual void SetBounds(const Aabb& box);
        // x, y and z are 0 or 1; anything else is ignored.
        virtual void SetChild(int x, int y, int z, std::shared_ptr<RenderOctreeNode> child);
        virtual void SetContents(OctreeContents contents);
    };
}
