#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane
{
    class Entity;

    // An agent walking a navigation mesh. For now only the entities
    // attached to it; steering comes with navigation.
    class NavAgent : public Object
    {
    public:
        // In attach order.
        std::vector<std::weak_ptr<Entity>> entities;

        ~NavAgent() override;
    };
}
