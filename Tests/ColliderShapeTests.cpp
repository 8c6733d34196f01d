// The primitive colliders: their sizes and bounds, picks against them, the
// shapes a compound shares with its parts, and the script factories.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "Math/Mat4.h"
#include "Math/PickInfo.h"
#include "Physics/Collider.h"
#include "Physics/Collision.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ColliderShapeTestsDetail
{
    // The tolerance is a parameter because stored sizes are compared more tightly than bounds and
    // pick positions, which come out of calculations.
    void ExpectNear(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // A ray straight down the y axis from well above.
    bool PickFromAbove(Collider& collider, PickInfo& pick, float x = 0.0f)
    {
        // The ray is 10 units long, from y = 5 to y = -5, so a hit at height h has the distance (5
        // - h) / 10. Moving x lets a test aim at one part of a compound.
        return collider.Pick(Vec3(x, 5, 0), Vec3(x, -5, 0), 0.0f, pick);
    }
}

using namespace ColliderShapeTestsDetail;

TEST(ColliderShape, PrimitivesHaveTheirSizesAndBounds)
{
    struct Case
    {
        std::string name;
        std::shared_ptr<Collider> collider;
        ColliderShape shape;
        Vec3 size;
        Vec3 min, max;
    };
    // Round shapes are made from a radius but store a diameter: 0.5 and height 2 give the size (1,
    // 2, 1). A quarter turn about z swaps the x and y extents of the bounds, while the stored size
    // stays unturned. The low capsule keeps its height of 0.5 in size although its bounds are
    // those of a full sphere. The chamfer cylinder of radius 0.5 and height 1 has a rim of 0.5,
    // which leaves no disc, so 0.01 is kept and it reaches 0.51.
    const std::vector<Case> cases = {
        {"box", CreateBoxCollider(1, 2, 3), COLLIDER_BOX, Vec3(1, 2, 3), Vec3(-0.5f, -1, -1.5f), Vec3(0.5f, 1, 1.5f)},
        {"box off the origin", CreateBoxCollider(Vec3(2, 2, 2), Vec3(5, 0, 0)), COLLIDER_BOX, Vec3(2, 2, 2),
         Vec3(4, -1, -1), Vec3(6, 1, 1)},
        {"box turned about z", CreateBoxCollider(1, 2, 3, 0, 0, 0, 0, 0, 90), COLLIDER_BOX, Vec3(1, 2, 3),
         Vec3(-1, -0.5f, -1.5f), Vec3(1, 0.5f, 1.5f)},
        {"cylinder stands on y", CreateCylinderCollider(0.5f, 2), COLLIDER_CYLINDER, Vec3(1, 2, 1),
         Vec3(-0.5f, -1, -0.5f), Vec3(0.5f, 1, 0.5f)},
        {"cylinder laid along x", CreateCylinderCollider(0.5f, 2, 0, 0, 0, 0, 0, 90), COLLIDER_CYLINDER,
         Vec3(1, 2, 1), Vec3(-1, -0.5f, -0.5f), Vec3(1, 0.5f, 0.5f)},
        {"cone", CreateConeCollider(0.5f, 2), COLLIDER_CONE, Vec3(1, 2, 1), Vec3(-0.5f, -1, -0.5f),
         Vec3(0.5f, 1, 0.5f)},
        {"sphere at an offset", CreateSphereCollider(0.5f, 1, 2, 3), COLLIDER_SPHERE, Vec3(1, 1, 1),
         Vec3(0.5f, 1.5f, 2.5f), Vec3(1.5f, 2.5f, 3.5f)},
        {"capsule: the caps inside the height", CreateCapsuleCollider(0.5f, 2), COLLIDER_CAPSULE, Vec3(1, 2, 1),
         Vec3(-0.5f, -1, -0.5f), Vec3(0.5f, 1, 0.5f)},
        {"capsule lower than its diameter is a sphere", CreateCapsuleCollider(0.5f, 0.5f), COLLIDER_CAPSULE,
         Vec3(1, 0.5f, 1), Vec3(-0.5f), Vec3(0.5f)},
        {"chamfer cylinder keeps a disc of 0.01", CreateChamferCylinderCollider(0.5f, 1), COLLIDER_CHAMFERCYLINDER,
         Vec3(1, 1, 1), Vec3(-0.51f, -0.5f, -0.51f), Vec3(0.51f, 0.5f, 0.51f)},
        {"chamfer cylinder", CreateChamferCylinderCollider(1, 0.5f), COLLIDER_CHAMFERCYLINDER, Vec3(2, 0.5f, 2),
         Vec3(-1, -0.25f, -1), Vec3(1, 0.25f, 1)},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.collider, nullptr) << c.name;
        EXPECT_EQ(c.collider->shape, c.shape) << c.name;
        // The size is stored nearly as given and gets a tight tolerance. Bounds are computed from
        // the turned shape and get a looser one.
        ExpectNear(c.collider->size, c.size, 1e-6f, c.name + " size");
        ExpectNear(c.collider->GetBounds().min, c.min, 1e-4f, c.name + " min");
        ExpectNear(c.collider->GetBounds().max, c.max, 1e-4f, c.name + " max");
    }
    // The sphere keeps no turn.
    EXPECT_EQ(CreateSphereCollider(1, Vec3(1, 2, 3))->rotation, Vec3(0));
}

TEST(ColliderShape, PicksMeetTheSurface)
{
    auto box = CreateBoxCollider(2, 2, 2);
    PickInfo pick;
    ASSERT_TRUE(PickFromAbove(*box, pick));
    // The distance is a fraction of the ray, not a length: from y = 5 down to the top at y = 1 is
    // 4 of 10 units, so 0.4.
    EXPECT_NEAR(pick.distance, 0.4f, 1e-4f);
    ExpectNear(pick.position, Vec3(0, 1, 0), 1e-3f, "box top");
    ExpectNear(pick.normal, Vec3(0, 1, 0), 1e-3f, "box normal");

    // Ending on the surface: written, but no hit before the end.
    PickInfo ending;
    // The ray ends exactly on the top face. The pick is filled in with distance 1, yet the result
    // is false, so a caller must go by the return value and not by whether the pick was changed.
    EXPECT_FALSE(box->Pick(Vec3(0, 5, 0), Vec3(0, 1, 0), 0.0f, ending));
    EXPECT_NEAR(ending.distance, 1.0f, 1e-5f);

    // Stopping short or passing by leaves the pick alone.
    for (const auto& [p0, p1] : {std::pair{Vec3(0, 5, 0), Vec3(0, 2, 0)}, std::pair{Vec3(3, 5, 0), Vec3(3, -5, 0)}})
    {
        // A new PickInfo for each ray: its distance starts at -1, and finding that value
        // afterwards shows that a miss wrote nothing.
        PickInfo missed;
        EXPECT_FALSE(box->Pick(p0, p1, 0.0f, missed));
        EXPECT_EQ(missed.distance, -1.0f);
    }

    struct Case
    {
        std::string name;
        std::shared_ptr<Collider> collider;
        Vec3 from, to, hit;
    };
    // The rays cross curved walls, flat caps and shapes that are moved or turned. The box of
    // height 4, turned by 90 degrees, lies on its side, so the ray from above meets it at 0.5 and
    // not at 2.
    const std::vector<Case> cases = {
        {"capsule from above", CreateCapsuleCollider(0.5f, 2), Vec3(0, 5, 0), Vec3(0, -5, 0), Vec3(0, 1, 0)},
        {"cylinder from the side", CreateCylinderCollider(0.5f, 2), Vec3(5, 0.9f, 0), Vec3(-5, 0.9f, 0),
         Vec3(0.5f, 0.9f, 0)},
        {"cylinder from above", CreateCylinderCollider(0.5f, 2), Vec3(0.4f, 5, 0), Vec3(0.4f, -5, 0),
         Vec3(0.4f, 1, 0)},
        {"sphere off the origin", CreateSphereCollider(1, 10, 0, 0), Vec3(10, 5, 0), Vec3(10, -5, 0),
         Vec3(10, 1, 0)},
        {"box turned on its side", CreateBoxCollider(1, 4, 1, 0, 0, 0, 0, 0, 90), Vec3(0, 5, 0), Vec3(0, -5, 0),
         Vec3(0, 0.5f, 0)},
        {"chamfer rim", CreateChamferCylinderCollider(1, 0.5f), Vec3(0, 5, 0), Vec3(0, -5, 0), Vec3(0, 0.25f, 0)},
    };
    for (const Case& c : cases)
    {
        PickInfo hit;
        ASSERT_TRUE(c.collider->Pick(c.from, c.to, 0.0f, hit)) << c.name;
        // Positions on curved surfaces are found less exactly than those on a plain box, hence the
        // wider tolerance.
        ExpectNear(hit.position, c.hit, 2e-3f, c.name);
    }
}

TEST(ColliderShape, PointQueries)
{
    auto box = CreateBoxCollider(2, 2, 2);
    struct Case
    {
        std::string name;
        std::shared_ptr<Collider> collider;
        Vec3 point;
        bool inside;
        Vec3 closest;
    };
    // For a point inside a solid the closest point is the point itself, not the nearest place on
    // the surface. A compound answers with the closest of its parts: from (5, 3, 0) that is the
    // top of the second box at y = 0.5. A mesh has surface but no volume, so it never contains a
    // point.
    const std::vector<Case> cases = {
        {"box centre", box, Vec3(0), true, Vec3(0)},
        {"above the box", box, Vec3(0, 5, 0), false, Vec3(0, 1, 0)},
        {"past a side", box, Vec3(3, 0.5f, -0.5f), false, Vec3(1, 0.5f, -0.5f)},
        {"beside a placed sphere", CreateSphereCollider(1, 10, 0, 0), Vec3(10, 0, 4), false, Vec3(10, 0, 1)},
        {"inside a placed sphere", CreateSphereCollider(1, 10, 0, 0), Vec3(10.5f, 0, 0), true, Vec3(10.5f, 0, 0)},
        {"second part of a compound",
         CreateCompoundCollider({CreateBoxCollider(1, 1, 1), CreateBoxCollider(Vec3(1), Vec3(5, 0, 0))}),
         Vec3(5, 3, 0), false, Vec3(5, 0.5f, 0)},
        {"above a mesh: no inside", CreateMeshCollider({{Vec3(-1, 0, -1), Vec3(-1, 0, 1), Vec3(1, 0, 1)}}, false),
         Vec3(-0.5f, 2, 0), false, Vec3(-0.5f, 0, 0)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.collider->IntersectsPoint(c.point), c.inside) << c.name;
        ExpectNear(c.collider->ClosestPoint(c.point), c.closest, 1e-3f, c.name);
    }
    // The form taking three numbers must agree with the vector form. The box reaches from -1 to 1,
    // so 0.9 is inside and 1.1 is not.
    EXPECT_TRUE(box->IntersectsPoint(0.9f, -0.9f, 0.9f));
    EXPECT_FALSE(box->IntersectsPoint(1.1f, 0, 0));

    // Evenly drawn, not snapped to whole numbers: a small box gets points
    // all through it rather than its corners.
    auto small = CreateBoxCollider(0.5f, 0.5f, 0.5f);
    int corners = 0;
    // The low mark starts above and the high mark below every possible point, so the first draw
    // replaces both. The box only spans -0.25 to 0.25.
    Vec3 low(1), high(-1);
    for (int n = 0; n < 200; ++n)
    {
        const Vec3 p = small->RandomPoint();
        EXPECT_TRUE(small->IntersectsPoint(p)) << p.x << " " << p.y << " " << p.z;
        // Counts points whose x and y both lie on the box's limits. Rounding to whole numbers and
        // clamping would put points there, while an even draw practically never does.
        if (std::abs(std::abs(p.x) - 0.25f) < 1e-4f && std::abs(std::abs(p.y) - 0.25f) < 1e-4f) ++corners;
        low = Vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    EXPECT_EQ(corners, 0);
    // An even draw puts a fifth of its points below x = -0.15, so 200 draws that all miss that
    // range cannot be put down to chance.
    EXPECT_LT(low.x, -0.15f);
    EXPECT_GT(high.y, 0.15f);
}

TEST(ColliderShape, ContactsBetweenShapes)
{
    auto box = CreateBoxCollider(2, 2, 2);
    // The caller sizes the list, and its length limits how many contacts are written. Collide does
    // not need to grow it.
    std::vector<std::shared_ptr<Collision>> contacts(16);
    Mat4 apart, overlapping;
    apart.t = Vec4(5, 0, 0, 1);
    overlapping.t = Vec4(0, 1.5f, 0, 1);
    // The boxes reach 1 unit each from their centres, and the centres are 5 apart, which leaves a
    // gap of 3. The result is 0 and the slots stay null.
    EXPECT_EQ(box->Collide(box, Mat4(), apart, contacts), 0);
    EXPECT_EQ(contacts[0], nullptr);

    const int count = box->Collide(box, Mat4(), overlapping, contacts);
    ASSERT_GT(count, 0);
    for (int n = 0; n < count; ++n)
    {
        ASSERT_NE(contacts[size_t(n)], nullptr);
        // The centres are 1.5 apart where touching boxes would have 2, so they overlap by 0.5, and
        // y is the axis of least overlap.
        EXPECT_NEAR(contacts[size_t(n)]->penetration, 0.5f, 1e-3f) << n;
        // Only the axis is checked. The absolute value leaves open which of the two boxes the
        // normal points away from.
        EXPECT_NEAR(std::abs(contacts[size_t(n)]->normal.y), 1.0f, 1e-3f) << n;
    }
    // No more than the list holds; what lies beyond keeps its value.
    std::vector<std::shared_ptr<Collision>> one(1);
    EXPECT_EQ(box->Collide(box, Mat4(), overlapping, one), 1);
    EXPECT_NE(one[0], nullptr);
    std::vector<std::shared_ptr<Collision>> none;
    // With an empty list there is no slot to fill, yet touching shapes still give 1. The result
    // can therefore be larger than the list and must not be used as an index limit without looking
    // at the list's size.
    EXPECT_EQ(box->Collide(box, Mat4(), overlapping, none), 1);

    // A sphere resting into a box top.
    auto ball = CreateSphereCollider(0.5f);
    Mat4 resting;
    // The ball's lowest point is at 1.4 - 0.5 = 0.9 and the box top at 1, so it sinks in by 0.1.
    resting.t = Vec4(0, 1.4f, 0, 1);
    ASSERT_GT(ball->Collide(box, resting, Mat4(), contacts), 0);
    EXPECT_NEAR(contacts[0]->penetration, 0.1f, 1e-3f);
    // The contact may be placed anywhere from the ball's lowest point at 0.9 to the box top at
    // 1.0. The tolerance of 0.11 admits that whole span.
    EXPECT_NEAR(contacts[0]->position.y, 1.0f, 0.11f);
    // A missing partner is an ordinary case with no contacts, not an error.
    EXPECT_EQ(ball->Collide(nullptr, resting, Mat4(), contacts), 0);

    // Swept: a ball at x = 5 running at the box meets its side (x = 1) with
    // its own surface after 3.5 of its 10 units.
    Mat4 start;
    start.t = Vec4(5, 0, 0, 1);
    std::vector<std::shared_ptr<Collision>> swept(4);
    // The gap is 5 - 1 - 0.5 = 3.5 units, and at 10 units a second the ball needs 0.35 seconds of
    // the one second step.
    ASSERT_EQ(ball->CollideContinue(box, start, Mat4(), Vec3(-10, 0, 0), Vec3(0), Vec3(0), Vec3(0), 1.0f, swept), 1);
    EXPECT_GT(swept[0]->timeofimpact, 0.0f);
    EXPECT_LT(swept[0]->timeofimpact, 1.0f);
    EXPECT_NEAR(swept[0]->timeofimpact, 0.35f, 0.02f);
    // Too slow to get there, or running away.
    EXPECT_EQ(ball->CollideContinue(box, start, Mat4(), Vec3(-2, 0, 0), Vec3(0), Vec3(0), Vec3(0), 1.0f, swept), 0);
    EXPECT_EQ(ball->CollideContinue(box, start, Mat4(), Vec3(10, 0, 0), Vec3(0), Vec3(0), Vec3(0), 1.0f, swept), 0);
    // The box coming to the ball over half a second meets it at the same
    // time, seven tenths into the step.
    ASSERT_EQ(box->CollideContinue(ball, Mat4(), start, Vec3(10, 0, 0), Vec3(0), Vec3(0), Vec3(0), 0.5f, swept), 1);
    // The speed is the same, so the time is again 0.35 although the step is only 0.5. That shows
    // timeofimpact is in seconds: as a fraction of the step it would be 0.7.
    EXPECT_NEAR(swept[0]->timeofimpact, 0.35f, 0.02f);
}

TEST(ColliderShape, CopyAndClearLeaveNoShape)
{
    auto box = CreateBoxCollider(1, 1, 1);
    // Copy returns a more general pointer type, so the result has to be cast back before the
    // collider's fields can be read.
    auto copy = std::dynamic_pointer_cast<Collider>(box->Copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, box);
    // A copy is a new object without a shape. Code that wants the same collider twice has to share
    // the pointer or create it again.
    EXPECT_EQ(copy->shape, COLLIDER_NONE);
    EXPECT_EQ(copy->GetCollision(), nullptr);

    box->Clear();
    EXPECT_EQ(box->shape, COLLIDER_NONE);
    PickInfo pick;
    // After Clear a pick simply finds nothing, so a cleared collider can still be asked.
    EXPECT_FALSE(PickFromAbove(*box, pick));
}

// Run under AddressSanitizer: a compound of one part uses the part's own
// shape, which must outlive whichever of the two goes first.
TEST(ColliderShape, ACompoundSharesItsPartsShapes)
{
    // Three rounds, each ending one owner in a different way: 0 drops the compound, 1 drops the
    // part, 2 keeps the part but clears it. Whoever is left must still answer a pick.
    for (int dropped = 0; dropped < 3; ++dropped)
    {
        auto part = CreateBoxCollider(2, 2, 2);
        auto compound = CreateCompoundCollider({part});
        PickInfo pick;
        ASSERT_TRUE(PickFromAbove(*compound, pick));
        // The same pointer, not an equal shape: a compound of one part builds nothing of its own.
        // That is why releasing the shape with either of its users would leave the other one with
        // a dangling pointer.
        EXPECT_EQ(compound->GetCollision(), part->GetCollision());
        if (dropped == 0)
        {
            compound.reset();
            EXPECT_TRUE(PickFromAbove(*part, pick));
        }
        else
        {
            if (dropped == 1) part.reset();
            else part->Clear();
            EXPECT_TRUE(PickFromAbove(*compound, pick)) << dropped;
        }
    }

    // Several parts, each placed by itself; clearing a part keeps the
    // compound's shape whole.
    auto left = CreateSphereCollider(0.5f, -3, 0, 0), right = CreateBoxCollider(Vec3(1), Vec3(3, 0, 0));
    auto pair = CreateCompoundCollider({left, right});
    // The compound has its shape since creation, so both ways of losing a part, clearing it and
    // dropping it, must leave bounds and picks as they were.
    left->Clear();
    right.reset();
    // The sphere at x = -3 with radius 0.5 gives the lower end of -3.5, and the box at x = 3 with
    // half width 0.5 gives the upper end of 3.5.
    ExpectNear(pair->GetBounds().min, Vec3(-3.5f, -0.5f, -0.5f), 1e-4f, "pair min");
    ExpectNear(pair->GetBounds().max, Vec3(3.5f, 0.5f, 0.5f), 1e-4f, "pair max");
    PickInfo pick;
    EXPECT_TRUE(PickFromAbove(*pair, pick, -3));
    EXPECT_TRUE(PickFromAbove(*pair, pick, 3));
    // The bounds include x = 0, but no part is there. A hit would mean that the pick was tested
    // against the bounds and not against the shapes.
    EXPECT_FALSE(PickFromAbove(*pair, pick, 0));
}

namespace ColliderShapeTestsDetail
{
    class ColliderScripts : public LuaTest
    {
    protected:
        void TearDown() override
        {
            // Clears the Lua globals the tests may have set, so that scripts no longer hold
            // colliders. It has to come before the base TearDown, while the fixture can still run
            // scripts.
            Run("a, b = nil, nil");
            LuaTest::TearDown();
        }
    };
}

TEST_F(ColliderScripts, NumbersAndVectorsMakeTheSameShape)
{
    struct Case
    {
        std::string numbers, vectors;
        ColliderShape shape;
    };
    // Each row writes one collider in two ways, with plain numbers and with vectors. The number
    // forms read size or radius and height first, then the offset, then the rotation. The first
    // cylinder row also shows that a missing offset equals a zero one.
    const std::vector<Case> cases = {
        {"CreateBoxCollider(1, 2, 3)", "CreateBoxCollider(Vec3(1, 2, 3))", COLLIDER_BOX},
        {"CreateBoxCollider(1, 2, 3, 4, 5, 6)", "CreateBoxCollider(Vec3(1, 2, 3), Vec3(4, 5, 6))", COLLIDER_BOX},
        {"CreateBoxCollider(1, 2, 3, 4, 5, 6, 0, 90, 0)",
         "CreateBoxCollider(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(0, 90, 0))", COLLIDER_BOX},
        {"CreateCylinderCollider(0.5, 2)", "CreateCylinderCollider(0.5, 2, Vec3(0, 0, 0))", COLLIDER_CYLINDER},
        {"CreateCylinderCollider(0.5, 2, 1, 2, 3, 0, 0, 90)",
         "CreateCylinderCollider(0.5, 2, Vec3(1, 2, 3), Vec3(0, 0, 90))", COLLIDER_CYLINDER},
        {"CreateConeCollider(0.5, 2, 1, 2, 3)", "CreateConeCollider(0.5, 2, Vec3(1, 2, 3))", COLLIDER_CONE},
        {"CreateSphereCollider(1, 1, 2, 3)", "CreateSphereCollider(1, Vec3(1, 2, 3))", COLLIDER_SPHERE},
    };
    for (const Case& c : cases)
    {
        auto a = Eval<std::shared_ptr<Collider>>(c.numbers);
        auto b = Eval<std::shared_ptr<Collider>>(c.vectors);
        ASSERT_NE(a, nullptr) << c.numbers;
        ASSERT_NE(b, nullptr) << c.vectors;
        // Two evaluations must give two objects. If both were the same collider, all the
        // comparisons below would hold without proving anything.
        EXPECT_NE(a, b);
        EXPECT_EQ(a->shape, c.shape) << c.numbers;
        EXPECT_EQ(b->shape, c.shape) << c.vectors;
        // Size, offset and rotation are compared exactly because both forms should store the same
        // numbers. Only the computed bounds are given a tolerance.
        EXPECT_EQ(a->size, b->size) << c.numbers;
        EXPECT_EQ(a->offset, b->offset) << c.numbers;
        EXPECT_EQ(a->rotation, b->rotation) << c.numbers;
        ExpectNear(a->GetBounds().min, b->GetBounds().min, 1e-5f, c.numbers);
        ExpectNear(a->GetBounds().max, b->GetBounds().max, 1e-5f, c.numbers);
    }
    // Checks one offset against fixed values: if both forms mixed up offset and rotation in the
    // same way, comparing them with each other would not show it.
    EXPECT_EQ(Eval<std::shared_ptr<Collider>>("CreateBoxCollider(1, 2, 3, 4, 5, 6, 0, 90, 0)")->offset,
              Vec3(4, 5, 6));
}

TEST_F(ColliderScripts, CompoundsHullsAndTheClassTable)
{
    auto compound = Eval<std::shared_ptr<Collider>>(
        "CreateCompoundCollider({CreateBoxCollider(1, 1, 1), CreateSphereCollider(1, 5, 0, 0)})");
    ASSERT_NE(compound, nullptr);
    EXPECT_EQ(compound->shape, COLLIDER_COMPOUND);
    EXPECT_EQ(compound->subshapes.size(), 2u);

    auto hull = Eval<std::shared_ptr<Collider>>(
        "CreateConvexHullCollider({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}, 0.01)");
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->shape, COLLIDER_CONVEXHULL);
    EXPECT_FLOAT_EQ(hull->tolerance, 0.01f);
    // Three points span no volume, so the factory returns nil and raises no script error. Hull
    // parts in files follow the same limit.
    EXPECT_TRUE(Eval<bool>("CreateConvexHullCollider({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}) == nil"));

    // Colliders are assets: a name to set, a path to read.
    EXPECT_EQ(Run("a = CreateBoxCollider(1, 1, 1); a.name = 'crate'"), "");
    // The global a set by the Run call is still there in this later Eval, which is why TearDown
    // has to clear it.
    EXPECT_EQ(Eval<std::string>("a.name"), "crate");
    EXPECT_EQ(Eval<std::string>("type(Collider)"), "table");
    // A wrong argument type is a script error, whereas a file that cannot be loaded gives nil, as
    // the next check shows. Scripts have to test for the second case themselves.
    EXPECT_FALSE(ErrorOf("CreateBoxCollider('wide', 2, 3)").empty());
    EXPECT_TRUE(Eval<bool>("LoadCollider('no such folder/crate.collider', LOAD_QUIET) == nil"));
}
