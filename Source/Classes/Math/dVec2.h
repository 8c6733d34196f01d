/*
 * Provides componentwise arithmetic, comparison, indexing and length for a pair of doubles. The
 * operators return new values and leave their operands unchanged.
 */
#pragma once

#include <cmath>

#include "Math/Vec2.h"

namespace Veltrane
{
    // Two doubles, laid out as a run of doubles: the double-precision Vec2.
    class dVec2
    {
    public:
        // BindSwizzles derives the component count from the size of the type, here 16 / 8 = 2, so
        // another data member would break it.
        double x = 0.0, y = 0.0;

        constexpr dVec2() = default;
        constexpr dVec2(double x, double y) : x(x), y(y) {}

        constexpr dVec2 operator+(const dVec2& v) const { return {x + v.x, y + v.y}; }
        constexpr dVec2 operator-(const dVec2& v) const { return {x - v.x, y - v.y}; }
        constexpr dVec2 operator*(const dVec2& v) const { return {x * v.x, y * v.y}; }
        constexpr dVec2 operator/(const dVec2& v) const { return {x / v.x, y / v.y}; }
        constexpr dVec2 operator-() const { return {-x, -y}; }
        // Dot product, rounded to single precision.
        constexpr float operator%(const dVec2& v) const { return static_cast<float>(x * v.x + y * v.y); }

        constexpr bool operator==(const dVec2& v) const { return x == v.x && y == v.y; }
        // Orders by x and uses y only to break ties: (1, 9) comes before (2, 0).
        constexpr bool operator<(const dVec2& v) const
        {
            if (x != v.x) return x < v.x;
            return y < v.y;
        }

        double& operator[](int i)
        {
            if (i == 0) return x;
            if (i == 1) return y;
            Detail::ThrowIndexOutOfRange();
        }
        // Shares the index check above; the cast is used only to read.
        double operator[](int i) const { return const_cast<dVec2&>(*this)[i]; }

        double Length() const { return std::sqrt(x * x + y * y); }
    };
}
