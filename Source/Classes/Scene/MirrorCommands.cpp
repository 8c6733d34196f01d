/*
 * Picks the thread manager a mirror command is queued on, giving null once the entity's world is
 * gone so that nothing is posted.
 */
#include "Scene/MirrorCommands.h"

#include "Physics/PhysicsThreadManager.h"
#include "Scene/World.h"

namespace Veltrane::MirrorCommandDetail
{
    Core::ThreadManager* RenderQueue(const Entity& entity)
    {
        return entity.world.expired() ? nullptr : RenderQueue();
    }

    std::shared_ptr<Core::ThreadManager> PhysicsQueue(const Entity& entity)
    {
        std::shared_ptr<World> world = entity.world.lock();
        return world ? world->physicsthreadmanager : nullptr;
    }
}
