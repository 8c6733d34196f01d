/*
 * Relays each change of an octree cell to its culling counterpart as a queued command, so the
 * culling cell is changed on the culling thread and not here. Child pointers are also stored on
 * this side, where the leaf search reads them. Render nodes are swapped for their culling nodes
 * before the command is queued.
 */
#include "Render/RenderOctreeNode.h"

#include <list>
#include <utility>

#include "Core/Print.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderNode.h"

namespace Veltrane::Render
{
    RenderOctreeNode::RenderOctreeNode() : cullingnode(std::make_shared<Culling::CullingOctreeNode>()) {}

    // The lambda's body is empty because its capture does the work: the moved pointer is dropped
    // together with the command. Without an engine the member is simply released here.
    RenderOctreeNode::~RenderOctreeNode()
    {
        // A culling cell takes its counters out of its parent's when it
        // dies: that must happen where the parent is used.
        if (Core::GameEngine::Existing())
            Culling::AddCullingCommand("ReleaseCell", [cell = std::move(cullingnode)] {});
    }

    bool RenderOctreeNode::HasLeaves()
    {
        for (const auto& child : children)
            if (child && (child->level == 0 || child->HasLeaves())) return true;
        return false;
    }

    void RenderOctreeNode::LinkCullingNode()
    {
        // This cell owns its culling cell, so the link back travels as a weak pointer and a
        // waiting command does not keep this cell alive.
        std::weak_ptr<RenderOctreeNode> self = std::static_pointer_cast<RenderOctreeNode>(Self());
        Culling::AddCullingCommand("LinkRenderNode", [cell = cullingnode, self] { cell->rendernode = self; });
    }

    void RenderOctreeNode::SetBounds(const Aabb& box)
    {
        Culling::PostCullingCommand(cullingnode, "SetBounds", &Culling::CullingOctreeNode::SetBounds, box);
    }

    void RenderOctreeNode::SetChild(int x, int y, int z, std::shared_ptr<RenderOctreeNode> child)
    {
        // A bit above bit 0 in any index fails the test, so 2 and -1 are both refused before the
        // array is used.
        if ((x | y | z) & ~1)
        {
            Print("Error: Octree child index out of range.");
            return;
        }
        // Taken before the move below empties child; a null child clears the slot and sends null
        // on.
        std::shared_ptr<Culling::CullingOctreeNode> cullingchild = child ? child->cullingnode : nullptr;
        children[x * 4 + y * 2 + z] = std::move(child);
        Culling::PostCullingCommand(cullingnode, "SetChild", &Culling::CullingOctreeNode::SetChild, x, y, z,
                                    std::move(cullingchild));
    }

    void RenderOctreeNode::SetContents(OctreeContents contents)
    {
        constexpr std::size_t Lists = Culling::CullingOctreeNode::ViewRangeClasses;
        std::vector<int> counts(contents.counts.begin(), contents.counts.end());
        std::vector<std::vector<std::shared_ptr<Culling::CullingNode>>> lists(Lists);
        std::list<std::weak_ptr<Culling::CullingNode>> lightholders;
        uint32_t begin = 0;
        for (std::size_t k = 0; k <= Lists; ++k)
        {
            // With ends 2, 2, 5 the first list takes nodes 0 and 1, the second none, the third 2
            // to 4. An end beyond the stored nodes is cut to their number.
            uint32_t end = std::min<uint32_t>(contents.ends[k], uint32_t(contents.Size()));
            for (uint32_t n = begin; n < end; ++n)
            {
                auto node = contents.Node(n).lock();
                if (!node) continue;
                if (k < Lists)
                    lists[k].push_back(node->cullingnode);
                else
                    lightholders.push_back(node->cullingnode);
            }
            // An end lower than an earlier one gives an empty list and does not send nodes twice.
            begin = std::max(begin, end);
        }
        Culling::AddCullingCommand("SetContents", [cell = cullingnode, counts = std::move(counts),
                                                   lists = std::move(lists),
                                                   lightholders = std::move(lightholders)]() mutable {
            cell->SetContents(std::move(counts), std::move(lists), std::move(lightholders));
        });
    }
}
