/*
 * Forwards component events to a table of plain function pointers, handing the same userdata to
 * each. Start, Update and Collide go ahead only while the owning entity is alive. Without an
 * update or collide callback, the entity's declinedcount goes up instead.
 */
#include "Scene/CComponent.h"

#include "Scene/Entity.h"

namespace Veltrane
{
    CComponent::CComponent(const ComponentCallbacks& callbacks, void* userdata)
        : callbacks(callbacks), userdata(userdata)
    {
    }

    void CComponent::ReceiveInput(std::shared_ptr<Component>, const WString& input, std::vector<std::any> arguments)
    {
        if (!callbacks.input) return;
        // Both pointers refer to storage that lasts only for this call, so a callback has to copy
        // what it wants to keep.
        callbacks.input(userdata, input.c_str(), arguments.empty() ? nullptr : arguments.data(),
                        int(arguments.size()));
    }

    void CComponent::Start()
    {
        if (entity.expired() || !callbacks.start) return;
        callbacks.start(userdata);
    }

    void CComponent::Update()
    {
        // Held for the call: the callback may drop the last other reference.
        std::shared_ptr<Entity> owner = entity.lock();
        if (!owner) return;
        if (callbacks.update)
            callbacks.update(userdata);
        else
            ++owner->declinedcount;
    }

    void CComponent::Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed)
    {
        std::shared_ptr<Entity> owner = entity.lock();
        if (!owner) return;
        // The position and normal are borrowed, and other carries no ownership.
        if (callbacks.collide)
            callbacks.collide(userdata, other.get(), &position, &normal, speed);
        else
            ++owner->declinedcount;
    }

    std::shared_ptr<Component> CComponent::Copy()
    {
        if (!callbacks.copy) return nullptr;
        void* copied = callbacks.copy(userdata);
        if (!copied) return nullptr;
        return std::make_shared<CComponent>(callbacks, copied);
    }
}
