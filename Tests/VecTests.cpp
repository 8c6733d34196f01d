/*
 * Checks the two-, three- and four-component float vectors twice over, first directly in C++ and
 * then through their Lua bindings. The plain tests compare results in C++, with a helper that
 * turns a thrown exception into its message. The Lua tests pass expressions to Eval, statements to
 * Run and failing code to ErrorOf, then compare the value or error text that comes back. Two of
 * them keep vectors in Lua globals from one call to the next, so their lines depend on order, and
 * they set those globals to nil at the end.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "LuaTestSupport.h"

#include "Core/String.h"
#include "Core/WString.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace VecTestHelpers
{
    // Compares component by component, so a failure names the axis, and what tells table rows
    // apart. The tolerance is absolute; 0 demands equal values.
    void ExpectVec3Near(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // Runs f and returns the text of the std::exception it throws. An empty string means nothing
    // was thrown, so comparing with a message also proves the throw.
    std::string VecErrorText(auto&& f)
    {
        try
        {
            f();
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        return "";
    }
}
using namespace VecTestHelpers;

TEST(Vec, ConstructorsRepeatTheLastValue)
{
    EXPECT_EQ(Vec2(), Vec2(0, 0));
    EXPECT_EQ(Vec2(7), Vec2(7, 7));
    EXPECT_EQ(Vec3(), Vec3(0, 0, 0));
    EXPECT_EQ(Vec3(4), Vec3(4, 4, 4));
    EXPECT_EQ(Vec3(1, 2), Vec3(1, 2, 2));
    EXPECT_EQ(Vec4(), Vec4(0, 0, 0, 0));
    EXPECT_EQ(Vec4(5), Vec4(5, 5, 5, 5));
    EXPECT_EQ(Vec4(1, 2), Vec4(1, 2, 2, 2));
    EXPECT_EQ(Vec4(1, 2, 3), Vec4(1, 2, 3, 3));
    // A run of vectors can be read as a run of floats.
    static_assert(sizeof(Vec2) == 2 * sizeof(float) && sizeof(Vec3) == 3 * sizeof(float) &&
                  sizeof(Vec4) == 4 * sizeof(float));
    Vec3 run[2] = {Vec3(1, 2, 3), Vec3(4, 5, 6)};
    // Float 4 is past the three floats of the first vector and one into the second: its y, 5.
    EXPECT_EQ(reinterpret_cast<const float*>(run)[4], 5.0f);
}

TEST(Vec, ArithmeticAndComparison)
{
    Vec3 a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a + b, Vec3(5, 7, 9));
    EXPECT_EQ(a - b, Vec3(-3, -3, -3));
    EXPECT_EQ(a * b, Vec3(4, 10, 18));
    EXPECT_EQ(b / Vec3(2, 5, 4), Vec3(2, 1, 1.5f));
    // The % operator is the dot product: 4 + 10 + 18 = 32.
    EXPECT_EQ(a % b, 32.0f);
    Vec3 c = a;
    // Traced: (5, 7, 9), then (4, 6, 8), then (8, 12, 16), then (2, 3, 4). Every step is exact in
    // float, so plain equality holds.
    c += b;
    c -= Vec3(1);
    c *= Vec3(2);
    c /= Vec3(4);
    EXPECT_EQ(c, Vec3(2, 3, 4));
    EXPECT_EQ(Vec3(1, 1, 1) / 2.0f, Vec3(0.5f));
    EXPECT_TRUE(std::isinf((Vec3(1) / Vec3(0)).x));

    // Negating zero gives negative zeros that still equal zero.
    Vec3 negativeZero = -Vec3();
    // Equality cannot tell -0 from 0, so the sign bits are read directly.
    EXPECT_TRUE(std::signbit(negativeZero.x) && std::signbit(negativeZero.y) && std::signbit(negativeZero.z));
    EXPECT_EQ(negativeZero, Vec3());
    EXPECT_TRUE(std::signbit((-Vec4()).w));
    // Inverse negates; it does not take reciprocals.
    EXPECT_EQ(Vec3(1, 2, 3).Inverse(), Vec3(-1, -2, -3));

    struct Case
    {
        Vec3 a, b;
        bool less, greater;
    };
    // The first differing component decides, so (2, 0, 0) is greater than (1, 9, 9). Equal vectors
    // must be neither less nor greater, hence the two flags.
    for (auto k : {Case{{1, 2, 3}, {1, 2, 4}, true, false}, Case{{1, 2, 3}, {1, 2, 3}, false, false},
                   Case{{2, 0, 0}, {1, 9, 9}, false, true}, Case{{1, 3, 0}, {1, 2, 9}, false, true}})
    {
        EXPECT_EQ(k.a < k.b, k.less);
        EXPECT_EQ(k.a > k.b, k.greater);
        // With w 0 on both sides the fourth component cannot decide, so Vec4 must give the same
        // answer as Vec3.
        EXPECT_EQ(Vec4(k.a.x, k.a.y, k.a.z, 0) < Vec4(k.b.x, k.b.y, k.b.z, 0), k.less);
        EXPECT_EQ(Vec4(k.a.x, k.a.y, k.a.z, 0) > Vec4(k.b.x, k.b.y, k.b.z, 0), k.greater);
    }
    EXPECT_TRUE(Vec4(1, 2, 3, 4) < Vec4(1, 2, 3, 5));
    EXPECT_TRUE(Vec2(1, 2) < Vec2(1, 3));
    EXPECT_FALSE(Vec2(1, 3) < Vec2(1, 3));
    EXPECT_TRUE(Vec3(1, 2, 3) != Vec3(1, 2, 4));
}

TEST(Vec, Vec4DivisionUsesARefinedReciprocal)
{
    Vec4 a(1, -7, 3.5f, 1e6f), b(3, 9, -0.1f, 7);
    Vec4 q = a / b;
    // The allowed error is a millionth of the quotient: about 3.3e-7 for 1 / 3, but about 0.14 for
    // 1e6 / 7.
    for (int n = 0; n < 4; ++n)
        EXPECT_NEAR(q[n], a[n] / b[n], std::fabs(a[n] / b[n]) * 1e-6f) << n;
    // Infinity and NaN both pass here, while the Vec3 test above insists on infinity.
    EXPECT_FALSE(std::isfinite((Vec4(1) / Vec4(0)).x));
    EXPECT_EQ(Vec4(1, 2, 3, 4) * Vec4(2), Vec4(2, 4, 6, 8));
    Vec4 c(1);
    c += Vec4(1, 2, 3, 4);
    c *= Vec4(2);
    EXPECT_EQ(c, Vec4(4, 6, 8, 10));
    EXPECT_EQ(Vec4(1, 2, 3, 4).Dot(Vec4(1)), 10.0f);
    EXPECT_EQ(Vec4(0, 3, 0, 4).Length(), 5.0f);
    EXPECT_EQ(Vec4(1, 1, 1, 1).Distance(Vec4(1, 4, 1, 5)), 5.0f);
    EXPECT_EQ(Vec4(1, 2, 3, 4).xyz(), Vec3(1, 2, 3));
    EXPECT_EQ(Vec4(1, 2, 3, 4).xy(), Vec2(1, 2));
}

TEST(Vec, NormalizeSpecialCases)
{
    // A zero vector has no direction and comes back as zero, not as the NaN of 0 / 0.
    EXPECT_EQ(Vec3(0, 0, 0).Normalize(), Vec3(0, 0, 0));
    // Squared length exactly 1: the same bits come back.
    for (Vec3 unit : {Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0, 0.6f, 0.8f)})
    {
        float d = unit.x * unit.x + unit.y * unit.y + unit.z * unit.z;
        // 0.6f and 0.8f are rounded, so their squares may not sum to exactly 1; the bit check
        // applies only when they do.
        if (d != 1.0f) continue;
        Vec3 n = unit.Normalize();
        // Comparing bits also catches a zero that changed sign.
        EXPECT_EQ(std::bit_cast<uint32_t>(n.y), std::bit_cast<uint32_t>(unit.y));
        EXPECT_EQ(std::bit_cast<uint32_t>(n.z), std::bit_cast<uint32_t>(unit.z));
    }
    ExpectVec3Near(Vec3(3, 4, 0).Normalize(), Vec3(0.6f, 0.8f, 0), 1e-7f, "(3, 4, 0)");
    ExpectVec3Near(Vec3(-2, 0, 0).Normalize(), Vec3(-1, 0, 0), 0, "(-2, 0, 0)");
    // Not zero, but the squares underflow.
    EXPECT_EQ(Vec3(1e-30f, 0, 0).Normalize(), Vec3(0, 0, 0));
    EXPECT_EQ(Vec2(0, 0).Normalize(), Vec2(0, 0));
    EXPECT_NEAR(Vec2(3, 4).Normalize().x, 0.6f, 1e-7f);
    // 1e-30 squared is 1e-60, far below the smallest float of about 1.4e-45, so the length comes
    // out as 0.
    EXPECT_EQ(Vec2(1e-30f, 0).Normalize(), Vec2(0, 0));
}

TEST(Vec, GeometryHelpers)
{
    EXPECT_EQ(Vec3(1, 0, 0).Cross(Vec3(0, 1, 0)), Vec3(0, 0, 1));
    Vec3 out;
    // This form writes its result into out. Swapping the operands flips the sign.
    Vec3(0, 1, 0).Cross(Vec3(1, 0, 0), out);
    EXPECT_EQ(out, Vec3(0, 0, -1));
    EXPECT_EQ(Vec3(1, -1, 0).Reflect(Vec3(0, 1, 0)), Vec3(1, 1, 0));
    // Reflection is v - 2 (v . n) n. Here v . n is -2, so y becomes -1 + 2 * 2 * 2 = 7; a unit
    // normal would give 1.
    EXPECT_EQ(Vec3(1, -1, 0).Reflect(Vec3(0, 2, 0)), Vec3(1, 7, 0)); // the normal is used as given
    EXPECT_EQ(Vec3(1, 1, 1).DistanceToPoint(Vec3(1, 4, 5)), 5.0f);
    EXPECT_EQ(Vec2(1, 1).Distance(Vec2(4, 5)), 5.0f);
    EXPECT_EQ(Vec3(0, 3, 4).Length(), 5.0f);
    EXPECT_EQ(Vec3(1, 2, 3).xy(), Vec2(1, 2));
    EXPECT_EQ(Vec3(1, 2, 3).xz(), Vec2(1, 3));
    EXPECT_EQ(Vec2(1, 2).Dot(Vec2(3, 4)), 11.0f);
}

TEST(Vec, HslConversions)
{
    struct Case
    {
        Vec3 rgb, hsl;
    };
    // Hue is in degrees, saturation and lightness run from 0 to 1. For (0.2, 0.4, 0.9) the spread
    // is 0.7 and the lightness 0.55, so saturation is 0.7 / 0.9 and hue is 60 * (4 - 0.2 / 0.7) =
    // 222.857.
    for (auto c : {Case{{1, 0, 0}, {0, 1, 0.5f}}, Case{{0, 0, 1}, {240, 1, 0.5f}}, Case{{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
                   Case{{0, 1, 0}, {120, 1, 0.5f}}, Case{{1, 1, 0}, {60, 1, 0.5f}}, Case{{1, 0, 1}, {300, 1, 0.5f}},
                   Case{{0.75f, 0.25f, 0.25f}, {0, 0.5f, 0.5f}}, Case{{0.2f, 0.4f, 0.9f}, {222.857f, 0.7777778f, 0.55f}}})
    {
        std::string what = Core::Utf16ToUtf8(c.rgb.ToString());
        ExpectVec3Near(c.rgb.Hsl(), c.hsl, 1e-3f, what + " to HSL");
        // The hue 222.857 is cut to three decimals, which moves a channel by less than 2e-6, well
        // inside the tolerance.
        ExpectVec3Near(c.hsl.Rgb(), c.rgb, 1e-5f, what + " from HSL");
    }
    EXPECT_EQ(Vec3(120, 1, 0.5f).Rgb(), Vec3(0, 1, 0));
    EXPECT_EQ(Vec3(77, 0, 0.25f).Rgb(), Vec3(0.25f)); // no saturation: grey
    // On ties red wins over green: yellow's hue comes from the red branch.
    EXPECT_NEAR(Vec3(1, 1, 0.5f).Hsl().x, 60.0f, 1e-4f);
}

TEST(Vec, IndexAndText)
{
    Vec3 v(1, 2.5f, -3);
    EXPECT_EQ(v[2], -3.0f);
    v[1] = 9;
    EXPECT_EQ(v.y, 9.0f);
    EXPECT_EQ(VecErrorText([&] { (void)v[3]; }), "Index out of range.");
    EXPECT_EQ(VecErrorText([&] { (void)v[-1]; }), "Index out of range.");
    Vec2 u(1, 2);
    EXPECT_EQ(u[1], 2.0f);
    EXPECT_EQ(VecErrorText([&] { u[2] = 0; }), "Index out of range.");
    Vec4 q(1, 2, 3, 4);
    EXPECT_EQ(q[3], 4.0f);
    // Unlike the two smaller vectors, Vec4 does not throw here: 7 and -2 both read w.
    EXPECT_EQ(q[7], 4.0f);
    EXPECT_EQ(q[-2], 4.0f);

    EXPECT_EQ(Vec3(1, 2.5f, -3).ToString(), WString("1, 2.5, -3"));
    // Numbers are written with up to six significant digits, and large ones switch to an exponent.
    EXPECT_EQ(Vec2(0.1f, 1e7f).ToString(), WString("0.1, 1e+07"));
    EXPECT_EQ(Vec4(1, 2, 3, 0.333333333f).ToString(), WString("1, 2, 3, 0.333333"));
}

TEST_F(LuaTest, VecConstructorFunctions)
{
    struct Case
    {
        const char* expression;
        const char* expected;
    };
    // Missing numbers repeat the last one, but a smaller vector is filled up with zeros: Vec3(1,
    // 2) ends in 2, Vec3(Vec2(1, 2)) in 0.
    for (auto c : {Case{"Vec2(3)", "3,3"}, Case{"Vec2(1, 2)", "1,2"}, Case{"Vec3(1)", "1,1,1"},
                   Case{"Vec3(1, 2)", "1,2,2"}, Case{"Vec3(1, 2, 3)", "1,2,3"}, Case{"Vec3(Vec2(1, 2))", "1,2,0"},
                   Case{"Vec4(1, 2)", "1,2,2,2"}, Case{"Vec4(1, 2, 3)", "1,2,3,3"}, Case{"Vec4(1, 2, 3, 4)", "1,2,3,4"},
                   Case{"Vec4(Vec2(1, 2))", "1,2,0,0"}, Case{"Vec4(Vec3(1, 2, 3))", "1,2,3,0"},
                   Case{"Vec4(0.1)", "0.10000000149012,0.10000000149012,0.10000000149012,0.10000000149012"},
                   Case{"Vec3(1).new()", "0,0,0"}})
    {
        // Wraps statements in a function called at once, as Eval wants an expression. Each
        // component is read under pcall, since a key the type lacks raises an error; the length of
        // the list therefore shows the size of the vector too.
        std::string code = std::string("(function() local v = ") + c.expression +
                           "; local t = {}; for _, k in ipairs({ 'x', 'y', 'z', 'w' }) do "
                           "local ok, n = pcall(function() return v[k] end); "
                           "if ok and n then t[#t + 1] = string.format('%.14g', n) end end; "
                           "return table.concat(t, ',') end)()";
        EXPECT_EQ(Eval<std::string>(code), c.expected) << c.expression;
    }
    // Lua has no form without arguments and none that copies a vector of the same size.
    for (const char* bad : {"Vec2()", "Vec2(1, 2, 3)", "Vec2(Vec2(1, 2))", "Vec3()", "Vec3(Vec3(1))", "Vec3(1, 2, 3, 4)",
                            "Vec4()", "Vec4(1, 2, 3, 4, 5)", "Vec4(Vec4(1))", "Vec3('a')"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}

TEST_F(LuaTest, VecMetamethods)
{
    EXPECT_EQ(Eval<double>("Vec3(1, 2, 3) % Vec3(4, 5, 6)"), 32.0);
    // Lua writes a whole float with a trailing .0, so this also shows that components arrive as
    // floats.
    EXPECT_EQ(Eval<std::string>("(function() local v = Vec3(1, 1, 1) * 2; return v.x .. v.y .. v.z end)()"),
              "2.02.02.0");
    EXPECT_EQ(Eval<double>("(Vec3(3, 6, 9) / 3).y"), 2.0);
    EXPECT_EQ(Eval<double>("(Vec3(3, 6, 9) / Vec3(3, 2, 1)).z"), 9.0);
    EXPECT_EQ(Eval<double>("(Vec3(3, 6, 9) - 1).x"), 2.0);
    EXPECT_EQ(Eval<double>("(Vec2(3, 6) + 1).y"), 7.0);
    EXPECT_EQ(Eval<double>("(Vec2(3, 6) / 2).y"), 3.0);
    EXPECT_EQ(Eval<double>("(Vec2(3, 6) * Vec2(2, 3)).y"), 18.0);
    EXPECT_EQ(Eval<double>("(Vec4(2, 4, 6, 8) / 2).w"), 4.0);
    // Vector by vector goes through a reciprocal that may not be exact, hence the tolerance.
    EXPECT_NEAR(Eval<double>("(Vec4(2, 4, 6, 8) / Vec4(4)).w"), 2.0, 1e-6);
    EXPECT_EQ(Eval<double>("(Vec4(2, 4, 6, 8) - Vec4(1)).w"), 7.0);
    EXPECT_EQ(Eval<double>("(-Vec4(2, 4, 6, 8)).z"), -6.0);
    EXPECT_EQ(Eval<double>("(-Vec2(2, 4)).y"), -4.0);
    EXPECT_EQ(Eval<double>("(-Vec3(2, 4, 5)).z"), -5.0);

    // Equality: Vec2 has none (identity), Vec3 and Vec4 compare components.
    EXPECT_FALSE(Eval<bool>("Vec2(1, 2) == Vec2(1, 2)"));
    EXPECT_TRUE(Eval<bool>("Vec3(1, 2, 3) == Vec3(1, 2, 3)"));
    EXPECT_FALSE(Eval<bool>("Vec3(1, 2, 3) == Vec3(1, 2, 4)"));
    EXPECT_TRUE(Eval<bool>("Vec4(1, 2, 3, 4) == Vec4(1, 2, 3, 4)"));
    EXPECT_TRUE(Eval<bool>("Vec3(1, 2, 3) < Vec3(1, 2, 4)"));
    EXPECT_FALSE(Eval<bool>("Vec3(1, 2, 3) < Vec3(1, 2, 3)"));
    // Lua evaluates a > b as b < a, so this uses the less-than handler with its operands swapped.
    EXPECT_TRUE(Eval<bool>("Vec3(2, 0, 0) > Vec3(1, 9, 9)"));
    EXPECT_TRUE(Eval<bool>("Vec2(0, 5) < Vec2(1, 0)"));
    EXPECT_TRUE(Eval<bool>("Vec4(1, 2, 3, 5) > Vec4(1, 2, 3, 4)"));

    std::string text = Eval<std::string>("tostring(Vec2(1, 2))");
    // The text ends in an address that differs from run to run, so only the prefix and the
    // presence of something after it are checked.
    EXPECT_TRUE(text.starts_with("Vec2: 0x")) << text;
    EXPECT_GT(text.size(), std::string("Vec2: 0x").size());

    for (const char* bad : {"return 2 * Vec3(1, 1, 1)", "return 1 + Vec2(1, 2)", "return Vec3(1) + Vec2(1, 2)",
                            "return Vec2(1, 2) % Vec2(1, 2)", "return Vec4(1) % Vec4(1)",
                            "return Vec3(1) * 'x'"})
        EXPECT_FALSE(ErrorOf(bad).empty()) << bad;
    // A number has no handler of its own, so Lua takes the one of the right operand, which then
    // finds no overload for a number on the left.
    EXPECT_NE(ErrorOf("return 2 * Vec3(1, 1, 1)").find(Lua::NoMatchingOverload), std::string::npos);
}

TEST_F(LuaTest, VecIntegerKeys)
{
    Run("v4 = Vec4(1, 2, 3, 4); v3 = Vec3(1, 2, 3); v2 = Vec2(1, 2)");
    EXPECT_EQ(Eval<double>("v4[3]"), 4.0);
    EXPECT_EQ(Eval<double>("v4[0]"), 1.0);
    EXPECT_EQ(Eval<double>("v3[2]"), 3.0);
    EXPECT_EQ(Eval<double>("v2[1]"), 2.0);
    // Non-integral keys round to the nearest integer.
    EXPECT_EQ(Eval<double>("v3[1.6]"), 3.0);
    EXPECT_EQ(Eval<double>("v3[0.4]"), 1.0);
    // 2.5 rounds up to 3 and is out of range; rounding halves to even would give 2 and read z.
    for (const char* bad : {"return v4[4]", "return v4[-1]", "return v3[3]", "return v2[2]", "v3[3] = 1", "v4[4] = 1",
                            "v2[-1] = 0", "return v3[2.5]"})
        EXPECT_NE(ErrorOf(bad).find("Index out of range."), std::string::npos) << bad;
    Run("v3[0] = 0.1; v4[3] = 7; v2[0] = -1");
    EXPECT_EQ(Eval<double>("v3.x"), static_cast<double>(0.1f)); // stored in single precision
    // The colour letters name the same components: a is w, and r is x.
    EXPECT_EQ(Eval<double>("v4.a"), 7.0);
    EXPECT_EQ(Eval<double>("v2.r"), -1.0);
    EXPECT_NE(ErrorOf("return v3.nope").find("bad key 'nope'"), std::string::npos);
    EXPECT_NE(ErrorOf("return v3[true]").find("bad key"), std::string::npos);
    Run("v4 = nil; v3 = nil; v2 = nil");
}

TEST_F(LuaTest, VecSwizzles)
{
    // Reading gathers the named components; assigning writes value component i into letter i.
    Run("v = Vec2(1, 2); v.gr = Vec2(5, 6)");
    // 5 goes to g, which is y, and 6 to r, which is x.
    EXPECT_EQ(Eval<std::string>("v.x .. ',' .. v.y"), "6.0,5.0");
    EXPECT_EQ(Eval<std::string>("(function() local s = v.yx; return s.x .. ',' .. s.y end)()"), "5.0,6.0");

    Run("u = Vec3(1, 2, 3)");
    EXPECT_EQ(Eval<std::string>("(function() local s = u.br; return s.x .. ',' .. s.y end)()"), "3.0,1.0");
    EXPECT_EQ(Eval<std::string>("(function() local s = u.gbr; return s.x .. s.y .. s.z end)()"), "2.03.01.0");
    Run("u.zx = Vec2(7, 8)");
    EXPECT_EQ(Eval<std::string>("u.x .. ',' .. u.y .. ',' .. u.z"), "8.0,2.0,7.0");
    // Source and target are the same object, so the value must be read before anything is written.
    // From (8, 2, 7), writing z = 8 first and then reading it for x would leave 8 in both.
    Run("u.zyx = u");
    EXPECT_EQ(Eval<std::string>("u.x .. ',' .. u.y .. ',' .. u.z"), "7.0,2.0,8.0");

    Run("q = Vec4(1, 2, 3, 4)");
    // These orders cannot be read from a Vec4, though some of them can be assigned below.
    for (const char* bad : {"return q.xyzw", "return q.bgr", "return q.rbg", "return q.abgr", "return q.zwxy"})
        EXPECT_NE(ErrorOf(bad).find("Assert failed."), std::string::npos) << bad;
    EXPECT_EQ(Eval<std::string>("(function() local s = q.rgb; return s.x .. s.y .. s.z end)()"), "1.02.03.0");
    EXPECT_EQ(Eval<std::string>("(function() local s = q.xzy; return s.x .. s.y .. s.z end)()"), "1.03.02.0");
    EXPECT_EQ(Eval<std::string>("(function() local s = q.gb; return s.x .. s.y end)()"), "2.03.0");

    struct Case
    {
        const char* swizzle;
        const char* expected; // x, y, z, w after assigning (1, 2, 3, 4)
    };
    // The expected digits are the value read in the order of the letters: yzxw puts its y, z, x
    // and w into x, y, z and w, giving 2314. Orders that undo themselves, such as wzyx, would look
    // the same in either direction.
    for (auto c : {Case{"wzyx", "4321"}, Case{"yzxw", "2314"}, Case{"brag", "3142"}, Case{"xyzw", "1234"},
                   Case{"zwxy", "3412"}, Case{"abgr", "4321"}, Case{"zxwy", "3142"}})
    {
        Run(std::string("q = Vec4(0); q.") + c.swizzle + " = Vec4(1, 2, 3, 4)");
        // Lua accepts a float for %d when its value is whole, as here.
        EXPECT_EQ(Eval<std::string>("string.format('%d%d%d%d', q.x, q.y, q.z, q.w)"), c.expected) << c.swizzle;
    }
    Run("q = Vec4(0); q.bgr = Vec3(1, 2, 3)");
    EXPECT_EQ(Eval<std::string>("string.format('%d%d%d%d', q.x, q.y, q.z, q.w)"), "3210");
    EXPECT_FALSE(ErrorOf("q.xyzw = Vec3(1)").empty());
    Run("v = nil; u = nil; q = nil");
}

TEST_F(LuaTest, VecMethods)
{
    EXPECT_EQ(Eval<double>("Vec2(3, 4):Length()"), 5.0);
    // Lua numbers are doubles, and the single-precision 0.8 lies about 1.2e-8 from the literal.
    EXPECT_NEAR(Eval<double>("Vec2(3, 4):Normalize().y"), 0.8, 1e-7);
    EXPECT_EQ(Eval<double>("Vec2(0, 0):Distance(Vec2(3, 4))"), 5.0);
    EXPECT_EQ(Eval<double>("Vec3(1, 0, 0):Cross(Vec3(0, 1, 0)).z"), 1.0);
    EXPECT_EQ(Eval<double>("Vec3(1, 2, 3):Dot(Vec3(4, 5, 6))"), 32.0);
    EXPECT_NEAR(Eval<double>("Vec3(3, 4, 0):Normalize().x"), 0.6, 1e-7);
    EXPECT_EQ(Eval<double>("Vec3(1, 2, 3):Inverse().y"), -2.0);
    EXPECT_EQ(Eval<double>("Vec3(1, -1, 0):Reflect(Vec3(0, 2, 0)).y"), 7.0);
    EXPECT_EQ(Eval<double>("Vec3(0, 0, 0):DistanceToPoint(Vec3(0, 3, 4))"), 5.0);
    EXPECT_EQ(Eval<double>("Vec3(0, 3, 4):Length()"), 5.0);
    EXPECT_NEAR(Eval<double>("Vec3(0, 0, 1):Hsl().x"), 240.0, 1e-4);
    EXPECT_EQ(Eval<double>("Vec3(120, 1, 0.5):Rgb().g"), 1.0);
    EXPECT_EQ(Eval<double>("Vec4(0, 0, 0, 0):Distance(Vec4(0, 3, 0, 4))"), 5.0);
    EXPECT_EQ(Eval<double>("Vec4(1, 2, 3, 4):debug().w"), 4.0);
    EXPECT_EQ(Eval<double>("Vec4(1, 2, 3, 4):debug().x"), 1.0);
}

TEST_F(LuaTest, PrintShowsVectorText)
{
    // The capture must start before the script runs. Print uses the component text even for Vec2,
    // whose tostring gives an address.
    testing::internal::CaptureStdout();
    Run("Print(Vec3(1, 2.5, -3)); Print(Vec2(1, 2)); Print(Vec4(1, 2, 3, 4)); Print('text')");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1, 2.5, -3\n1, 2\n1, 2, 3, 4\ntext\n");
}
