#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Math/Aabb.h"

namespace Veltrane::Render
{
    class RenderWorld;

    // The render thread's mirror of an entity. The entity makes it on the
    // main thread and afterwards reaches it only through commands, which run
    // on the render thread in posting order. For now the node keeps what it
    // receives; drawing it comes with the render thread.
    class RenderNode : public Object
    {
    public:
        std::weak_ptr<RenderWorld> world;
        std::weak_ptr<RenderNode> parent;
        // Renderable entities in the entity's subtree, itself included.
        int32_t renderablecount = 0;
        // By kind: 0 global, 1 recursive, 2 local.
        std::array<Aabb, 3> bounds;

        // Leaves the render world: the entity is gone.
        virtual void Remove();
        virtual void SetRenderableCount(int32_t count);
        // A kind other than 0, 1 or 2 is ignored.
        virtual void SetBounds(const Aabb& box, int kind);
        virtual void SetWorld(std::shared_ptr<RenderWorld> world);
        void AddToWorld(std::shared_ptr<RenderWorld> renderworld) { SetWorld(std::move(renderworld)); }
        // Null: the node is a root.
        virtual void SetParent(std::shared_ptr<RenderNode> parent);
    };
}
