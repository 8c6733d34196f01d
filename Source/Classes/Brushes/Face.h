#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Plane.h"

namespace Veltrane
{
    class Material;
    namespace Core
    {
        class ConvexHull;
    }

    // A polygon of a convex hull or brush: corner indices into the hull's
    // points in winding order, and the plane they lie in, facing out of the
    // solid. Brushes add texture mapping and display meshes.
    class Face : public Object
    {
    public:
        std::weak_ptr<Core::ConvexHull> hull;
        // Hull point indices in winding order.
        std::vector<int> indices;
        // One entry per hull point: its position in indices, or -1.
        std::vector<int> positions;
        Plane plane;
        std::shared_ptr<Material> material;
        bool hidden = false;
        // Faces whose masks share a bit and meet at a point are smoothed together.
        uint32_t smoothinggroups = 0;
        // Where the face's vertices start in its material mesh and in the
        // hull's face mesh; -1 when it has none there.
        int materialmeshindex = -1;
        int materialmeshvertex = -1;
        int facemeshvertex = -1;

        // A new face with the same corners, plane, material, flags and hull.
        virtual std::shared_ptr<Face> Copy() const;

        // Appends a hull point to the corners; returns the corner count.
        // Raises "Assert failed." for an index that is no point of the hull.
        int AddIndice(int index);
        // The plane through the first three corners; the zero plane for
        // fewer than three.
        void UpdatePlane();
        // Reverses the winding and the plane when some other point of the
        // hull lies more than 0.001 in front of the plane.
        void Orient();
        // The point's position among the corners, or -1.
        int GetIndex(int point) const;
        // The face's position in its hull's face list, or -1.
        int GetHullIndex() const;
        void SetSmoothingGroup(uint32_t mask) { smoothinggroups = mask; }
    };
}
