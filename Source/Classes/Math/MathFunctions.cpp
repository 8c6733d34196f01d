/*
 * Holds the out-of-line math helpers: power-of-two rounding, gamma curves, half floats and random
 * numbers. Seed and both Random overloads share one generator, so each draw advances the sequence
 * for every other caller. That generator refills its state in blocks and tempers one word per
 * draw.
 */
#include "Math/MathFunctions.h"

#include <Imath/half.h>

namespace Veltrane
{
    int Pow2(int n)
    {
        if (n <= 0) return 0;
        // The exponent is rounded, not the value: 5 has log2 2.32 and gives 4, while 6 has 2.58
        // and gives 8.
        double power = std::pow(2.0, static_cast<double>(Round(std::log2(static_cast<float>(n)))));
        // 2^31 does not fit: keep the largest int rather than overflow.
        return power >= 2147483648.0 ? INT32_MAX : static_cast<int>(power);
    }

    Vec4 LinearToGamma(const Vec4& c)
    {
        constexpr float exponent = 0.45454544f;
        return Vec4(std::pow(c.x, exponent), std::pow(c.y, exponent), std::pow(c.z, exponent), c.w);
    }

    Vec4 GammaToLinear(const Vec4& c)
    {
        constexpr float exponent = 2.2f;
        return Vec4(std::pow(c.x, exponent), std::pow(c.y, exponent), std::pow(c.z, exponent), c.w);
    }

    uint16_t FloatToHalf(float f)
    {
        return Imath::half(f).bits();
    }

    float HalfToFloat(uint16_t h)
    {
        Imath::half value;
        value.setBits(h);
        return static_cast<float>(value);
    }

    void Seed(unsigned int n)
    {
        Core::GetRandomGenerator().Seed(n);
    }

    float Random(float max)
    {
        float r = Core::GetRandomGenerator().NextUnit();
        // Rounding gives the two ends half the share of inner values: for max 2, r below 0.25
        // gives 0, r from 0.75 gives 2, and the rest gives 1.
        return std::round(r * max);
    }

    float Random(float min, float max)
    {
        float r = Core::GetRandomGenerator().NextUnit();
        return min + std::round(r * (max - min));
    }

    namespace Core
    {
        void RandomGenerator::Seed(uint32_t seed)
        {
            state[0] = seed;
            for (int i = 1; i < StateSize; ++i)
                state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<uint32_t>(i);
            // Marks the block as used up, so the next draw twists before reading.
            position = StateSize;
        }

        void RandomGenerator::Twist()
        {
            constexpr int m = 397;
            constexpr uint32_t upper = 0x80000000u, lower = 0x7fffffffu, matrix = 0x9908b0dfu;
            for (int i = 0; i < StateSize; ++i)
            {
                uint32_t y = (state[i] & upper) | (state[(i + 1) % StateSize] & lower);
                // The update runs in place and in ascending order: from i = 227 on, (i + m) wraps
                // to words already renewed in this pass, so reordering would change the sequence.
                state[i] = state[(i + m) % StateSize] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
            }
            position = 0;
        }

        uint32_t RandomGenerator::Next()
        {
            if (position >= StateSize)
            {
                // Only an unseeded generator stands past StateSize; Seed then brings position back
                // to StateSize and Twist to 0.
                if (position > StateSize) Seed(5489u);
                Twist();
            }
            uint32_t y = state[position++];
            y ^= y >> 11;
            y ^= (y << 7) & 0x9d2c5680u;
            y ^= (y << 15) & 0xefc60000u;
            y ^= y >> 18;
            return y;
        }

        RandomGenerator& GetRandomGenerator()
        {
            static RandomGenerator generator;
            return generator;
        }
    }
}
