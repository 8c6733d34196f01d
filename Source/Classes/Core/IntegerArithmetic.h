#pragma once

// Integer arithmetic and float-to-integer conversion with a defined result
// for every input, for values a script or a file can choose: the plain
// operators overflow into undefined behaviour.

#include <concepts>
#include <cstdint>
#include <limits>

namespace Veltrane::Core
{
    // Truncated toward zero; values beyond the type's range give its nearest
    // limit, NaN gives 0.
    template <std::integral I, std::floating_point F>
    constexpr I SaturatingInteger(F value)
    {
        using Limits = std::numeric_limits<I>;
        // The minimum (0 or -2^n) and 2^n past the maximum are powers of two,
        // exact in every floating-point type.
        constexpr F low = static_cast<F>(Limits::min());
        constexpr F high = static_cast<F>(Limits::max() / 2 + 1) * F(2);
        if (!(value == value)) return 0;
        if (value <= low) return Limits::min();
        if (value >= high) return Limits::max();
        return static_cast<I>(value);
    }

    // The nearest 32-bit value.
    constexpr int ClampToInt(int64_t value)
    {
        if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
        if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
        return static_cast<int>(value);
    }

    constexpr int SaturatingAdd(int a, int b)
    {
        return ClampToInt(static_cast<int64_t>(a) + b);
    }

    // Two's complement wrap-around, as the hardware does it.
    constexpr int WrappingAdd(int a, int b)
    {
        return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
    }

    constexpr int WrappingSubtract(int a, int b)
    {
        return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
    }

    constexpr int WrappingNegate(int a)
    {
        return static_cast<int>(0u - static_cast<unsigned>(a));
    }

    // Truncated toward zero. a / -1 is -a, wrapped like WrappingNegate; a
    // zero divisor has no quotient and gives 0, as NaN converts to 0.
    constexpr int WrappingDivide(int a, int b)
    {
        if (b == 0) return 0;
        if (b == -1) return WrappingNegate(a);
        return a / b;
    }
}
