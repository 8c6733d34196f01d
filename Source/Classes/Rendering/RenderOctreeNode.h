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
    // light holders, list k ending where ends[k] says.
    struct OctreeContents
    {
        std::array<int32_t, 8> counts{};
        std::array<uint32_t, 6> ends{};

        size_t Size() const { return size; }
        const std::weak_ptr<RenderNode>& Node(size_t i) const
        {
            return i < local.size() ? local[i] : spill[i - local.size()];
        }
        void Append(const std::shared_ptr<RenderNode>& node)
        {
            if (size < local.size())
                local[size] = node;
            else
                spill.push_back(node);
            ++size;
        }

    private:
        size_t size = 0;
        // Most cells hold a few entities, which need no memory of their own.
        std::array<std::weak_ptr<RenderNode>, 4> local;
        std::vector<std::weak_ptr<RenderNode>> spill;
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
