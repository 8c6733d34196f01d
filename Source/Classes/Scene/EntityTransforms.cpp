/*
 * Lets callers name spaces by entity instead of by matrix. Each function turns its two entities
 * into matrices through Space and passes them to the matrix overload of the same name, which does
 * the arithmetic. Planes and boxes are special: with null on both sides they return unchanged
 * without reaching the matrix form.
 */
#include "Scene/EntityTransforms.h"

#include "Math/TransformFunctions.h"
#include "Scene/Entity.h"

namespace Veltrane
{
    namespace EntityTransformDetail
    {
        // Lives at namespace scope because Space returns a reference to it.
        const Mat4 world;

        const Mat4& Space(const std::shared_ptr<Entity>& entity)
        {
            // Reads the matrix as it stands, with no copy. The reference is good for as long as
            // the caller holds the entity.
            return entity ? entity->matrix : world;
        }
    }
    using EntityTransformDetail::Space;

    Vec3 TransformPoint(const Vec3& p, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst)
    {
        // The Mat4 arguments select the matrix overload, so this does not call itself.
        return TransformPoint(p, Space(src), Space(dst));
    }

    Vec3 TransformPoint(float x, float y, float z, const std::shared_ptr<Entity>& src,
                        const std::shared_ptr<Entity>& dst)
    {
        return TransformPoint(Vec3(x, y, z), Space(src), Space(dst));
    }

    Vec3 TransformVector(const Vec3& v, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst)
    {
        return TransformVector(v, Space(src), Space(dst));
    }

    Vec3 TransformVector(float x, float y, float z, const std::shared_ptr<Entity>& src,
                         const std::shared_ptr<Entity>& dst)
    {
        return TransformVector(Vec3(x, y, z), Space(src), Space(dst));
    }

    Vec3 TransformNormal(const Vec3& n, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst)
    {
        return TransformNormal(n, Space(src), Space(dst));
    }

    Vec3 TransformNormal(float x, float y, float z, const std::shared_ptr<Entity>& src,
                         const std::shared_ptr<Entity>& dst)
    {
        return TransformNormal(Vec3(x, y, z), Space(src), Space(dst));
    }

    Quat TransformRotation(const Quat& q, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst)
    {
        return TransformRotation(q, Space(src), Space(dst));
    }

    Vec3 TransformRotation(const Vec3& euler, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst)
    {
        return TransformRotation(euler, Space(src), Space(dst));
    }

    Vec3 TransformRotation(float pitch, float yaw, float roll, const std::shared_ptr<Entity>& src,
                           const std::shared_ptr<Entity>& dst)
    {
        // Pitch, yaw and roll travel as x, y and z of the Euler vector.
        return TransformRotation(Vec3(pitch, yaw, roll), Space(src), Space(dst));
    }

    Plane TransformPlane(const Plane& plane, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst)
    {
        // World to world moves nothing, not even the scale of a normal that
        // is not unit length.
        if (!src && !dst) return plane;
        return TransformPlane(plane, Space(src), Space(dst));
    }

    Plane TransformPlane(float a, float b, float c, float d, const std::shared_ptr<Entity>& src,
                         const std::shared_ptr<Entity>& dst)
    {
        // Passes the entities on rather than their matrices, so the world to world shortcut above
        // covers this form too.
        return TransformPlane(Plane(a, b, c, d), src, dst);
    }

    Aabb TransformAabb(const Aabb& box, const std::shared_ptr<Entity>& src, const std::shared_ptr<Entity>& dst,
                       bool exact)
    {
        // The matrix form's cube around the box would enclose a box that
        // never left the world; callers merging bounds would see them grow.
        if (!src && !dst) return box;
        return TransformAabb(box, Space(src), Space(dst), exact);
    }
}
