#pragma once

#include <cmath>

#include <xmmintrin.h>

#include "Math/Vec3.h"

namespace Veltrane
{
    class LuaReference;

    // Four single-precision floats, laid out as a run of floats: matrix
    // columns, planes and RGBA colours. Arithmetic works on all four lanes at
    // once; the type keeps the alignment of a float so it can overlay any
    // float data.
    class Vec4
    {
    public:
        float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

        constexpr Vec4() = default;
        constexpr explicit Vec4(float a) : x(a), y(a), z(a), w(a) {}
        constexpr Vec4(float a, float b) : x(a), y(b), z(b), w(b) {}
        constexpr Vec4(float a, float b, float c) : x(a), y(b), z(c), w(c) {}
        constexpr Vec4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}

        __m128 Load() const { return _mm_loadu_ps(&x); }
        static Vec4 From(__m128 v)
        {
            Vec4 r;
            _mm_storeu_ps(&r.x, v);
            return r;
        }

        Vec4 operator+(const Vec4& v) const { return From(_mm_add_ps(Load(), v.Load())); }
        Vec4 operator-(const Vec4& v) const { return From(_mm_sub_ps(Load(), v.Load())); }
        Vec4 operator*(const Vec4& v) const { return From(_mm_mul_ps(Load(), v.Load())); }
        // Multiplies by the hardware reciprocal estimate refined by one
        // Newton-Raphson step; may differ from exact division in the last bit.
        Vec4 operator/(const Vec4& v) const
        {
            __m128 b = v.Load();
            __m128 e = _mm_rcp_ps(b);
            __m128 r = _mm_sub_ps(_mm_add_ps(e, e), _mm_mul_ps(_mm_mul_ps(e, e), b));
            return From(_mm_mul_ps(Load(), r));
        }
        Vec4 operator-() const { return From(_mm_xor_ps(Load(), _mm_set1_ps(-0.0f))); }
        Vec4& operator+=(const Vec4& v) { return *this = *this + v; }
        Vec4& operator*=(const Vec4& v) { return *this = *this * v; }

        constexpr bool operator==(const Vec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
        constexpr bool operator!=(const Vec4& v) const { return !(*this == v); }
        constexpr bool operator<(const Vec4& v) const
        {
            if (x != v.x) return x < v.x;
            if (y != v.y) return y < v.y;
            if (z != v.z) return z < v.z;
            return w < v.w;
        }
        constexpr bool operator>(const Vec4& v) const { return v < *this; }

        // x, y, z for 0, 1, 2 and w for any other index.
        constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
        constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

        constexpr float Dot(const Vec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }
        float Length() const { return std::sqrt(Dot(*this)); }
        float Distance(const Vec4& p) const { return (p - *this).Length(); }

        constexpr Vec2 xy() const { return {x, y}; }
        constexpr Vec3 xyz() const { return {x, y, z}; }

        WString ToString() const;
    };
}
