/*
 * Stores what the entity's commands deliver, one setter per value, for later reading on the render
 * thread. No setter draws or calls another setter, so each value stays until its next command.
 * World and parent are held weakly, while the collider mesh is owned. No lock guards the fields,
 * which rely on commands running one after another.
 */
#include "Rendering/RenderNode.h"

#include <utility>

#include "Rendering/RenderWorld.h"

namespace Veltrane::Render
{
    void RenderNode::Remove()
    {
        // Drops just the link to the world; the other values stay as last sent.
        world.reset();
    }

    void RenderNode::SetRenderableCount(int32_t count)
    {
        renderablecount = count;
    }

    void RenderNode::SetBounds(const Aabb& box, int kind)
    {
        // Three boxes exist, so kind 3 or -1 returns before the array is indexed.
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

    void RenderNode::SetTransform(const Mat4& m, const Vec3& p, const Quat& q, const Vec3& s, const Vec4& c,
                                  const Vec3& v, const Vec3&)
    {
        matrix = m;
        position = p;
        rotation = q;
        scale = s;
        color = c;
        velocity = v;
    }

    void RenderNode::SnapLocal()
    {
        ++snaps;
    }

    void RenderNode::SetStatic(bool value)
    {
        isstatic = value;
    }

    void RenderNode::SetHidden(bool value)
    {
        hidden = value;
    }

    void RenderNode::SetShadows(bool value)
    {
        shadows = value;
    }

    void RenderNode::SetRenderLayers(uint32_t layers)
    {
        renderlayers = layers;
    }

    void RenderNode::SetColliderMesh(std::shared_ptr<RenderMesh> mesh)
    {
        collidermesh = std::move(mesh);
    }

    void RenderNode::SetReflection(bool value)
    {
        reflection = value;
    }

    void RenderNode::SetOcclusionCulling(bool enable)
    {
        occlusionculling = enable;
    }

    void RenderNode::SetFogMode(bool on)
    {
        // The flag is inverted: from flags 0, false gives 1, and true then gives 0. Other bits
        // survive both ways.
        flags = on ? flags & ~FLAG_FOG : flags | FLAG_FOG;
    }

    void RenderNode::SetRenderParameters(float a, float b, float c, float d)
    {
        packedparameters = {a, b, c, d};
    }
}
