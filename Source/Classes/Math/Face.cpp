/*
 * Keeps one polygon of a hull as a winding-ordered corner list, a reverse table from hull point to
 * place in that list, and a plane. The points themselves belong to the hull, reached through a
 * link that must be locked on each use and may have expired. Any change to the corner order must
 * update the reverse table too.
 */
#include "Math/Face.h"

#include <algorithm>

#include "Core/Print.h"
#include "Math/ConvexHull.h"

namespace Veltrane
{
    Face::Face()
        : hull(hull_), indices(indices_), positions(positions_), plane(plane_), material(material_), hidden(hidden_),
          smoothinggroups(smoothinggroups_), materialmeshindex(materialmeshindex_),
          materialmeshvertex(materialmeshvertex_), facemeshvertex(facemeshvertex_)
    {
    }

    std::shared_ptr<Face> Face::Copy() const
    {
        // The copy still refers to the same hull but is not in its face list; ConvexHull::Copy
        // relinks it.
        auto face = std::make_shared<Face>();
        face->hull_ = hull_;
        face->indices_ = indices_;
        face->positions_ = positions_;
        face->plane_ = plane_;
        face->material_ = material_;
        face->hidden_ = hidden_;
        face->smoothinggroups_ = smoothinggroups_;
        face->materialmeshindex_ = materialmeshindex_;
        face->materialmeshvertex_ = materialmeshvertex_;
        face->facemeshvertex_ = facemeshvertex_;
        return face;
    }

    int Face::AddIndice(int index)
    {
        auto owner = hull_.lock();
        Assert(owner && index >= 0 && static_cast<size_t>(index) < owner->points.size());
        if (positions_.size() <= static_cast<size_t>(index)) positions_.resize(static_cast<size_t>(index) + 1, -1);
        indices_.push_back(index);
        // Adding points 3, 2, 1, 0 stores place 0 for point 3 and place 3 for point 0. The return
        // value is the new corner count, so the first call gives 1.
        positions_[static_cast<size_t>(index)] = static_cast<int>(indices_.size()) - 1;
        return static_cast<int>(indices_.size());
    }

    void Face::UpdatePlane()
    {
        auto owner = hull_.lock();
        if (indices_.size() < 3 || !owner)
        {
            plane_ = Plane();
            return;
        }
        const auto& points = owner->points;
        // Only the first three corners define the plane, so they must not lie on one line and the
        // others must be coplanar with them.
        plane_ = Plane(points[static_cast<size_t>(indices_[0])], points[static_cast<size_t>(indices_[1])],
                       points[static_cast<size_t>(indices_[2])]);
    }

    void Face::Orient()
    {
        auto owner = hull_.lock();
        if (!owner) return;
        const auto& points = owner->points;
        for (size_t n = 0; n < points.size(); ++n)
        {
            // Corners lie on the plane and say nothing about its direction. In a convex hull the
            // remaining points share one side, so the first one clearly in front proves that the
            // face points inward.
            if (GetIndex(static_cast<int>(n)) >= 0) continue;
            if (plane_.DistanceToPoint(points[n]) > 0.001f)
            {
                std::reverse(indices_.begin(), indices_.end());
                // Reversal moves every corner, so the table is rewritten to match.
                for (size_t k = 0; k < indices_.size(); ++k)
                    positions_[static_cast<size_t>(indices_[k])] = static_cast<int>(k);
                plane_.Flip();
                return;
            }
        }
    }

    int Face::GetIndex(int point) const
    {
        // A point outside the table and a point that is not a corner both give -1.
        if (point < 0 || static_cast<size_t>(point) >= positions_.size()) return -1;
        return positions_[static_cast<size_t>(point)];
    }

    int Face::GetHullIndex() const
    {
        auto owner = hull_.lock();
        if (!owner) return -1;
        // Compares addresses, so an equal copy of a listed face is not found.
        for (size_t n = 0; n < owner->faces.size(); ++n)
            if (owner->faces[n].get() == this) return static_cast<int>(n);
        return -1;
    }
}
