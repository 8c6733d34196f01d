#pragma once

#include "Scene/Entity.h"

namespace VeltraneTest
{
    // The records an entity keeps behind its read-only views, writable: for
    // fixtures that put an entity in a state directly, without what the
    // operations would also tell the mirrors, the world and the octree.
    struct EntityRecords : Veltrane::Entity
    {
        using Entity::navigation_;
        using Entity::octree_;
        using Entity::physics_;
        using Entity::render_;
        using Entity::transform_;
    };

    inline Veltrane::EntityTransformState& TransformOf(Veltrane::Entity& entity)
    {
        return entity.*&EntityRecords::transform_;
    }
    inline Veltrane::EntityPhysics& PhysicsOf(Veltrane::Entity& entity)
    {
        return entity.*&EntityRecords::physics_;
    }
    inline Veltrane::EntityNavigation& NavigationOf(Veltrane::Entity& entity)
    {
        return entity.*&EntityRecords::navigation_;
    }
    inline Veltrane::EntityOctreeLink& OctreeOf(Veltrane::Entity& entity)
    {
        return entity.*&EntityRecords::octree_;
    }
    inline Veltrane::EntityRender& RenderOf(Veltrane::Entity& entity)
    {
        return entity.*&EntityRecords::render_;
    }
}
