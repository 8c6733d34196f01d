#include "Math/TransformFunctions.h"

#include <cmath>


namespace Veltrane
{
    namespace TransformDetail
    {
        // The rotation and scale part of a matrix with its translation
        // column replaced by (0, 0, 0, 1).
        inline Mat4 WithoutTranslation(Mat4 m)
        {
            m.t = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
            return m;
        }

        // v.x i + v.y j + v.z k of the matrix's axes.
        template <class V, class M>
        V CarryDirection(const V& v, const M& m)
        {
            return {v.x * m.i.x + v.y * m.j.x + v.z * m.k.x, v.x * m.i.y + v.y * m.j.y + v.z * m.k.y,
                    v.x * m.i.z + v.y * m.j.z + v.z * m.k.z};
        }

        // Through the source's axes, then the destination's inverse axes; an
        // identity matrix is skipped (which changes nothing numerically).
        template <class V, class M>
        V CarryVector(const V& v, const M& src, const M& dst)
        {
            static const M identity;
            V result = v;
            if (src != identity) result = CarryDirection(result, src);
            if (dst != identity) result = CarryDirection(result, dst.Inverse());
            return result;
        }

        inline Vec3 UnitOrZero(const Vec3& v)
        {
            float length = v.Length();
            return length != 0.0f ? v * (1.0f / length) : v;
        }

        // The largest row length of the 3 x 3 part: how far the image of a
        // sphere of radius 1 reaches along a coordinate axis.
        inline float LargestRowLength(const Mat4& m)
        {
            float r0 = Vec3(m.i.x, m.j.x, m.k.x).Length();
            float r1 = Vec3(m.i.y, m.j.y, m.k.y).Length();
            float r2 = Vec3(m.i.z, m.j.z, m.k.z).Length();
            return std::fmax(r0, std::fmax(r1, r2));
        }

        inline Aabb Cube(const Vec3& center, float halfExtent)
        {
            return Aabb(center - Vec3(halfExtent), center + Vec3(halfExtent));
        }
    }

    Vec3 TransformPoint(const Vec3& p, const Mat4& src, const Mat4& dst)
    {
        return dst.Inverse() * (src * p);
    }

    Vec3 TransformPoint(float x, float y, float z, const Mat4& src, const Mat4& dst)
    {
        return TransformPoint(Vec3(x, y, z), src, dst);
    }

    dVec3 TransformPoint(const dVec3& p, const dMat4& src, const dMat4& dst)
    {
        return dst.Inverse() * (src * p);
    }

    Vec3 TransformVector(const Vec3& v, const Mat4& src, const Mat4& dst)
    {
        return TransformDetail::CarryVector(v, src, dst);
    }

    Vec3 TransformVector(float x, float y, float z, const Mat4& src, const Mat4& dst)
    {
        return TransformVector(Vec3(x, y, z), src, dst);
    }

    dVec3 TransformVector(const dVec3& v, const dMat4& src, const dMat4& dst)
    {
        return TransformDetail::CarryVector(v, src, dst);
    }

    Vec3 TransformNormal(const Vec3& n, const Mat4& src, const Mat4& dst)
    {
        return TransformDetail::UnitOrZero(TransformVector(n, src, dst));
    }

    Vec3 TransformNormal(float x, float y, float z, const Mat4& src, const Mat4& dst)
    {
        return TransformNormal(Vec3(x, y, z), src, dst);
    }

    Quat TransformRotation(const Quat& q, const Mat4& src, const Mat4& dst)
    {
        // Only the spaces' rotations enter. Their axes are normalised before
        // the product: normalising the product's axes afterwards takes out a
        // uniform scale only, and under a non-uniform one it skews the axes
        // and turns the result by tens of degrees.
        Mat4 rotation;
        rotation.MakeRotation(q);
        Quat inWorld = (TransformDetail::WithoutTranslation(src.Normalize()) * rotation).GetQuaternion();
        rotation.MakeRotation(inWorld);
        return (TransformDetail::WithoutTranslation(dst.Normalize().Inverse()) * rotation).GetQuaternion();
    }

    Vec3 TransformRotation(const Vec3& euler, const Mat4& src, const Mat4& dst)
    {
        return TransformRotation(Quat(euler), src, dst).GetRotation();
    }

    Vec3 TransformRotation(float pitch, float yaw, float roll, const Mat4& src, const Mat4& dst)
    {
        return TransformRotation(Vec3(pitch, yaw, roll), src, dst);
    }

    Plane TransformPlane(const Plane& plane, const Mat4& src, const Mat4& dst)
    {
        Vec3 n = plane.GetNormal();
        Vec3 point = TransformPoint(n * -plane.d, src, dst);
        Vec3 normal = TransformDetail::UnitOrZero(TransformVector(n, src, dst));
        return Plane(point, normal);
    }

    Plane TransformPlane(float a, float b, float c, float d, const Mat4& src, const Mat4& dst)
    {
        return TransformPlane(Plane(a, b, c, d), src, dst);
    }

    Aabb TransformAabb(const Aabb& box, const Mat4& src, const Mat4& dst, bool exact)
    {
        Mat4 inverse = dst.Inverse();
        if (exact)
        {
            Aabb result;
            for (int corner = 0; corner < 8; ++corner)
            {
                Vec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                       (corner & 4) ? box.max.z : box.min.z);
                Vec3 q = inverse * (src * p);
                if (corner == 0) result.min = result.max = q;
                else
                {
                    result.min = Vec3(std::fmin(result.min.x, q.x), std::fmin(result.min.y, q.y),
                                      std::fmin(result.min.z, q.z));
                    result.max = Vec3(std::fmax(result.max.x, q.x), std::fmax(result.max.y, q.y),
                                      std::fmax(result.max.z, q.z));
                }
            }
            result.Update();
            return result;
        }

        // Into the world: the box's bounding sphere, with each axis scaled by
        // the source space, and the cube around that sphere.
        Vec3 worldCenter = src * box.center;
        float worldHalf = (box.size * 0.5f * src.GetScale()).Length();
        Aabb world = TransformDetail::Cube(worldCenter, worldHalf);
        // Out of the world: the inverse maps that sphere to an ellipsoid
        // reaching, along each axis, the sphere's radius times the length of
        // the inverse's row for that axis. The longest row gives a cube that
        // holds the ellipsoid, and with it the carried box, whatever the
        // destination's scale and shear.
        Vec3 localCenter = inverse * world.center;
        return TransformDetail::Cube(localCenter, worldHalf * TransformDetail::LargestRowLength(inverse));
    }
}
