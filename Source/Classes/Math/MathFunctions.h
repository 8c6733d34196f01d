#pragma once

// Free math functions: trigonometry in degrees, angle arithmetic, rounding,
// interpolation, colour gamma, float bit casts, the process-wide random
// number generator and half floats.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Core/IntegerArithmetic.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    namespace Detail
    {
        // The conversion factors are fixed decimals, not pi/180 computed at
        // full precision: results must match to the last digit everywhere.
        inline constexpr float DegreesToRadiansF = 0.017453292f;
        inline constexpr double DegreesToRadiansD = 0.0174532925;
        inline constexpr double RadiansToDegrees = 57.2957795785523;
        inline constexpr float InverseTurnF = 0.0027777778f;
        inline constexpr double InverseTurnD = 0.002777777777777778;

        // Angle wrapped into [0, 360).
        inline float WrapAngle(float a)
        {
            float turns = a * InverseTurnF;
            float w = (turns - std::trunc(turns)) * 360.0f;
            return w < 0.0f ? w + 360.0f : w;
        }
        inline double WrapAngle(double a)
        {
            double turns = a * InverseTurnD;
            double w = (turns - std::trunc(turns)) * 360.0;
            return w < 0.0 ? w + 360.0 : w;
        }

        // Moves one of two wrapped angles by a full turn so that they are at
        // most half a turn apart; b - a is then the shortest signed turn.
        template <class F>
        void AdjustArc(F& a, F& b)
        {
            if ((b + F(360)) - a < a - b) b += F(360);
            if ((a + F(360)) - b < b - a) a += F(360);
        }
    }

    // Trigonometry, angles in degrees.
    inline float Sin(float a) { return std::sin(a * Detail::DegreesToRadiansF); }
    inline double Sin(double a) { return std::sin(a * Detail::DegreesToRadiansD); }
    inline float Cos(float a) { return std::cos(a * Detail::DegreesToRadiansF); }
    inline double Cos(double a) { return std::cos(a * Detail::DegreesToRadiansD); }
    inline double Tan(double a) { return std::tan(a * Detail::DegreesToRadiansD); }
    inline double ASin(double x) { return std::asin(x) * Detail::RadiansToDegrees; }
    inline double ACos(double x) { return std::acos(x) * Detail::RadiansToDegrees; }
    inline double ATan(double x) { return std::atan(x) * Detail::RadiansToDegrees; }
    inline double ATan(double y, double x) { return std::atan2(y, x) * Detail::RadiansToDegrees; }
    inline double Degrees(double r) { return r * Detail::RadiansToDegrees; }
    inline double Radians(double d) { return d * Detail::DegreesToRadiansD; }

    // Numbers.
    inline float Abs(float x) { return std::fabs(x); }
    inline float Min(float a, float b) { return a < b ? a : b; }
    inline double Min(double a, double b) { return a < b ? a : b; }
    inline float Max(float a, float b) { return a > b ? a : b; }
    inline double Max(double a, double b) { return a > b ? a : b; }
    // Component-wise; equal components come from the first argument.
    inline Vec3 Min(const Vec3& u, const Vec3& v)
    {
        return Vec3(v.x < u.x ? v.x : u.x, v.y < u.y ? v.y : u.y, v.z < u.z ? v.z : u.z);
    }
    inline Vec3 Max(const Vec3& u, const Vec3& v)
    {
        return Vec3(v.x > u.x ? v.x : u.x, v.y > u.y ? v.y : u.y, v.z > u.z ? v.z : u.z);
    }
    // 1 for every x >= 0, negative zero included.
    inline float Sign(float x) { return x >= 0.0f ? 1.0f : -1.0f; }

    // Nearest integer, halves away from zero; out-of-range values saturate.
    inline int Round(float x) { return Core::SaturatingInteger<int>(std::round(x)); }
    // The value passes through single precision first.
    inline int64_t Round(double x) { return Core::SaturatingInteger<int64_t>(std::round(static_cast<float>(x))); }
    inline int Floor(float x) { return Round(std::floor(x)); }
    inline int Ceil(float x) { return Round(std::ceil(x)); }

    // Remainder with the sign of b: Mod(-90, 360) is 270.
    inline float Mod(float a, float b)
    {
        float q = a / b;
        float m = (q - std::trunc(q)) * b;
        return m < 0.0f ? m + b : m;
    }
    inline double Mod(double a, double b)
    {
        double q = a / b;
        double m = (q - std::trunc(q)) * b;
        return m < 0.0 ? m + b : m;
    }

    inline float Mix(float a, float b, float t) { return (1.0f - t) * a + t * b; }
    inline double Mix(double a, double b, double t) { return (1.0 - t) * a + t * b; }

    // Steps a toward b by s; lands on b when it is closer than a positive step.
    inline float MoveTowards(float a, float b, float s)
    {
        if (std::fabs(b - a) < std::fabs(s) && s > 0.0f) return b;
        return b > a ? a + s : a - s;
    }
    inline double MoveTowards(double a, double b, double s)
    {
        if (static_cast<float>(std::fabs(b - a)) < static_cast<float>(std::fabs(s)) && s > 0.0) return b;
        return b > a ? a + s : a - s;
    }

    inline float Log2(float x) { return std::log2(x); }
    // The power of two nearest to n on a logarithmic scale; 0 for n <= 0.
    int Pow2(int n);

    // Angles.
    // The signed shortest turn from a to b, in [-180, 180].
    inline float DeltaAngle(float a, float b)
    {
        float A = Detail::WrapAngle(a), B = Detail::WrapAngle(b);
        Detail::AdjustArc(A, B);
        return B - A;
    }
    // Interpolates along the shorter arc; the result is not wrapped again.
    inline float MixAngle(float a, float b, float t)
    {
        float A = Detail::WrapAngle(a), B = Detail::WrapAngle(b);
        Detail::AdjustArc(A, B);
        return (1.0f - t) * A + t * B;
    }
    inline double MixAngle(double a, double b, double t)
    {
        double A = Detail::WrapAngle(a), B = Detail::WrapAngle(b);
        Detail::AdjustArc(A, B);
        return (1.0 - t) * A + t * B;
    }
    // Moves b toward a by at most |s| along the shorter arc (not wrapped).
    inline float MoveAngle(float a, float b, float s)
    {
        float d = DeltaAngle(a, b);
        if (d > 0.0f) return b - Min(std::fabs(s), d);
        if (d < 0.0f) return b + Min(std::fabs(s), -d);
        return b;
    }

    // Colours; alpha is copied.
    Vec4 LinearToGamma(const Vec4& c);
    Vec4 GammaToLinear(const Vec4& c);

    // Bits.
    inline int FloatBitsToInt(float f) { return std::bit_cast<int>(f); }
    inline unsigned int FloatBitsToUint(float f) { return std::bit_cast<unsigned int>(f); }
    inline float IntBitsToFloat(int i) { return std::bit_cast<float>(i); }
    inline float UintBitsToFloat(unsigned int u) { return std::bit_cast<float>(u); }
    // IEEE 754 half precision.
    uint16_t FloatToHalf(float f);
    float HalfToFloat(uint16_t h);

    // Random numbers from the one process-wide generator (not thread-safe:
    // draw and seed on one thread). Unseeded it starts from seed 5489.
    void Seed(unsigned int n);
    // A whole number in [0, max], as a float.
    float Random(float max);
    // A whole number of steps above min, in [min, max], as a float.
    float Random(float min, float max);

    namespace Core
    {
        // 32-bit Mersenne Twister MT19937 with the reference seeding and
        // tempering. A new generator is unseeded: its first draw seeds it
        // with 5489.
        class RandomGenerator
        {
        public:
            static constexpr int StateSize = 624;

            void Seed(uint32_t seed);
            uint32_t Next();
            // The next draw as a number in [0, 1] (both ends possible).
            float NextUnit() { return static_cast<float>(Next() / 4294967295.0); }

        private:
            void Twist();

            uint32_t state[StateSize] = {};
            int position = StateSize + 1; // not yet seeded
        };

        // The generator behind Seed and Random.
        RandomGenerator& GetRandomGenerator();
    }
}
