/*
 * Checks bounding boxes and planes first through their C++ interface and then through the Lua
 * classes that expose the same operations. The C++ tests run in order from construction and
 * derived values to spatial queries, and the two line tests walk tables of labelled cases so a
 * failure names its geometry. The script tests evaluate short Lua expressions and compare the
 * numbers with those the C++ rules give. They also try argument lists that fit no constructor and
 * look for the overload error.
 */
#include <cmath>
#include <string>

#include "LuaTestSupport.h"
#include "MathTestSupport.h"

#include "Math/Aabb.h"
#include "Math/Plane.h"
#include "Math/Triangle.h"

using namespace Veltrane;
using VeltraneTest::ExpectNearVec3;
using VeltraneTest::LuaTest;

namespace BoundsTestHelpers
{
    // Shared by the containment and segment tests, and const so that no test can change it for
    // another. With corners at 0 and 1, a coordinate outside 0..1 is outside the box on that axis.
    const Aabb UnitBox(Vec3(0, 0, 0), Vec3(1, 1, 1));
}
using namespace BoundsTestHelpers;

TEST(Aabb, ConstructorsAndDerivedFields)
{
    Aabb empty;
    EXPECT_EQ(empty.min, Vec3());
    EXPECT_EQ(empty.max, Vec3());
    EXPECT_EQ(empty.radius, 0.0f);

    // Six numbers are sorted per axis; two corners are kept as given.
    Aabb sorted(2, 0, 0, 1, 1, 1);
    // Only x arrives in the wrong order, so 2 and 1 are swapped while y and z stay as passed.
    EXPECT_EQ(sorted.min, Vec3(1, 0, 0));
    EXPECT_EQ(sorted.max, Vec3(2, 1, 1));
    Aabb unsorted(Vec3(2, 0, 0), Vec3(1, 1, 1));
    EXPECT_EQ(unsorted.min, Vec3(2, 0, 0));
    // Size is max minus min with no absolute value: 1 - 2 = -1. Code that takes two corners must
    // order them itself if it needs positive sizes.
    EXPECT_EQ(unsorted.size.x, -1.0f);

    Aabb box(Vec3(0, 0, 0), Vec3(2, 2, 2));
    EXPECT_EQ(box.center, Vec3(1, 1, 1));
    EXPECT_EQ(box.size, Vec3(2, 2, 2));
    // The radius is half the diagonal: the length of (2, 2, 2) is about 3.4641, and half of that
    // is 1.7320508.
    EXPECT_NEAR(box.radius, 1.7320508f, 1e-6f);

    // Assigning a corner leaves the derived fields until Update.
    box.max = Vec3(4, 4, 4);
    EXPECT_EQ(box.center, Vec3(1, 1, 1));
    box.Update();
    // Update recomputes from the current corners: (0 + 4) / 2 = 2 on each axis.
    EXPECT_EQ(box.center, Vec3(2, 2, 2));

    // The default box is a point at the origin, so merging takes the origin in.
    Aabb merged;
    merged.Merge(Aabb(Vec3(1, 1, 1), Vec3(2, 2, 2)));
    EXPECT_EQ(merged.min, Vec3(0, 0, 0));
    EXPECT_EQ(merged.max, Vec3(2, 2, 2));
    // The centre is right without a call to Update, so Merge refreshes the derived fields itself,
    // unlike a plain assignment to a corner.
    EXPECT_EQ(merged.center, Vec3(1, 1, 1));
    // Union hands back the combined box, where Merge changes the box it is called on; both must
    // reach the same corners.
    Aabb united = Aabb().Union(Aabb(Vec3(1, 1, 1), Vec3(2, 2, 2)));
    EXPECT_EQ(united.min, merged.min);
    EXPECT_EQ(united.max, merged.max);
}

TEST(Aabb, ContainmentOverlapAndDistance)
{
    // Containment is inclusive, so a box contains itself.
    EXPECT_TRUE(UnitBox.ContainsAabb(UnitBox));
    // One axis is enough to fail: x reaches 1.1 while y and z stay within 1.
    EXPECT_FALSE(UnitBox.ContainsAabb(Aabb(Vec3(0.5f, 0.5f, 0.5f), Vec3(1.1f, 1, 1))));
    EXPECT_TRUE(UnitBox.ContainsAabb(Aabb(Vec3(0.2f), Vec3(0.8f))));

    Aabb neighbour(Vec3(1, 0, 0), Vec3(2, 1, 1));
    EXPECT_TRUE(UnitBox.IntersectsAabb(neighbour, 0.0f)); // a shared face touches
    // A negative margin shrinks the reach, so two faces that meet at x = 1 no longer touch.
    EXPECT_FALSE(UnitBox.IntersectsAabb(neighbour, -0.01f));
    EXPECT_FALSE(UnitBox.IntersectsAabb(Aabb(Vec3(1.05f, 0, 0), Vec3(2, 1, 1)), 0.0f));
    // The gap on x is 0.05, which a margin of 0.1 bridges.
    EXPECT_TRUE(UnitBox.IntersectsAabb(Aabb(Vec3(1.05f, 0, 0), Vec3(2, 1, 1)), 0.1f));

    EXPECT_TRUE(UnitBox.IntersectsPoint(Vec3(1, 1, 1), 0.0f));
    EXPECT_FALSE(UnitBox.IntersectsPoint(Vec3(1.1f, 0.5f, 0.5f), 0.0f));
    EXPECT_TRUE(UnitBox.IntersectsPoint(Vec3(1.1f, 0.5f, 0.5f), 0.2f));
    // The margin of -0.1 moves the face at x = 0 in to 0.1, which leaves the point at 0.05
    // outside.
    EXPECT_FALSE(UnitBox.IntersectsPoint(Vec3(0.05f, 0.5f, 0.5f), -0.1f));

    // The second argument is a radius taken off the distance: the face at x = 1 is 2 away from x =
    // 3, and 2 - 1 = 1.
    EXPECT_FLOAT_EQ(UnitBox.DistanceToPoint(Vec3(3, 0.5f, 0.5f), 1.0f), 1.0f);
    // A radius larger than the distance gives 0, not 2 - 5 = -3.
    EXPECT_EQ(UnitBox.DistanceToPoint(Vec3(3, 0.5f, 0.5f), 5.0f), 0.0f);
    EXPECT_EQ(UnitBox.DistanceToPoint(Vec3(0.5f, 0.5f, 0.5f), 0.0f), 0.0f);
    EXPECT_NEAR(UnitBox.DistanceToPoint(Vec3(2, 2, 1), 0.0f), std::sqrt(2.0f), 1e-6f); // nearest is the edge
}

TEST(Aabb, SegmentTests)
{
    struct Case
    {
        const char* what;
        Vec3 p0, p1;
        float margin;
        bool expected;
    };
    for (auto c : {
             // For the missed slabs, x enters the box at 2/3 of the way while y has already left
             // at 1/3, so the two intervals never meet. The diagonal past a corner keeps x + z at
             // 2.2, beyond the corner's 2; growing the box by 0.6 moves that corner to 1.6 + 1.6 =
             // 3.2 and the line hits. The shrunk box ends at y = 0.95, below the line at 0.98.
             Case{"through the box", {-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, 0, true},
             Case{"both ends below on x", {-2, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}, 0, false},
             Case{"slabs do not overlap", {-1, 0.5f, 0.5f}, {0.5f, 2, 0.5f}, 0, false},
             Case{"reversed through the box", {2, 0.5f, 0.5f}, {-1, 0.5f, 0.5f}, 0, true},
             Case{"wholly inside", {0.2f, 0.2f, 0.2f}, {0.8f, 0.7f, 0.6f}, 0, true},
             Case{"from inside out", {0.5f, 0.5f, 0.5f}, {5, 7, 9}, 0, true},
             Case{"diagonal through", {-1, -1, -1}, {2, 2, 2}, 0, true},
             Case{"diagonal past a corner", {-1, 0.5f, 3.2f}, {3.2f, 0.5f, -1}, 0, false},
             Case{"diagonal past a corner, grown box", {-1, 0.5f, 3.2f}, {3.2f, 0.5f, -1}, 0.6f, true},
             Case{"stops short of the box", {-1, -1, -1}, {-0.2f, -0.2f, -0.2f}, 0, false},
             Case{"short of the box, but inside the margin", {-1, -1, -1}, {-0.2f, -0.2f, -0.2f}, 0.3f, true},
             Case{"shrunk box missed near a face", {-1, 0.98f, 0.5f}, {2, 0.98f, 0.5f}, -0.05f, false},
             // Parallel to two axes, lying in the faces y = 0 and z = 1:
             // touching counts, and no 0 * infinity decides it.
             Case{"along an edge of the box", {-1, 0, 1}, {2, 0, 1}, 0, true},
             Case{"along a face, outside", {-1, 1.01f, 0.5f}, {2, 1.01f, 0.5f}, 0, false},
             // In the face plane y = 0, past the corner: 0 * infinity on y
             // would hide the x-z rejection.
             Case{"in a face plane, past a corner", {-1, 0, 3.2f}, {3.2f, 0, -1}, 0, false},
             Case{"in a face plane, the other way", {3.2f, 0, -1}, {-1, 0, 3.2f}, 0, false},
             Case{"a point inside", {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0, true},
         })
        EXPECT_EQ(UnitBox.IntersectsLine(c.p0, c.p1, c.margin), c.expected) << c.what;
}

TEST(Plane, ConstructorsDistancesAndNormalisation)
{
    EXPECT_EQ(Plane(), Plane(0, 0, 0, 0));
    Plane threePoint(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
    // The normal follows the order of the points: the edges (1, 0, 0) and (0, 1, 0) cross to (0,
    // 0, 1).
    EXPECT_EQ(threePoint, Plane(0, 0, 1, 0));
    // The other winding faces the other way; the normal has unit length.
    Plane reversed(Vec3(5, 0, 0), Vec3(0, 0, 0), Vec3(0, 5, 3));
    EXPECT_NEAR(reversed.GetNormal().Length(), 1.0f, 1e-6f);
    EXPECT_NEAR(reversed.DistanceToPoint(Vec3(0, 5, 3)), 0.0f, 1e-6f);
    // The edges from the first point are (-5, 0, 0) and (-5, 5, 3). Their cross product is (0, 15,
    // -25), so z stays negative after scaling to unit length.
    EXPECT_LT(reversed.z, 0.0f);
    EXPECT_EQ(Plane(Triangle(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0))), threePoint);

    // A point and a normal keep the normal's length.
    Plane scaled(Vec3(0, 0, 1), Vec3(0, 0, 2));
    // d is minus the dot product of normal and point: -(2 * 1) = -2.
    EXPECT_EQ(scaled, Plane(0, 0, 2, -2));
    // The result is normal times point plus d, 2 * 3 - 2 = 4. The true distance is 2, so the value
    // comes out multiplied by the normal's length.
    EXPECT_EQ(scaled.DistanceToPoint(Vec3(0, 0, 3)), 4.0f);
    EXPECT_EQ(scaled.DistanceToPoint(0, 0, 3), 4.0f);
    EXPECT_EQ(scaled.GetNormal(), Vec3(0, 0, 2));

    // Normalize scales the normal and keeps d: the plane moves from z = -2 to z = -4.
    Plane moving(0, 0, 2, 4);
    moving.Normalize();
    EXPECT_EQ(moving, Plane(0, 0, 1, 4));

    // Inverse returns a negated plane and Flip negates in place. With all four numbers negated the
    // plane holds the same points but faces the other way.
    EXPECT_EQ(Plane(1, 2, 3, 4).Inverse(), Plane(-1, -2, -3, -4));
    Plane flipped(1, 2, 3, 4);
    flipped.Flip();
    EXPECT_EQ(flipped, Plane(-1, -2, -3, -4));
}

TEST(Plane, LineIntersectionTable)
{
    // With this normal and d = 0, the z of a point is its signed distance, so the table can be
    // read from z alone.
    const Plane ground(0, 0, 1, 0);
    struct Case
    {
        const char* what;
        Vec3 p0, p1;
        // Without either flag a line must start in front and end behind. The first flag drops that
        // direction rule but still needs the crossing to lie between the ends; the second accepts
        // a crossing beyond the ends and in either direction.
        bool skipSideTest, unbounded;
        float epsilon;
        bool expected;
        Vec3 hit;
    };
    for (auto c : {
             // The slanted line falls from z = 3 to z = -1 and crosses at 3/4 of its length, so x
             // = 1 + 0.75 * 2 = 2.5. Rows that expect a miss leave the hit point empty, as it is
             // not compared.
             Case{"front to back", {0, 0, 1}, {0, 0, -1}, false, false, 0, true, {0, 0, 0}},
             Case{"back to front", {0, 0, -1}, {0, 0, 1}, false, false, 0, false, {}},
             Case{"back to front, side test skipped", {0, 0, -1}, {0, 0, 1}, true, false, 0, true, {0, 0, 0}},
             Case{"back to front, unbounded", {0, 0, -1}, {0, 0, 1}, false, true, 0, true, {0, 0, 0}},
             Case{"slanted", {1, 2, 3}, {3, 2, -1}, false, false, 0, true, {2.5f, 2, 0}},
             Case{"stops short", {0, 0, 2}, {0, 0, 1}, true, false, 0, false, {}},
             Case{"stops short, unbounded", {0, 0, 2}, {0, 0, 1}, false, true, 0, true, {0, 0, 0}},
             Case{"crossing near the start, inside epsilon", {0, 0, 0.05f}, {0, 0, -0.95f}, true, false, 0.1f, false, {}},
             Case{"crossing past epsilon", {0, 0, 0.5f}, {0, 0, -0.5f}, false, false, 0.1f, true, {0, 0, 0}},
             Case{"ends too close to the plane for the side test", {0, 0, 1}, {0, 0, -0.05f}, false, false, 0.1f, false, {}},
         })
    {
        // A value no row expects, so a write on a miss shows up.
        Vec3 hit(99, 99, 99);
        bool result = ground.IntersectsLine(c.p0, c.p1, hit, c.skipSideTest, c.unbounded, c.epsilon);
        EXPECT_EQ(result, c.expected) << c.what;
        if (c.expected) ExpectNearVec3(hit, c.hit, 1e-6f, c.what);
        else EXPECT_EQ(hit, Vec3(99, 99, 99)) << c.what << ": the result is written only on a hit";
    }

    // Parallel, or too short along the normal (below 0.0001): never a hit, whatever the flags.
    for (bool skip : {false, true})
        for (bool unbounded : {false, true})
        {
            Vec3 hit;
            EXPECT_FALSE(ground.IntersectsLine(Vec3(0, 0, 1), Vec3(5, 3, 1), hit, skip, unbounded, 0.0f));
            // The ends lie on opposite sides of the plane, yet z changes by just 0.00008, under
            // the limit.
            EXPECT_FALSE(ground.IntersectsLine(Vec3(0, 0, 0.00004f), Vec3(1, 0, -0.00004f), hit, skip, unbounded, 0.0f));
        }
}

TEST_F(LuaTest, AabbScriptClass)
{
    EXPECT_EQ(Eval<double>("Aabb().radius"), 0.0);
    EXPECT_EQ(Eval<double>("Aabb(2, 0, 0, 1, 1, 1).min.x"), 1.0);
    EXPECT_EQ(Eval<double>("Aabb(Vec3(2, 0, 0), Vec3(1, 1, 1)).size.x"), -1.0);
    EXPECT_NEAR(Eval<double>("Aabb(Vec3(0), Vec3(2)).radius"), 1.7320508, 1e-6);
    // The steps are statements, so they sit in a function called on the spot, which makes the
    // whole text one expression to evaluate.
    EXPECT_EQ(Eval<double>("(function() local b = Aabb(); b.max = Vec3(4); b:Update(); return b.center.y end)()"), 2.0);
    EXPECT_EQ(Eval<std::string>("tostring(Aabb()):sub(1, 6)"), "Aabb: ");
    // Both ways of making a box in a script must give the same class, so the metatables are
    // compared by identity.
    EXPECT_EQ(Eval<bool>("getmetatable(Aabb()) == getmetatable(AABBClass.new())"), true);
    for (const char* bad : {"Aabb(1, 2)", "Aabb(Vec3(1))", "Aabb(1, 2, 3, 4, 5)", "Aabb('a', 'b')"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}

TEST_F(LuaTest, PlaneScriptClass)
{
    EXPECT_EQ(Eval<double>("Plane(0, 0, 2, -2):DistanceToPoint(Vec3(0, 0, 3))"), 4.0);
    EXPECT_EQ(Eval<double>("Plane(0, 0, 2, -2):DistanceToPoint(0, 0, 3)"), 4.0);
    EXPECT_EQ(Eval<double>("Plane(Vec3(0, 0, 1), Vec3(0, 0, 2)).d"), -2.0);
    // Normalize brings z from 2 to 1 and leaves d at 4, so the sum is 5.
    EXPECT_EQ(Eval<double>("(function() local p = Plane(0, 0, 2, 4); p:Normalize(); return p.z + p.d end)()"), 5.0);
    EXPECT_EQ(Eval<double>("Plane(1, 2, 3, 4):Inverse().d"), -4.0);
    EXPECT_EQ(Eval<double>("Plane(1, 2, 3, 4):debug().y"), 2.0);
    EXPECT_EQ(Eval<double>("(function() local n = 0; for _ in pairs(Plane(1, 2, 3, 4):debug()) do n = n + 1 end; return n end)()"),
              4.0);
    // The class's own constructor gives a zero plane with writable fields: 3 + 0 = 3.
    EXPECT_EQ(Eval<double>("(function() local p = PlaneClass.new(); p.x = 3; return p.x + p.d end)()"), 3.0);
    // An empty argument list is refused here although C++ has a default plane; scripts get the
    // zero plane from PlaneClass.new.
    for (const char* bad : {"Plane()", "Plane(1, 2, 3)", "Plane(Vec3(1))", "Plane(1, 2, 3, 4, 5)"})
        EXPECT_NE(ErrorOf(std::string("return ") + bad).find(Lua::NoMatchingOverload), std::string::npos) << bad;
}
