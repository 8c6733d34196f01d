#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "MathTestSupport.h"

#include "Math/Triangle.h"

using namespace Veltrane;
using VeltraneTest::ExpectNearVec3;

namespace TriangleTestHelpers
{
    const Triangle Unit(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));


    // The point of the triangle nearest to p (by regions of the corners,
    // edges and face), for a reference swept-sphere test.
    Vec3 NearestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c)
    {
        Vec3 ab = b - a, ac = c - a, ap = p - a;
        float d1 = ab.Dot(ap), d2 = ac.Dot(ap);
        if (d1 <= 0 && d2 <= 0) return a;
        Vec3 bp = p - b;
        float d3 = ab.Dot(bp), d4 = ac.Dot(bp);
        if (d3 >= 0 && d4 <= d3) return b;
        float vc = d1 * d4 - d3 * d2;
        if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
        Vec3 cp = p - c;
        float d5 = ab.Dot(cp), d6 = ac.Dot(cp);
        if (d6 >= 0 && d5 <= d6) return c;
        float vb = d5 * d2 - d1 * d6;
        if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
        float va = d3 * d6 - d5 * d4;
        if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        float denominator = 1.0f / (va + vb + vc);
        return a + ab * (vb * denominator) + ac * (vc * denominator);
    }

    // Signed area vector of a piece, for windings and coverage.
    Vec3 AreaVector(const Triangle& t)
    {
        return (t.p1 - t.p0).Cross(t.p2 - t.p0) * 0.5f;
    }
}
using namespace TriangleTestHelpers;

TEST(Triangle, AreaNormalFlipAndCorners)
{
    Triangle t = Unit;
    EXPECT_FLOAT_EQ(t.GetArea(), 0.5f);
    EXPECT_EQ(t.GetNormal(), Vec3(0, 0, 1));
    EXPECT_EQ(t.plane, Plane(0, 0, 1, 0));
    EXPECT_EQ(t.bounds.min, Vec3(0, 0, 0));
    EXPECT_EQ(t.bounds.max, Vec3(1, 1, 0));
    t.Flip();
    EXPECT_EQ(t.p0, Vec3(1, 0, 0));
    EXPECT_EQ(t.GetNormal(), Vec3(0, 0, -1));
    EXPECT_EQ(t.plane, Plane(0, 0, 1, 0)); // the stored plane waits for Update
    t.Update();
    EXPECT_EQ(t.plane, Plane(0, 0, -1, 0));

    EXPECT_EQ(&t.GetVertex(1), &t.p1);
    EXPECT_EQ(&t.GetVertex(2), &t.p2);
    EXPECT_EQ(&t.GetVertex(7), &t.p0);
    EXPECT_EQ(&t.GetVertex(-1), &t.p0);
    t.GetVertex(2) = Vec3(0, 2, 0);
    EXPECT_FLOAT_EQ(t.GetArea(), 1.0f);

    EXPECT_FLOAT_EQ(Triangle(Vec3(0, 0, 0), Vec3(3, 0, 0), Vec3(0, 0, 4)).GetArea(), 6.0f);
    Triangle empty;
    EXPECT_EQ(empty.GetArea(), 0.0f);
    EXPECT_EQ(empty.plane, Plane());
    // Rounding takes Heron's product of this flat triangle below zero: the
    // area is 0, not NaN.
    Triangle flat(Vec3(1.58761597f, 0.0773396492f, -1.820593f), Vec3(3.95961761f, 1.02141714f, -1.62964356f),
                  Vec3(8.35435677f, 2.77056193f, -1.27586091f));
    EXPECT_EQ(flat.GetArea(), 0.0f);
}

TEST(Triangle, SegmentHits)
{
    struct Case
    {
        const char* what;
        Vec3 start, end;
        bool expected;
        Vec3 hit; // the plane crossing, written even when the corners reject it
    };
    for (auto c : {
             Case{"from the front", {0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, true, {0.2f, 0.2f, 0}},
             Case{"from the back", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, false, {9, 9, 9}},
             Case{"slanted", {0, 0, 1}, {0.5f, 0.4f, -1}, true, {0.25f, 0.2f, 0}},
             Case{"beyond the hypotenuse", {0.6f, 0.6f, 1}, {0.6f, 0.6f, -1}, false, {0.6f, 0.6f, 0}},
             Case{"beside the first edge", {0.5f, -0.1f, 1}, {0.5f, -0.1f, -1}, false, {0.5f, -0.1f, 0}},
             Case{"parallel to the plane", {0, 0, 1}, {1, 1, 1}, false, {9, 9, 9}},
             Case{"stops short", {0.2f, 0.2f, 2}, {0.2f, 0.2f, 1}, false, {9, 9, 9}},
             Case{"on a corner", {0, 0, 1}, {0, 0, -1}, true, {0, 0, 0}},
         })
    {
        Triangle t = Unit;
        Vec3 hit(9, 9, 9);
        EXPECT_EQ(t.IntersectsLine(c.start, c.end, hit, 0.0f), c.expected) << c.what;
        ExpectNearVec3(hit, c.hit, 1e-6f, c.what);
    }
}

TEST(Triangle, SweptSphereCases)
{
    Triangle t = Unit;
    Vec3 hit;
    // Over the face: the centre where the sphere first touches the plane.
    EXPECT_TRUE(t.IntersectsLine(Vec3(0.2f, 0.2f, 1), Vec3(0.2f, 0.2f, -1), hit, 0.1f));
    ExpectNearVec3(hit, Vec3(0.2f, 0.2f, 0.1f), 1e-6f, "face");
    // Dropping past a corner, close enough to touch it: contact when the
    // centre is 0.3 from (1, 0, 0).
    EXPECT_TRUE(t.IntersectsLine(Vec3(1.2f, -0.1f, 1), Vec3(1.2f, -0.1f, -1), hit, 0.3f));
    ExpectNearVec3(hit, Vec3(1.2f, -0.1f, std::sqrt(0.09f - 0.05f)), 1e-5f, "corner");
    // Dropping past the same corner out of reach.
    EXPECT_FALSE(t.IntersectsLine(Vec3(1.3f, -0.3f, 1), Vec3(1.3f, -0.3f, -1), hit, 0.3f));
    // Starting within the radius of the plane: no crossing of the moved plane.
    EXPECT_FALSE(t.IntersectsLine(Vec3(0.2f, 0.2f, 0.05f), Vec3(0.2f, 0.2f, -1), hit, 0.1f));
    // From behind.
    EXPECT_FALSE(t.IntersectsLine(Vec3(0.2f, 0.2f, -1), Vec3(0.2f, 0.2f, 1), hit, 0.1f));

    // Moving in over the first edge while falling: the path passes 0.29
    // from the edge and grazes it. Measured from the edge pushed 0.3 along
    // the normal the path would seem 0.35 away and be thrown out.
    Vec3 start(0.5f, -0.55f, 1), end(0.5f, -0.05f, -1);
    EXPECT_TRUE(t.IntersectsLine(start, end, hit, 0.3f));
    Vec3 along = end - start;
    float s = (hit - start).Dot(along) / along.Dot(along);
    EXPECT_NEAR((hit - NearestOnTriangle(hit, t.p0, t.p1, t.p2)).Length(), 0.3f, 1e-4f);
    EXPECT_GT(s, 0.0f);
    EXPECT_LT(s, 1.0f);
}

TEST(Triangle, SweptSphereAgreesWithSampling)
{
    // Spheres that start in front of the plane by more than their radius and
    // end at or behind it, against a dense sampling of the path.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-1.5f, 2.0f), height(0.0f, 2.0f), radius(0.05f, 0.5f);
    Triangle t(Vec3(0, 0, 0), Vec3(1, 0.2f, 0), Vec3(0.1f, 1, 0));
    int hits = 0;
    for (int n = 0; n < 1500; ++n)
    {
        float r = radius(random);
        Vec3 start(coordinate(random), coordinate(random), r + 0.01f + height(random));
        Vec3 end(coordinate(random), coordinate(random), -height(random));
        float first = -1.0f;
        constexpr int Steps = 4000;
        for (int k = 0; k <= Steps && first < 0.0f; ++k)
        {
            Vec3 centre = start + (end - start) * (float(k) / Steps);
            if ((centre - NearestOnTriangle(centre, t.p0, t.p1, t.p2)).Length() <= r) first = float(k) / Steps;
        }
        // Skip paths that only just touch or miss: sampling cannot tell.
        float nearest = 1e9f;
        for (int k = 0; k <= 400; ++k)
        {
            Vec3 centre = start + (end - start) * (float(k) / 400);
            nearest = std::fmin(nearest, (centre - NearestOnTriangle(centre, t.p0, t.p1, t.p2)).Length());
        }
        if (std::fabs(nearest - r) < 2e-3f) continue;

        Vec3 hit;
        bool result = t.IntersectsLine(start, end, hit, r);
        ASSERT_EQ(result, first >= 0.0f) << "path " << n;
        if (!result) continue;
        ++hits;
        float length = (end - start).Length();
        ExpectNearVec3(hit, start + (end - start) * first, 1.5f * length / Steps + 1e-4f, "path " + std::to_string(n));
    }
    EXPECT_GT(hits, 200);
}

TEST(Triangle, SliceCodesPiecesAndWindings)
{
    // P0 (0, 0, 0), P1 (4, 0, 0), P2 (0, 4, 0); each plane gives one sign pattern.
    const Triangle big(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0));
    struct Case
    {
        const char* what;
        Plane cut;
        int expected;
        int pieces;
    };
    for (auto c : {
             Case{"(-, -, +)", Plane(0, 1, 0, -1), -1, 3},
             Case{"(+, +, -)", Plane(0, -1, 0, 1), 1, 3},
             Case{"(-, +, -)", Plane(1, 0, 0, -1), -1, 3},
             Case{"(+, -, +)", Plane(-1, 0, 0, 1), 1, 3},
             Case{"(+, -, -)", Plane(-1, -1, 0, 1), -1, 3},
             Case{"(-, +, +)", Plane(1, 1, 0, -1), 1, 3},
             Case{"P2 on the plane", Plane(2, 1, 0, -4), 0, 2},
             Case{"P1 on the plane", Plane(1, 2, 0, -4), 0, 2},
             Case{"P0 on the plane", Plane(1, -1, 0, 0), 0, 2},
             Case{"all in front", Plane(0, 0, 1, 1), 2, 0},
             Case{"all on the plane", Plane(0, 0, 1, 0), 2, 0},
             Case{"all behind", Plane(0, 0, 1, -1), -2, 0},
             Case{"two on the plane, one behind", Plane(-1, 0, 0, 0), -2, 0},
             Case{"one in front, two within epsilon", Plane(0, 1, 0, -0.005f), 2, 0},
         })
    {
        Triangle pieces[3];
        for (auto& piece : pieces)
            piece = Triangle(Vec3(9), Vec3(9), Vec3(9));
        Triangle source = big;
        int result = source.Slice(c.cut, pieces[0], pieces[1], pieces[2], 0.01f);
        EXPECT_EQ(result, c.expected) << c.what;
        float area = 0.0f;
        for (int n = 0; n < 3; ++n)
        {
            if (n >= c.pieces)
            {
                EXPECT_EQ(pieces[n].p0, Vec3(9)) << c.what << ": piece " << n << " is not written";
                continue;
            }
            // Each piece faces as the sliced triangle and lies on one side.
            Vec3 a = AreaVector(pieces[n]);
            EXPECT_GT(a.z, 0.0f) << c.what << ": piece " << n;
            area += a.z;
            float lo = 1e9f, hi = -1e9f;
            for (int k = 0; k < 3; ++k)
            {
                float d = c.cut.DistanceToPoint(pieces[n].GetVertex(k));
                lo = std::fmin(lo, d);
                hi = std::fmax(hi, d);
            }
            EXPECT_TRUE(lo >= -1e-5f || hi <= 1e-5f) << c.what << ": piece " << n << " straddles the plane";
        }
        if (c.pieces > 0) EXPECT_NEAR(area, big.GetArea(), 1e-4f) << c.what << ": the pieces cover the triangle";
    }

    // The pieces of one row in order: x = 1 leaves P1 alone in front. O1 is
    // (P0, P2, X), which faces away and is flipped into (P2, P0, X).
    Triangle o1, o2, o3, source = big;
    ASSERT_EQ(source.Slice(Plane(1, 0, 0, -1), o1, o2, o3, 0.0f), -1);
    ExpectNearVec3(o1.p0, Vec3(0, 4, 0), 1e-6f, "O1 starts at P2 after the flip");
    ExpectNearVec3(o1.p1, Vec3(0, 0, 0), 1e-6f, "then P0");
    ExpectNearVec3(o1.p2, Vec3(1, 0, 0), 1e-6f, "then X on P0-P1");
    ExpectNearVec3(o3.p1, Vec3(4, 0, 0), 1e-6f, "O3 holds P1");
    ExpectNearVec3(o3.p2, Vec3(1, 3, 0), 1e-6f, "and Y on P2-P1");

    // The edge case of the unit triangle: x = 0.5 leaves P1 alone in front.
    Triangle unit = Unit;
    EXPECT_EQ(unit.Slice(Plane(1, 0, 0, -0.5f), o1, o2, o3, 0.0001f), -1);
    EXPECT_EQ(unit.Slice(Plane(0, 0, 1, 0), o1, o2, o3, 0.0001f), 2);
}

TEST(Triangle, SliceIntoItselfAndAlongShortEdges)
{
    // The sliced triangle may be one of its own outputs.
    Triangle t(Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(0, 4, 0)), a, b;
    EXPECT_EQ(t.Slice(Plane(0, 1, 0, -1), t, a, b, 0.0f), -1);
    EXPECT_NEAR(AreaVector(t).z + AreaVector(a).z + AreaVector(b).z, 8.0f, 1e-5f);
    ExpectNearVec3(t.p0, Vec3(0, 0, 0), 1e-6f, "first piece from the original corners");

    // Edges shorter than the plane test's parallel tolerance (0.0001 along the
    // normal) are cut where their end distances interpolate to zero.
    Triangle tiny(Vec3(0, 0, 0), Vec3(0.00004f, 0, 0), Vec3(0, 0.00004f, 0)), o1, o2, o3;
    Plane cut(1, 0, 0, -0.00001f);
    EXPECT_EQ(tiny.Slice(cut, o1, o2, o3, 1e-7f), -1);
    for (const Triangle* piece : {&o1, &o2, &o3})
    {
        for (int k = 0; k < 3; ++k)
        {
            Vec3 p = const_cast<Triangle*>(piece)->GetVertex(k);
            EXPECT_TRUE(std::isfinite(p.x) && p.x >= -1e-9f && p.x <= 0.00004f + 1e-9f) << p.x;
        }
        EXPECT_GT(AreaVector(*piece).z, 0.0f);
    }
    EXPECT_NEAR(AreaVector(o1).z + AreaVector(o2).z + AreaVector(o3).z, 8e-10f, 1e-13f);
}
