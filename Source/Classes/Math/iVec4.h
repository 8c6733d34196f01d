/*
 * An integer quadruple with component-wise arithmetic, exact comparison and access by index. The
 * arithmetic goes through the wrapping helpers because overflow of plain signed integers is
 * undefined in C++. Operators return new values; the fields and the non-const index operator are
 * the ways to change one in place.
 */
#pragma once

#include "Core/IntegerArithmetic.h"

namespace Veltrane
{
    // Signed 32-bit integer quadruple; a rectangle as (x, y, width, height).
    // Sums, differences and negation wrap around on overflow.
    class iVec4
    {
    public:
        int x = 0, y = 0, z = 0, w = 0;

        constexpr iVec4() = default;
        constexpr iVec4(int a, int b, int c, int d) : x(a), y(b), z(c), w(d) {}

        constexpr iVec4 operator+(const iVec4& v) const
        {
            // 2147483647 + 1 gives -2147483648 in that component; the others are unaffected.
            return {Core::WrappingAdd(x, v.x), Core::WrappingAdd(y, v.y), Core::WrappingAdd(z, v.z),
                    Core::WrappingAdd(w, v.w)};
        }
        constexpr iVec4 operator-(const iVec4& v) const
        {
            return {Core::WrappingSubtract(x, v.x), Core::WrappingSubtract(y, v.y), Core::WrappingSubtract(z, v.z),
                    Core::WrappingSubtract(w, v.w)};
        }
        constexpr iVec4 operator-() const
        {
            // -2147483648 has no positive counterpart and stays as it is.
            return {Core::WrappingNegate(x), Core::WrappingNegate(y), Core::WrappingNegate(z), Core::WrappingNegate(w)};
        }
        constexpr bool operator==(const iVec4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
        constexpr bool operator!=(const iVec4& v) const { return !(*this == v); }
        // Lexicographic, consistent with ==: (1, 2, 0, 9) sorts before (1, 3, 0, 0) because y
        // decides.
        constexpr bool operator<(const iVec4& v) const
        {
            if (x != v.x) return x < v.x;
            if (y != v.y) return y < v.y;
            if (z != v.z) return z < v.z;
            return w < v.w;
        }
        // x, y, z for 0, 1, 2 and w for any other index.
        constexpr int& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
        // Must keep the same index mapping as the non-const overload.
        constexpr int operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    };
}
