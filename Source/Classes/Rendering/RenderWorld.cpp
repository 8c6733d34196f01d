#include "Rendering/RenderWorld.h"

#include <utility>

#include "Rendering/RenderOctreeNode.h"

namespace Veltrane::Render
{
    // Out of line, so the class has one home for its virtual table.
    RenderWorld::~RenderWorld() = default;

    void RenderWorld::SetAmbientLight(const Vec3& color)
    {
        ambientlight = color;
    }

    void RenderWorld::SetOctree(std::shared_ptr<RenderOctreeNode> root)
    {
        octree = std::move(root);
    }
}
