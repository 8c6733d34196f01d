#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include <xmmintrin.h>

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
            __m128 v = Load();
            __m128 squares = _mm_mul_ps(v, v);
            __m128 pairs = _mm_add_ps(squares, _mm_movehl_ps(squares, squares));
            __m128 sum = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(1, 1, 1, 1)));
            __m128 r = _mm_div_ss(_mm_set_ss(1.0f), _mm_sqrt_ss(sum));
            return From(_mm_mul_ps(v, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0))));
        }

        // Spherical interpolation from this (t = 0) to q (t = 1) along the
        // shorter arc, renormalised.
        Quat Slerp(const Quat& q, float t) const
        {
            if (*this == q || t == 1.0f) return q;
            if (t == 0.0f) return *this;
            // Both weights share the factor 1 / sin(theta), which the
            // normalisation removes again: leaving it out saves a sine and
            // two divisions and changes the result in the last bits only.
            return Blend<false>(q, t).Normalize();
        }

        // The raw form for animation: same weights, no equality short cut and
        // no renormalisation.
        void Slerp(const Quat& q, float t, Quat& result) const
        {
            if (t == 0.0f) result = *this;
            else if (t == 1.0f) result = q;
            else result = Blend<true>(q, t);
        }

        // Euler angles in degrees. Near the pitch limit (within about 0.81
        // degrees of +-90) roll is folded into yaw and returned as 0.
        Vec3 GetRotation() const;

    private:
        // this * w0 + q * w1 with the slerp weights; the sine weights are
        // divided by sin(theta) only when asked.
        template <bool DivideBySine>
        Quat Blend(const Quat& q, float t) const
        {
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
                w0 = std::sin((1.0f - t) * theta);
                w1 = std::sin(t * theta);
                if constexpr (DivideBySine)
                {
                    float s = std::sin(theta);
                    w0 /= s;
                    w1 /= s;
                }
            }
            // The shorter arc. A sign flip without a branch: the sign of d is
            // a coin toss for unrelated rotations.
            w1 = std::bit_cast<float>(std::bit_cast<uint32_t>(w1) ^ (static_cast<uint32_t>(d < 0.0f) << 31));
            return From(_mm_add_ps(_mm_mul_ps(Load(), _mm_set1_ps(w0)), _mm_mul_ps(q.Load(), _mm_set1_ps(w1))));
        }

        __m128 Load() const { return _mm_loadu_ps(&x); }
        static Quat From(__m128 v)
        {
            Quat q;
            _mm_storeu_ps(&q.x, v);
            return q;
        }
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
