/*
 * Checks the quaternion and matrix classes against plain double-precision arithmetic, and then the
 * same classes from Lua scripts. Matrices are held as columns, angles are in degrees, and an Euler
 * vector holds pitch, yaw and roll in x, y and z. The helpers turn a quaternion, a matrix or a set
 * of angles into a Basis, so that different routes to one rotation can be compared entry by entry.
 * Two product orders meet here: a * b applies a first for quaternions, but b first for matrices.
 * Rows added to EulerTable run through several tests and must meet the tolerances of each.
 */
#include <array>
#include <cmath>
#include <string>

#include "LuaTestSupport.h"

#include "Core/WString.h"
#include "Math/Mat3.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace QuatMatTestHelpers
{
    // A double-precision 3 x 3 reference, stored as columns.
    using Basis = std::array<std::array<double, 3>, 3>;

    // Column c of the result is a applied to column c of b, so b acts first, as in the matrix
    // classes.
    Basis BasisProduct(const Basis& a, const Basis& b)
    {
        Basis r{};
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row)
                r[c][row] = a[0][row] * b[c][0] + a[1][row] * b[c][1] + a[2][row] * b[c][2];
        return r;
    }

    // The inner lists are columns, the images of the X, Y and Z axes. For 'y' and 90 degrees, c =
    // 0 and s = 1, which takes +X to (0, 0, -1) and +Z to (1, 0, 0). A letter other than x or y
    // means Z.
    Basis ReferenceRotation(char axis, double degrees)
    {
        double a = degrees * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
        switch (axis)
        {
        case 'x': return Basis{{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
        case 'y': return Basis{{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
        default: return Basis{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
        }
    }

    // Ry(yaw) Rx(pitch) Rz(roll).
    Basis ReferenceEuler(const Vec3& euler)
    {
        // Read from the right: roll acts first, then pitch, then yaw.
        return BasisProduct(BasisProduct(ReferenceRotation('y', euler.y), ReferenceRotation('x', euler.x)),
                            ReferenceRotation('z', euler.z));
    }

    Basis BasisOf(const Quat& q)
    {
        Vec3 i, j, k;
        Detail::QuaternionAxes(q, i, j, k);
        return Basis{{{i.x, i.y, i.z}, {j.x, j.y, j.z}, {k.x, k.y, k.z}}};
    }

    Basis BasisOf(const Mat4& m)
    {
        return Basis{{{m.i.x, m.i.y, m.i.z}, {m.j.x, m.j.y, m.j.z}, {m.k.x, m.k.y, m.k.z}}};
    }

    double BasisDistance(const Basis& a, const Basis& b)
    {
        double d = 0;
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < 3; ++row)
                d = std::fmax(d, std::fabs(a[c][row] - b[c][row]));
        return d;
    }

    std::string AnglesText(const Vec3& v)
    {
        return Core::Utf16ToUtf8(v.ToString());
    }

    // Compares part by part, so q and -q count as different although they stand for one rotation.
    // Where either sign will do, the caller has to align the signs first.
    void ExpectQuatNear(const Quat& actual, const Quat& expected, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
        EXPECT_NEAR(actual.w, expected.w, tolerance) << what;
    }

    void ExpectMat4Near(const Mat4& actual, const Mat4& expected, float tolerance, const std::string& what)
    {
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row)
                EXPECT_NEAR(actual[c][row], expected[c][row], tolerance) << what << " column " << c << " row " << row;
    }

    // Besides plain angles the rows hold pitch at and near 90 degrees, full turns, and a pitch of
    // 170, which GetRotation cannot give back as it is.
    const Vec3 EulerTable[] = {{0, 0, 0},      {90, 0, 0},     {0, 90, 0},       {0, 0, 90},    {30, 45, 60},
                               {-30, 200, 10}, {89.1f, 20, 30}, {90, 30, 0},      {-90, 0, 45}, {170, -120, 355},
                               {12.5f, 0, -80}, {360, 720, -360}, {45, 45, 45},  {-60, 10, 179}};
}
using namespace QuatMatTestHelpers;

TEST(Quat, EulerAngleTable)
{
    constexpr float h = 0.70710678f;
    // The quaternion holds half the angle with a negated vector part: pitch 90 gives x = -sin(45)
    // = -h and w = cos(45) = h. Pitch -90 becomes 270, so the half angle is 135 and w = cos(135) =
    // -h. Wrapping also turns 360 into 0, which gives w = 1 where cos(180) would give -1.
    struct Case
    {
        Vec3 euler;
        Quat expected;
    };
    for (auto c : {Case{{0, 0, 0}, {0, 0, 0, 1}}, Case{{360, 0, 0}, {0, 0, 0, 1}}, Case{{90, 0, 0}, {-h, 0, 0, h}},
                   Case{{0, 90, 0}, {0, -h, 0, h}}, Case{{0, 0, 90}, {0, 0, -h, h}},
                   Case{{-90, 0, 0}, {-h, 0, 0, -h}}}) // wrapped to 270 first
        ExpectQuatNear(Quat(c.euler), c.expected, 1e-6f, AnglesText(c.euler));
    EXPECT_EQ(Quat(), Quat(0, 0, 0, 1));
    EXPECT_EQ(Quat(Vec3(0, 0, 0)), Quat());
    EXPECT_EQ(Quat(Vec3(360, 0, 0)), Quat());
}

TEST(Quat, EulerQuaternionAndMatrixAgreeWithRyRxRz)
{
    for (const Vec3& euler : EulerTable)
    {
        // Three routes are held against one outside reference: angles to quaternion, angles to
        // matrix, and quaternion to matrix. Comparing them just with each other would let a shared
        // sign mistake pass.
        Basis reference = ReferenceEuler(euler);
        Quat q(euler);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f) << AnglesText(euler);
        EXPECT_LT(BasisDistance(BasisOf(q), reference), 2e-6) << AnglesText(euler);
        Mat4 m;
        m.SetRotation(euler);
        EXPECT_LT(BasisDistance(BasisOf(m), reference), 2e-6) << AnglesText(euler);
        Mat4 fromQuat;
        fromQuat.MakeRotation(q);
        EXPECT_LT(BasisDistance(BasisOf(fromQuat), reference), 2e-6) << AnglesText(euler);
    }
}

TEST(Quat, ProductAppliesTheLeftOperandFirst)
{
    for (const Vec3& ea : EulerTable)
        for (const Vec3& eb : {Vec3(10, 20, 30), Vec3(90, 0, 0), Vec3(-45, 135, 5)})
        {
            Quat a(ea), b(eb);
            Basis matA = BasisOf(a), matB = BasisOf(b);
            // As matrices, a first and then b is Mat(b) Mat(a), hence the swapped operands in the
            // reference.
            Basis product = BasisOf(a * b);
            EXPECT_LT(BasisDistance(product, BasisProduct(matB, matA)), 3e-6) << AnglesText(ea) << " * " << AnglesText(eb);
        }
    // The other order is a different rotation.
    Quat a(Vec3(90, 0, 0)), b(Vec3(0, 90, 0));
    // Pitch 90 and then yaw 90 takes +X to -Z, while the swapped order takes +X to +Y, so entries
    // differ by 1.
    EXPECT_GT(BasisDistance(BasisOf(a * b), BasisProduct(BasisOf(a), BasisOf(b))), 0.5);

    // The same holds for the matrix products.
    Mat4 ma, mb, mab;
    ma.MakeRotation(a);
    mb.MakeRotation(b);
    mab.MakeRotation(a * b);
    ExpectMat4Near(mab, mb * ma, 1e-6f, "Mat(a * b) = Mat(b) Mat(a)");
}

TEST(Quat, GetRotationRecoversTheAngles)
{
    // At a pitch of 90, yaw and roll turn about the same line and just their difference is left.
    // GetRotation reports it as yaw with a roll of 0, so (90, 0, 30) comes back with yaw 0 - 30 =
    // -30.
    struct Case
    {
        Vec3 euler, expected;
    };
    for (auto c : {Case{{30, 45, 60}, {30, 45, 60}}, Case{{90, 30, 0}, {90, 30, 0}}, Case{{90, 0, 30}, {90, -30, 0}},
                   Case{{89.1f, 20, 30}, {89.1f, 20, 30}}, Case{{0, 0, 0}, {0, 0, 0}}, Case{{-45, -170, 100}, {-45, -170, 100}},
                   Case{{-90, 40, 0}, {-90, 40, 0}}})
    {
        Vec3 angles = Quat(c.euler).GetRotation();
        // asin is ill-conditioned near the pitch limit: a unit quaternion
        // rounded to floats gives up to about 0.03 degrees there.
        float tolerance = std::fabs(c.euler.x) > 89.0f ? 4e-2f : 1e-3f;
        EXPECT_NEAR(angles.x, c.expected.x, tolerance) << AnglesText(c.euler);
        EXPECT_NEAR(angles.y, c.expected.y, tolerance) << AnglesText(c.euler);
        EXPECT_NEAR(angles.z, c.expected.z, tolerance) << AnglesText(c.euler);
    }
    // Whatever the angles, they describe the same rotation.
    for (const Vec3& euler : EulerTable)
    {
        // A pitch beyond 90 comes back as other angles for the same rotation: (170, -120, 355)
        // equals a pitch of 180 - 170 = 10 with yaw and roll each turned by 180. So this loop
        // compares rotations, not angles.
        Vec3 angles = Quat(euler).GetRotation();
        EXPECT_GE(angles.x, -90.0f);
        EXPECT_LE(angles.x, 90.0f);
        EXPECT_LT(BasisDistance(ReferenceEuler(angles), ReferenceEuler(euler)), 1e-3) << AnglesText(euler);
    }
}

TEST(Quat, SlerpEdgeCases)
{
    // Equal inputs give the second one bit for bit (0 and -0 compare equal).
    Quat a(0.0f, 0, 0, 1), b(-0.0f, 0, 0, 1);
    // The sign of zero is the one thing that tells the two inputs apart, so a set sign bit shows
    // that b was returned.
    EXPECT_TRUE(std::signbit(a.Slerp(b, 0.3f).x));

    Quat p(Vec3(10, 20, 30)), q(Vec3(-40, 100, 5));
    Quat r0 = p.Slerp(q, 0.0f), r1 = p.Slerp(q, 1.0f);
    EXPECT_TRUE(r0 == p && r1 == q);
    // Unnormalised inputs are also returned as they are at the ends.
    Quat big(0, 0, 0, 2);
    EXPECT_EQ(big.Slerp(q, 0.0f), big);

    // A unit quaternion and its negation stand for one rotation: the result is a.
    Quat negated(-p.x, -p.y, -p.z, -p.w);
    // The dot product is -1, so the second weight is negated and -p counts as p: (1 - t) * p + t *
    // p = p.
    for (float t : {0.25f, 0.5f, 0.75f})
        ExpectQuatNear(p.Slerp(negated, t), p, 1e-6f, "q and -q");

    // Halfway between 0 and 90 degrees of yaw is 45 degrees.
    ExpectQuatNear(Quat(Vec3(0, 0, 0)).Slerp(Quat(Vec3(0, 90, 0)), 0.5f), Quat(Vec3(0, 45, 0)), 1e-6f, "half of 90");

    // The opposite hemisphere takes the shorter arc: -q is the same rotation as q.
    Quat farSide(-q.x, -q.y, -q.z, -q.w);
    for (float t : {0.2f, 0.5f, 0.9f})
    {
        // A negative dot product flips the second weight, so both calls blend p with the same
        // nearer one of q and -q.
        Quat shortArc = p.Slerp(q, t), viaNegated = p.Slerp(farSide, t);
        EXPECT_LT(BasisDistance(BasisOf(shortArc), BasisOf(viaNegated)), 1e-5) << t;
        EXPECT_NEAR(shortArc.x * shortArc.x + shortArc.y * shortArc.y + shortArc.z * shortArc.z + shortArc.w * shortArc.w,
                    1.0f, 1e-6f);
    }

    // The raw form: no renormalisation, no equality short cut.
    Quat raw;
    // The dot product is 0 and theta is 90 degrees, so both weights are sin(45) / sin(90) =
    // 0.7071.
    Quat(0, 0, 0, 1).Slerp(Quat(0, 1, 0, 0), 0.5f, raw);
    ExpectQuatNear(raw, Quat(0, 0.70710678f, 0, 0.70710678f), 1e-6f, "raw half turn");
    Quat(0, 0, 0, 2).Slerp(Quat(0, 0, 0, 2), 0.5f, raw);
    EXPECT_EQ(raw, Quat(0, 0, 0, 2)); // |dot| >= 1: linear weights, length kept
    p.Slerp(q, 1.0f, raw);
    EXPECT_EQ(raw, q);
}

TEST(Quat, SlerpFollowsTheWeightFormula)
{
    // Reference in double precision: weights sin((1 - t) theta) / sin(theta)
    // and sin(t theta) / sin(theta), the second negated for a negative dot.
    for (const Vec3& ea : EulerTable)
        for (const Vec3& eb : {Vec3(10, 20, 30), Vec3(-170, 5, 90), Vec3(0, 0, 1)})
            for (float t : {0.1f, 0.5f, 0.8f, 1.5f})
            {
                Quat a(ea), b(eb);
                double d = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
                // The linear weights stay for e >= 1, where theta would be 0 or undefined and the
                // formula could not divide by sin(theta). With t = 1.5 the blend goes past the
                // second input and w0 turns negative.
                double e = std::fabs(d), w0 = 1 - t, w1 = t;
                if (e < 1)
                {
                    double theta = std::acos(e);
                    w0 = std::sin((1 - t) * theta) / std::sin(theta);
                    w1 = std::sin(t * theta) / std::sin(theta);
                }
                if (d < 0) w1 = -w1;
                double r[4] = {a.x * w0 + b.x * w1, a.y * w0 + b.y * w1, a.z * w0 + b.z * w1, a.w * w0 + b.w * w1};
                std::string what = AnglesText(ea) + " to " + AnglesText(eb) + " at " + std::to_string(t);
                Quat raw;
                a.Slerp(b, t, raw);
                ExpectQuatNear(raw, Quat(float(r[0]), float(r[1]), float(r[2]), float(r[3])), 2e-5f, what + " raw");
                // Slerp without an output argument gives the raw result divided by its length.
                // That removes any error in length, so its tolerance is ten times tighter than the
                // raw one.
                double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
                ExpectQuatNear(a.Slerp(b, t),
                               Quat(float(r[0] / length), float(r[1] / length), float(r[2] / length), float(r[3] / length)),
                               2e-6f, what);
            }
}

TEST(Quat, NormalizeDoesNotGuardZero)
{
    // The length is 5, so the parts are 3 / 5 and 4 / 5. The zero quaternion below divides 0 by 0;
    // code that may meet one has to test for it before the call.
    Quat n = Quat(0, 3, 0, 4).Normalize();
    ExpectQuatNear(n, Quat(0, 0.6f, 0, 0.8f), 1e-7f, "(0, 3, 0, 4)");
    Quat zero = Quat(0, 0, 0, 0).Normalize();
    EXPECT_FALSE(std::isfinite(zero.x) && std::isfinite(zero.w));
}

TEST(Mat4, ConstructionAndAccess)
{
    // One number fills the diagonal of the three axes and leaves t.w at 0. Determinant still gives
    // 2 * 2 * 2 = 8, so it covers just the 3 x 3 part, and the product with a Vec3 does not divide
    // by w.
    Mat4 two(2.0f);
    EXPECT_EQ(two.t.w, 0.0f);
    EXPECT_EQ(two.Determinant(), 8.0f);
    EXPECT_EQ(two * Vec3(1, 1, 1), Vec3(2, 2, 2));
    EXPECT_EQ(Mat4(), Mat4(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(m.j, Vec4(5, 6, 7, 8));
    EXPECT_EQ(m[3], Vec4(13, 14, 15, 16));
    // An index outside 0 to 3 gives the first column. The Lua index behaves differently, as
    // Mat4Class shows.
    EXPECT_EQ(m[7], m.i);
    EXPECT_EQ(m[-1], m.i);
    m[2].x = 99;
    EXPECT_EQ(m.k.x, 99.0f);
    EXPECT_NE(m, Mat4());
    EXPECT_EQ(Mat4().ToString(), WString("1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1"));

    Mat4 transform(Vec3(1, 2, 3), Quat(Vec3(0, 90, 0)), Vec3(2, 3, 4));
    EXPECT_NEAR(transform.i.z, -2.0f, 1e-6f); // yaw 90 turns +X onto -Z, scaled by 2
    EXPECT_NEAR(transform.k.x, 4.0f, 1e-6f);
    EXPECT_NEAR(transform.j.y, 3.0f, 1e-6f);
    EXPECT_EQ(transform.t, Vec4(1, 2, 3, 1));
    EXPECT_EQ(transform.i.w, 0.0f);
    Mat4 built;
    built.MakeTransform(Vec3(1, 2, 3), Quat(Vec3(0, 90, 0)), Vec3(2, 3, 4));
    EXPECT_EQ(built, transform);
    EXPECT_EQ(transform.GetTranslation(), Vec3(1, 2, 3));
    EXPECT_NEAR(transform.GetScale().z, 4.0f, 1e-6f);
}

TEST(Mat4, EulerMatricesAndProducts)
{
    Mat4 yaw, pitch;
    yaw.SetRotation(0, 90, 0);
    EXPECT_NEAR(yaw.i.x, 0, 1e-6f);
    EXPECT_NEAR(yaw.i.z, -1, 1e-6f);
    EXPECT_NEAR(yaw.k.x, 1, 1e-6f); // +Z turns onto +X
    pitch.SetRotation(Vec3(90, 0, 0));
    EXPECT_NEAR(pitch.j.z, 1, 1e-6f);
    EXPECT_NEAR(pitch.k.y, -1, 1e-6f);
    // An angle of exactly 0 contributes an exact identity factor.
    EXPECT_EQ(pitch.i, Vec4(1, 0, 0, 0));

    Mat4 ry, rx, both;
    ry.MakeRotationY(90);
    rx.MakeRotationX(90);
    both.SetRotation(90, 90, 0);
    EXPECT_EQ(ry * rx, both);
    ExpectMat4Near(ry * rx, both, 0, "Ry Rx");
    // In the swapped product i.y and k.x are both 1 where the right order has 0, so the sum is 2.
    EXPECT_GT(std::fabs((rx * ry).i.y - both.i.y) + std::fabs((rx * ry).k.x - both.k.x), 0.5f);

    // SetRotation replaces the axes only.
    Mat4 moved;
    moved.MakeTranslation(4, 5, 6);
    // A leftover w in an axis column: SetRotation clears it, whereas SetBasis further down keeps
    // it.
    moved.i.w = 7;
    moved.SetRotation(Quat(Vec3(0, 0, 90)));
    EXPECT_EQ(moved.t, Vec4(4, 5, 6, 1));
    EXPECT_EQ(moved.i.w, 0.0f);
    EXPECT_NEAR(moved.i.y, 1, 1e-6f);

    Mat4 rz;
    rz.MakeRotationZ(90);
    EXPECT_NEAR(rz.j.x, -1, 1e-6f);
    Mat4 scale;
    scale.MakeScale(Vec3(2, 3, 4));
    EXPECT_EQ(scale, Mat4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1));
    Mat4 translation;
    translation.MakeTranslation(Vec3(1, 2, 3));
    EXPECT_EQ(translation * Vec3(1, 1, 1), Vec3(2, 3, 4));
    // Scaling gives (2, 3, 4) and the translation then (3, 5, 7). In the other order the result
    // would be (4, 9, 16).
    EXPECT_EQ((translation * scale) * Vec3(1, 1, 1), Vec3(3, 5, 7)); // the right operand acts first
    Mat4 accumulated = translation;
    accumulated *= scale;
    EXPECT_EQ(accumulated, translation * scale);

    // The product against a plain reference.
    Mat4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), b(2, 0, 1, 0, 0, 1, 0, 3, 1, 1, 1, 1, 0, 2, 0, 1);
    Mat4 expected(0.0f);
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            expected[c][row] = a.i[row] * b[c].x + a.j[row] * b[c].y + a.k[row] * b[c].z + a.t[row] * b[c].w;
    EXPECT_EQ(a * b, expected);
}

TEST(Mat4, QuaternionExtractionBranches)
{
    constexpr float h = 0.70710678f;
    // The branch is named after the largest part of the quaternion, with T for w; working from
    // that part keeps the divisor well away from zero. In a half turn about Z, w is 0, so T could
    // not serve. Pitch 90 has w and x equal in size at 0.7071, and T keeps w positive. The table
    // pins the signs too: the Z branch gives -1 here, X and Y give 1.
    struct Case
    {
        const char* what;
        Mat4 m;
        Quat expected;
    };
    for (auto c : {Case{"identity (T)", Mat4(), Quat(0, 0, 0, 1)},
                   Case{"180 about Z (Z branch)", Mat4(-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1), Quat(0, 0, -1, 0)},
                   Case{"180 about X (X branch)", Mat4(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1), Quat(1, 0, 0, 0)},
                   Case{"180 about Y (Y branch)", Mat4(-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1), Quat(0, 1, 0, 0)},
                   Case{"pitch 90 (T and X tie, T wins)", Mat4(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1),
                        Quat(-h, 0, 0, h)}})
    {
        ExpectQuatNear(c.m.GetQuaternion(), c.expected, 1e-6f, c.what);
        Quat extracted;
        c.m.ExtractQuaternion(extracted);
        EXPECT_EQ(extracted, c.m.GetQuaternion()) << c.what;
    }
    ExpectQuatNear(Mat4(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1).GetQuaternion(), Quat(Vec3(90, 0, 0)), 1e-6f,
                   "pitch 90 is the quaternion of (90, 0, 0)");

    // Extraction inverts the quaternion's matrix (up to sign) and ignores scale.
    for (const Vec3& euler : EulerTable)
    {
        Quat q(euler);
        Mat4 m;
        m.MakeRotation(q);
        Quat back = m.GetQuaternion();
        // Extraction may return q or -q. The sign of the dot product tells which, and back is
        // turned to match before the comparison.
        float sign = back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w < 0 ? -1.0f : 1.0f;
        ExpectQuatNear(Quat(back.x * sign, back.y * sign, back.z * sign, back.w * sign), q, 2e-6f, AnglesText(euler));
        Mat4 scaled(Vec3(5, 6, 7), q, Vec3(2, 3, 4));
        ExpectQuatNear(scaled.GetQuaternion(), back, 2e-6f, AnglesText(euler) + " scaled");
        Vec3 scale = scaled.GetScale();
        EXPECT_NEAR(scale.x, 2, 1e-5f);
        EXPECT_NEAR(scale.y, 3, 1e-5f);
        EXPECT_NEAR(scale.z, 4, 1e-5f);
        EXPECT_LT(BasisDistance(ReferenceEuler(scaled.GetRotation()), ReferenceEuler(euler)), 1e-3) << AnglesText(euler);
    }
    Mat4 mirrored;
    mirrored.MakeScale(Vec3(-2, 3, 4));
    // Scale is the length of a column, so -2 comes back as 2. A matrix rebuilt from GetScale loses
    // the mirroring.
    EXPECT_EQ(mirrored.GetScale(), Vec3(2, 3, 4)); // a mirrored axis is not reported

    Mat4 scaledTransform(Vec3(1, 2, 3), Quat(Vec3(10, 20, 30)), Vec3(2, 3, 4));
    Mat4 normalized = scaledTransform.Normalize();
    EXPECT_NEAR(normalized.GetScale().y, 1.0f, 1e-6f);
    EXPECT_EQ(normalized.t, scaledTransform.t);
    EXPECT_EQ(normalized.k.w, 0.0f);
}

TEST(Mat4, AffineInverse)
{
    Mat4 translation;
    translation.MakeTranslation(1, 2, 3);
    Mat4 inverse = translation.Inverse();
    Mat4 expected;
    expected.MakeTranslation(-1, -2, -3);
    EXPECT_EQ(inverse, expected);

    for (const Vec3& euler : EulerTable)
    {
        Mat4 m(Vec3(3, -4, 5), Quat(euler), Vec3(0.5f, 2, 3));
        // Both orders are checked with a different scale on each axis, because a mix-up in the
        // order of scale and rotation would cancel out under a uniform scale.
        ExpectMat4Near(m * m.Inverse(), Mat4(), 2e-6f, AnglesText(euler));
        ExpectMat4Near(m.Inverse() * m, Mat4(), 2e-6f, AnglesText(euler));
        EXPECT_EQ(m.Inverse().t.w, 1.0f);
        EXPECT_EQ(m.Inverse().j.w, 0.0f);
    }

    // A zero axis: no error, non-finite entries.
    Mat4 flat;
    flat.MakeScale(Vec3(1, 0, 1));
    // The determinant is 1 * 0 * 1 = 0, so no inverse exists. Code that may hold a flattened
    // matrix has to check Determinant first.
    Mat4 bad = flat.Inverse();
    EXPECT_FALSE(std::isfinite(bad.i.x));

    // The fourth row is ignored: a projection does not invert.
    Mat4 projection;
    projection.MakeFrustum(-1, 1, -1, 1, 0.1f, 100);
    Mat4 product = projection * projection.Inverse();
    // Both terms are 0 for an identity. Here k.w is about 1 and t.w about 0.2, a sum near 1.8.
    EXPECT_GT(std::fabs(product.t.w - 1.0f) + std::fabs(product.k.w), 0.5f);
}

TEST(Mat4, SetBasisTable)
{
    // SetBasis normalises v, stores it in the column given by axis and derives the other two. An
    // axis outside 0 to 2 sets the three columns to zero, as the empty rows expect, and reports no
    // error.
    struct Case
    {
        Vec3 v;
        int axis;
        Vec3 i, j, k;
    };
    for (auto c : {Case{{0, 0, 5}, 2, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Case{{1, 0, 0}, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                   Case{{0, 1, 0}, 1, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, Case{{0, 3, 0}, 3, {}, {}, {}},
                   Case{{0, 3, 0}, -1, {}, {}, {}}})
    {
        Mat4 m;
        m.MakeTranslation(7, 8, 9);
        m.i.w = 5;
        m.SetBasis(c.v, c.axis);
        std::string what = AnglesText(c.v) + " axis " + std::to_string(c.axis);
        EXPECT_EQ(m.i.xyz(), c.i) << what;
        EXPECT_EQ(m.j.xyz(), c.j) << what;
        EXPECT_EQ(m.k.xyz(), c.k) << what;
        EXPECT_EQ(m.i.w, 5.0f) << what; // fourth components and t stay
        EXPECT_EQ(m.t, Vec4(7, 8, 9, 1)) << what;
    }

    // Any direction gives an orthonormal set along v; axes 0 and 2 keep the
    // handedness, axis 1 mirrors it.
    for (Vec3 v : {Vec3(1, 2, 3), Vec3(0, 1, 0.1f), Vec3(-3, 0.2f, 0), Vec3(0.6f, 0.8f, 0), Vec3(0, 0, -1)})
        for (int axis = 0; axis < 3; ++axis)
        {
            Mat4 m;
            m.SetBasis(v, axis);
            Vec3 i = m.i.xyz(), j = m.j.xyz(), k = m.k.xyz();
            std::string what = AnglesText(v) + " axis " + std::to_string(axis);
            for (const Vec3& a : {i, j, k})
                EXPECT_NEAR(a.Length(), 1.0f, 1e-6f) << what;
            EXPECT_NEAR(i.Dot(j), 0, 1e-6f) << what;
            EXPECT_NEAR(j.Dot(k), 0, 1e-6f) << what;
            EXPECT_NEAR(i.Dot(k), 0, 1e-6f) << what;
            EXPECT_NEAR(m[axis].xyz().Dot(v.Normalize()), 1.0f, 1e-6f) << what;
            // The triple product is 1 for a right-handed set and -1 for a mirrored one. The table
            // above shows the mirrored case for v = +Y: X cross Y is +Z, but k is -Z.
            EXPECT_NEAR(i.Cross(j).Dot(k), axis == 1 ? -1.0f : 1.0f, 1e-5f) << what;
        }
}

TEST(Mat4, ProjectionDepthMapping)
{
    // Sends the point (0, 0, z, 1) through the matrix and divides by w. The near plane must land
    // on -1 and the far plane on 1, as in OpenGL's default depth range.
    auto depth = [](const Mat4& m, float z) {
        Vec4 clip = m.i * Vec4(0) + m.j * Vec4(0) + m.k * Vec4(z) + m.t;
        return clip.z / clip.w;
    };
    Mat4 frustum;
    frustum.MakeFrustum(-1, 1, -1, 1, 0.1f, 100);
    EXPECT_NEAR(depth(frustum, -0.1f), -1.0f, 1e-5f);
    EXPECT_NEAR(depth(frustum, -100.0f), 1.0f, 1e-5f);
    // This makes w = -z, so the view looks along -Z and visible points have negative z. The
    // orthographic matrix below maps positive z instead, so the two need opposite signs for the
    // same distance.
    EXPECT_EQ(frustum.k.w, -1.0f);
    EXPECT_EQ(frustum.t.w, 0.0f);
    EXPECT_NEAR(frustum.i.x, 0.1f, 1e-7f);

    Mat4 ortho;
    ortho.MakeOrthographic(-1, 1, -1, 1, 0.1f, 100);
    EXPECT_EQ(ortho.j.y, -1.0f);
    EXPECT_NEAR(depth(ortho, 0.1f), -1.0f, 1e-6f);
    EXPECT_NEAR(depth(ortho, 100.0f), 1.0f, 1e-6f);
    EXPECT_EQ(ortho.t.w, 1.0f);

    Mat4 offCentre;
    offCentre.MakeOrthographic(0, 1280, 0, 720, -1, 1);
    // x is 1280 * 2 / 1280 - 1 = 1, and y is 720 * 2 / (0 - 720) + 1 = -1.
    Vec3 corner = offCentre * Vec3(1280, 720, 0);
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, -1.0f, 1e-6f); // y0 - y1: the y axis points down
}

TEST(Mat3, BasisOrderAndText)
{
    // Columns compare in order, part by part, and the first difference decides: 2 < 3 in y settles
    // it although z has 3 against 0.
    Mat3 a(Vec3(1, 2, 3), Vec3(0), Vec3(0)), b(Vec3(1, 3, 0), Vec3(0), Vec3(0));
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(Mat3(Vec3(1), Vec3(1), Vec3(2)) < Mat3(Vec3(1), Vec3(1), Vec3(3)));
    EXPECT_EQ(Mat3()[1], Vec3(0, 1, 0));
    EXPECT_EQ(Mat3()[9], Vec3(1, 0, 0));
    // The columns add up: (1, 0, 0) + (0, 2, 0) + (1, 0, 3) = (2, 2, 3). Taken as rows they would
    // give (1, 2, 4).
    EXPECT_EQ(Mat3(Vec3(1, 0, 0), Vec3(0, 2, 0), Vec3(1, 0, 3)) * Vec3(1, 1, 1), Vec3(2, 2, 3));
    EXPECT_EQ(Mat3().ToString(), WString("1, 0, 0, 0, 1, 0, 0, 0, 1"));

    Mat4 r;
    r.SetRotation(30, 45, 60);
    Mat3 rotation(r.i.xyz(), r.j.xyz(), r.k.xyz());
    Mat3 transposed = rotation.Transpose();
    EXPECT_EQ(transposed.Transpose(), rotation);
    EXPECT_EQ(rotation, Mat3(r.i.xyz(), r.j.xyz(), r.k.xyz())); // unchanged
    Vec3 v(1, -2, 0.5f);
    // For a pure rotation the transpose is the inverse, so v comes back. With scale in the matrix
    // this would not hold.
    Vec3 back = transposed * (rotation * v);
    EXPECT_NEAR(back.x, v.x, 1e-6f);
    EXPECT_NEAR(back.y, v.y, 1e-6f);
    EXPECT_NEAR(back.z, v.z, 1e-6f);
    ExpectQuatNear(rotation.GetQuaternion(), r.GetQuaternion(), 1e-6f, "Mat3 and Mat4 quaternions");
    // A zero axis is used as it is instead of dividing by zero.
    Quat q = Mat3(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0)).GetQuaternion();
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
}

TEST(Mat3, SetBasisKeepsPlainCrossProducts)
{
    // |n.h| = 0.6: Mat4 switches its auxiliary axis (0.5), Mat3 keeps it (0.7)
    // and does not normalise the derived axes.
    Mat3 m;
    m.SetBasis(Vec3(0.8f, 0.6f, 0), 0);
    EXPECT_EQ(m.i, Vec3(0.8f, 0.6f, 0));
    // k is (0.8, 0.6, 0) cross +Y = (0, 0, 0.8), and its length of 0.8 is left as it is.
    EXPECT_NEAR(m.k.z, 0.8f, 1e-6f);
    EXPECT_NEAR(m.k.Length(), 0.8f, 1e-6f);
    Mat4 m4;
    m4.SetBasis(Vec3(0.8f, 0.6f, 0), 0);
    // Mat4 has switched to +Z: (0.8, 0.6, 0) cross +Z = (0.6, -0.8, 0), which already has length
    // 1.
    EXPECT_NEAR(m4.k.x, 0.6f, 1e-6f);
    EXPECT_NEAR(m4.k.y, -0.8f, 1e-6f);

    for (Vec3 v : {Vec3(1, 2, 3), Vec3(0, 0, 4), Vec3(0, 1, 0)})
        for (int axis = 0; axis < 3; ++axis)
        {
            Mat3 b;
            b.SetBasis(v, axis);
            // The derived columns get no length check, since they may be shorter than 1.
            EXPECT_NEAR(b[axis].Dot(v.Normalize()), 1.0f, 1e-6f);
            EXPECT_NEAR(b.i.Dot(b.j), 0, 1e-6f);
            EXPECT_NEAR(b.j.Dot(b.k), 0, 1e-6f);
            EXPECT_NEAR(b.i.Dot(b.k), 0, 1e-6f);
        }
    Mat3 identity;
    identity.SetBasis(Vec3(0, 0, 2), 2);
    EXPECT_EQ(identity, Mat3());
    identity.SetBasis(Vec3(0, 0, 2), 5);
    EXPECT_EQ(identity, Mat3(Vec3(0), Vec3(0), Vec3(0)));
}

TEST_F(LuaTest, QuatClass)
{
    Run("q = Quat.new()");
    EXPECT_EQ(Eval<std::string>("string.format('%g %g %g %g', q.x, q.y, q.z, q.w)"), "0 0 0 1");
    Run("q.y = 3; q.w = 4");
    EXPECT_NEAR(Eval<double>("q:Normalize().y"), 0.6, 1e-7);
    // At t = 1 the second input comes back as it is, so the tolerance can be 0.
    EXPECT_NEAR(Eval<double>("q:Normalize():Slerp(Quat.new(), 1).w"), 1.0, 0);
    EXPECT_NEAR(Eval<double>("(function() local a = Quat.new(); local b = Quat.new(); b.y = 1; b.w = 0; "
                             "return a:Slerp(b, 0.5).y end)()"),
                0.70710678, 1e-6);
    EXPECT_TRUE(Eval<bool>("Quat.new() == Quat.new()"));
    EXPECT_FALSE(Eval<bool>("q == Quat.new()"));
    std::string a = Eval<std::string>("tostring(Quat.new())"), b = Eval<std::string>("tostring(Quat.new())");
    EXPECT_TRUE(a.starts_with("Quat: 0x")) << a;
    // Both objects are alive at once, so the addresses in their texts cannot be the same.
    EXPECT_TRUE(Eval<bool>("(function() local x, y = Quat.new(), Quat.new(); return tostring(x) ~= tostring(y) end)()"));
    EXPECT_FALSE(ErrorOf("return Quat(1, 2, 3, 4)").empty()); // Quat.new is the only constructor
    EXPECT_FALSE(ErrorOf("return q:Slerp(Vec3(1), 0.5)").empty());
    Run("q = nil");
}

TEST_F(LuaTest, Mat4Class)
{
    EXPECT_EQ(Eval<double>("Mat4().t.w"), 1.0);
    EXPECT_EQ(Eval<double>("Mat4(2).t.w"), 0.0);
    EXPECT_EQ(Eval<double>("Mat4(2):Determinant()"), 8.0);
    EXPECT_EQ(Eval<double>("Mat4(Vec4(1), Vec4(2), Vec4(3), Vec4(4)).k.y"), 3.0);
    // Each list fails to match a constructor by count or by type. The search for the shared
    // overload text makes sure that no other Lua error passes for it.
    for (const char* bad : {"return Mat4(1, 2)", "return Mat4(Vec4(1), Vec4(2), Vec4(3))", "return Mat4('x')",
                            "return Mat4(Vec3(1), Vec4(2), Vec4(3), Vec4(4))"})
        EXPECT_NE(ErrorOf(bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;

    Run("m = Mat4(); m.t = Vec4(1, 2, 3, 1)");
    EXPECT_EQ(Eval<double>("m:Inverse().t.y"), -2.0);
    EXPECT_EQ(Eval<double>("(m * m).t.z"), 6.0);
    EXPECT_EQ(Eval<double>("m:GetScale().x"), 1.0);
    EXPECT_EQ(Eval<double>("m:GetQuaternion().w"), 1.0);
    EXPECT_EQ(Eval<double>("m:GetRotation().y"), 0.0);
    EXPECT_EQ(Eval<double>("m[3].y"), 2.0);
    // From Lua an index outside 0 to 3 reads as a zero vector, not as the first column as in C++,
    // and the write to m[7] below changes nothing.
    EXPECT_EQ(Eval<std::string>("(function() local v = m[7]; return string.format('%g%g%g%g', v.x, v.y, v.z, v.w) end)()"),
              "0000");
    Run("m[7] = 1");
    EXPECT_TRUE(Eval<bool>("m.i == Vec4(1, 0, 0, 0) and m.t == Vec4(1, 2, 3, 1)"));
    // One number is spread over the four parts of the column, so it replaces t.w as well.
    Run("m[3] = 1");
    EXPECT_TRUE(Eval<bool>("m.t == Vec4(1, 1, 1, 1)"));
    EXPECT_TRUE(Eval<std::string>("tostring(m)").starts_with("Mat4: 0x"));
    EXPECT_FALSE(ErrorOf("return m * 2").empty());

    // Print shows the entries although tostring gives an address. The capture has to start before
    // Run, or the text would go to the real output.
    testing::internal::CaptureStdout();
    Run("Print(Mat4())");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1\n");
    Run("m = nil");
}

TEST_F(LuaTest, Mat3Class)
{
    // Unlike Mat4, this class gives its entries through tostring.
    EXPECT_EQ(Eval<std::string>("tostring(Mat3())"), "1, 0, 0, 0, 1, 0, 0, 0, 1");
    EXPECT_EQ(Eval<std::string>("tostring(Mat3(Vec3(1, 2, 3), Vec3(4), Vec3(0.5)))"),
              "1, 2, 3, 4, 4, 4, 0.5, 0.5, 0.5");
    for (const char* bad : {"return Mat3(1)", "return Mat3(Vec3(1), Vec3(2))", "return Mat3(Vec4(1), Vec3(2), Vec3(3))"})
        EXPECT_NE(ErrorOf(bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
    Run("b = Mat3()");
    EXPECT_EQ(Eval<double>("b[1].y"), 1.0);
    EXPECT_EQ(Eval<double>("b.k.z"), 1.0);
    EXPECT_TRUE(Eval<bool>("b[5] == Vec3(0, 0, 0)"));
    // The 7 fills the whole column, while index 9 lies outside the matrix and the write is
    // ignored, as the unchanged b.i shows.
    Run("b[2] = 7; b[9] = 3");
    EXPECT_TRUE(Eval<bool>("b.k == Vec3(7, 7, 7) and b.i == Vec3(1, 0, 0)"));
    EXPECT_TRUE(Eval<bool>("Mat3() == Mat3()"));
    EXPECT_FALSE(Eval<bool>("b == Mat3()"));
    EXPECT_TRUE(Eval<bool>("Mat3(Vec3(1, 2, 3), Vec3(0), Vec3(0)) < Mat3(Vec3(1, 3, 0), Vec3(0), Vec3(0))"));
    EXPECT_FALSE(Eval<bool>("b < b"));
    Run("b = nil");
}
