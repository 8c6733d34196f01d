#pragma once

// How entities reach their mirrors: every change a mirror must know goes
// through one of these two, which bind the mirror's operation to a shared
// pointer of the mirror and copies of the arguments and queue it on the
// mirror's thread. The shared pointer keeps the mirror alive until the
// command has run, even when the entity is gone by then.
//
//     PostRenderCommand(*entity, "SetBounds", &Render::RenderNode::SetBounds, box, 0);
//
// The operation name travels with the command (a string literal), so a
// manager can tell what it was given. Nothing is posted for an entity
// without the mirror or without a live world, nor while the thread's
// manager does not exist. The render mirrors of what is not an entity (a
// world, an octree cell) go through PostToRenderThread
// (Graphics/RenderCommands.h).

#include <memory>
#include <utility>

#include "Core/ThreadManager.h"
#include "Graphics/RenderCommands.h"
#include "Physics/PhysicsNode.h"
#include "Render/RenderNode.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    namespace MirrorCommandDetail
    {
        // The engine's rendering thread manager when the entity's world
        // lives; null otherwise.
        Core::ThreadManager* RenderQueue(const Entity& entity);
        // The world's physics thread manager when the world lives; null otherwise.
        std::shared_ptr<Core::ThreadManager> PhysicsQueue(const Entity& entity);
    }

    // To the entity's render node, on the render thread.
    template <class Method, class... Args>
    void PostRenderCommand(const Entity& entity, const char* operation, Method method, Args&&... args)
    {
        if (!entity.render.node) return;
        Core::ThreadManager* manager = MirrorCommandDetail::RenderQueue(entity);
        if (!manager) return;
        MirrorCommandDetail::Post(*manager, operation, entity.render.node, method, std::forward<Args>(args)...);
    }

    // To the entity's physics node, on its world's physics thread.
    template <class Method, class... Args>
    void PostPhysicsCommand(const Entity& entity, const char* operation, Method method, Args&&... args)
    {
        if (!entity.physics.node) return;
        std::shared_ptr<Core::ThreadManager> manager = MirrorCommandDetail::PhysicsQueue(entity);
        if (!manager) return;
        MirrorCommandDetail::Post(*manager, operation, entity.physics.node, method, std::forward<Args>(args)...);
    }
}
