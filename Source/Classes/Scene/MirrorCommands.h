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
// manager does not exist.
//
// Objects that are not entities (meshes, materials) post to their render
// mirror the same way, naming the mirror instead of the entity:
//
//     PostRenderCommand(rendermesh, "SetSkinned", &Render::RenderMesh::SetSkinned, true);

#include <memory>
#include <utility>

#include "Core/ThreadManager.h"
#include "Physics/PhysicsNode.h"
#include "Rendering/RenderNode.h"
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
        // The engine's rendering thread manager when the engine exists; null otherwise.
        Core::ThreadManager* EngineRenderQueue();

        template <class Mirror, class Method, class... Args>
        void Post(Core::ThreadManager& manager, const char* operation, std::shared_ptr<Mirror> mirror, Method method,
                  Args&&... args)
        {
            manager.AddCommand(operation,
                               [mirror = std::move(mirror), method, ... args = std::forward<Args>(args)]() mutable {
                                   ((*mirror).*method)(std::move(args)...);
                               });
        }
    }

    // To the entity's render node, on the render thread.
    template <class Method, class... Args>
    void PostRenderCommand(const Entity& entity, const char* operation, Method method, Args&&... args)
    {
        if (!entity.rendernode) return;
        Core::ThreadManager* manager = MirrorCommandDetail::RenderQueue(entity);
        if (!manager) return;
        MirrorCommandDetail::Post(*manager, operation, entity.rendernode, method, std::forward<Args>(args)...);
    }

    // To a render mirror owned by something other than an entity, on the
    // render thread.
    template <class Mirror, class Method, class... Args>
    void PostRenderCommand(const std::shared_ptr<Mirror>& mirror, const char* operation, Method method, Args&&... args)
    {
        if (!mirror) return;
        Core::ThreadManager* manager = MirrorCommandDetail::EngineRenderQueue();
        if (!manager) return;
        MirrorCommandDetail::Post(*manager, operation, mirror, method, std::forward<Args>(args)...);
    }

    // To the entity's physics node, on its world's physics thread.
    template <class Method, class... Args>
    void PostPhysicsCommand(const Entity& entity, const char* operation, Method method, Args&&... args)
    {
        if (!entity.physicsnode) return;
        std::shared_ptr<Core::ThreadManager> manager = MirrorCommandDetail::PhysicsQueue(entity);
        if (!manager) return;
        MirrorCommandDetail::Post(*manager, operation, entity.physicsnode, method, std::forward<Args>(args)...);
    }
}
