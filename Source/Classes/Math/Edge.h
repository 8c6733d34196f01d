#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Face;
}

namespace Veltrane::Core
{
    class ConvexHull;

    // An edge of a convex hull or brush: two point indices and the faces
    // that share it.
    class Edge : public Object
    {
    public:
        Edge() : a(a_), b(b_), face(face_) {}
        Edge(int a, int b, const std::shared_ptr<Face>& first) : Edge()
        {
            a_ = a;
            b_ = b;
            face_[0] = first;
        }
        Edge(const Edge& other) : Edge(other.a_, other.b_, other.face_[0]) { face_[1] = other.face_[1]; }
        Edge& operator=(const Edge&) = delete;

        // Read-only views: the two point indices, the face that first
        // produced the edge and the other face sharing it (null until one does).
        const int& a;
        const int& b;
        const std::shared_ptr<Face> (&face)[2];

        // A new edge with the same indices and the same two faces.
        virtual std::shared_ptr<Edge> Copy() const { return std::make_shared<Edge>(*this); }

    private:
        // The hull links its edges to their faces.
        friend class ConvexHull;

        int a_ = 0;
        int b_ = 0;
        std::shared_ptr<Face> face_[2];
    };
}
