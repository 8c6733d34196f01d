/*
 * Tests building, querying, moving and copying convex hulls through small hulls whose answers can
 * be worked out by hand. A hull keeps points, bounds, face planes and edges side by side, and
 * moving points does not refresh all of them, so several tests call an update between a change and
 * the next query. The box and segment queries are also run on thousands of random inputs and
 * compared with the two reference functions in HullTestHelpers, which reach their answer by a
 * different route. Inputs too close to touching are left out of that comparison. Each test builds
 * its own hulls, so they can run in any order.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "MathTestSupport.h"

#include "Math/ConvexHull.h"
#include "Math/dAabb.h"
#include "Models/Material.h"
#include "Math/PickInfo.h"
#include "Math/Edge.h"
#include "Math/Face.h"

using namespace Veltrane;
using VeltraneTest::ExpectNearVec3;
using VeltraneTest::ExceptionText;
using Core::ConvexHull;

namespace HullTestHelpers
{
    // A camera's view volume as a camera makes it: a box hull whose corners
    // are moved onto the frustum (looking along +z), then updated.
    std::shared_ptr<ConvexHull> FrustumHull(float nearZ, float farZ, float halfWidth, float halfHeight)
    {
        // The unit box has its corners at plus or minus 0.5, so the signs of a corner tell which
        // frustum corner it becomes, and the faces and their winding carry over unchanged.
        auto hull = CreateBoxConvexHull(1, 1, 1);
        for (int n = 0; n < 8; ++n)
        {
            // The old position is read before the same corner is overwritten, since its signs are
            // needed for all three new coordinates.
            Vec3 p = hull->GetVertexPosition(n);
            float z = p.z < 0 ? nearZ : farZ;
            // Width and height grow with z, which keeps the four side faces flat. With (0.1, 50,
            // 1, 0.5625) the near corners are (±0.1, ±0.05625, 0.1) and the far ones (±50,
            // ±28.125, 50).
            hull->SetVertexPosition(n, Vec3(p.x < 0 ? -halfWidth * z : halfWidth * z, p.y < 0 ? -halfHeight * z : halfHeight * z, z));
        }
        // The planes and bounds still describe the unit box until this call, so a query before it
        // would answer for the wrong shape.
        hull->Update();
        return hull;
    }

    // Reference answers by other means. Each gives 1 (meets), 0 (apart) or
    // -1 (within the slack of touching, where the tests' tolerances differ).
    int SeparatingAxes(ConvexHull& hull, const Aabb& box, float slack)
    {
        // Two convex solids are apart exactly when some axis separates their projections. The
        // candidates are the box's face normals, the hull's face normals and the cross products of
        // their edge directions.
        std::vector<Vec3> axes = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
        for (const auto& face : hull.faces)
            axes.push_back(face->plane.GetNormal());
        for (const auto& edge : hull.edges)
        {
            // An edge stores indices into the hull's points, so its direction has to be looked up.
            Vec3 along = hull.points[size_t(edge->b)] - hull.points[size_t(edge->a)];
            for (const Vec3& axis : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)})
            {
                Vec3 c = along.Cross(axis);
                // An edge parallel to a box axis gives a cross product near zero, which has no
                // usable direction. The others are normalized so that overlaps are true distances
                // and can be compared with the slack.
                if (c.Length() > 1e-6f) axes.push_back(c.Normalize());
            }
        }
        float smallestOverlap = 1e30f;
        for (const Vec3& axis : axes)
        {
            // The limits start inverted so that the first projected point replaces both of them.
            float hullLo = 1e30f, hullHi = -1e30f, boxLo = 1e30f, boxHi = -1e30f;
            for (const Vec3& p : hull.points)
            {
                hullLo = std::min(hullLo, axis.Dot(p));
                hullHi = std::max(hullHi, axis.Dot(p));
            }
            for (int corner = 0; corner < 8; ++corner)
            {
                // The three low bits of the counter choose between min and max per axis. Corner 5
                // is binary 101, giving max.x, min.y, max.z.
                Vec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                       (corner & 4) ? box.max.z : box.min.z);
                boxLo = std::min(boxLo, axis.Dot(p));
                boxHi = std::max(boxHi, axis.Dot(p));
            }
            // Positive where the two intervals share a stretch, negative by the width of the gap
            // where they do not. Intervals -0.5..0.5 and 0.6..0.9 give 0.5 - 0.6 = -0.1.
            float overlap = std::min(hullHi, boxHi) - std::max(hullLo, boxLo);
            // A single separating axis is enough to part the solids, so the smallest overlap over
            // all axes decides.
            smallestOverlap = std::min(smallestOverlap, overlap);
        }
        if (smallestOverlap > slack) return 1;
        if (smallestOverlap < -slack) return 0;
        return -1;
    }

    // Clips the segment by every face plane moved out by `grow`.
    bool ClippedSegmentRemains(const ConvexHull& hull, const Vec3& p0, const Vec3& p1, float grow)
    {
        // The part of the segment still inside, as fractions of the way from p0 to p1.
        float lo = 0.0f, hi = 1.0f;
        for (const auto& face : hull.faces)
        {
            // Distances are positive in front of a face, which is outside. Subtracting `grow`
            // pushes the plane outwards, and a negative value pulls it inwards.
            float d0 = face->plane.DistanceToPoint(p0) - grow, d1 = face->plane.DistanceToPoint(p1) - grow;
            if (d0 > 0 && d1 > 0) return false;
            // The segment enters through this plane, so the start moves up to the crossing. From x
            // = -2 to 2 against the face at x = -0.5, d0 is 1.5 and d1 is -2.5, giving 1.5 / 4 =
            // 0.375. The distances lie on different sides here and in the next branch, so the
            // divisor is not zero.
            if (d0 > 0) lo = std::max(lo, d0 / (d0 - d1));
            else if (d1 > 0) hi = std::min(hi, d0 / (d0 - d1));
        }
        // If the last entry comes after the first exit, no point of the segment is behind all
        // planes at once.
        return lo <= hi;
    }

    int SegmentReference(const ConvexHull& hull, const Vec3& p0, const Vec3& p1, float slack)
    {
        // The same segment is tried on a slightly larger and a slightly smaller hull. If both
        // agree, no tolerance below the slack can change the answer; if they differ, the segment
        // runs within the slack of the surface and is left undecided.
        bool grown = ClippedSegmentRemains(hull, p0, p1, slack), shrunk = ClippedSegmentRemains(hull, p0, p1, -slack);
        if (grown == shrunk) return grown ? 1 : 0;
        return -1;
    }
}
using namespace HullTestHelpers;

TEST(ConvexHull, BoxHasEightPointsSixOutwardFacesAndTwelveSharedEdges)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    ASSERT_EQ(box->points.size(), 8u);
    const Vec3 expectedPoints[8] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f},
                                    {-0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, -0.5f},  {0.5f, 0.5f, 0.5f},  {-0.5f, 0.5f, 0.5f}};
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(box->GetVertexPosition(n), expectedPoints[n]) << n;

    ASSERT_EQ(box->CountFaces(), 6);
    // This face order is relied on further down: the picking test names faces 0, 2 and 3 as the
    // bottom, the -X side and the +X side.
    const Vec3 expectedNormals[6] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int n = 0; n < 6; ++n)
    {
        auto face = box->GetFace(n);
        ExpectNearVec3(face->plane.GetNormal(), expectedNormals[n], 1e-6f, "face " + std::to_string(n));
        // A plane holds the points where normal · p + d is 0, so an outward face half a unit from
        // the origin has d = -0.5.
        EXPECT_NEAR(face->plane.d, -0.5f, 1e-6f) << n;
        EXPECT_EQ(face->indices.size(), 4u);
        for (int corner : face->indices)
            EXPECT_NEAR(face->plane.DistanceToPoint(box->points[size_t(corner)]), 0.0f, 1e-6f);
        EXPECT_EQ(face->GetHullIndex(), n);
        // The face refers back to its hull weakly, so the pointer has to be locked before
        // comparing.
        EXPECT_EQ(face->hull.lock(), box);
    }

    // Six faces with four sides each make 24 sides, and every edge is shared by two of them.
    ASSERT_EQ(box->edges.size(), 12u);
    for (const auto& edge : box->edges)
    {
        ASSERT_TRUE(edge->face[0] && edge->face[1]);
        EXPECT_NE(edge->face[0], edge->face[1]);
        for (const auto& face : edge->face)
            EXPECT_TRUE(face->GetIndex(edge->a) >= 0 && face->GetIndex(edge->b) >= 0);
        // An edge has no direction for lookups: asking with its ends swapped must find the same
        // object.
        EXPECT_EQ(box->FindEdge(edge->b, edge->a), edge);
    }
    // Points 0 and 6 are opposite corners of the cube, joined by no edge.
    EXPECT_EQ(box->FindEdge(0, 6), nullptr);

    EXPECT_EQ(box->bounds.min, Vec3(-0.5f));
    EXPECT_EQ(box->bounds.max, Vec3(0.5f));
    EXPECT_TRUE(box->IntersectsPoint(Vec3(0, 0, 0)));
    // The point is 0.1 beyond the +X face, so a radius of 0 misses and the radius of 0.2 below
    // reaches.
    EXPECT_FALSE(box->IntersectsPoint(Vec3(0.6f, 0, 0), 0.0f));
    EXPECT_TRUE(box->IntersectsPoint(Vec3(0.6f, 0, 0), 0.2f));
    EXPECT_FALSE(box->IntersectsPoint(0.45f, 0, 0, -0.1f)); // a negative radius shrinks the hull
    EXPECT_TRUE(box->IntersectsPoint(dVec3(0.55, 0, 0), 0.1));
    EXPECT_TRUE(CreateConvexHull()->IntersectsPoint(Vec3(1e6f, 0, 0), 0.0f)); // no faces: no limits
}

TEST(ConvexHull, Cones)
{
    // Fewer than three sides enclose no volume, and the result is null instead of an exception.
    for (int sides : {2, 1, 0, -3})
        EXPECT_EQ(CreateConeConvexHull(1, 1, 1, sides), nullptr) << sides;

    auto cone = CreateConeConvexHull(1, 1, 1, 4);
    ASSERT_TRUE(cone);
    EXPECT_EQ(cone->points.size(), 5u);
    EXPECT_EQ(cone->CountFaces(), 5);
    // Four edges around the base and four rising to the apex. The general count of two per side is
    // checked further down.
    EXPECT_EQ(cone->edges.size(), 8u);
    ExpectNearVec3(cone->GetVertexPosition(1), Vec3(0, -0.5f, 0.5f), 1e-6f, "point 1");
    // The base ring comes first, so the apex has the index equal to the number of sides.
    EXPECT_EQ(cone->GetVertexPosition(4), Vec3(0, 0.5f, 0));
    // The base is in no smoothing group while the sloping sides share one, which keeps the rim
    // from being grouped with the base.
    EXPECT_EQ(cone->GetFace(0)->smoothinggroups, 0u);
    EXPECT_EQ(cone->GetFace(3)->smoothinggroups, 1u);
    EXPECT_NEAR(cone->GetFace(0)->plane.y, -1.0f, 1e-6f); // the base faces down

    for (int sides : {3, 4, 7, 16})
    {
        auto c = CreateConeConvexHull(2, 3, 1, sides);
        EXPECT_EQ(c->edges.size(), size_t(2 * sides)) << sides;
        // Every face faces out: no point lies in front of any face.
        for (const auto& face : c->faces)
            for (const Vec3& p : c->points)
                EXPECT_LE(face->plane.DistanceToPoint(p), 1e-5f) << sides;
        // A missing second face would mean the surface has a hole at that edge.
        for (const auto& edge : c->edges)
            EXPECT_TRUE(edge->face[1]) << sides;
    }
}

TEST(ConvexHull, IndexErrors)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    EXPECT_EQ(ExceptionText([&] { box->GetFace(6); }), "Face index out of range.");
    EXPECT_EQ(ExceptionText([&] { box->GetFace(-1); }), "Face index out of range.");
    EXPECT_EQ(ExceptionText([&] { box->GetVertexPosition(8); }), "Index out of range.");
    EXPECT_EQ(ExceptionText([&] { box->SetVertexPosition(-1, Vec3(), true); }), "Index out of range.");
    EXPECT_EQ(ExceptionText([&] { box->GetFace(0)->AddIndice(8); }), "Assert failed.");
    // The rejected corner must not have been stored: the index is checked before the list changes.
    EXPECT_EQ(box->GetFace(0)->indices.size(), 4u);

    auto hull = CreateConvexHull();
    hull->AddVertex(0, 0, 0);
    auto face = hull->AddFace();
    // A face keeps one slot per hull point, telling where that point stands among its corners, or
    // -1 if it is not one of them.
    EXPECT_EQ(face->positions.size(), 1u);
    EXPECT_EQ(hull->AddVertex(1, 0, 0), 1);
    // Adding a point to the hull must lengthen the table of faces that already exist, or later
    // lookups by the new index would fall outside it.
    EXPECT_EQ(face->positions, std::vector<int>({-1, -1}));
    EXPECT_EQ(face->AddIndice(1), 1);
    EXPECT_EQ(face->GetIndex(1), 0);
    EXPECT_EQ(face->GetIndex(0), -1);
    // Unlike the hull's accessors, this lookup answers -1 for an index out of range and does not
    // throw.
    EXPECT_EQ(face->GetIndex(99), -1);
    face->UpdatePlane();
    EXPECT_EQ(face->plane, Plane()); // fewer than three corners
}

TEST(ConvexHull, OrientFlipsFacesThatFaceIn)
{
    auto hull = CreateConvexHull();
    for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)})
        hull->AddVertex(p.x, p.y, p.z);
    // A tetrahedron with every face wound clockwise from outside.
    for (auto corners : {std::vector<int>{1, 2, 0}, {3, 1, 0}, {2, 3, 0}, {3, 2, 1}})
    {
        auto face = hull->AddFace();
        for (int c : corners)
            face->AddIndice(c);
    }
    hull->Update();
    // The planes face inwards here, so a point inside the solid lies in front of them and counts
    // as outside.
    EXPECT_FALSE(hull->IntersectsPoint(Vec3(0.1f, 0.1f, 0.1f)));
    hull->OrientFaces();
    EXPECT_TRUE(hull->IntersectsPoint(Vec3(0.1f, 0.1f, 0.1f)));
    // The slanted face lies where x + y + z = 1, and this point sums to 1.5, so it is outside once
    // that face points outwards.
    EXPECT_FALSE(hull->IntersectsPoint(Vec3(0.5f, 0.5f, 0.5f)));
    // The winding follows the plane: recomputing gives the flipped plane.
    Plane flipped = hull->faces[3]->plane;
    // Planes are recomputed from the corner order. Had only the plane been negated and the corners
    // left alone, this call would turn the face inwards again.
    hull->UpdatePlanes();
    ExpectNearVec3(hull->faces[3]->plane.GetNormal(), flipped.GetNormal(), 1e-6f, "recomputed");
    // Reversing the corners moves them within the face, so the table from point to corner must be
    // rewritten as well.
    EXPECT_EQ(hull->faces[3]->GetIndex(hull->faces[3]->indices[2]), 2);
}

TEST(ConvexHull, PlanesAndContainedBoxes)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    EXPECT_TRUE(box->IntersectsPlane(Plane(0, 1, 0, 0), 0.1f));
    // The plane is y = 0.45, and the box reaches only 0.05 past it. The tolerance is a depth the
    // hull must exceed on both sides, so 0.1 fails and 0.01 on the next line passes.
    EXPECT_FALSE(box->IntersectsPlane(Plane(0, 1, 0, -0.45f), 0.1f));
    EXPECT_TRUE(box->IntersectsPlane(Plane(0, 1, 0, -0.45f), 0.01f));
    EXPECT_FALSE(box->IntersectsPlane(Plane(0, 1, 0, -2), 0.0f));

    struct Case
    {
        const char* what;
        Aabb box;
        bool expected;
    };
    for (auto c : {
             Case{"well inside", Aabb(Vec3(-0.2f), Vec3(0.2f)), true},
             Case{"the same box", Aabb(Vec3(-0.5f), Vec3(0.5f)), true},
             Case{"its far corners outside", Aabb(Vec3(-0.2f, -0.2f, 0.3f), Vec3(0.2f, 0.2f, 0.6f)), false},
             Case{"enclosing", Aabb(Vec3(-1), Vec3(1)), false},
         })
    {
        EXPECT_EQ(box->ContainsAabb(c.box), c.expected) << c.what;
        // The double precision overload must give the same answers, including for the box that
        // touches every face.
        EXPECT_EQ(box->ContainsAabb(dAabb(dVec3(c.box.min), dVec3(c.box.max))), c.expected) << c.what;
    }
}

TEST(ConvexHull, BoxTestsTable)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    auto cone = CreateConeConvexHull(1, 1, 1, 4);
    struct Case
    {
        const char* what;
        // Borrowed from the shared pointers above, which stay alive for the whole loop.
        ConvexHull* hull;
        Aabb box;
        bool expected;
    };
    // The pyramid's cross section at height y is the diamond |x| + |z| <= (0.5 - y) / 2. At y =
    // 0.3 that allows 0.1, far less than the 0.6 of the box beside the slope; at y = 0 it allows
    // 0.25, so the corner (0.05, 0, 0.05) of the last box is inside.
    for (auto c : {
             Case{"wholly inside", box.get(), Aabb(Vec3(-0.1f), Vec3(0.1f)), true},
             Case{"enclosing the hull", box.get(), Aabb(Vec3(-3), Vec3(3)), true},
             Case{"across one face", box.get(), Aabb(Vec3(0.4f, -0.1f, -0.1f), Vec3(0.7f, 0.1f, 0.1f)), true},
             Case{"0.1 beyond a face", box.get(), Aabb(Vec3(0.6f, -0.1f, -0.1f), Vec3(0.9f, 0.1f, 0.1f)), false},
             Case{"far away", box.get(), Aabb(Vec3(10), Vec3(11)), false},
             // Centre and corners outside, no hull point in the box: only
             // the box's edges crossing the hull tell.
             Case{"a bar through one side", box.get(), Aabb(Vec3(0.4f, -0.1f, -2), Vec3(0.7f, 0.1f, 2)), true},
             // In the pyramid's empty bounds corner.
             Case{"beside the pyramid's slope", cone.get(), Aabb(Vec3(0.3f, 0.3f, 0.3f), Vec3(0.5f, 0.5f, 0.5f)), false},
             Case{"on the pyramid's slope", cone.get(), Aabb(Vec3(0.05f, 0.0f, 0.05f), Vec3(0.3f, 0.3f, 0.3f)), true},
         })
        EXPECT_EQ(c.hull->IntersectsAabb(c.box), c.expected) << c.what;
}

TEST(ConvexHull, BoxTestsAgreeWithSeparatingAxes)
{
    auto frustum = FrustumHull(0.1f, 50.0f, 1.0f, 0.5625f);
    auto cone = CreateConeConvexHull(20, 30, 10, 5);
    // A fixed seed repeats the same boxes on every run, so the box number in a failure message can
    // be found again.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(-60, 60), z(-10, 70), extent(0.1f, 12.0f);
    int met = 0, apart = 0;
    for (ConvexHull* hull : {frustum.get(), cone.get()})
        for (int n = 0; n < 4000; ++n)
        {
            Vec3 c(x(random), x(random) * 0.5f, z(random)), e(extent(random), extent(random), extent(random));
            Aabb box(c - e, c + e);
            int reference = SeparatingAxes(*hull, box, 0.01f);
            // Within 0.01 of touching, rounding and the hull's own tolerance may fairly decide
            // either way.
            if (reference < 0) continue;
            ASSERT_EQ(hull->IntersectsAabb(box), reference == 1) << "box " << n << " at " << c.x << ", " << c.y << ", " << c.z;
            (reference ? met : apart)++;
        }
    // Guards the test itself: if a changed range made nearly all boxes miss or be skipped, the
    // loop would pass while proving little.
    EXPECT_GT(met, 500);
    EXPECT_GT(apart, 500);
}

TEST(ConvexHull, SegmentsStayBetweenTheirEnds)
{
    // The pyramid (a four-sided cone) leaves the corners of its bounds empty.
    // This segment lies in such a corner, pointing at the apex: its line
    // crosses the hull, the segment does not.
    auto pyramid = CreateConeConvexHull(1, 1, 1, 4);
    Vec3 a(0.4f, 0.4f, 0.4f), b(0.3f, 0.3f, 0.3f);
    for (float tolerance : {0.0f, 0.001f, 0.01f})
    {
        EXPECT_FALSE(pyramid->IntersectsLine(a, b, tolerance)) << tolerance;
        // Swapping the ends must not change the answer, although entry and exit trade places.
        EXPECT_FALSE(pyramid->IntersectsLine(b, a, tolerance)) << tolerance;
        // The same line carried on through the origin, which is inside the pyramid, so now the
        // segment itself meets it.
        EXPECT_TRUE(pyramid->IntersectsLine(a, Vec3(-0.2f, -0.2f, -0.2f), tolerance)) << tolerance;
    }
    // A box with its edge in that corner is no hit either.
    EXPECT_FALSE(pyramid->IntersectsAabb(Aabb(Vec3(0.3f, 0.3f, 0.3f), Vec3(0.4f, 0.4f, 0.4f))));

    auto box = CreateBoxConvexHull(1, 1, 1);
    // Starting inside the hull's skin (0.0005 deep, less than the tolerance)
    // and leaving: the crossing of the face it leaves through counts.
    EXPECT_TRUE(box->IntersectsLine(Vec3(0.4995f, 0, 0), Vec3(2, 0, 0), 0.0001f));
    // At x = -0.5 the segment has risen to y = 0.3 * 1.5 / 4 = 0.1125, well within the face it
    // enters.
    EXPECT_TRUE(box->IntersectsLine(Vec3(-2, 0, 0), Vec3(2, 0.3f, 0), 0.0f));
    EXPECT_FALSE(box->IntersectsLine(Vec3(-2, 0.6f, 0), Vec3(2, 0.6f, 0), 0.0f));
    // The line would hit the box, but the segment stops at x = -1, half a unit short.
    EXPECT_FALSE(box->IntersectsLine(Vec3(-2, 0, 0), Vec3(-1, 0, 0), 0.001f));

    auto frustum = FrustumHull(0.1f, 50.0f, 1.0f, 0.5625f);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> x(-70, 70), z(-10, 70), length(0.5f, 40.0f);
    int hits = 0, misses = 0;
    for (ConvexHull* hull : {frustum.get(), pyramid.get()})
    {
        // The ranges suit a frustum 50 units deep. The pyramid is one unit across, so everything
        // is divided by 60, including tolerance and slack; otherwise hardly any segment would come
        // near it.
        float scale = hull == pyramid.get() ? 1.0f / 60.0f : 1.0f;
        for (int n = 0; n < 4000; ++n)
        {
            Vec3 p0 = Vec3(x(random), x(random) * 0.5f, z(random)) * scale;
            Vec3 dir = Vec3(x(random), x(random), x(random)).Normalize() * length(random) * scale;
            for (float tolerance : {0.0f, 0.001f * scale})
            {
                // The slack is ten times the larger tolerance, so a disagreement cannot be put
                // down to the tolerance.
                int reference = SegmentReference(*hull, p0, p0 + dir, 0.01f * scale);
                if (reference < 0) continue;
                ASSERT_EQ(hull->IntersectsLine(p0, p0 + dir, tolerance), reference == 1) << "segment " << n;
                (reference ? hits : misses)++;
            }
        }
    }
    // A segment can count twice, once per tolerance, so these are numbers of checks and not of
    // segments.
    EXPECT_GT(hits, 500);
    EXPECT_GT(misses, 500);
}

TEST(ConvexHull, OtherHulls)
{
    auto a = CreateBoxConvexHull(1, 1, 1);
    auto b = CreateBoxConvexHull(1, 1, 1);
    b->Translate(0.9f, 0, 0);
    // Translate leaves the face planes where they were, so without this the query would test b's
    // old planes against its new points.
    b->UpdatePlanes();
    EXPECT_TRUE(a->IntersectsHull(b, 0.0f));
    EXPECT_TRUE(b->IntersectsHull(a, 0.0f));
    EXPECT_FALSE(a->IntersectsHull(b, 0.2f)); // overlapping by 0.1 only
    // The shift is now 1.1 in all, leaving a gap of 0.1 between the cubes.
    b->Translate(0.2f, 0, 0);
    b->UpdatePlanes();
    EXPECT_FALSE(a->IntersectsHull(b, 0.0f));

    // A long thin bar through the cube: no corner of either lies in the
    // other, only edges cross.
    auto bar = CreateBoxConvexHull(4, 0.2f, 0.2f);
    EXPECT_TRUE(a->IntersectsHull(bar, 0.0f));
    EXPECT_TRUE(bar->IntersectsHull(a, 0.0f));

    // Bounds that overlap, solids that do not.
    auto pyramid = CreateConeConvexHull(1, 1, 1, 4);
    auto corner = CreateBoxConvexHull(0.1f, 0.1f, 0.1f);
    corner->Translate(0.4f, 0.4f, 0.4f);
    corner->UpdatePlanes();
    // The small cube spans 0.35 to 0.45 on each axis, inside the pyramid's bounds, but at y = 0.35
    // the slope allows |x| + |z| only up to 0.075.
    EXPECT_FALSE(pyramid->IntersectsHull(corner, 0.0f));
    // A null hull is answered with no hit.
    EXPECT_FALSE(a->IntersectsHull(nullptr, 0.0f));
}

TEST(ConvexHull, PickAlongAnAxis)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    PickInfo pick;
    ASSERT_TRUE(box->Pick(Vec3(-2, 0, 0), Vec3(2, 0, 0), pick, 0, false, false));
    EXPECT_EQ(pick.brushface.lock(), box->GetFace(2));
    ExpectNearVec3(pick.position, Vec3(-0.5f, 0, 0), 1e-6f, "hit");
    // The normal is the outward one of the face that was hit, so it points back towards the start
    // of the ray.
    EXPECT_EQ(pick.normal, Vec3(-1, 0, 0));
    ASSERT_TRUE(box->Pick(Vec3(2, 0.1f, 0), Vec3(-2, 0.1f, 0), pick));
    EXPECT_EQ(pick.brushface.lock(), box->GetFace(3));
    ExpectNearVec3(pick.position, Vec3(0.5f, 0.1f, 0), 1e-6f, "reversed");

    PickInfo untouched;
    EXPECT_FALSE(box->Pick(Vec3(-2, 0.6f, 0), Vec3(2, 0.6f, 0), untouched));
    EXPECT_FALSE(box->Pick(Vec3(-2, 0, 0), Vec3(-1, 0, 0), untouched));
    EXPECT_FALSE(box->Pick(Vec3(0, 0, 0), Vec3(2, 0, 0), untouched)); // leaving, not entering
    // Failed picks must not leave a face behind in the result.
    EXPECT_TRUE(untouched.brushface.expired());

    // Materials: an unpickable face is passed over; one without shadow only
    // when the pick asks for shadow casters.
    auto material = std::make_shared<Material>();
    // Only this face gets a material. The others have none and must still be pickable, as the pick
    // from below shows.
    box->GetFace(2)->SetMaterial(material);
    material->SetShadow(false);
    EXPECT_TRUE(box->Pick(Vec3(-2, 0, 0), Vec3(2, 0, 0), pick, 0, false, false));
    EXPECT_FALSE(box->Pick(Vec3(-2, 0, 0), Vec3(2, 0, 0), pick, 0, false, true));
    material->SetShadow(true);
    material->SetPickable(false);
    // Skipping the entry face does not let the ray hit the far side instead, because it leaves
    // through that one.
    EXPECT_FALSE(box->Pick(Vec3(-2, 0, 0), Vec3(2, 0, 0), pick));
    EXPECT_TRUE(box->Pick(Vec3(0, -2, 0), Vec3(0, 2, 0), pick));
    EXPECT_EQ(pick.brushface.lock(), box->GetFace(0));
}

TEST(ConvexHull, ScaleAndTranslate)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    box->Scale(2, 2, 2);
    for (const Vec3& p : box->points)
        EXPECT_TRUE(std::fabs(p.x) == 1 && std::fabs(p.y) == 1 && std::fabs(p.z) == 1) << p.x << ", " << p.y << ", " << p.z;
    // Scale refreshes the bounds by itself; no update call comes before this.
    EXPECT_EQ(box->bounds.min, Vec3(-1));
    EXPECT_EQ(box->bounds.max, Vec3(1));

    // Scaling is about the bounds' centre, per axis.
    auto moved = CreateBoxConvexHull(1, 1, 1);
    moved->Translate(2, 0, 0);
    moved->Scale(3, 1, 0.5f);
    // The centre stays at x = 2 and the half width grows from 0.5 to 1.5, giving 0.5 to 3.5.
    // Scaling about the origin would have given 4.5 to 7.5.
    EXPECT_EQ(moved->bounds.min, Vec3(0.5f, -0.5f, -0.25f));
    EXPECT_EQ(moved->bounds.max, Vec3(3.5f, 0.5f, 0.25f));

    // Translate moves points and bounds; the planes stay until UpdatePlanes.
    auto shifted = CreateBoxConvexHull(1, 1, 1);
    shifted->Translate(1, 0, 0);
    EXPECT_EQ(shifted->bounds.min.x, 0.5f);
    EXPECT_EQ(shifted->bounds.max.x, 1.5f);
    EXPECT_EQ(shifted->bounds.center.x, 1.0f);
    EXPECT_EQ(shifted->points[1].x, 1.5f);
    EXPECT_NEAR(shifted->GetFace(3)->plane.d, -0.5f, 1e-6f);
    // The origin is now outside the moved points, yet still counts as inside: this query goes by
    // the planes, which have not moved.
    EXPECT_TRUE(shifted->IntersectsPoint(Vec3(0, 0, 0)));
    shifted->UpdatePlanes();
    EXPECT_NEAR(shifted->GetFace(3)->plane.d, -1.5f, 1e-6f);
    EXPECT_FALSE(shifted->IntersectsPoint(Vec3(0, 0, 0)));

    // Moving one point leaves bounds and planes until the owner updates.
    shifted->SetVertexPosition(6, 5, 5, 5, true);
    EXPECT_EQ(shifted->bounds.max.x, 1.5f);
    // Point 6 was the corner with the largest coordinates, so moving it to (5, 5, 5) sets the new
    // maximum on all three axes.
    shifted->UpdateBounds();
    EXPECT_EQ(shifted->bounds.max, Vec3(5, 5, 5));
    auto empty = CreateConvexHull();
    empty->Translate(1, 1, 1);
    // With no points there is nothing to measure, and the bounds moved by Translate must survive
    // instead of being reset.
    empty->UpdateBounds();
    EXPECT_EQ(empty->bounds.min, Vec3(1)); // no points: the bounds stay
}

TEST(ConvexHull, CopiesRelinkTheirEdges)
{
    auto box = CreateBoxConvexHull(1, 1, 1);
    // Values other than the defaults, so that a copy that left these fields out would be noticed.
    box->GetFace(1)->SetHidden(true);
    box->GetFace(2)->SetSmoothingGroup(4);
    auto copy = box->Copy();
    ASSERT_EQ(copy->faces.size(), 6u);
    ASSERT_EQ(copy->edges.size(), 12u);
    EXPECT_EQ(copy->points, box->points);
    EXPECT_EQ(copy->bounds.max, box->bounds.max);
    for (size_t n = 0; n < 6; ++n)
    {
        EXPECT_NE(copy->faces[n], box->faces[n]);
        // A copied face must name the copy as its hull; a pointer carried over would still lead to
        // the original.
        EXPECT_EQ(copy->faces[n]->hull.lock(), copy);
        EXPECT_EQ(copy->faces[n]->plane, box->faces[n]->plane);
        EXPECT_EQ(copy->faces[n]->indices, box->faces[n]->indices);
    }
    EXPECT_TRUE(copy->GetFace(1)->hidden);
    EXPECT_EQ(copy->GetFace(2)->smoothinggroups, 4u);
    for (size_t n = 0; n < 12; ++n)
    {
        const auto& original = box->edges[n];
        const auto& edge = copy->edges[n];
        EXPECT_NE(edge, original);
        EXPECT_EQ(edge->a, original->a);
        EXPECT_EQ(edge->b, original->b);
        // Faces are matched by their index in the hull. An edge of the copy that still pointed at
        // the original's face would follow the wrong hull when either one changes.
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(edge->face[k], copy->faces[size_t(original->face[k]->GetHullIndex())]);
    }
    // The copy is on its own.
    copy->Translate(5, 0, 0);
    EXPECT_EQ(box->points[0].x, -0.5f);
    EXPECT_EQ(box->GetFace(0)->hull.lock(), box);

    // An open surface: edges with one face keep their missing second face.
    auto open = CreateConvexHull();
    // One lone triangle: each of its three edges borders a single face, so copying has to cope
    // with a null second face.
    for (const Vec3& p : {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)})
        open->AddVertex(p.x, p.y, p.z);
    auto triangle = open->AddFace();
    for (int c : {0, 1, 2})
        triangle->AddIndice(c);
    open->Update();
    auto openCopy = open->Copy();
    ASSERT_EQ(openCopy->edges.size(), 3u);
    for (const auto& edge : openCopy->edges)
    {
        EXPECT_EQ(edge->face[0], openCopy->faces[0]);
        EXPECT_EQ(edge->face[1], nullptr);
    }
}

// Only the hull's mesh building gives a face mesh places; a face that
// outlives its hull is left with none.
TEST(ConvexHull, DestroyingAHullLeavesItsFacesWithoutHullOrMeshPlaces)
{
    std::shared_ptr<Face> kept;
    {
        auto box = CreateBoxConvexHull(1, 1, 1);
        // The hull shares ownership of its faces, so this pointer keeps the face alive after the
        // hull is destroyed at the end of the block.
        kept = box->GetFace(0);
    }
    EXPECT_EQ(kept->materialmeshindex, -1);
    EXPECT_EQ(kept->materialmeshvertex, -1);
    EXPECT_TRUE(kept->hull.expired());
    // With its hull gone the face has no place to report, so it answers -1 and does not follow the
    // expired pointer.
    EXPECT_EQ(kept->GetHullIndex(), -1);
}
