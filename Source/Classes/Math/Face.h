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
        Face();
        Face(const Face&) = delete;
        Face& operator=(const Face&) = delete;

        // Read-only views. indices: hull point indices in winding order;
        // positions: one entry per hull point, its position in indices or
        // -1. Faces whose smoothing-group masks share a bit and meet at a
        // point are smoothed together. The mesh offsets say where the face's
        // vertices start in its material mesh and in the hull's face mesh,
        // -1 when it has none there; the hull writes them.
        const std::weak_ptr<Core::ConvexHull>& hull;
        const std::vector<int>& indices;
        const std::vector<int>& positions;
        const Plane& plane;
        const std::shared_ptr<Material>& material;
        const bool& hidden;
        const uint32_t& smoothinggroups;
        const int& materialmeshindex;
        const int& materialmeshvertex;
        const int& facemeshvertex;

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
        // All four plane components negated; the corners stay as they are
        // (a mirrored hull's planes face inwards until turned round).
        void NegatePlane() { plane_ = Plane(-plane_.x, -plane_.y, -plane_.z, -plane_.d); }
        // The point's position among the corners, or -1.
        int GetIndex(int point) const;
        // The face's position in its hull's face list, or -1.
        int GetHullIndex() const;
        void SetSmoothingGroup(uint32_t mask) { smoothinggroups_ = mask; }
        // Materials reach the hull's meshes when those are built.
        void SetMaterial(std::shared_ptr<Material> newmaterial) { material_ = std::move(newmaterial); }
        std::shared_ptr<Material> GetMaterial() const { return material_; }
        // A hidden face keeps its place in the hull but is left out of its meshes.
        void SetHidden(bool hide) { hidden_ = hide; }
        bool GetHidden() const { return hidden_; }

    private:
        // The hull makes, copies and links its faces and keeps their point
        // tables and mesh offsets.
        friend class Core::ConvexHull;

        std::weak_ptr<Core::ConvexHull> hull_;
        std::vector<int> indices_;
        std::vector<int> positions_;
        Plane plane_;
        std::shared_ptr<Material> material_;
        bool hidden_ = false;
        uint32_t smoothinggroups_ = 0;
        int materialmeshindex_ = -1;
        int materialmeshvertex_ = -1;
        int facemeshvertex_ = -1;
    };
}
