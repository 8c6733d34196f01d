/*
 * Exercises the double-precision vectors, matrices, quaternions and boxes and the Vertex record,
 * both directly in C++ and through the script classes bound to them. Script cases use the LuaTest
 * fixture: Eval takes an expression and converts its value, while ErrorOf takes a whole chunk,
 * hence the "return " in front of the bad calls. Results that must be exact use EXPECT_EQ, and
 * those that pass through rounding use a tolerance. The float matrices and quaternions serve as
 * the reference for the double ones, so a change to their arithmetic can fail tests here too.
 */
#include <cmath>
#include <stdexcept>
#include <string>

#include "LuaTestSupport.h"
#include "MathTestSupport.h"

#include "Core/WString.h"
#include "Math/Quat.h"
#include "Math/Mat4.h"
#include "Math/dAabb.h"
#include "Math/dMat4.h"
#include "Math/dQuat.h"
#include "Math/dVec2.h"
#include "Math/dVec3.h"
#include "Math/dVec4.h"
#include "Graphics/Vertex.h"

using namespace Veltrane;
using VeltraneTest::ExpectNearVec3;
using VeltraneTest::ExceptionText;
using VeltraneTest::LuaTest;

namespace DoubleMathTestHelpers
{
    // The digits spell out the exact value of 0.1f, so a double holds it without rounding and it
    // can be compared with EXPECT_EQ. It differs from 0.1 by about 1.5e-9.
    constexpr double SingleTenth = 0.100000001490116119384765625; // 0.1f widened
}
using namespace DoubleMathTestHelpers;

TEST(DoubleVectors, ArithmeticAndQueries)
{
    dVec3 a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a + b, dVec3(5, 7, 9));
    EXPECT_EQ(a - b, dVec3(-3, -3, -3));
    EXPECT_EQ(a * b, dVec3(4, 10, 18));
    EXPECT_EQ(dVec3(1, 1, 1) / dVec3(3, 3, 3), dVec3(1.0 / 3, 1.0 / 3, 1.0 / 3)); // true division in double
    EXPECT_EQ(-a, dVec3(-1, -2, -3));
    // The % operator is the dot product: 1*4 + 2*5 + 3*6 = 32.
    EXPECT_EQ(a % b, 32.0);
    EXPECT_EQ(dVec3(0, 3, 4).Length(), 5.0);
    EXPECT_EQ(dVec3(1, 1, 1).Distance(dVec3(1, 4, 5)), 5.0);
    // A zero vector has no direction and comes back unchanged instead of being divided by its zero
    // length. dQuat differs: normalizing four zeros gives a w that is not finite.
    EXPECT_EQ(dVec3(0, 0, 0).Normalize(), dVec3(0, 0, 0));
    dVec3 unit = dVec3(0, 3, 4).Normalize();
    EXPECT_NEAR(unit.y, 0.6, 1e-15);
    EXPECT_NEAR(unit.z, 0.8, 1e-15);

    // Widening keeps the single-precision value, not the decimal one.
    dVec3 widened(Vec3(0.1f, 2, 3));
    EXPECT_EQ(widened.x, SingleTenth);
    EXPECT_NE(widened.x, 0.1);
    dVec3 assigned;
    assigned = Vec3(0.1f, 0, 0);
    EXPECT_EQ(assigned.x, SingleTenth);

    dVec2 p(1.0 / 3, 0), q(1, 0);
    EXPECT_EQ(p % q, 1.0f / 3.0f); // the dot product is rounded to single precision
    EXPECT_EQ(dVec2(1, 2) + dVec2(3, 4), dVec2(4, 6));
    EXPECT_EQ(dVec2(3, 4).Length(), 5.0);
    // The order is lexicographic: x decides as soon as it differs, so 1 < 2 wins although 5 > 0.
    // Equal vectors are not less than each other, which sorted containers rely on.
    EXPECT_TRUE(dVec2(1, 5) < dVec2(2, 0));
    EXPECT_TRUE(dVec2(1, 2) < dVec2(1, 3));
    EXPECT_FALSE(dVec2(1, 3) < dVec2(1, 3));
    EXPECT_EQ(p[0], 1.0 / 3);
    p[1] = 7;
    EXPECT_EQ(p.y, 7.0);
    // A bad index throws here, on either side of the range. The matrices answer a bad column index
    // without an exception.
    EXPECT_EQ(ExceptionText([&] { (void)p[2]; }), "Index out of range.");
    EXPECT_EQ(ExceptionText([&] { (void)p[-1]; }), "Index out of range.");

    dVec4 v(1, 2, 3, 4), w(1, 1, 1, 1);
    EXPECT_EQ(v - w, dVec4(0, 1, 2, 3));
    // In C++ a single number fills all four components. The script constructor refuses that form,
    // as the dVec4(1) case in the script test shows.
    EXPECT_EQ(v / dVec4(2), dVec4(0.5, 1, 1.5, 2));
    EXPECT_EQ(v % w, 10.0);
    // x and y tie, so z decides with 3 < 4 and the smaller w on the right is not looked at.
    EXPECT_TRUE(dVec4(1, 2, 3, 4) < dVec4(1, 2, 4, 0));
    EXPECT_FALSE(dVec4(1, 2, 3, 4) < dVec4(1, 2, 3, 4));
    EXPECT_TRUE(v != w);
    EXPECT_EQ(v.ToString(), WString("1, 2, 3, 4"));
}

TEST_F(LuaTest, DoubleVectorScripts)
{
    // Numbers pass through single precision before they meet a double vector.
    EXPECT_EQ(Eval<double>("(dVec3(1, 2, 4) * 0.1).z"), 4 * SingleTenth);
    EXPECT_EQ(Eval<double>("(dVec3(1, 2, 4) * 0.1).x"), SingleTenth);
    EXPECT_EQ(Eval<double>("(dVec3(1, 2, 4) + 0.1).x"), 1 + SingleTenth);
    // Dividing by the widened single value gives slightly less than 10, so the expected value has
    // to be computed from SingleTenth too.
    EXPECT_EQ(Eval<double>("(dVec3(1, 2, 4) / 0.1).x"), 1 / SingleTenth);
    EXPECT_EQ(Eval<double>("(dVec3(1, 2, 4) / dVec3(3, 3, 3)).x"), 1.0 / 3);
    EXPECT_EQ(Eval<double>("dVec3(1, 2, 4) % dVec3(1, 1, 1)"), 7.0);
    EXPECT_EQ(Eval<double>("(-dVec3(1, 2, 4)).y"), -2.0);
    // The constructor keeps double precision and repeats the last value.
    EXPECT_EQ(Eval<double>("dVec3(0.1).z"), 0.1);
    // Components reach the script as floats, so joining them to text writes 1.0 and not 1. With
    // two numbers given, z repeats the 2.
    EXPECT_EQ(Eval<std::string>("(function() local v = dVec3(1, 2); return v.x .. ',' .. v.y .. ',' .. v.z end)()"),
              "1.0,2.0,2.0");
    // Built from a dVec2, the vector gets z = 0: 2 * 10 + 0 = 20. Repeating the last value, as
    // with plain numbers, would give 22.
    EXPECT_EQ(Eval<double>("(function() local d = dVec2.new(); d.x = 1; d.y = 2; local v = dVec3(d); return v.y * 10 + v.z end)()"),
              20.0);
    EXPECT_EQ(Eval<double>("dVec3(0, 3, 4):Length()"), 5.0);
    EXPECT_EQ(Eval<double>("dVec3(1, 1, 1):Distance(dVec3(1, 4, 5))"), 5.0);
    EXPECT_EQ(Eval<double>("dVec3(1, 2, 3).b"), 3.0);
    // Looking for the overload message makes sure the call failed on its arguments and not for
    // some other reason.
    for (const char* bad : {"dVec3()", "dVec3('a')", "dVec3(1, 2, 3, 4)"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
    EXPECT_FALSE(ErrorOf("return dVec3(1, 2, 3):Normalize()").empty());

    // Swizzles: two letters as dVec2, three as dVec3.
    EXPECT_EQ(Eval<std::string>("(function() local v = dVec3(1, 2, 3).xzy; return v.x .. v.y .. v.z end)()"), "1.03.02.0");
    EXPECT_EQ(Eval<std::string>("(function() local v = dVec3(1, 2, 3).br; return v.x .. v.y end)()"), "3.01.0");
    // Letters are matched in the order written: z takes 7, x takes 8 and y takes 9, which reads
    // back as 8, 9, 7.
    EXPECT_EQ(Eval<std::string>("(function() local v = dVec3(1, 2, 3); v.zxy = dVec3(7, 8, 9); return v.x .. v.y .. v.z end)()"),
              "8.09.07.0");
    // The right side must be a copy, taken before anything is written. (1, 2) then swaps to (2,
    // 1), giving 21; writing through live references would lose one value.
    EXPECT_EQ(Eval<double>("(function() local v = dVec3(1, 2, 3); v.xy = v.yx; return v.x * 10 + v.y end)()"), 21.0);

    // dVec2: made with new only; its dot product is single precision.
    EXPECT_EQ(Eval<double>("(function() local a = dVec2.new(); a.x = 1 / 3; local b = dVec2.new(); b.r = 1; return a % b end)()"),
              double(1.0f / 3.0f));
    EXPECT_EQ(Eval<double>("(function() local a = dVec2.new(); a.x = 3; a.g = 4; return (a * 2):Length() end)()"), 10.0);
    EXPECT_FALSE(Eval<bool>("dVec2.new() == dVec2.new()")); // no __eq: two values are two objects

    // dVec4: four numbers only; arithmetic, comparison and text.
    EXPECT_EQ(Eval<std::string>("tostring(dVec4(1, 2, 3, 4) - dVec4(1, 1, 1, 1))"), "0, 1, 2, 3");
    EXPECT_EQ(Eval<std::string>("tostring(dVec4(8, 8, 8, 8) / 2)"), "4, 4, 4, 4");
    EXPECT_EQ(Eval<double>("(dVec4(1, 1, 1, 1) + 0.1).w"), 1 + SingleTenth);
    EXPECT_EQ(Eval<double>("dVec4(1, 2, 3, 4) % dVec4(1, 1, 1, 1)"), 10.0);
    EXPECT_EQ(Eval<double>("(-dVec4(1, 2, 3, 4)).z"), -3.0);
    EXPECT_TRUE(Eval<bool>("dVec4(1, 2, 3, 4) == dVec4(1, 2, 3, 4)"));
    EXPECT_TRUE(Eval<bool>("dVec4(1, 2, 3, 4) < dVec4(1, 2, 4, 0)"));
    for (const char* bad : {"dVec4(1, 2, 3)", "dVec4(1)", "dVec4()", "dVec4(1, 2, 3, 'x')"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}

TEST(DoubleMatrices, ComparisonIndexProductAndInverse)
{
    dMat4 a, b;
    // A difference of 1e-12 is enough to make two matrices unequal, so the comparison has no
    // tolerance that would hide it.
    b.i.y = 1e-12;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(a[1], a.j);
    EXPECT_EQ(a[3], a.t);
    // Outside 0 to 3 the C++ index falls back to the first column. Scripts reading the same index
    // get four zeros instead.
    EXPECT_EQ(a[7], a.i);
    EXPECT_EQ(a[-1], a.i);

    // Product and affine inverse follow the float matrices in double precision.
    Mat4 f(Vec3(1, -2, 3), Quat(Vec3(10, 70, -30)), Vec3(2, 0.5f, 3)), g(Vec3(5, 0, -1), Quat(Vec3(0, 45, 90)), Vec3(1));
    dMat4 df, dg;
    // Copying the float columns gives both versions the same starting values, so what differs
    // later comes only from the arithmetic.
    for (int c = 0; c < 4; ++c)
    {
        df[c] = dVec4(f[c].x, f[c].y, f[c].z, f[c].w);
        dg[c] = dVec4(g[c].x, g[c].y, g[c].z, g[c].w);
    }
    Mat4 fg = f * g, fInverse = f.Inverse();
    dMat4 dfg = df * dg, dfInverse = df.Inverse();
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
        {
            // Reading a column through a pointer to x relies on x, y, z and w lying next to each
            // other as four doubles.
            const double* product = &dfg[c].x;
            const double* inverse = &dfInverse[c].x;
            EXPECT_NEAR(product[row], fg[c][row], 1e-5) << c << "," << row;
            EXPECT_NEAR(inverse[row], fInverse[c][row], 1e-5) << c << "," << row;
        }
    // A column difference dotted with itself is its squared length, so the limit of 1e-24 allows
    // each column to be off by about 1e-12.
    dMat4 identity = df * df.Inverse();
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR((identity[c] - dMat4()[c]) % (identity[c] - dMat4()[c]), 0.0, 1e-24) << c;
    // Exact comparison: the bottom row of an affine inverse must be precisely 0, 0, 0, 1, with no
    // rounding left in it.
    EXPECT_EQ(df.Inverse().t.w, 1.0);
    EXPECT_EQ(df.Inverse().k.w, 0.0);

    dMat4 moved;
    // Near 1e12 neighbouring floats are 65536 apart and doubles about 0.0001, so the added 0.25
    // survives only if no step goes through single precision.
    moved.MakeTranslation(dVec3(1e12, 0.5, -3));
    EXPECT_EQ(moved * dVec3(0.25, 0, 0), dVec3(1e12 + 0.25, 0.5, -3));
    // A second call replaces the earlier translation and does not add to it, so nothing of 1e12
    // remains.
    moved.MakeTranslation(1, 2, 3);
    EXPECT_EQ(moved.t, dVec4(1, 2, 3, 1));
    EXPECT_EQ(moved.ToString(), WString("1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1"));
}

TEST_F(LuaTest, DoubleMatrixScripts)
{
    EXPECT_FALSE(Eval<bool>("(function() local a, b = dMat4(), dMat4(); b.i = dVec4(1, 1e-12, 0, 0); return a == b end)()"));
    EXPECT_TRUE(Eval<bool>("dMat4() == dMat4()"));
    // debug: integer keys 0 to 3.
    EXPECT_EQ(Eval<std::string>("tostring(dMat4():debug()[3])"), "0, 0, 0, 1");
    EXPECT_TRUE(Eval<bool>("dMat4():debug()[4] == nil"));
    // Integer keys: copies of the columns, (0, 0, 0, 0) out of range; a
    // number fills a column, out of range it is ignored.
    EXPECT_EQ(Eval<std::string>("tostring(dMat4()[1])"), "0, 1, 0, 0");
    EXPECT_EQ(Eval<std::string>("tostring(dMat4()[7])"), "0, 0, 0, 0");
    // Changing the fetched column leaves the matrix alone. To change a matrix, a script has to
    // assign the column back.
    EXPECT_EQ(Eval<std::string>("(function() local m = dMat4(); local c = m[0]; c.x = 9; return tostring(m.i) end)()"),
              "1, 0, 0, 0");
    EXPECT_EQ(Eval<std::string>("(function() local m = dMat4(); m[2] = 5; m[9] = 5; return tostring(m) end)()"),
              "1, 0, 0, 0, 0, 1, 0, 0, 5, 5, 5, 5, 0, 0, 0, 1");
    // The right matrix applies first: its translation (1, 1, 1) is doubled by the left one, then
    // (1, 2, 3) is added, giving 3, 4, 5.
    EXPECT_EQ(Eval<std::string>(
                  "tostring(dMat4(dVec4(2, 0, 0, 0), dVec4(0, 2, 0, 0), dVec4(0, 0, 2, 0), dVec4(1, 2, 3, 1)) * "
                  "dMat4(dVec4(1, 0, 0, 0), dVec4(0, 1, 0, 0), dVec4(0, 0, 1, 0), dVec4(1, 1, 1, 1)))"),
              "2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 3, 4, 5, 1");
    // Single-precision Vec4 columns are not converted; the constructor wants four dVec4 or
    // nothing.
    for (const char* bad : {"dMat4(1)", "dMat4(dVec4(1, 1, 1, 1))", "dMat4(Vec4(1), Vec4(1), Vec4(1), Vec4(1))"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}

TEST(DoubleQuaternions, SlerpAndNormalize)
{
    dQuat identity;
    EXPECT_EQ(identity, dQuat(0, 0, 0, 1));
    // Equal ends have a zero angle between them, where the plain slerp formula would divide by sin
    // 0. The end itself must come back exactly.
    EXPECT_EQ(identity.Slerp(identity, 0.3), identity);
    dQuat n = dQuat(0, 3, 0, 4).Normalize();
    EXPECT_EQ(n, dQuat(0, 0.6, 0, 0.8));
    EXPECT_FALSE(std::isfinite(dQuat(0, 0, 0, 0).Normalize().w));

    // The float slerp's results, in double precision.
    for (auto [ea, eb] : {std::pair{Vec3(10, 20, 30), Vec3(-40, 100, 5)}, std::pair{Vec3(0, 0, 0), Vec3(0, 90, 0)},
                          std::pair{Vec3(170, -20, 3), Vec3(-170, 20, -3)}})
    {
        Quat a(ea), b(eb);
        dQuat da(a.x, a.y, a.z, a.w), db(b.x, b.y, b.z, b.w);
        // t stays a float so that both slerps get the same fraction: 0.9f widened, not the double
        // 0.9.
        for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f})
        {
            Quat r = a.Slerp(b, t);
            dQuat dr = da.Slerp(db, t);
            EXPECT_NEAR(dr.x, r.x, 2e-6);
            EXPECT_NEAR(dr.y, r.y, 2e-6);
            EXPECT_NEAR(dr.z, r.z, 2e-6);
            EXPECT_NEAR(dr.w, r.w, 2e-6);
        }
    }
    // Opposite hemispheres take the shorter arc: q and -q give q back.
    dQuat q = dQuat(0.1, 0.2, 0.3, 0.9).Normalize(), negated(-q.x, -q.y, -q.z, -q.w);
    dQuat half = q.Slerp(negated, 0.5);
    // q and -q are the same rotation, so the absolute dot product accepts either sign.
    EXPECT_NEAR(std::fabs(half.x * q.x + half.y * q.y + half.z * q.z + half.w * q.w), 1.0, 1e-12);
}

TEST_F(LuaTest, DoubleQuaternionAndBoxScripts)
{
    EXPECT_EQ(Eval<double>("dQuat.new().w"), 1.0);
    EXPECT_TRUE(Eval<bool>("(function() local q = dQuat.new(); q.y = 0.5; q = q:Normalize(); return q:Slerp(q, 0.4) == q end)()"));
    // The ends (0, 0, 0, 1) and (0, 1, 0, 0) are at right angles, so halfway y is sin 45°, the
    // square root of 0.5.
    EXPECT_NEAR(Eval<double>("(function() local a, b = dQuat.new(), dQuat.new(); b.w = 0; b.y = 1; return a:Slerp(b, 0.5).y end)()"),
                std::sqrt(0.5), 1e-15);
    EXPECT_EQ(Eval<std::string>("tostring(dQuat.new()):sub(1, 7)"), "dQuat: ");
    EXPECT_TRUE(Eval<bool>("dQuat.new() == dQuat.new()"));
    EXPECT_FALSE(ErrorOf("return dQuat(1, 2, 3, 4)").empty());

    // dAabb: two Vec3 kept unsorted, six numbers sorted after rounding to single precision.
    EXPECT_EQ(Eval<double>("dAabb(Vec3(2, 0, 0), Vec3(1, 1, 1)).min.x"), 2.0);
    // Size is max minus min with no sorting, so a box with swapped corners has a negative size: 1
    // - 2 = -1.
    EXPECT_EQ(Eval<double>("dAabb(Vec3(2, 0, 0), Vec3(1, 1, 1)).size.x"), -1.0);
    EXPECT_EQ(Eval<double>("dAabb(2, 0, 0, 1, 1, 1).min.x"), 1.0);
    EXPECT_EQ(Eval<double>("dAabb(2, 0, 0, 1, 1, 1).max.x"), 2.0);
    EXPECT_EQ(Eval<double>("dAabb(0.1, 0, 0, 1, 1, 1).min.x"), SingleTenth);
    EXPECT_EQ(Eval<double>("dAabb().radius"), 0.0);
    // The radius is half the diagonal: sqrt(4 + 4 + 4) / 2 = sqrt(3).
    EXPECT_NEAR(Eval<double>("dAabb(0, 0, 0, 2, 2, 2).radius"), std::sqrt(3.0), 1e-15);
    // Update derives the centre from the corners, (0 + 4) / 2 = 2, so it belongs after a change to
    // min or max.
    EXPECT_EQ(Eval<double>("(function() local b = dAabb(); b.max = dVec3(4, 4, 4); b:Update(); return b.center.z end)()"), 2.0);
    EXPECT_EQ(Eval<double>("dAabb(0, 0, 0, 2, 2, 2):debug().center.y"), 1.0);
    EXPECT_EQ(Eval<double>("dAabb(0, 0, 0, 2, 4, 2):debug().size.y"), 4.0);
    // Scripts cannot pass two dVec3 as corners, although the C++ constructor takes them.
    for (const char* bad : {"dAabb(1)", "dAabb(dVec3(1), dVec3(2))", "dAabb(1, 2, 3, 4, 5)"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}

TEST(DoubleBoxes, Constructors)
{
    dAabb box;
    EXPECT_EQ(box.min, dVec3());
    EXPECT_EQ(box.radius, 0.0);
    dAabb unsorted(dVec3(2, 0, 0), dVec3(1, 1, 1));
    EXPECT_EQ(unsorted.min, dVec3(2, 0, 0));
    // Six numbers are sorted axis by axis: only x is swapped here, since y and z are already in
    // order.
    dAabb sorted(2, 0, 0, 1, 1, 1);
    EXPECT_EQ(sorted.min, dVec3(1, 0, 0));
    EXPECT_EQ(sorted.max, dVec3(2, 1, 1));
    EXPECT_EQ(sorted.center, dVec3(1.5, 0.5, 0.5));
}

TEST(VertexRecord, DefaultsConstructorAndOrder)
{
    Vertex v;
    EXPECT_EQ(v.displacement, 1.0f);
    EXPECT_EQ(v.color, Vec4(1, 1, 1, 1));
    EXPECT_EQ(v.position, Vec3());
    EXPECT_EQ(v.texcoords, Vec4());
    EXPECT_EQ(v.boneweights, Vec4());
    // The indices joined by OR give 0 only if all four are 0.
    EXPECT_EQ(v.boneindices[0] | v.boneindices[1] | v.boneindices[2] | v.boneindices[3], 0);
    EXPECT_EQ(v.edgenormal, Vec3());

    Vertex made(Vec3(1, 2, 3), Vec3(0, 1, 0), Vec2(0.25f, 0.75f), 0.5f);
    // The Vec2 fills the first texture set in x and y; the second set, in z and w, stays zero.
    EXPECT_EQ(made.texcoords, Vec4(0.25f, 0.75f, 0, 0));
    EXPECT_EQ(made.normal, Vec3(0, 1, 0));
    EXPECT_EQ(made.displacement, 0.5f);
    EXPECT_EQ(made.color, Vec4(1, 1, 1, 1));

    // Each row: a change to the second vertex, and whether it then sorts first.
    struct Case
    {
        const char* what;
        void (*change)(Vertex&);
        bool secondIsLess;
    };
    for (auto c : {
             Case{"larger position", [](Vertex& x) { x.position.z = 1; }, false},
             Case{"smaller normal", [](Vertex& x) { x.normal.x = -1; }, true},
             Case{"smaller displacement", [](Vertex& x) { x.displacement = 0.5f; }, true},
             Case{"larger second texture set", [](Vertex& x) { x.texcoords.w = 1; }, false},
             Case{"smaller tangent", [](Vertex& x) { x.tangent.y = -1; }, true},
             Case{"larger bitangent", [](Vertex& x) { x.bitangent.z = 1; }, false},
             Case{"larger bone weight (descending)", [](Vertex& x) { x.boneweights.x = 0.5f; }, true},
             Case{"larger bone index (descending)", [](Vertex& x) { x.boneindices[3] = 200; }, true},
             Case{"colour does not count", [](Vertex& x) { x.color.x = -5; }, false},
             Case{"edge normal does not count", [](Vertex& x) { x.edgenormal.x = -5; }, false},
         })
    {
        // Both vertices start out equal, so the one change made to the second is all that can
        // decide the order.
        Vertex first, second;
        first.boneweights.x = 0.2f;
        second.boneweights.x = 0.2f;
        c.change(second);
        EXPECT_EQ(second < first, c.secondIsLess) << c.what;
        // True when neither vertex sorts before the other, which means the order treats them as
        // equal.
        bool differs = !(first < second) && !(second < first);
        // The wording of the row picks the check: a new row for an ignored field must contain
        // "does not count". In the other rows exactly one of the two comparisons may hold.
        if (std::string(c.what).find("does not count") != std::string::npos) EXPECT_TRUE(differs) << c.what;
        else EXPECT_NE(second < first, first < second) << c.what;
    }
    // The position decides before anything later.
    Vertex low, high;
    low.position.x = 1;
    low.boneweights.x = 0; // would sort it later on its own
    high.position.x = 2;
    high.boneweights.x = 1;
    EXPECT_TRUE(low < high);
}

TEST_F(LuaTest, VertexScriptClass)
{
    EXPECT_EQ(Eval<double>("VertexClass.new():debug().displacement"), 1.0);
    EXPECT_TRUE(Eval<bool>("VertexClass.new():debug().color == nil"));
    // pairs counts named keys, which the # operator would not. A field added to or dropped from
    // the debug table changes this 8.
    EXPECT_EQ(Eval<double>("(function() local n = 0; for _ in pairs(VertexClass.new():debug()) do n = n + 1 end; return n end)()"),
              8.0);
    EXPECT_EQ(Eval<double>("VertexClass.new():debug().boneindices.w"), 0.0);
    // position.y is 2, texcoords.z is 2 and the w read through debug is 3, together 7.
    EXPECT_EQ(Eval<double>("(function() local v = VertexClass.new(); v.position = Vec3(1, 2, 3); v.texcoords = Vec4(0.5, 1, 2, 3); "
                           "return v.position.y + v.texcoords.z + v:debug().texcoords.w end)()"),
              7.0);
    EXPECT_TRUE(Eval<bool>("(function() local a, b = VertexClass.new(), VertexClass.new(); b.normal = Vec3(-1, 0, 0); "
                           "return b < a and not (a < b) end)()"));
}
