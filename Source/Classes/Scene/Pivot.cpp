/*
 * Builds a plain entity with a render node and no collision. Copy and Instantiate first make a
 * fresh pivot in the target world through CreatePivot, then let CopyInto fill it, passing true for
 * a copy and false for an instance.
 */
#include "Scene/Pivot.h"

#include <utility>

#include "Render/RenderWorld.h"
#include "Scene/MirrorCommands.h"
#include "Scene/World.h"

namespace Veltrane
{
    Pivot::Pivot()
    {
        physics_.collisiontype = COLLISION_NONE;
        render_.node = std::make_shared<Render::RenderNode>();
    }

    Pivot::~Pivot() = default;

    std::shared_ptr<Entity> Pivot::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return CopyInto(CreatePivot(std::move(world)), true, recursive, flag);
    }

    std::shared_ptr<Entity> Pivot::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return CopyInto(CreatePivot(std::move(world)), false, recursive, flag);
    }

    std::shared_ptr<Pivot> CreatePivot(std::shared_ptr<World> world)
    {
        auto pivot = std::make_shared<Pivot>();
        pivot->world = world;
        if (world) world->pivots.push_back(pivot);
        // Runs for a null world too; only the list entry and the render command need one.
        pivot->UpdateOctreePlacement(false);
        if (world) PostRenderCommand(*pivot, "SetWorld", &Render::RenderNode::SetWorld, world->renderworld);
        return pivot;
    }
}
