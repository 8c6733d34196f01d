#pragma once

#include "Core/IntegerArithmetic.h"

namespace Veltrane
{
    // Signed 32-bit integer pair: window, display, pixmap and event positions and sizes.
    // Sums, differences and negation wrap around on overflow; scaling
    // saturates (see Core/IntegerArithmetic.h).
    class iVec2
    {
    public:
        int x = 0, y = 0;

        constexpr iVec2() = default;
        constexpr explicit iVec2(int a) : x(a), y(a) {}
        constexpr iVec2(int a, int b) : x(a), y(b) {}

        constexpr iVec2 operator+(const iVec2& v) const { return {Core::WrappingAdd(x, v.x), Core::WrappingAdd(y, v.y)}; }
        constexpr iVec2 operator-(const iVec2& v) const
        {
            return {Core::WrappingSubtract(x, v.x), Core::WrappingSubtract(y, v.y)};
        }
        constexpr iVec2 operator-() const { return {Core::WrappingNegate(x), Core::WrappingNegate(y)}; }
        constexpr iVec2& operator-=(const iVec2& v)
        {
            return *this = *this - v;
        }
        // Each component in single precision times f, truncated toward zero.
        constexpr iVec2 operator*(float f) const
        {
            return {Core::SaturatingInteger<int>(static_cast<float>(x) * f),
                    Core::SaturatingInteger<int>(static_cast<float>(y) * f)};
        }
        constexpr iVec2 operator/(float f) const { return *this * (1.0f / f); }

        constexpr bool operator==(const iVec2& v) const { return x == v.x && y == v.y; }
        constexpr bool operator!=(const iVec2& v) const { return !(*this == v); }
        constexpr bool operator<(const iVec2& v) const { return x < v.x || (x == v.x && y < v.y); }
        constexpr bool operator>(const iVec2& v) const { return v < *this; }
    };
}
