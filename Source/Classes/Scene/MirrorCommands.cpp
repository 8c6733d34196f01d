#include "Scene/MirrorCommands.h"

#include "Core/GameEngine.h"
#include "Rendering/RenderingThreadManager.h"
#include "Scene/World.h"

namespace Veltrane::MirrorCommandDetail
{
    Core::ThreadManager* RenderQueue(const Entity& entity)
    {
        if (entity.world.expired()) return nullptr;
        // A live world means a live engine: worlds are made by it.
        Core::GameEngine* engine = Core::GameEngine::Existing();
        return engine ? engine->renderingthreadmanager.get() : nullptr;
    }

    std::shared_ptr<Core::ThreadManager> PhysicsQueue(const Entity& entity)
    {
        std::shared_ptr<World> world = entity.world.lock();
        return world ? world->physicsthreadmanager : nullptr;
    }
}
