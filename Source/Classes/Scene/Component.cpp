#include "Scene/Component.h"

#include "Scene/Entity.h"

namespace Veltrane
{
    void Component::ReceiveInput(std::shared_ptr<Component>, const WString&, std::vector<std::any>)
    {
    }

    void Component::Start()
    {
    }

    void Component::Update()
    {
        Decline();
    }

    void Component::Collide(std::shared_ptr<Entity>, const Vec3&, const Vec3&, float)
    {
        Decline();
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

    void Component::Decline()
    {
        if (std::shared_ptr<Entity> e = entity.lock()) ++e->declinedcount;
    }
}
