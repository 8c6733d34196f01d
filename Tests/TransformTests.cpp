/*
 * Checks the functions that carry points, vectors, normals, rotations, planes and boxes from a
 * source space into a destination space, each given as a matrix. An identity matrix stands for the
 * world, which lets a test look at the way out of the source or into the destination alone. The
 * float forms are checked against values worked out by hand, the double forms mostly against the
 * float ones, and the Lua bindings by evaluating script expressions. The table of named spaces
 * feeds both the same-space test and the enclosing-cube test.
 */
#include <cmath>
#include <string>

#include "LuaTestSupport.h"
#include "MathTestSupport.h"

#include "Math/TransformFunctions.h"

using namespace Veltrane;
using VeltraneTest::ExpectNearVec3;
using VeltraneTest::LuaTest;

namespace TransformTestHelpers
{
    // Builds a matrix from a position, Euler angles in degrees and a scale; the defaults give a
    // pure translation.
    Mat4 Space(const Vec3& position, const Vec3& euler = Vec3(), const Vec3& scale = Vec3(1))
    {
        return Mat4(position, Quat(euler), scale);
    }


    // Two quaternions for the same rotation may differ in sign.
    void ExpectSameRotation(const Quat& a, const Quat& b, float tolerance, const std::string& what)
    {
        // For unit quaternions this is the cosine of half the angle between the rotations, and its
        // sign flips when one of them is negated. A tolerance of 1e-5 therefore admits a
        // difference of about half a degree.
        float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        EXPECT_NEAR(std::fabs(dot), 1.0f, tolerance) << what;
    }

    struct NamedSpace
    {
        // Added to failure messages, since the loops run the same checks for many spaces.
        const char* name;
        Mat4 matrix;
    };

    // Covers translation, rotation, and uniform and non-uniform scale, alone and combined.
    const NamedSpace Spaces[] = {
        {"identity", Mat4()},
        {"translated", Space(Vec3(1, 2, 3))},
        {"turned", Space(Vec3(0), Vec3(10, 30, -20))},
        {"scaled and turned", Space(Vec3(-4, 5, 0.5f), Vec3(-35, 120, 60), Vec3(2, 3, 0.5f))},
        {"shrunk", Space(Vec3(7, -1, 2), Vec3(0, 45, 0), Vec3(0.25f))},
    };
}
using namespace TransformTestHelpers;

TEST(TransformFunctions, SameSpaceComesBackUnchanged)
{
    const Aabb box(Vec3(-1, 0, 2), Vec3(3, 1, 4));
    for (const auto& space : Spaces)
    {
        const Mat4& m = space.matrix;
        ExpectNearVec3(TransformPoint(Vec3(1, -2, 3), m, m), Vec3(1, -2, 3), 1e-4f, space.name);
        ExpectNearVec3(TransformVector(Vec3(1, -2, 3), m, m), Vec3(1, -2, 3), 1e-4f, space.name);
        // The input already has unit length (0.36 + 0.64 = 1), so normalizing the result does not
        // change it.
        ExpectNearVec3(TransformNormal(Vec3(0, 0.6f, 0.8f), m, m), Vec3(0, 0.6f, 0.8f), 1e-5f, space.name);
        ExpectSameRotation(TransformRotation(Quat(Vec3(20, 40, 60)), m, m), Quat(Vec3(20, 40, 60)), 1e-5f, space.name);
        Plane plane = TransformPlane(Plane(0, 0.6f, 0.8f, -2), m, m);
        EXPECT_NEAR(plane.y, 0.6f, 1e-5f) << space.name;
        EXPECT_NEAR(plane.d, -2.0f, 1e-4f) << space.name;
        // Going through an axis-aligned box in the world would enlarge the box in the turned
        // spaces. Getting the same box back shows that the exact form adds no such growth.
        Aabb carried = TransformAabb(box, m, m, true);
        ExpectNearVec3(carried.min, box.min, 1e-4f, space.name);
        ExpectNearVec3(carried.max, box.max, 1e-4f, space.name);
    }
}

TEST(TransformFunctions, PointsVectorsAndNormals)
{
    Mat4 entity = Space(Vec3(1, 2, 3));
    EXPECT_EQ(TransformPoint(Vec3(0, 0, 0), entity, Mat4()), Vec3(1, 2, 3));
    EXPECT_EQ(TransformPoint(0, 0, 0, Mat4(), entity), Vec3(-1, -2, -3));
    // Between two spaces: out of one into the world, then into the other.
    Mat4 other = Space(Vec3(0, 0, 10), Vec3(0, 90, 0));
    // The point is (2, 2, 3) in the world and (2, 2, -7) relative to the other origin. With yaw 90
    // the local X axis is world -Z and local Z is world +X, which gives (7, 2, 2).
    ExpectNearVec3(TransformPoint(Vec3(1, 0, 0), entity, other), Vec3(7, 2, 2), 1e-5f, "entity to other");

    // Directions ignore translation and follow scale; normals are made unit length.
    EXPECT_EQ(TransformVector(Vec3(1, 0, 0), entity, Mat4()), Vec3(1, 0, 0));
    Mat4 doubled = Space(Vec3(5, 5, 5), Vec3(), Vec3(2));
    EXPECT_EQ(TransformVector(1, 0, 0, doubled, Mat4()), Vec3(2, 0, 0));
    // Going into a space of scale 2 halves lengths, the reverse of the line above.
    EXPECT_EQ(TransformVector(Vec3(2, 0, 0), Mat4(), doubled), Vec3(1, 0, 0));
    EXPECT_EQ(TransformNormal(Vec3(1, 0, 0), doubled, Mat4()), Vec3(1, 0, 0));
    // A zero normal has no direction; it must come back as zero and not as NaN from a division by
    // its length.
    EXPECT_EQ(TransformNormal(0, 0, 0, doubled, Mat4()), Vec3(0, 0, 0));
    Vec3 turned = TransformNormal(Vec3(0, 0, 3), Space(Vec3(), Vec3(0, 90, 0), Vec3(4, 1, 1)), Mat4());
    ExpectNearVec3(turned, Vec3(1, 0, 0), 1e-6f, "yaw 90 carries +Z onto +X");
    // Normals travel as directions: under non-uniform scale the result is
    // not perpendicular to the carried surface any more.
    Mat4 squashed = Space(Vec3(), Vec3(), Vec3(1, 4, 1));
    // Scaling Y by 4 turns the normal towards (1, 4, 0) and the surface direction into (1, -4, 0).
    // With the normal at unit length their dot product is -15 / sqrt(17), about -3.6, where
    // perpendicular vectors would give 0.
    Vec3 normal = TransformNormal(Vec3(1, 1, 0).Normalize(), squashed, Mat4());
    Vec3 surface = TransformVector(Vec3(1, -1, 0), squashed, Mat4());
    EXPECT_GT(std::fabs(normal.Dot(surface)), 0.5f);
}

TEST(TransformFunctions, Rotations)
{
    Mat4 yaw30 = Space(Vec3(4, 5, 6), Vec3(0, 30, 0));
    // The yaws add up on the way out of the space, 45 + 30 = 75, and subtract on the way in, 45 -
    // 30 = 15. The position plays no part.
    ExpectNearVec3(TransformRotation(Vec3(0, 45, 0), yaw30, Mat4()), Vec3(0, 75, 0), 1e-3f, "into the world");
    ExpectNearVec3(TransformRotation(0, 45, 0, Mat4(), yaw30), Vec3(0, 15, 0), 1e-3f, "out of the world");
    // The scale of either space does not enter the result, uniform or not.
    for (const Vec3& scale : {Vec3(3), Vec3(3, 0.5f, 2)})
    {
        Mat4 scaledYaw30 = Space(Vec3(4, 5, 6), Vec3(0, 30, 0), scale);
        // The destination is scaled but not turned, so only the source's 30 degrees may show in
        // the result.
        ExpectNearVec3(TransformRotation(Vec3(0, 45, 0), scaledYaw30, Space(Vec3(), Vec3(), Vec3(7, 1, 0.5f))),
                            Vec3(0, 75, 0), 1e-3f, "scaled spaces");
        Mat4 scaledTurn = Space(Vec3(), Vec3(20, -60, 35), scale);
        Quat q(Vec3(10, 20, 30));
        ExpectSameRotation(TransformRotation(TransformRotation(q, scaledTurn, Mat4()), Mat4(), scaledTurn), q, 1e-5f,
                           "out of a scaled space and back");
        ExpectSameRotation(TransformRotation(q, scaledTurn, Mat4()), TransformRotation(q, Space(Vec3(), Vec3(20, -60, 35)), Mat4()),
                           1e-5f, "a scaled space turns as the unscaled one");
    }
    // The quaternion form is the rotation product, the source's rotation applied last.
    Quat q(Vec3(10, 20, 30)), s(Vec3(-40, 60, 5));
    Mat4 turned = Space(Vec3(1, 1, 1), Vec3(-40, 60, 5));
    // In this product the left operand acts first: q, then the space's rotation s. Going back in
    // cancels s on the right, as the next check shows.
    ExpectSameRotation(TransformRotation(q, turned, Mat4()), q * s, 1e-5f, "q then the space");
    ExpectSameRotation(TransformRotation(q * s, Mat4(), turned), q, 1e-5f, "back out of the space");
}

TEST(TransformFunctions, Planes)
{
    // The plane y = 2 from a space moved up by 3 is the plane y = 5.
    Plane moved = TransformPlane(Plane(0, 1, 0, -2), Space(Vec3(0, 3, 0)), Mat4());
    // A plane holds the points where normal.p + d = 0, so y = 2 is stored with d = -2 and y = 5
    // with d = -5.
    EXPECT_EQ(moved, Plane(0, 1, 0, -5));
    EXPECT_EQ(TransformPlane(0, 1, 0, -2, Space(Vec3(0, 3, 0)), Mat4()), moved);

    // Under rotation and uniform scale, points of the plane stay on it and
    // the normal comes out with unit length.
    Mat4 src = Space(Vec3(1, -2, 3), Vec3(20, 50, -10), Vec3(2)), dst = Space(Vec3(-5, 0, 2), Vec3(0, -30, 80));
    // This is 0.6y + 0.8z = 1.5. The point 3.5 along the normal, used at the end, lies 3.5 - 1.5 =
    // 2 in front, and the source's scale of 2 makes that 4.
    Plane plane(0, 0.6f, 0.8f, -1.5f);
    Plane carried = TransformPlane(plane, src, dst);
    EXPECT_NEAR(carried.GetNormal().Length(), 1.0f, 1e-6f);
    for (const Vec3& p : {Vec3(0, 0.9f, 1.2f), Vec3(3, 2.5f, -0.0f), Vec3(-2, -1.5f, 3)})
    {
        // Confirms that the sample really lies on the source plane, so that a failure below points
        // at the transform.
        ASSERT_NEAR(plane.DistanceToPoint(p), 0.0f, 1e-6f);
        EXPECT_NEAR(carried.DistanceToPoint(TransformPoint(p, src, dst)), 0.0f, 1e-4f);
    }
    // A point in front stays in front, at the scaled distance.
    EXPECT_NEAR(carried.DistanceToPoint(TransformPoint(Vec3(0, 0.6f, 0.8f) * 3.5f, src, dst)), 4.0f, 1e-4f);
}

TEST(TransformFunctions, ExactBoxes)
{
    Aabb box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    // Turned 45 degrees about Y, the cube reaches cos 45 + sin 45 = 1.41421 along X and Z, while Y
    // keeps its extent of 1.
    Aabb turned = TransformAabb(box, Space(Vec3(), Vec3(0, 45, 0)), Mat4(), true);
    ExpectNearVec3(turned.min, Vec3(-1.41421f, -1, -1.41421f), 1e-5f, "min");
    ExpectNearVec3(turned.max, Vec3(1.41421f, 1, 1.41421f), 1e-5f, "max");
    // The centre and size are members beside min and max, so they are checked to agree with them.
    EXPECT_NEAR(turned.center.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.size.z, 2.82843f, 1e-5f);
}

TEST(TransformFunctions, FastBoxesAreCubesThatEncloseTheCarriedBox)
{
    const Aabb box(Vec3(-1, 0, 2), Vec3(3, 0.5f, 4));
    Mat4 shear = Space(Vec3(1, 2, 3));
    // Leans the Y axis towards X, so the axes are no longer perpendicular. Space() cannot build
    // such a matrix from a position, rotation and scale.
    shear.j = Vec4(0.8f, 1, 0, 0);
    // The const reference gives &sheared the same pointer type as &into.matrix, which the braced
    // list in the loop needs to compile.
    const Mat4& sheared = shear;
    for (const auto& from : Spaces)
        for (const auto& into : Spaces)
            for (const Mat4* dst : {&into.matrix, &sheared})
            {
                std::string what = std::string(from.name) + " into " + (dst == &sheared ? "sheared" : into.name);
                Aabb exact = TransformAabb(box, from.matrix, *dst, true);
                Aabb fast = TransformAabb(box, from.matrix, *dst, false);
                EXPECT_NEAR(fast.size.x, fast.size.y, 1e-3f) << what;
                EXPECT_NEAR(fast.size.x, fast.size.z, 1e-3f) << what;
                // The exact box is pulled in by 1e-3 on each side so that rounding at a touching
                // face does not count as a miss.
                EXPECT_TRUE(fast.ContainsAabb(Aabb(exact.min + Vec3(1e-3f), exact.max - Vec3(1e-3f)))) << what;
            }
    // With both spaces the world, the cube is the one around the box's bounding sphere.
    Aabb cube = TransformAabb(box, Mat4(), Mat4(), false);
    ExpectNearVec3(cube.center, box.center, 1e-6f, "centre");
    // The box measures 4 x 0.5 x 2, so its diagonal, the diameter of the sphere, is sqrt(20.25) =
    // 4.5.
    EXPECT_NEAR(cube.size.x, box.size.Length(), 1e-5f);
    // A destination shrunk to a quarter makes the cube four times as large.
    Aabb quarter = TransformAabb(box, Mat4(), Space(Vec3(), Vec3(), Vec3(0.25f)), false);
    // Here the side is 4 * 4.5 = 18.
    EXPECT_NEAR(quarter.size.x, 4.0f * box.size.Length(), 1e-4f);
}

TEST(TransformFunctions, DoublePrecisionForms)
{
    // Only some rows are assigned below; the rest keep the identity values of a default matrix.
    dMat4 far, turned;
    // Floats near 1e9 are 64 apart, so the 0.25 added below would be lost if any step went through
    // float. Doubles hold the sum exactly.
    far.MakeTranslation(1e9, 0, 0);
    turned.i = dVec4(0, 0, -1, 0); // yaw 90
    turned.k = dVec4(1, 0, 0, 0);
    turned.t = dVec4(1, 2, 3, 1);
    EXPECT_EQ(TransformPoint(dVec3(0.25, 0, 0), far, dMat4()), dVec3(1e9 + 0.25, 0, 0));
    EXPECT_EQ(TransformPoint(dVec3(1e9 + 0.25, 0, 0), dMat4(), far), dVec3(0.25, 0, 0));
    EXPECT_EQ(TransformVector(dVec3(0.25, 0, 0), far, dMat4()), dVec3(0.25, 0, 0));

    // The same steps as the float forms.
    Mat4 turnedF(Vec4(0, 0, -1, 0), Vec4(0, 1, 0, 0), Vec4(1, 0, 0, 0), Vec4(1, 2, 3, 1));
    Mat4 otherF = Space(Vec3(-2, 1, 0.5f), Vec3(0, 0, 90), Vec3(2));
    dMat4 other;
    // Copies the float matrix element by element, so both precisions start from the same rounded
    // numbers and differ only in their arithmetic.
    for (int c = 0; c < 4; ++c)
        other[c] = dVec4(otherF[c].x, otherF[c].y, otherF[c].z, otherF[c].w);
    for (const Vec3& p : {Vec3(1, 2, 3), Vec3(-4, 0.5f, 7)})
    {
        dVec3 point = TransformPoint(dVec3(p), turned, other), vector = TransformVector(dVec3(p), turned, other);
        Vec3 pointF = TransformPoint(p, turnedF, otherF), vectorF = TransformVector(p, turnedF, otherF);
        // The double result is narrowed to float, since the comparison takes float vectors.
        ExpectNearVec3(Vec3(float(point.x), float(point.y), float(point.z)), pointF, 1e-5f, "point");
        ExpectNearVec3(Vec3(float(vector.x), float(vector.y), float(vector.z)), vectorF, 1e-5f, "vector");
    }
}

TEST_F(LuaTest, TransformGlobals)
{
    // These globals stay set for the Eval calls below. The second matrix is a yaw of 30 degrees,
    // written with cos 30 = 0.8660254 and sin 30 = 0.5.
    Run("TransformTestMoved = Mat4(); TransformTestMoved.t = Vec4(1, 2, 3, 1); "
        "TransformTestTurned = Mat4(); TransformTestTurned.i = Vec4(0.8660254, 0, -0.5, 0); "
        "TransformTestTurned.k = Vec4(0.5, 0, 0.8660254, 0)");
    EXPECT_EQ(Eval<double>("TransformPoint(0, 0, 0, TransformTestMoved, Mat4()).z"), 3.0);
    EXPECT_EQ(Eval<double>("TransformPoint(Vec3(0), Mat4(), TransformTestMoved).y"), -2.0);
    EXPECT_EQ(Eval<double>("TransformVector(Vec3(1, 0, 0), TransformTestMoved, Mat4()).x"), 1.0);
    EXPECT_EQ(Eval<double>("TransformVector(1, 0, 0, TransformTestMoved, Mat4()).x"), 1.0);
    EXPECT_EQ(Eval<double>("TransformNormal(0, 0, 5, Mat4(), Mat4()).z"), 1.0);
    EXPECT_NEAR(Eval<double>("TransformRotation(Vec3(0, 45, 0), TransformTestTurned, Mat4()).y"), 75.0, 1e-3);
    EXPECT_NEAR(Eval<double>("TransformRotation(0, 45, 0, Mat4(), TransformTestTurned).y"), 15.0, 1e-3);
    // The identity rotation takes on the space's own yaw of 30, whose quaternion has a Y part of
    // size sin 15 = 0.258819. The minus sign follows from the engine's rotation convention.
    EXPECT_NEAR(Eval<double>("TransformRotation(Quat.new(), TransformTestTurned, Mat4()).y"), -0.258819, 1e-5);
    // The plane y = 2 moves up by the translation's 2 to y = 4, hence d = -4.
    EXPECT_EQ(Eval<double>("TransformPlane(Plane(0, 1, 0, -2), TransformTestMoved, Mat4()).d"), -4.0);
    EXPECT_EQ(Eval<double>("TransformPlane(0, 1, 0, -2, TransformTestMoved, Mat4()).d"), -4.0);
    EXPECT_EQ(Eval<double>("TransformAabb(Aabb(0, 0, 0, 1, 1, 1), TransformTestMoved, Mat4(), true).max.x"), 2.0);
    // The exact box ends at 1 + 1 = 2. The cube is centred at 1.5 with side sqrt(3), so it reaches
    // about 2.37.
    EXPECT_GT(Eval<double>("TransformAabb(Aabb(0, 0, 0, 1, 1, 1), TransformTestMoved, Mat4(), false).max.x"), 2.0);
    // Spaces are two matrices: anything else matches no form.
    for (const char* bad :
         {"TransformPoint(Vec3(0), Mat4(), nil)", "TransformPoint(Vec3(0), Mat4())", "TransformVector(1, 2, Mat4(), Mat4())",
          "TransformRotation(Plane(0, 1, 0, 0), Mat4(), Mat4())", "TransformPlane(Vec3(0), Mat4(), Mat4())",
          "TransformAabb(Aabb(), Mat4(), Mat4())", "TransformAabb(Aabb(), Mat4(), 5, true)"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
    // Clears the globals so that they do not outlast the test in the Lua state.
    Run("TransformTestMoved = nil; TransformTestTurned = nil");
}
