#pragma once

// Carrying points, directions, normals, rotations, planes and boxes from one
// coordinate space to another. A space is the matrix that maps its
// coordinates into the world; every function takes the source space first
// and the destination second, and computes Inverse(dst) * src * value.
// Destination spaces must be affine (Mat4::Inverse is the affine inverse).

#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Plane.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Math/dMat4.h"
#include "Math/dVec3.h"

namespace Veltrane
{
    Vec3 TransformPoint(const Vec3& p, const Mat4& src, const Mat4& dst);
    Vec3 TransformPoint(float x, float y, float z, const Mat4& src, const Mat4& dst);
    dVec3 TransformPoint(const dVec3& p, const dMat4& src, const dMat4& dst);

    // Directions: translation ignored, lengths follow the spaces' scale.
    Vec3 TransformVector(const Vec3& v, const Mat4& src, const Mat4& dst);
    Vec3 TransformVector(float x, float y, float z, const Mat4& src, const Mat4& dst);
    dVec3 TransformVector(const dVec3& v, const dMat4& src, const dMat4& dst);

    // Carried as a direction, then made unit length (zero stays zero).
    // Under non-uniform scale the result is no longer perpendicular to the
    // carried surface.
    Vec3 TransformNormal(const Vec3& n, const Mat4& src, const Mat4& dst);
    Vec3 TransformNormal(float x, float y, float z, const Mat4& src, const Mat4& dst);

    // The scale of either space does not enter the result. The Euler forms
    // take and give degrees (pitch, yaw, roll).
    Quat TransformRotation(const Quat& q, const Mat4& src, const Mat4& dst);
    Vec3 TransformRotation(const Vec3& euler, const Mat4& src, const Mat4& dst);
    Vec3 TransformRotation(float pitch, float yaw, float roll, const Mat4& src, const Mat4& dst);

    // The result's normal has unit length.
    Plane TransformPlane(const Plane& plane, const Mat4& src, const Mat4& dst);
    Plane TransformPlane(float a, float b, float c, float d, const Mat4& src, const Mat4& dst);

    // exact: the box around the eight carried corners. Otherwise a cube
    // about the carried centre that encloses the carried box, cheaper to
    // compute.
    Aabb TransformAabb(const Aabb& box, const Mat4& src, const Mat4& dst, bool exact);
}
