#pragma once

#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Face;
}

namespace Veltrane::Core
{
    // An edge of a convex hull or brush: two point indices and the faces
    // that share it.
    class Edge : public Object
    {
    public:
        int a = 0, b = 0;
        // The face that first produced the edge, and the other face sharing
        // it (null until one does).
        std::shared_ptr<Face> face[2];

        Edge() = default;
        Edge(int a, int b, const std::shared_ptr<Face>& first) : a(a), b(b), face{first, nullptr} {}

        // A new edge with the same indices and the same two faces.
        virtual std::shared_ptr<Edge> Copy() const { return std::make_shared<Edge>(*this); }
    };
}
