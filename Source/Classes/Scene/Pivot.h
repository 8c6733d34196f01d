#pragma once

#include <memory>

#include "Scene/Entity.h"

namespace Veltrane
{
    // The plainest entity: an invisible transform, for grouping, as a
    // target to aim at, or for a scene node of no more specific kind.
    class Pivot : public Entity
    {
    public:
        // Collision type COLLISION_NONE, and a plain render node.
        Pivot();
        ~Pivot() override;

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World> world, bool recursive, bool flag) override;
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World> world, bool recursive, bool flag) override;
    };

    // A pivot in the world, attached to its render world; the world may be
    // null, and then nothing is posted.
    std::shared_ptr<Pivot> CreatePivot(std::shared_ptr<World> world);
}
