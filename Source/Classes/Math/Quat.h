#pragma once

#include <cmath>

#include "Math/Vec3.h"

namespace Veltrane
{
    // A rotation as a quaternion (x, y, z vector part, w scalar part).
    // Nothing keeps it normalised. In a product a * b the rotation of a is
    // applied first: the matrix of a * b is Mat(b) * Mat(a).
    class Quat
    {
    public:
        float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

        constexpr Quat() = default;
        constexpr Quat(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
        // From Euler angles in degrees (pitch, yaw, roll): Ry(yaw) Rx(pitch) Rz(roll).
        explicit Quat(const Vec3& euler);

        constexpr bool operator==(const Quat& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
        constexpr bool operator!=(const Quat& q) const { return !(*this == q); }

        // The Hamilton product this * q.
        constexpr Quat operator*(const Quat& q) const
        {
            return {x * q.w + q.x * w + y * q.z - z * q.y, y * q.w + q.y * w + z * q.x - q.z * x,
                    z * q.w + q.z * w + x * q.y - y * q.x, w * q.w - x * q.x - y * q.y - z * q.z};
        }

        // Divided by its length; a zero quaternion gives non-finite components.
        Quat Normalize() const
        {
            float r = 1.0f / std::sqrt(x * x + y * y + z * z + w * w);
            return {x * r, y * r, z * r, w * r};
        }

        // Spherical interpolation from this (t = 0) to q (t = 1) along the
        // shorter arc, renormalised.
        Quat Slerp(const Quat& q, float t) const
        {
            if (*this == q || t == 1.0f) return q;
            if (t == 0.0f) return *this;
            Quat r;
            Slerp(q, t, r);
            return r.Normalize();
        }

        // The raw form for animation: same weights, no equality short cut and
        // no renormalisation.
        void Slerp(const Quat& q, float t, Quat& result) const
        {
            if (t == 0.0f)
            {
                result = *this;
                return;
            }
            if (t == 1.0f)
            {
                result = q;
                return;
            }
            float d = x * q.x + y * q.y + z * q.z + w * q.w;
            float e = std::fabs(d);
            float w0, w1;
            if (e >= 1.0f)
            {
                w0 = 1.0f - t;
                w1 = t;
            }
            else
            {
                float theta = std::acos(e);
                float s = std::sin(theta);
                w0 = std::sin((1.0f - t) * theta) / s;
                w1 = std::sin(t * theta) / s;
            }
            if (d < 0.0f) w1 = -w1;
            result = {x * w0 + q.x * w1, y * w0 + q.y * w1, z * w0 + q.z * w1, w * w0 + q.w * w1};
        }

        // Euler angles in degrees. Near the pitch limit (within about 0.81
        // degrees of +-90) roll is folded into yaw and returned as 0.
        Vec3 GetRotation() const;

        static void BindClass(lua_State* L);
    };

    namespace Detail
    {
        // The columns of the rotation a quaternion stands for, computed from
        // its components as they are (no normalisation).
        inline void QuaternionAxes(const Quat& q, Vec3& i, Vec3& j, Vec3& k)
        {
            float x = q.x, y = q.y, z = q.z, w = q.w;
            i = Vec3(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * (x * y - w * z), 2.0f * (x * z + w * y));
            j = Vec3(2.0f * (x * y + w * z), 1.0f - 2.0f * x * x - 2.0f * z * z, 2.0f * (y * z - w * x));
            k = Vec3(2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * x * x - 2.0f * y * y);
        }

        // The quaternion of a rotation given by its normalised axes; the
        // exact inverse of QuaternionAxes.
        Quat QuaternionFromAxes(const Vec3& i, const Vec3& j, const Vec3& k);
    }
}
