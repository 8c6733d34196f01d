#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Entity;

    // Behaviour attached to an entity. For now only what an entity calls:
    // its link to the entity, starting, copying and the notice of a moved
    // matrix. Adding and updating components come with scripting.
    class Component : public Object
    {
    public:
        // Empty until an entity takes the component, and again once it is gone.
        std::weak_ptr<Entity> entity;

        // The component begins its work; nothing by default.
        virtual void Start();
        // A component of the same kind for a copy of the entity, or null
        // when the kind is not copied (the default).
        virtual std::shared_ptr<Component> Copy();
        // The entity's matrix changed; nothing by default.
        virtual void MatrixChanged();
        // The entity, or null when there is none or it is gone.
        virtual std::shared_ptr<Entity> GetEntity();

        void TransformChanged() { MatrixChanged(); }
    };
}
