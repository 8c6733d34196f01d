/*
 * Checks the integer vectors natively and through their Lua binding, which differ in several ways.
 * Native sums, differences and negation wrap around, scaling by a float truncates and saturates,
 * and an index out of range gives the last component. In Lua such an index is an error, and
 * fractions are rounded or truncated depending on the type. The Lua tests run expressions in the
 * fixture's state and compare the result as text or number; vectors they keep between calls are
 * globals, set to nil at the end.
 */
#include <cstdint>
#include <limits>

#include "LuaTestSupport.h"

#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

TEST(iVec, NativeOperators)
{
    iVec4 a(1, 2, 3, 4), b(10, 20, 30, 40);
    EXPECT_EQ(a + b, iVec4(11, 22, 33, 44));
    EXPECT_EQ(a - b, iVec4(-9, -18, -27, -36));
    EXPECT_EQ(-a, iVec4(-1, -2, -3, -4));
    EXPECT_EQ(a[3], 4);
    // An index out of range on either side falls back to the last component, here w.
    EXPECT_EQ(a[9], 4);
    EXPECT_EQ(a[-1], 4);

    // 3 * 0.5 is 1.5 and gives 1, and -1.5 gives -1: the fraction is cut off towards zero and not
    // rounded down.
    EXPECT_EQ(iVec2(3, -3) * 0.5f, iVec2(1, -1));
    EXPECT_EQ(iVec2(3, -3) / 2.0f, iVec2(1, -1));
    EXPECT_EQ(iVec2(7, 7) / 3.0f, iVec2(2, 2));
    iVec2 c(5, 5);
    c -= iVec2(1, 2);
    EXPECT_EQ(c, iVec2(4, 3));
    EXPECT_EQ(-c, iVec2(-4, -3));

    iVec3 d(7, -7, 9);
    // Component by component in whole numbers: -7 / 2 gives -3, again towards zero.
    d /= iVec3(2, 2, 3);
    EXPECT_EQ(d, iVec3(3, -3, 3));
    EXPECT_EQ(iVec3(1) + iVec3(1, 2, 3), iVec3(2, 3, 4));
}

TEST(iVec, OverflowWrapsAndScalingSaturates)
{
    constexpr int Max = INT32_MAX, Min = INT32_MIN;
    // Sums, differences and negation wrap around; each row is applied to the
    // first two, three and four components.
    struct Case
    {
        // One operand pair with its three results. In the first row Max + 1 wraps to Min, and 1 -
        // Max is Min + 2. Negating Min gives Min again, as its positive counterpart doesn't fit in
        // 32 bits.
        iVec4 a, b, sum, difference, negated;
    };
    for (const Case& c : {
             Case{{Max, Min, 1, -1}, {1, -1, Max, Min}, {Min, Max, Min, Max}, {Max - 1, Min + 1, Min + 2, Max}, {-Max, Min, -1, 1}},
             Case{{Min, 0, Max, 5}, {Min, Min, Max, -5}, {0, Min, -2, 0}, {0, Min, 0, 10}, {Min, 0, -Max, -5}},
         })
    {
        // Overflow of a signed int is undefined in C++, so the operators can't use plain signed
        // arithmetic and still promise these values.
        EXPECT_EQ(c.a + c.b, c.sum);
        EXPECT_EQ(c.a - c.b, c.difference);
        EXPECT_EQ(-c.a, c.negated);
        EXPECT_EQ(iVec2(c.a.x, c.a.y) + iVec2(c.b.x, c.b.y), iVec2(c.sum.x, c.sum.y));
        EXPECT_EQ(iVec2(c.a.x, c.a.y) - iVec2(c.b.x, c.b.y), iVec2(c.difference.x, c.difference.y));
        EXPECT_EQ(-iVec2(c.a.x, c.a.y), iVec2(c.negated.x, c.negated.y));
        iVec2 in(c.a.x, c.a.y);
        in -= iVec2(c.b.x, c.b.y);
        EXPECT_EQ(in, iVec2(c.difference.x, c.difference.y));
        EXPECT_EQ(iVec3(c.a.x, c.a.y, c.a.z) + iVec3(c.b.x, c.b.y, c.b.z), iVec3(c.sum.x, c.sum.y, c.sum.z));
        EXPECT_EQ(iVec3(c.a.x, c.a.y, c.a.z) - iVec3(c.b.x, c.b.y, c.b.z), iVec3(c.difference.x, c.difference.y, c.difference.z));
        EXPECT_EQ(-iVec3(c.a.x, c.a.y, c.a.z), iVec3(c.negated.x, c.negated.y, c.negated.z));
    }

    // Division: the lowest value by -1 wraps like its negation; a zero divisor gives 0.
    iVec3 quotient(Min, 7, -7);
    // Both cases need handling of their own: dividing Min by -1 overflows and dividing by 0 is
    // undefined, and either can stop the program on common processors.
    quotient /= iVec3(-1, 0, 0);
    EXPECT_EQ(quotient, iVec3(Min, 0, 0));

    // Scaling saturates at the limits, and NaN gives 0.
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Converting a float outside the range of int is undefined too, so the product has to be
    // limited before it is converted.
    EXPECT_EQ(iVec2(Max, Min) * 2.0f, iVec2(Max, Min));
    EXPECT_EQ(iVec2(1, -1) * inf, iVec2(Max, Min));
    EXPECT_EQ(iVec2(1, -1) * nan, iVec2(0, 0));
    // 5 times the infinite reciprocal of 0 is infinity, which ends at the limit on the side of its
    // sign.
    EXPECT_EQ(iVec2(5, -5) / 0.0f, iVec2(Max, Min));
    EXPECT_EQ(iVec2(0, 0) / 0.0f, iVec2(0, 0)); // 0 times infinity
}

TEST(iVec, Ordering)
{
    struct Case
    {
        iVec2 a, b;
        bool less;
    };
    // The first component that differs decides: 0, 9 comes before 1, 0 although 9 is greater than
    // 0. Equal vectors are not less, as sorted containers require.
    for (auto c : {Case{{1, 2}, {1, 3}, true}, Case{{0, 9}, {1, 0}, true}, Case{{1, 2}, {1, 2}, false},
                   Case{{2, 0}, {1, 9}, false}})
    {
        EXPECT_EQ(c.a < c.b, c.less);
        // The same answer is expected from the greater-than operator with its operands swapped.
        EXPECT_EQ(c.b > c.a, c.less);
    }
    EXPECT_TRUE(iVec3(1, 2, 3) < iVec3(1, 2, 4));
    EXPECT_FALSE(iVec3(1, 2, 3) < iVec3(1, 2, 3));
    EXPECT_TRUE(iVec4(1, 2, 3, 4) < iVec4(1, 2, 3, 5));
    EXPECT_TRUE(iVec4(1, 2, 3, 4) != iVec4(1, 2, 3, 5));
}

TEST_F(LuaTest, iVecConstructorsRoundOrTruncate)
{
    struct Case
    {
        const char* expression;
        const char* expected;
    };
    // iVec2 and iVec4 round, halves away from zero: 2.5 gives 3 and -2.5 gives -3. iVec3
    // truncates, so 1.9 gives 1. A single number fills both components of an iVec2.
    for (auto c : {Case{"iVec2(2.5)", "3,3"}, Case{"iVec2(-2.5, 1.4)", "-3,1"}, Case{"iVec2(7, 8)", "7,8"},
                   Case{"iVec3(1.9, -1.9, 3)", "1,-1,3"}, Case{"iVec3(iVec2(4, 5))", "4,5,0"},
                   Case{"iVec4(1, 2.5, 3, 4)", "1,3,3,4"}, Case{"iVec3Class.new()", "0,0,0"},
                   // Out of range: saturated, NaN to 0; the metamethods wrap around.
                   Case{"iVec3(1, -1, 2^63)", "1,-1,2147483647"}, Case{"iVec3(0/0, 1/0, -1/0)", "0,2147483647,-2147483648"},
                   Case{"iVec2(2^40, -2^40)", "2147483647,-2147483648"}, Case{"iVec2(0/0)", "0,0"},
                   Case{"iVec4(1/0, -1/0, 0/0, 2^31)", "2147483647,-2147483648,0,2147483647"},
                   Case{"iVec2(2147483647, -2147483648) + iVec2(1, -1)", "-2147483648,2147483647"},
                   Case{"iVec3(-2^31, 0, 0) - iVec3(1, 0, 0)", "2147483647,0,0"},
                   Case{"-iVec4(-2147483648, 1, 0, 0)", "-2147483648,-1,0,0"}})
    {
        // Joins the components the vector has. Reading a missing one raises an error, which pcall
        // catches, so an iVec2 yields two numbers and an iVec4 four.
        std::string code = std::string("(function() local v = ") + c.expression +
                           "; local t = {}; for _, k in ipairs({ 'x', 'y', 'z', 'w' }) do "
                           "local ok, n = pcall(function() return v[k] end); if ok and n then t[#t + 1] = n end end; "
                           "return table.concat(t, ',') end)()";
        EXPECT_EQ(Eval<std::string>(code), c.expected) << c.expression;
    }
    // A single number is refused for iVec3, though C++ accepts it and fills all three components.
    for (const char* bad : {"iVec3(1)", "iVec3()", "iVec2()", "iVec2(1, 2, 3)", "iVec2('a')", "iVec3(iVec3(1, 2, 3))",
                            "iVec2(nil)"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
    // With a number missing, iVec4 reports the argument at fault and not a failed choice of
    // overload.
    EXPECT_NE(ErrorOf("return iVec4(1, 2, 3)").find("bad argument #4 to 'iVec4'"), std::string::npos);
}

TEST_F(LuaTest, iVecFieldsSwizzlesAndIndices)
{
    // Kept in a global, since the calls that follow run separate chunks and wouldn't see a local.
    Run("v = iVec3(4, 5, 6)");
    EXPECT_EQ(Eval<int>("v[2]"), 6);
    EXPECT_EQ(Eval<int>("v[0]"), 4);
    EXPECT_EQ(Eval<std::string>("(function() local s = v.zx; return s.x .. ',' .. s.y end)()"), "6,4");
    EXPECT_EQ(Eval<std::string>("(function() local s = v.yzx; return s.x .. ',' .. s.y .. ',' .. s.z end)()"), "5,6,4");
    EXPECT_NE(ErrorOf("return v[3]").find("Index out of range."), std::string::npos);
    // This index is 2^32, which would turn into 0 if cut to 32 bits; it has to be checked before
    // it is narrowed.
    EXPECT_NE(ErrorOf("return v[4294967296]").find("Index out of range."), std::string::npos);
    EXPECT_NE(ErrorOf("v[-1] = 1").find("Index out of range."), std::string::npos);
    EXPECT_NE(ErrorOf("return v.nope").find("bad key 'nope'"), std::string::npos);

    // Writing by index follows the limits of the constructor: too large or too small saturates,
    // and NaN gives 0.
    Run("v[0] = 2^63; v[1] = 0/0; v[2] = -1/0");
    EXPECT_EQ(Eval<std::string>("v.x .. ',' .. v.y .. ',' .. v.z"), "2147483647,0,-2147483648");
    // -2.7 is truncated to -2. The swizzle assigns in the order of its letters, so z gets 10 and x
    // gets 20.
    Run("v[1] = -2.7; v.zx = iVec2(10, 20)");
    EXPECT_EQ(Eval<std::string>("v.x .. ',' .. v.y .. ',' .. v.z"), "20,-2,10");
    // Source and target are the same vector, so the source has to be read in full before the first
    // write. Otherwise z would take 20 from x, and x would then read that 20 back and not the 10.
    Run("v.zyx = v");
    EXPECT_EQ(Eval<std::string>("v.x .. ',' .. v.y .. ',' .. v.z"), "10,-2,20");
    EXPECT_EQ(Eval<int>("v:debug().z"), 20);

    Run("r = iVec4(1, 2, 3, 4)");
    // On an iVec4, width and height are other names for z and w, for writing as well.
    EXPECT_EQ(Eval<int>("r.width"), 3);
    EXPECT_EQ(Eval<int>("r.height"), 4);
    Run("r.width = 30");
    EXPECT_EQ(Eval<int>("r.z"), 30);
    EXPECT_TRUE(Eval<std::string>("tostring(r)").starts_with("iVec4: 0x"));

    Run("p = iVec2(1, 2); p.r = 9");
    EXPECT_EQ(Eval<int>("p.x"), 9);
    EXPECT_EQ(Eval<int>("p:debug().y"), 2);
    Run("v = nil; r = nil; p = nil");
}

TEST_F(LuaTest, iVecMetamethods)
{
    EXPECT_EQ(Eval<int>("(iVec2(1, 2) + iVec2(3, 4)).y"), 6);
    EXPECT_EQ(Eval<int>("(iVec3(1, 2, 3) - iVec3(3, 2, 1)).x"), -2);
    EXPECT_EQ(Eval<int>("(-iVec4(1, 2, 3, 4)).w"), -4);
    EXPECT_EQ(Eval<int>("(iVec4(1, 2, 3, 4) + iVec4(10, 20, 30, 40)).height"), 44);
    // No equality metamethods: vectors compare by identity.
    EXPECT_FALSE(Eval<bool>("iVec2(1, 2) == iVec2(1, 2)"));
    // Vectors of different sizes, or a vector and a number, don't mix. The ordering that C++
    // offers isn't there in Lua.
    for (const char* bad : {"return iVec2(1, 2) + 1", "return 1 + iVec3(1, 2, 3)", "return iVec4(1,2,3,4) - iVec2(1,2)",
                            "return iVec2(1, 2) < iVec2(1, 3)"})
        EXPECT_FALSE(ErrorOf(bad).empty()) << bad;
}
