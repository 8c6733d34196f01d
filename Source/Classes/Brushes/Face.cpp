/*
 * Builds one polygon of a convex hull corner by corner and works out its plane and facing.
 * AddIndice keeps positions as the inverse of indices, so GetIndex answers without a search.
 * Corners go in first, then UpdatePlane, then Orient, which reads both the plane and the corner
 * lookup.
 */
#include "Brushes/Face.h"

#include <algorithm>

#include "Core/Print.h"
#include "Math/ConvexHull.h"

namespace Veltrane
{
    // The copy points at the same hull but is not put in its face list, so GetHullIndex gives -1
    // for it until it is added there.
    std::shared_ptr<Face> Face::Copy() const
    {
        auto face = std::make_shared<Face>();
        face->hull = hull;
        face->indices = indices;
        face->positions = positions;
        face->plane = plane;
        face->material = material;
        face->hidden = hidden;
        face->smoothinggroups = smoothinggroups;
        face->materialmeshindex = materialmeshindex;
        face->materialmeshvertex = materialmeshvertex;
        face->facemeshvertex = facemeshvertex;
        return face;
    }

    int Face::AddIndice(int index)
    {
        auto owner = hull.lock();
        Assert(owner && index >= 0 && static_cast<size_t>(index) < owner->points.size());
        // The gap is filled with -1: adding point 5 to an empty face makes six entries, of which
        // only the last is then set, to 0.
        if (positions.size() <= static_cast<size_t>(index)) positions.resize(static_cast<size_t>(index) + 1, -1);
        indices.push_back(index);
        positions[static_cast<size_t>(index)] = static_cast<int>(indices.size()) - 1;
        return static_cast<int>(indices.size());
    }

    void Face::UpdatePlane()
    {
        auto owner = hull.lock();
        if (indices.size() < 3 || !owner)
        {
            plane = Plane();
            return;
        }
        const auto& points = owner->points;
        plane = Plane(points[static_cast<size_t>(indices[0])], points[static_cast<size_t>(indices[1])],
                      points[static_cast<size_t>(indices[2])]);
    }

    void Face::Orient()
    {
        auto owner = hull.lock();
        if (!owner) return;
        const auto& points = owner->points;
        for (size_t n = 0; n < points.size(); ++n)
        {
            if (GetIndex(static_cast<int>(n)) >= 0) continue;
            if (plane.DistanceToPoint(points[n]) > 0.001f)
            {
                std::reverse(indices.begin(), indices.end());
                // Corners 4, 7, 9 are now 9, 7, 4, so point 4 moves from position 0 to 2.
                for (size_t k = 0; k < indices.size(); ++k)
                    positions[static_cast<size_t>(indices[k])] = static_cast<int>(k);
                plane.Flip();
                return;
            }
        }
    }

    int Face::GetIndex(int point) const
    {
        if (point < 0 || static_cast<size_t>(point) >= positions.size()) return -1;
        return positions[static_cast<size_t>(point)];
    }

    int Face::GetHullIndex() const
    {
        auto owner = hull.lock();
        if (!owner) return -1;
        for (size_t n = 0; n < owner->faces.size(); ++n)
            if (owner->faces[n].get() == this) return static_cast<int>(n);
        return -1;
    }
}
