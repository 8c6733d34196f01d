#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"

namespace Veltrane
{
    namespace Culling
    {
        class CullingOctreeNode;
    }

    namespace Render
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

        // The render thread's mirror of a cell of a world's octree. The
        // render pass does not use it: it relays the cell's box, children
        // and contents to the cell's culling mirror, in render-thread order,
        // so culling sees them behind the hand-over of the frame they
        // belong to. It keeps its children, so the relayed tree stays alive.
        //
        // Render thread only once made; the culling node is fixed at
        // construction.
        class RenderOctreeNode : public Object
        {
        public:
            RenderOctreeNode();
            // The culling cell goes on the culling thread.
            ~RenderOctreeNode() override;

            std::shared_ptr<Culling::CullingOctreeNode> cullingnode;
            // 0 marks a leaf.
            int level = -1;
            // At x * 4 + y * 2 + z.
            std::array<std::shared_ptr<RenderOctreeNode>, 8> children;

            // Whether a child is a leaf or has leaves, children taken x, then
            // y, then z.
            virtual bool HasLeaves();

            // Commands, from the cell; each is relayed to the culling cell.
            virtual void LinkCullingNode();
            virtual void SetBounds(const Aabb& box);
            // x, y and z are 0 or 1; anything else prints an "Error: " line.
            virtual void SetChild(int x, int y, int z, std::shared_ptr<RenderOctreeNode> child);
            // The nodes go to culling as their culling nodes, nothing stays here.
            virtual void SetContents(OctreeContents contents);
        };
    }
}
