// Culling and picking geometry.
//
// FrustumBoxes: a camera's view volume (a box hull moved onto a 90 degree
// frustum, near 0.1, far 500) tested against 1024 boxes spread around the
// camera, as the culling thread does once per camera and frame. One
// iteration is one frame; the goal is far below 1 ms. The plain reference is
// the usual six-plane test with the box's nearest corner per plane, which
// only rejects boxes (it keeps some that lie outside near the frustum's
// edges), so the ratio shows what the exact answer costs.
//
// TriangleSegments: Triangle::IntersectsLine (one-sided, radius 0) on 1024
// segment-triangle pairs against a plain Moller-Trumbore test with the same
// answer for segments from the front.

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "Math/ConvexHull.h"
#include "Math/Triangle.h"
#include "RatioReporter.h"
#include "Math/Face.h"

using namespace Veltrane;

namespace
{
    // Also the number of triangles and of segments, so a single count serves the items processed
    // of all four benchmarks.
    constexpr size_t BoxCount = 1024;

    // Input shared by the four benchmarks. The engine's seed is fixed, so each run draws the same
    // sequence and the visible and hits counters can be compared between runs of one build.
    struct Scene
    {
        std::shared_ptr<Core::ConvexHull> frustum;
        std::vector<Aabb> boxes;
        std::vector<Triangle> triangles;
        std::vector<Vec3> starts, ends;

        Scene()
        {
            frustum = CreateBoxConvexHull(1, 1, 1);
            for (int n = 0; n < 8; ++n)
            {
                // Only the signs of the box corner are used, to choose near or far, left or right,
                // bottom or top. The half width equals z, which gives the 90 degrees across, and
                // the half height is 9/16 of it: at z = 500 the corners lie at x = +-500, y =
                // +-281.25.
                Vec3 p = frustum->GetVertexPosition(n);
                float z = p.z < 0 ? 0.1f : 500.0f;
                frustum->SetVertexPosition(n, Vec3(p.x < 0 ? -z : z, p.y < 0 ? -0.5625f * z : 0.5625f * z, z));
            }
            // Comes after all eight corners have moved and before any test reads the planes of the
            // faces.
            frustum->Update();

            std::mt19937 random(42);
            std::uniform_real_distribution<float> x(-600, 600), y(-150, 150), z(-100, 600), extent(0.5f, 10.0f);
            std::uniform_real_distribution<float> unit(-1, 1);
            for (size_t n = 0; n < BoxCount; ++n)
            {
                // e holds half sizes of at least 0.5, so min stays below max and the boxes measure
                // 1 to 20 units a side.
                Vec3 c(x(random), y(random), z(random)), e(extent(random), extent(random), extent(random));
                boxes.emplace_back(c - e, c + e);

                Vec3 a(unit(random), unit(random), unit(random) * 0.2f);
                // Both edges lie in a plane of constant z, and their cross product has a z of at
                // least 1 - 0.3 * 0.3 = 0.91. No triangle is degenerate, and each one faces the
                // segments, which run from z = 2 down to z = -2.
                triangles.emplace_back(a, a + Vec3(1, unit(random) * 0.3f, 0), a + Vec3(unit(random) * 0.3f, 1, 0));
                starts.emplace_back(unit(random) + 0.3f, unit(random) + 0.3f, 2.0f);
                ends.emplace_back(unit(random) + 0.3f, unit(random) + 0.3f, -2.0f);
            }
        }
    };

    // Built on the first call, which each benchmark makes before its timed loop.
    const Scene& Data()
    {
        static const Scene scene;
        return scene;
    }

    // The planes face outwards, so a positive distance is outside. The corner tested is the one
    // furthest against the normal: for a plane x = 5 facing +x, a box from 6 to 8 is rejected at
    // distance 1, while one from 4 to 8 gives -1 and stays. A box that just touches a plane is
    // kept.
    bool PlainFrustumTest(const std::vector<Plane>& planes, const Aabb& box)
    {
        for (const Plane& p : planes)
        {
            Vec3 nearest(p.x > 0 ? box.min.x : box.max.x, p.y > 0 ? box.min.y : box.max.y, p.z > 0 ? box.min.z : box.max.z);
            if (p.DistanceToPoint(nearest) > 0.0f) return false;
        }
        return true;
    }

    // Solves start + dir * along = p0 + e1 * u + e2 * v, leaving as soon as one value is out of
    // range. hit is written only when the result is true.
    bool PlainMollerTrumbore(const Triangle& t, const Vec3& start, const Vec3& end, Vec3& hit)
    {
        Vec3 dir = end - start, e1 = t.p1 - t.p0, e2 = t.p2 - t.p0;
        Vec3 c1 = dir.Cross(e2);
        float det = e1.Dot(c1);
        if (det < 0.00001f) return false; // from the back, or parallel
        float inv = 1.0f / det;
        Vec3 s = start - t.p0;
        float u = s.Dot(c1) * inv;
        if (u < 0.0f || u > 1.0f) return false;
        Vec3 c2 = s.Cross(e1);
        float v = dir.Dot(c2) * inv;
        if (v < 0.0f || u + v > 1.0f) return false;
        // dir is not normalized, so along is a fraction of the segment: from z = 2 to z = -2, a
        // triangle at z = 0.2 gives 0.45.
        float along = e2.Dot(c2) * inv;
        if (along < 0.0f || along > 1.0f) return false;
        hit = start + dir * along;
        return true;
    }

    void FrustumBoxes_Veltrane(benchmark::State& state)
    {
        const Scene& scene = Data();
        Core::ConvexHull& hull = *scene.frustum;
        int visible = 0;
        for (auto _ : state)
        {
            // Reset each iteration, so the counter reports one frame's boxes and not a sum that
            // grows with the iterations.
            visible = 0;
            for (const Aabb& box : scene.boxes)
                visible += hull.IntersectsAabb(box);
            benchmark::DoNotOptimize(visible);
        }
        state.counters["visible"] = visible;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BoxCount));
    }

    void FrustumBoxes_Plain(benchmark::State& state)
    {
        const Scene& scene = Data();
        // Gathered before the timed loop, so the reference doesn't pay for following the face
        // pointers.
        std::vector<Plane> planes;
        for (const auto& face : scene.frustum->faces)
            planes.push_back(face->plane);
        int visible = 0;
        for (auto _ : state)
        {
            visible = 0;
            for (const Aabb& box : scene.boxes)
                visible += PlainFrustumTest(planes, box);
            benchmark::DoNotOptimize(visible);
        }
        state.counters["visible"] = visible;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BoxCount));
    }

    void TriangleSegments_Veltrane(benchmark::State& state)
    {
        const Scene& scene = Data();
        // A mutable copy, made outside the timing; the shared scene stays const.
        std::vector<Triangle> triangles = scene.triangles;
        int hits = 0;
        for (auto _ : state)
        {
            hits = 0;
            Vec3 hit;
            for (size_t n = 0; n < BoxCount; ++n)
                hits += triangles[n].IntersectsLine(scene.starts[n], scene.ends[n], hit, 0.0f);
            benchmark::DoNotOptimize(hits);
            benchmark::DoNotOptimize(hit);
        }
        state.counters["hits"] = hits;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BoxCount));
    }

    void TriangleSegments_Plain(benchmark::State& state)
    {
        const Scene& scene = Data();
        int hits = 0;
        for (auto _ : state)
        {
            hits = 0;
            Vec3 hit;
            for (size_t n = 0; n < BoxCount; ++n)
                hits += PlainMollerTrumbore(scene.triangles[n], scene.starts[n], scene.ends[n], hit);
            benchmark::DoNotOptimize(hits);
            benchmark::DoNotOptimize(hit);
        }
        state.counters["hits"] = hits;
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * BoxCount));
    }
}

BENCHMARK(FrustumBoxes_Veltrane)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrustumBoxes_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(TriangleSegments_Veltrane)->Unit(benchmark::kMicrosecond);
BENCHMARK(TriangleSegments_Plain)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Removes the flags the library knows from argv, so whatever is left for the next check is an
    // unknown argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The ending that marks the reference benchmarks' names; renaming them means changing it here
    // too.
    RatioReporter reporter("Plain");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
