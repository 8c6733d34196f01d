/*
 * Mirrors one octree cell by storing its bounds, contents and children, which it owns.
 */
#include "Rendering/RenderOctreeNode.h"

#include <utility>

namespace Veltrane::Render
{
    RenderOctreeNode::~RenderOctreeNode() = default;

    void RenderOctreeNode::LinkCullingNode()
    {
        linked = true;
    }

    void RenderOctreeNode::SetBounds(const Aabb& box)
    {
        bounds = box;
    }

    void RenderOctreeNode::SetChild(int x, int y, int z, std::shared_ptr<RenderOctreeNode> child)
    {
        // Any bit above the lowest rejects the call, so 2 and -1 both fail; (1, 0, 1) lands in
        // slot 5.
        if ((x | y | z) & ~1) return;
        children[x * 4 + y * 2 + z] = std::move(child);
    }

    void RenderOctreeNode::SetContents(OctreeContents value)
    {
        contents = std::move(value);
    }
}
