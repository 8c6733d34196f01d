#include "Scripting/Component.h"

#include "Scene/Entity.h"

namespace Veltrane
{
    void Component::MatrixChanged()
    {
    }

    std::shared_ptr<Entity> Component::GetEntity()
    {
        return entity.lock();
    }
}
