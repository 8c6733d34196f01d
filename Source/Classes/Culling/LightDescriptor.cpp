/*
 * Sorts lights into the cells of a grid laid over a camera's view. Bin projects a light's bounding
 * box to find a block of candidate cells, tests each cell's convex hull against the light and
 * appends the light's index where they touch. Hulls are cached by cell and dated with the bin
 * frame, so the frame has to advance before a pass culls, and cameras, targets or grids that
 * differ within one frame need separate cellhulls.
 */
#include "Culling/LightDescriptor.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Math/ConvexHull.h"

namespace Veltrane::Core
{
    namespace LightDescriptorDetail
    {
        constexpr int32_t Spot = 1;
        constexpr int32_t Point = 4;
        constexpr int32_t Directional = 5;
        // Depth slices grow with distance: depths are sliced by this power,
        // and cell edges go back by its inverse.
        constexpr float SliceExponent = 0.55f;
        // One divided by SliceExponent. The two have to change together, or the hulls would not
        // lie where the projected depths are sorted.
        constexpr float SliceInverse = 1.8181819f;

        std::atomic<int64_t> binframe{0};

        // The first and last cell along an axis for a span in 0..1.
        void CellRange(int dimension, float low, float high, int& first, int& last)
        {
            // Both ends are inclusive and err outwards: with 16 cells, 0.3 to 0.5 gives floor(4.8)
            // = 4 and ceil(8) = 8, so cell 8, which only starts at 0.5, is a candidate too. A span
            // beyond the grid lands on a border cell.
            first = std::clamp(int(std::floor(float(dimension) * low)), 0, dimension - 1);
            last = std::clamp(int(std::ceil(float(dimension) * high)), 0, dimension - 1);
        }

        // Spans far outside 0..1 (a corner nearly in the camera plane) must
        // not overflow the conversion to int.
        float Bounded(float value)
        {
            return std::isfinite(value) ? std::clamp(value, -2.0f, 3.0f) : 0.0f;
        }

        void RebuildCell(ConvexHull& hull, Culling::CullingCamera& camera, const Culling::CullingBuffer& target,
                         const iVec3& cell, const iVec3& grid)
        {
            float x0 = float(cell.x) / float(grid.x), x1 = float(cell.x + 1) / float(grid.x);
            float y0 = float(cell.y) / float(grid.y), y1 = float(cell.y + 1) / float(grid.y);
            // With 24 slices, slice 12 starts at 0.5 to the power 1.818, about 0.284: the first
            // half of the slices covers the nearest 28 percent of the depth range.
            float z0 = std::pow(float(cell.z) / float(grid.z), SliceInverse);
            float z1 = std::pow(float(cell.z + 1) / float(grid.z), SliceInverse);
            const Vec3 corners[8] = {Vec3(x0, y0, z0), Vec3(x1, y0, z0), Vec3(x1, y0, z1), Vec3(x0, y0, z1),
                                     Vec3(x0, y1, z0), Vec3(x1, y1, z0), Vec3(x1, y1, z1), Vec3(x0, y1, z1)};
            for (int n = 0; n < 8; ++n) hull.SetVertexPosition(n, camera.Unproject(corners[n], target), false);
            hull.UpdatePlanes();
            hull.UpdateBounds();
        }
    }

    int64_t LightBinFrame()
    {
        return LightDescriptorDetail::binframe.load(std::memory_order_relaxed);
    }

    void AdvanceLightBinFrame()
    {
        LightDescriptorDetail::binframe.fetch_add(1, std::memory_order_relaxed);
    }

    void LightDescriptor::Bin(Culling::CullingCamera& camera, const Culling::CullingBuffer& target,
                              LightCellLists& celllists, LightCellHulls& cellhulls, const iVec3& grid) const
    {
        using namespace LightDescriptorDetail;
        if (grid.x < 1 || grid.y < 1 || grid.z < 1 || type == Directional) return;
        // Only the types with a list.
        if (type < 0 || type >= int32_t(LightCell().size())) return;
        // A target without a size has no pixels to bin into.
        if (target.width <= 0 || target.height <= 0) return;

        const Vec3& a = bounds.min;
        const Vec3& b = bounds.max;
        const Vec3 corners[8] = {Vec3(a.x, a.y, a.z), Vec3(a.x, a.y, b.z), Vec3(a.x, b.y, b.z), Vec3(a.x, b.y, a.z),
                                 Vec3(b.x, a.y, a.z), Vec3(b.x, a.y, b.z), Vec3(b.x, b.y, b.z), Vec3(b.x, b.y, a.z)};
        const Mat4 toview = camera.viewmatrix.Inverse();
        Vec3 low = camera.ProjectFromView(toview * corners[0], target), high = low;
        for (int n = 1; n < 8; ++n)
        {
            Vec3 p = camera.ProjectFromView(toview * corners[n], target);
            low = Vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
            high = Vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
        }
        // Zero and below stay as they are, since a negative base with this exponent gives NaN. A
        // depth of 0.284 becomes about 0.5, in step with the slice edges of RebuildCell.
        if (low.z > 0.0f) low.z = std::pow(low.z, SliceExponent);
        if (high.z > 0.0f) high.z = std::pow(high.z, SliceExponent);
        low.x /= float(target.width);
        high.x /= float(target.width);
        low.y /= float(target.height);
        high.y /= float(target.height);

        iVec3 first, last;
        CellRange(grid.x, Bounded(low.x), Bounded(high.x), first.x, last.x);
        CellRange(grid.y, Bounded(low.y), Bounded(high.y), first.y, last.y);
        CellRange(grid.z, Bounded(low.z), Bounded(high.z), first.z, last.z);
        // A light reaching the camera plane projects to the screen's edges:
        // it may light any column of its depth range.
        if (!(low.z > 0.0f))
        {
            // The negated test also catches a NaN depth. The slices need no widening: such a low.z
            // has already given first.z = 0.
            first.x = first.y = 0;
            last.x = grid.x - 1;
            last.y = grid.y - 1;
        }

        const int64_t frame = LightBinFrame();
        const Vec3 center = bounds.center;
        const Vec3 apex = Vec3(matrix[3][0], matrix[3][1], matrix[3][2]);
        for (int z = last.z; z >= first.z; --z)
            for (int x = first.x; x <= last.x; ++x)
                for (int y = first.y; y <= last.y; ++y)
                {
                    const iVec3 cell(x, y, z);
                    LightCellHull& cached = cellhulls[cell];
                    if (!cached.hull) cached.hull = CreateBoxConvexHull(1.0f, 1.0f, 1.0f);
                    // At most one rebuild per cell and frame; lights binned later in the frame
                    // reuse the hull.
                    if (cached.frame != frame)
                    {
                        cached.frame = frame;
                        RebuildCell(*cached.hull, camera, target, cell, grid);
                    }
                    ConvexHull& hull = *cached.hull;
                    bool accepted;
                    if (type == Point)
                        accepted = hull.IntersectsPoint(center, range.y);
                    else
                    {
                        // Each further test can only narrow the result: the box, then for a spot
                        // the sphere of radius range.y round its apex, which rules out box corners
                        // beyond its reach, then the volume if there is one.
                        accepted = hull.IntersectsAabb(bounds);
                        if (accepted && type == Spot) accepted = hull.IntersectsPoint(apex, range.y);
                        if (accepted && volume) accepted = hull.IntersectsHull(volume, 0.0f);
                    }
                    if (!accepted) continue;
                    // The key is turned round: the cell whose hull is kept at (2, 5, 7) has its
                    // list at (7, 5, 2). Bin only appends, so emptying the lists is up to the
                    // caller.
                    celllists[iVec3(z, y, x)][std::size_t(type)].push_back(lightindex);
                }
    }
}
