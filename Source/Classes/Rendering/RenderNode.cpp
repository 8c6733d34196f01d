#include "Rendering/RenderNode.h"

#include "Rendering/RenderWorld.h"

namespace Veltrane::Render
{
    void RenderNode::Remove()
    {
        world.reset();
    }

    void RenderNode::SetRenderableCount(int32_t count)
    {
        renderablecount = count;
    }

    void RenderNode::SetBounds(const Aabb& box, int kind)
    {
        if (kind < 0 || kind >= int(bounds.size())) return;
        bounds[kind] = box;
    }

    void RenderNode::SetWorld(std::shared_ptr<RenderWorld> renderworld)
    {
        world = renderworld;
    }

    void RenderNode::SetParent(std::shared_ptr<RenderNode> node)
    {
        parent = node;
    }
}
