/*
 * Gives components do-nothing defaults; GetEntity locks the weak link, so the returned pointer
 * keeps the entity alive.
 */
#include "Scripting/Component.h"

#include "Scene/Entity.h"

namespace Veltrane
{
    void Component::Start()
    {
    }

    std::shared_ptr<Component> Component::Copy()
    {
        return nullptr;
    }

    void Component::MatrixChanged()
    {
    }

    std::shared_ptr<Entity> Component::GetEntity()
    {
        return entity.lock();
    }
}
