#pragma once

// The transform functions with entities for spaces: an entity stands for
// its global matrix and null for the world, so
//
//     TransformPoint(p, nullptr, entity)
//
// takes a world point into the entity's space. Otherwise as the matrix
// forms in Math/TransformFunctions.h.

#include <memory>

#include "Math/Aabb.h"
#include "Math/Plane.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Entity;

    Vec3 TransformPoint(const Vec3& p, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst);
    Vec3 TransformPoint(float x, float y, float z, const std::shared_ptr<Entity>& src,
                        const std::shared_ptr<Entity>& dst);
    Vec3 TransformVector(const Vec3& v, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst);
    Vec3 TransformVector(float x, float y, float z, const std::shared_ptr<Entity>& src,
                         const std::shared_ptr<Entity>& dst);
    Vec3 TransformNormal(const Vec3& n, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst);
    Vec3 TransformNormal(float x, float y, float z, const std::shared_ptr<Entity>& src,
                         const std::shared_ptr<Entity>& dst);
    Quat TransformRotation(const Quat& q, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst);
    Vec3 TransformRotation(const Vec3& euler, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst);
    Vec3 TransformRotation(float pitch, float yaw, float roll, const std::shared_ptr<Entity>& src,
                           const std::shared_ptr<Entity>& dst);
    Plane TransformPlane(const Plane& plane, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst);
    Plane TransformPlane(float a, float b, float c, float d, const std::shared_ptr<Entity>& src,
                         const std::shared_ptr<Entity>& dst);
    // The fast form goes into the world only from an entity and out of it
    // only into one, so a box kept in the world is not grown for nothing.
    Aabb TransformAabb(const Aabb& box, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst,
                       bool exact);
}
