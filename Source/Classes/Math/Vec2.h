#pragma once

#include <cmath>

namespace Veltrane
{
    class WString;

    namespace Detail
    {
        // Raises "Index out of range." (kept out of line so the vector
        // headers need not include the reporting functions).
        [[noreturn]] void ThrowIndexOutOfRange();
    }

    // Two single-precision floats, laid out as a run of floats: texture
    // coordinates, sizes, screen positions.
    class Vec2
    {
    public:
        float x = 0.0f, y = 0.0f;

        constexpr Vec2() = default;
        constexpr explicit Vec2(float a) : x(a), y(a) {}
        constexpr Vec2(float a, float b) : x(a), y(b) {}

        constexpr Vec2 operator+(const Vec2& v) const { return {x + v.x, y + v.y}; }
        constexpr Vec2 operator-(const Vec2& v) const { return {x - v.x, y - v.y}; }
        constexpr Vec2 operator*(const Vec2& v) const { return {x * v.x, y * v.y}; }
        constexpr Vec2 operator/(const Vec2& v) const { return {x / v.x, y / v.y}; }
        constexpr Vec2 operator-() const { return {-x, -y}; }

        constexpr bool operator==(const Vec2& v) const { return x == v.x && y == v.y; }
        constexpr bool operator!=(const Vec2& v) const { return !(*this == v); }
        constexpr bool operator<(const Vec2& v) const
        {
            if (x != v.x) return x < v.x;
            return y < v.y;
        }

        float& operator[](int i)
        {
            if (i == 0) return x;
            if (i == 1) return y;
            Detail::ThrowIndexOutOfRange();
        }
        float operator[](int i) const { return const_cast<Vec2&>(*this)[i]; }

        float Length() const { return std::sqrt(x * x + y * y); }
        constexpr float Dot(const Vec2& v) const { return x * v.x + y * v.y; }
        // No unit-length shortcut, unlike Vec3.
        Vec2 Normalize() const
        {
            float length = Length();
            if (length == 0.0f) return Vec2();
            float r = 1.0f / length;
            return {x * r, y * r};
        }
        float Distance(const Vec2& p) const { return (p - *this).Length(); }

        WString ToString() const;
    };
}
