#pragma once

// How the main thread reaches a render-thread mirror that is not an entity's
// (a mesh, a material, a texture, a world, an octree cell): the mirror's
// operation is bound to a shared pointer of the mirror and copies of the
// arguments and queued on the render thread, where commands run in posting
// order. The shared pointer keeps the mirror alive until the command has run.
//
//     PostToRenderThread("SetParameter", mesh->rendermesh, &Render::RenderMesh::SetParameter, 2.0f);
//
// The operation name travels with the command (a string literal), so a
// manager can tell what it was given. Nothing is posted for a null mirror or
// while the render thread's manager does not exist. Entities post to their
// own mirrors through Scene/MirrorCommands.h, which builds on this.

#include <memory>
#include <utility>

#include "Core/ThreadManager.h"

namespace Veltrane
{
    namespace MirrorCommandDetail
    {
        // The engine's rendering thread manager; null before the engine or
        // the manager exists, or before the render side installed its lookup.
        Core::ThreadManager* RenderQueue();

        // Queues the mirror's operation on the manager's thread.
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

    // How RenderQueue finds the render thread's manager. The render side sits
    // above this folder, so it installs the lookup when its manager is made;
    // null makes RenderQueue find none. Safe from any thread.
    void SetRenderQueueLookup(Core::ThreadManager* (*lookup)());

    // To any render-thread mirror.
    template <class Mirror, class Method, class... Args>
    void PostToRenderThread(const char* operation, std::shared_ptr<Mirror> mirror, Method method, Args&&... args)
    {
        if (!mirror) return;
        Core::ThreadManager* manager = MirrorCommandDetail::RenderQueue();
        if (!manager) return;
        MirrorCommandDetail::Post(*manager, operation, std::move(mirror), method, std::forward<Args>(args)...);
    }
}
