#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Entity;

    // Behaviour attached to an entity. For now only what an entity calls:
    // its link to the entity and the notice of a moved matrix. Adding,
    // updating and copying components come with scripting.
    class Component : public Object
    {
    public:
        // Empty until an entity takes the component, and again once it is gone.
        std::weak_ptr<Entity> entity;

        // The entity's matrix changed; nothing by default.
        virtual void MatrixChanged();
        // The entity, or null when there is none or it is gone.
        virtual std::shared_ptr<Entity> GetEntity();

        void TransformChanged() { MatrixChanged(); }
    };
}
