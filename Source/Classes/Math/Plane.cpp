/*
 * Builds a plane from a triangle's three corners.
 */
#include "Math/Plane.h"

#include "Math/Triangle.h"

namespace Veltrane
{
    // Reads the corners, not the stored triangle.plane, which may be stale until Update().
    Plane::Plane(const Triangle& triangle) : Plane(triangle.p0, triangle.p1, triangle.p2) {}
}
