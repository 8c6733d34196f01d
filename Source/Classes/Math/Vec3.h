#pragma once

#include <cmath>

#include "Math/Vec2.h"

namespace Veltrane
{
    // Three single-precision floats, laid out as a run of floats: positions,
    // directions, scales, Euler angles in degrees and RGB colours.
    class Vec3
    {
    public:
        float x = 0.0f, y = 0.0f, z = 0.0f;

        constexpr Vec3() = default;
        constexpr explicit Vec3(float a) : x(a), y(a), z(a) {}
        constexpr Vec3(float a, float b) : x(a), y(b), z(b) {}
        constexpr Vec3(float a, float b, float c) : x(a), y(b), z(c) {}

        constexpr Vec3 operator+(const Vec3& v) const { return {x + v.x, y + v.y, z + v.z}; }
        constexpr Vec3 operator-(const Vec3& v) const { return {x - v.x, y - v.y, z - v.z}; }
        constexpr Vec3 operator*(const Vec3& v) const { return {x * v.x, y * v.y, z * v.z}; }
        constexpr Vec3 operator/(const Vec3& v) const { return {x / v.x, y / v.y, z / v.z}; }
        constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
        // One reciprocal instead of three divisions.
        constexpr Vec3 operator/(float s) const { return *this * (1.0f / s); }
        constexpr Vec3 operator-() const { return {-x, -y, -z}; }

        constexpr Vec3& operator+=(const Vec3& v) { return *this = *this + v; }
        constexpr Vec3& operator-=(const Vec3& v) { return *this = *this - v; }
        constexpr Vec3& operator*=(const Vec3& v) { return *this = *this * v; }
        constexpr Vec3& operator/=(const Vec3& v) { return *this = *this / v; }

        // Dot product.
        constexpr float operator%(const Vec3& v) const { return Dot(v); }

        constexpr bool operator==(const Vec3& v) const { return x == v.x && y == v.y && z == v.z; }
        constexpr bool operator!=(const Vec3& v) const { return !(*this == v); }
        constexpr bool operator<(const Vec3& v) const
        {
            if (x != v.x) return x < v.x;
            if (y != v.y) return y < v.y;
            return z < v.z;
        }
        constexpr bool operator>(const Vec3& v) const { return v < *this; }

        float& operator[](int i)
        {
            if (i == 0) return x;
            if (i == 1) return y;
            if (i == 2) return z;
            Detail::ThrowIndexOutOfRange();
        }
        float operator[](int i) const { return const_cast<Vec3&>(*this)[i]; }

        float Length() const { return std::sqrt(x * x + y * y + z * z); }
        constexpr float Dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }
        constexpr Vec3 Cross(const Vec3& v) const { return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x}; }
        void Cross(const Vec3& v, Vec3& out) const { out = Cross(v); }

        // The unit vector; the zero vector stays zero, a vector of length
        // exactly 1 comes back bit for bit, and one whose squared length
        // underflows gives zero.
        Vec3 Normalize() const
        {
            if (x == 0.0f && y == 0.0f && z == 0.0f) return Vec3();
            float d = x * x + y * y + z * z;
            if (d == 1.0f) return *this;
            float length = std::sqrt(d);
            if (length == 0.0f) return Vec3();
            return *this * (1.0f / length);
        }
        constexpr Vec3 Inverse() const { return -*this; }
        // n is used as given, not normalised.
        constexpr Vec3 Reflect(const Vec3& n) const
        {
            float k = 2.0f * Dot(n);
            return {x - k * n.x, y - k * n.y, z - k * n.z};
        }
        float DistanceToPoint(const Vec3& p) const { return (p - *this).Length(); }

        // RGB to (hue in degrees, saturation, lightness) and back.
        Vec3 Hsl() const;
        Vec3 Rgb() const;

        constexpr Vec2 xy() const { return {x, y}; }
        constexpr Vec2 xz() const { return {x, z}; }

        WString ToString() const;
    };
}
