#pragma once

#include "Core/IntegerArithmetic.h"

namespace Veltrane
{
    // Signed 32-bit integer triple: texture sizes, the window mouse position
    // (with the wheel in z). Sums, differences, negation and quotients wrap
    // around on overflow; a zero divisor gives 0.
    class iVec3
    {
    public:
        int x = 0, y = 0, z = 0;

        constexpr iVec3() = default;
        constexpr explicit iVec3(int a) : x(a), y(a), z(a) {}
        constexpr iVec3(int a, int b, int c) : x(a), y(b), z(c) {}

        iVec3 operator+(const iVec3& v) const
        {
            return {Core::WrappingAdd(x, v.x), Core::WrappingAdd(y, v.y), Core::WrappingAdd(z, v.z)};
        }
        iVec3 operator-(const iVec3& v) const
        {
            return {Core::WrappingSubtract(x, v.x), Core::WrappingSubtract(y, v.y), Core::WrappingSubtract(z, v.z)};
        }
        iVec3 operator-() const { return {Core::WrappingNegate(x), Core::WrappingNegate(y), Core::WrappingNegate(z)}; }
        // Component-wise integer division, quotients truncated toward zero.
        iVec3& operator/=(const iVec3& v)
        {
            x = Core::WrappingDivide(x, v.x);
            y = Core::WrappingDivide(y, v.y);
            z = Core::WrappingDivide(z, v.z);
            return *this;
        }
        bool operator==(const iVec3& v) const { return x == v.x && y == v.y && z == v.z; }
        bool operator<(const iVec3& v) const
        {
            if (x != v.x) return x < v.x;
            if (y != v.y) return y < v.y;
            return z < v.z;
        }
    };
}
