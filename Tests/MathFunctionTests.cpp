/*
 * Checks the scalar, angle, rounding, colour, bit-cast, half-float and random functions, first by
 * direct C++ calls and then through the globals that Lua scripts use. In the table tests the calls
 * run while the table is built; the loop then compares the results and prints the expression text
 * on failure. Random draws come from one shared generator that keeps its position between calls,
 * so a test that expects exact draws has to call Seed first.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "LuaTestSupport.h"

#include "Math/MathFunctions.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

// DeltaAngle gives the signed short way from the first angle to the second; a half turn keeps the
// sign of the plain difference, so 180 to 0 is -180. MoveAngle takes the target first and the
// current angle second, stops at the target and ignores the step's sign. The comparison does not
// wrap, so mixing 350 and 10 halfway has to give 360 in either order, and 0 would fail.
TEST(MathFunctions, AngleArithmetic)
{
    struct Case
    {
        const char* what;
        float actual, expected;
    };
    for (auto c : {
             Case{"DeltaAngle(10, 350)", DeltaAngle(10, 350), -20},
             Case{"DeltaAngle(350, 10)", DeltaAngle(350, 10), 20},
             Case{"DeltaAngle(0, 180)", DeltaAngle(0, 180), 180},
             Case{"DeltaAngle(180, 0)", DeltaAngle(180, 0), -180},
             Case{"DeltaAngle(-90, 630)", DeltaAngle(-90, 630), 0},
             Case{"DeltaAngle(-720, 45)", DeltaAngle(-720, 45), 45},
             Case{"MixAngle(350, 10, 0.5)", MixAngle(350.0f, 10.0f, 0.5f), 360},
             Case{"MixAngle(10, 350, 0.5)", MixAngle(10.0f, 350.0f, 0.5f), 360},
             Case{"MixAngle(0, 90, 0.25)", MixAngle(0.0f, 90.0f, 0.25f), 22.5f},
             Case{"MixAngle(double 350, 10, 0.5)", static_cast<float>(MixAngle(350.0, 10.0, 0.5)), 360},
             Case{"MoveAngle(90, 0, 10)", MoveAngle(90, 0, 10), 10},
             Case{"MoveAngle(90, 85, 10)", MoveAngle(90, 85, 10), 90},
             Case{"MoveAngle(90, 0, -10)", MoveAngle(90, 0, -10), 10},
             Case{"MoveAngle(0, 350, 5)", MoveAngle(0, 350, 5), 355},
             Case{"MoveAngle(30, 30, 5)", MoveAngle(30, 30, 5), 30},
             Case{"MoveAngle(100, 0, 10)", MoveAngle(100, 0, 10), 10},
         })
        EXPECT_NEAR(c.actual, c.expected, 1e-4f) << c.what;
}

// MoveTowards takes the current value first, the reverse of MoveAngle, and a negative step moves
// away from the target. Mod turns -90 into 270, where std::fmod would give -90. Mix does not clamp
// its factor: 2 + 1.5 * (4 - 2) = 5.
TEST(MathFunctions, NumberHelpers)
{
    struct Case
    {
        const char* what;
        double actual, expected;
    };
    for (auto c : {
             Case{"MoveTowards(0, 10, 3)", MoveTowards(0.0f, 10.0f, 3.0f), 3},
             Case{"MoveTowards(9, 10, 3)", MoveTowards(9.0f, 10.0f, 3.0f), 10},
             Case{"MoveTowards(0, 10, -3)", MoveTowards(0.0f, 10.0f, -3.0f), -3},
             Case{"MoveTowards(5, 5, 0)", MoveTowards(5.0f, 5.0f, 0.0f), 5},
             Case{"MoveTowards(10, 0, 3)", MoveTowards(10.0f, 0.0f, 3.0f), 7},
             Case{"MoveTowards(double 9, 10, 3)", MoveTowards(9.0, 10.0, 3.0), 10},
             Case{"Mod(-90, 360)", Mod(-90.0f, 360.0f), 270},
             Case{"Mod(810, 360)", Mod(810.0f, 360.0f), 90},
             Case{"Mod(double -90, 360)", Mod(-90.0, 360.0), 270},
             Case{"Mix(2, 4, 0.25)", Mix(2.0f, 4.0f, 0.25f), 2.5},
             Case{"Mix(double 2, 4, 1.5)", Mix(2.0, 4.0, 1.5), 5},
             Case{"Min(1, 2)", Min(1.0f, 2.0f), 1},
             Case{"Max(1, 2)", Max(1.0, 2.0), 2},
             Case{"Abs(-2.5)", Abs(-2.5f), 2.5},
             Case{"Sign(0)", Sign(0.0f), 1},
             Case{"Sign(-0)", Sign(-0.0f), 1},
             Case{"Sign(-3)", Sign(-3.0f), -1},
             Case{"Log2(8)", Log2(8.0f), 3},
         })
        EXPECT_NEAR(c.actual, c.expected, 1e-6) << c.what;

    // On equal values Min and Max return the second argument; the Vec3 forms the first.
    EXPECT_TRUE(std::signbit(Min(0.0f, -0.0f)));
    // The two zeros compare equal, so only the sign bit tells which argument came back.
    EXPECT_FALSE(std::signbit(Max(-0.0f, 0.0f)));
    EXPECT_EQ(Min(Vec3(1, 5, 3), Vec3(2, 4, 3)), Vec3(1, 4, 3));
    EXPECT_EQ(Max(Vec3(1, 5, 3), Vec3(2, 4, 3)), Vec3(2, 5, 3));
    EXPECT_FALSE(std::signbit(Min(Vec3(0.0f), Vec3(-0.0f)).x));
}

TEST(MathFunctions, Rounding)
{
    EXPECT_EQ(Round(2.5f), 3);
    EXPECT_EQ(Round(-2.5f), -3);
    EXPECT_EQ(Round(2.4999f), 2);
    // 16777217 is 2^24 + 1, which a float cannot hold, so it is already 16777216 before the
    // rounding.
    EXPECT_EQ(Round(16777217.0), 16777216); // through single precision
    EXPECT_EQ(Round(-7.5), -8);
    EXPECT_EQ(Floor(-0.5f), -1);
    EXPECT_EQ(Floor(3.0f), 3);
    EXPECT_EQ(Floor(2.7f), 2);
    EXPECT_EQ(Ceil(0.5f), 1);
    EXPECT_EQ(Ceil(-0.5f), 0);
    EXPECT_EQ(Ceil(3.0f), 3);
    // Out of range: saturated, never undefined.
    EXPECT_EQ(Round(1e20f), std::numeric_limits<int>::max());
    EXPECT_EQ(Round(-1e20f), std::numeric_limits<int>::min());
    EXPECT_EQ(Round(std::numeric_limits<float>::quiet_NaN()), 0);

    // Pow2 picks the nearest power of two and ties go up: 3 lies midway between 2 and 4 and gives
    // 4, while 5 gives 4 as the closer one. Zero and negative input give 0. The largest int comes
    // back unchanged, because 2^31 does not fit in an int.
    struct Case
    {
        int n, power;
    };
    for (auto c : {Case{3, 4}, Case{6, 8}, Case{5, 4}, Case{1, 1}, Case{0, 0}, Case{-4, 0}, Case{2, 2}, Case{1000, 1024},
                   Case{1 << 30, 1 << 30}, Case{std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}})
        EXPECT_EQ(Pow2(c.n), c.power) << c.n;
}

// The results depend on the exact digits of the conversion factors. The degree factor,
// 57.2957795785523, is slightly above 180 / pi, so pi radians give 180.0000002057. More precise
// factors would break these checks.
TEST(MathFunctions, TrigonometryUsesTheFixedFactors)
{
    EXPECT_NEAR(Degrees(3.141592653589793), 180.0000002057, 1e-10);
    EXPECT_NE(Degrees(3.141592653589793), 180.0);
    EXPECT_DOUBLE_EQ(Radians(180.0), 180.0 * 0.0174532925);
    EXPECT_NEAR(Sin(90.0f), 1.0f, 1e-7f);
    EXPECT_EQ(Cos(60.0), std::cos(60.0 * 0.0174532925));
    EXPECT_EQ(Sin(30.0), std::sin(30.0 * 0.0174532925));
    EXPECT_EQ(Tan(45.0), std::tan(45.0 * 0.0174532925));
    EXPECT_EQ(Sin(30.0f), std::sin(30.0f * 0.017453292f));
    EXPECT_NEAR(ATan(1.0), 45.0, 1e-6);
    // As in std::atan2, y comes first: y 1 with x -1 lies in the second quadrant, hence 135 and
    // not -45.
    EXPECT_NEAR(ATan(1.0, -1.0), 135.0, 1e-6);
    EXPECT_NEAR(ASin(1.0), 90.0, 1e-6);
    EXPECT_NEAR(ACos(0.0), 90.0, 1e-6);
}

TEST(MathFunctions, ColoursAndBits)
{
    Vec4 gamma = LinearToGamma(Vec4(0.5f, 0.25f, 1.0f, 0.3f));
    EXPECT_NEAR(gamma.x, std::pow(0.5f, 0.45454544f), 1e-7f);
    EXPECT_EQ(gamma.z, 1.0f);
    EXPECT_EQ(gamma.w, 0.3f);
    Vec4 back = GammaToLinear(gamma);
    EXPECT_NEAR(back.x, 0.5f, 1e-5f);
    EXPECT_NEAR(back.y, 0.25f, 1e-5f);
    EXPECT_EQ(back.w, 0.3f);
    // Negative input is not clamped; a negative base with a fractional exponent gives NaN.
    EXPECT_TRUE(std::isnan(LinearToGamma(Vec4(-0.5f, 0, 0, 1)).x));

    EXPECT_EQ(FloatBitsToUint(1.0f), 0x3f800000u);
    EXPECT_EQ(FloatBitsToInt(-2.0f), static_cast<int>(0xc0000000u));
    EXPECT_EQ(UintBitsToFloat(0x40490fdbu), 3.14159274f);
    EXPECT_EQ(IntBitsToFloat(0x3f000000), 0.5f);
}

// A half has 1 sign, 5 exponent and 10 fraction bits. 65504 is its largest finite value, 1e6
// overflows to infinity, and 2^-24, about 5.96e-8, is the smallest subnormal.
TEST(MathFunctions, HalfFloats)
{
    struct Case
    {
        float value;
        uint16_t bits;
    };
    for (auto c : {Case{0.0f, 0x0000}, Case{-0.0f, 0x8000}, Case{1.0f, 0x3c00}, Case{-2.0f, 0xc000},
                   Case{65504.0f, 0x7bff}, Case{1e6f, 0x7c00}, Case{0.5f, 0x3800}, Case{5.9604645e-8f, 0x0001},
                   Case{std::numeric_limits<float>::infinity(), 0x7c00}})
        EXPECT_EQ(FloatToHalf(c.value), c.bits) << c.value;
    // The exponent field is 13 and the fraction 341, so the value is 2^(13 - 15) * (1 + 341 /
    // 1024) = 0.33325195.
    EXPECT_NEAR(HalfToFloat(0x3555), 0.333251953f, 1e-9f);
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7e00)));
    // Every finite pattern and both infinities survive a round trip.
    for (uint32_t bits = 0; bits <= 0xffff; ++bits)
    {
        // NaN payloads are not required to survive. The counter is 32 bits wide because a uint16_t
        // would wrap after 0xffff and the loop would not end.
        if ((bits & 0x7c00) == 0x7c00 && (bits & 0x03ff) != 0) continue; // NaNs
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(bits))), bits) << bits;
    }
}

// The Mersenne Twister state holds 624 words, so 10000 outputs pass through its regeneration step
// many times. The loop starts at 1 because the first output of both generators has been taken
// already.
TEST(MathFunctions, GeneratorMatchesTheReferenceMersenneTwister)
{
    Core::RandomGenerator generator; // unseeded: seeds itself with 5489
    std::mt19937 reference;
    EXPECT_EQ(generator.Next(), 3499211612u);
    EXPECT_EQ(reference(), 3499211612u);
    for (int n = 1; n < 10000; ++n)
        ASSERT_EQ(generator.Next(), reference()) << "output " << n;

    // After 10000 outputs the generator stands 16 words into a block (16 * 624 = 9984), so Seed
    // has to reset the position as well as the state.
    generator.Seed(42);
    reference.seed(42);
    for (int n = 0; n < 2000; ++n)
        ASSERT_EQ(generator.Next(), reference()) << "after Seed(42), output " << n;
}

// Random scales a generator output to the range and rounds it. With seed 5489 the first output is
// about 0.8147 of the 32-bit range, so Random(100) gives 81.
TEST(MathFunctions, RandomDrawsFromTheSharedGenerator)
{
    Seed(5489);
    EXPECT_EQ(Random(100.0f), 81.0f);
    float second = Random(5.0f, 15.0f);
    Seed(5489); // restarts the same sequence
    EXPECT_EQ(Random(100.0f), 81.0f);
    EXPECT_EQ(Random(5.0f, 15.0f), second);

    // Rounding gives the two end values half the weight of the inner ones.
    Seed(1);
    // Values 1 to 9 each catch a tenth of the range, 10000 of 100000 draws, while 0 and 10 catch
    // half a tenth, 5000. The allowed spreads are about six standard deviations.
    int counts[11] = {};
    for (int n = 0; n < 100000; ++n)
    {
        float r = Random(0.0f, 10.0f);
        ASSERT_EQ(r, std::round(r));
        // These have to be ASSERT checks, since r indexes counts below and a value outside 0 to 10
        // must stop the test first.
        ASSERT_GE(r, 0.0f);
        ASSERT_LE(r, 10.0f);
        ++counts[static_cast<int>(r)];
    }
    for (int value = 1; value <= 9; ++value)
        EXPECT_NEAR(counts[value], 10000, 600) << value;
    EXPECT_NEAR(counts[0], 5000, 450);
    EXPECT_NEAR(counts[10], 5000, 450);

    bool seen[2] = {};
    for (int n = 0; n < 200; ++n)
    {
        float r = Random(1.0f);
        ASSERT_TRUE(r == 0.0f || r == 1.0f) << r;
        seen[static_cast<int>(r)] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
    EXPECT_EQ(Random(-3.0f, -3.0f), -3.0f);
}

// Calls the functions through their Lua bindings. In Clamp(5, 10, 1) the lower bound raises 5 to
// 10 and the upper bound then cuts it to 1.
TEST_F(LuaTest, MathGlobals)
{
    struct Case
    {
        const char* expression;
        double expected;
    };
    for (auto c : {
             Case{"Abs(-2.5)", 2.5},
             Case{"Abs(-0.1)", static_cast<double>(0.1f)}, // through single precision
             Case{"Tan(45)", std::tan(45 * 0.0174532925)},
             Case{"ATan(1)", std::atan(1.0) * 57.2957795785523},
             Case{"ATan(1, -1)", std::atan2(1.0, -1.0) * 57.2957795785523},
             Case{"Sin(30)", std::sin(30 * 0.0174532925)},
             Case{"Cos(60)", std::cos(60 * 0.0174532925)},
             Case{"ASin(1)", std::asin(1.0) * 57.2957795785523},
             Case{"ACos(0)", std::acos(0.0) * 57.2957795785523},
             Case{"Radians(180)", 180 * 0.0174532925},
             Case{"Degrees(math.pi)", 180.0000002057},
             Case{"Mix(2, 4, 0.25)", 2.5},
             Case{"MoveTowards(0, 10, 3)", 3},
             Case{"DeltaAngle(10, 350)", DeltaAngle(10.0f, 350.0f)},
             Case{"MoveAngle(0, 350, 5)", MoveAngle(0.0f, 350.0f, 5.0f)},
             Case{"Pow2(5)", 4},
             Case{"Pow2(6)", 8},
             Case{"Sign(-0.0)", 1},
             Case{"Sign(-2)", -1},
             Case{"Mod(-90, 360)", 270},
             Case{"Min(3, 2)", 2},
             Case{"Max(3, 2)", 3},
             Case{"MixAngle(350, 10, 0.5)", 360},
             Case{"Floor(-0.5)", -1},
             Case{"Floor(3)", 3},
             Case{"Floor(-1.5)", -2},
             Case{"Floor(2)", 2},
             Case{"Ceil(0.5)", 1},
             Case{"Ceil(-1.5)", -1},
             Case{"Ceil(2.25)", 3},
             Case{"Round(2.5)", 3},
             Case{"Round(-2.5)", -3},
             Case{"Round(16777217)", 16777216},
             Case{"Floor(16777217.5)", 16777216}, // through single precision
             Case{"Ceil(-16777217.5)", -16777216},
             Case{"Clamp(5, 0, 3)", 3},
             Case{"Clamp(5, 10, 1)", 1}, // the upper bound is applied last
             Case{"Clamp(-5, 0, 3)", 0},
             Case{"Clamp(1.5, 0, 3)", 1.5},
         })
    {
        // Single-precision functions are exact to float precision only.
        double tolerance = std::fabs(c.expected) * 1e-6 + 1e-9;
        // The added 1e-9 keeps some tolerance where 0 is expected, as in Clamp(-5, 0, 3).
        EXPECT_NEAR(Eval<double>(c.expression), c.expected, tolerance) << c.expression;
    }

    // Eval<double> cannot tell the integer 3 from the float 3.0, so math.type checks the subtype.
    for (const char* rounded : {"Floor(2.5)", "Floor(-1.5)", "Ceil(2.25)", "Ceil(-1.5)", "Floor(2)", "Round(2.5)"})
        EXPECT_TRUE(Eval<bool>(std::string("math.type(") + rounded + ") == 'integer'")) << rounded;
    EXPECT_EQ(Eval<double>("(function() Seed(5489); return Random(100) end)()"), 81.0);
    // The first output again, scaled by the width 100 and moved by 10: 10 + 81.47 rounds to 91.
    EXPECT_EQ(Eval<double>("(function() Seed(5489); return Random(10, 110) end)()"), 91.0);

    // Random() is Random(1); every form gives whole numbers as floats.
    EXPECT_EQ(Run(R"(
        local seen = {}
        for n = 1, 200 do
            local r = Random()
            assert(math.type(r) == 'float', 'a float')
            assert(r == 0 or r == 1, 'Random() gave ' .. r)
            seen[r] = true
        end
        assert(seen[0] and seen[1], 'both 0 and 1')
        for n = 1, 200 do
            local r = Random(10)
            assert(math.type(r) == 'float' and r == math.floor(r) and r >= 0 and r <= 10, 'Random(10) gave ' .. r)
        end
        Seed(7)
        local first = {}
        for n = 1, 20 do first[n] = Random(1000) end
        Seed(7)
        for n = 1, 20 do assert(Random(1000) == first[n], 'the sequence repeats after Seed') end
    )"), "");
    // An explicit nil counts as an argument, so Random(nil) fails instead of falling back to
    // Random().
    for (const char* call : {"return Random(1, 2, 3)", "return Random('x')", "return Random(1, {})", "return Random(nil)"})
        EXPECT_NE(ErrorOf(call).find(Lua::NoMatchingOverload), std::string::npos) << call;
    EXPECT_NE(ErrorOf("return ATan('x')").find(Lua::NoMatchingOverload), std::string::npos);
    // Sin names the bad argument, unlike ATan and Random, which accept several argument counts and
    // report that no overload matches.
    EXPECT_NE(ErrorOf("return Sin('x')").find("bad argument #1 to 'Sin'"), std::string::npos);
}
