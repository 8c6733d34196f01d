/*
 * A four-component vector in double precision whose arithmetic works component by component and
 * returns new values, leaving both operands as they were. Equality is exact, with no tolerance, so
 * results of rounded arithmetic rarely suit it.
 */
#pragma once

#include "Math/dVec3.h"

namespace Veltrane
{
    class WString;

    // Four doubles, laid out as a run of doubles: the columns of dMat4.
    class dVec4
    {
    public:
        double x = 0.0, y = 0.0, z = 0.0, w = 0.0;

        constexpr dVec4() = default;
        // Explicit, so a lone number never turns into a vector unnoticed.
        constexpr explicit dVec4(double a) : x(a), y(a), z(a), w(a) {}
        constexpr dVec4(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}

        constexpr bool operator==(const dVec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
        constexpr bool operator!=(const dVec4& v) const { return !(*this == v); }
        // Lexicographic: the first component that differs decides.
        constexpr bool operator<(const dVec4& v) const
        {
            // (1, 9, 0, 0) sorts before (2, 0, 0, 0): x differs, so y is not looked at.
            if (x != v.x) return x < v.x;
            if (y != v.y) return y < v.y;
            if (z != v.z) return z < v.z;
            return w < v.w;
        }

        constexpr dVec4 operator+(const dVec4& v) const { return {x + v.x, y + v.y, z + v.z, w + v.w}; }
        constexpr dVec4 operator-(const dVec4& v) const { return {x - v.x, y - v.y, z - v.z, w - v.w}; }
        constexpr dVec4 operator*(const dVec4& v) const { return {x * v.x, y * v.y, z * v.z, w * v.w}; }
        // No divisor is checked: a zero component yields infinity or NaN under IEEE arithmetic.
        constexpr dVec4 operator/(const dVec4& v) const { return {x / v.x, y / v.y, z / v.z, w / v.w}; }
        constexpr dVec4 operator-() const { return {-x, -y, -z, -w}; }
        // Dot product.
        constexpr double operator%(const dVec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }

        // Drops w without dividing by it.
        constexpr dVec3 xyz() const { return {x, y, z}; }

        // The four components joined by ", ".
        WString ToString() const;
    };
}
