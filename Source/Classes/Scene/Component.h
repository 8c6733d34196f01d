#pragma once

#include <any>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Entity;

    // Behaviour attached to an entity, the class native code derives from.
    // The world calls Update once per World::Update and the entity calls
    // Collide for each collision the physics step reports; a component
    // with nothing to do there declines, and once every component of an
    // entity declined, the world stops calling (Entity::declinedcount).
    //
    // Main thread only.
    class Component : public Object
    {
    public:
        // Empty until an entity takes the component, and again once it is gone.
        std::weak_ptr<Entity> entity;

        // An input sent to the component by name; nothing by default.
        virtual void ReceiveInput(std::shared_ptr<Component> source, const WString& input,
                                  std::vector<std::any> arguments);
        // The component begins its work; nothing by default.
        virtual void Start();
        // Once per world update; declines by default.
        virtual void Update();
        // The entity touched another in the last physics step; declines by default.
        virtual void Collide(std::shared_ptr<Entity> other, const Vec3& position, const Vec3& normal, float speed);
        // A component of the same kind for a copy of the entity, or null
        // when the kind is not copied (the default).
        virtual std::shared_ptr<Component> Copy();
        // The entity's matrix changed; nothing by default.
        virtual void MatrixChanged();
        // The entity, or null when there is none or it is gone.
        virtual std::shared_ptr<Entity> GetEntity();

        void TransformChanged() { MatrixChanged(); }

    protected:
        // Tells the entity this component has nothing to do in the current
        // Update or Collide call.
        void Decline();
    };
}
