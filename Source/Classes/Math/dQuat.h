#pragma once

#include <cmath>

namespace Veltrane
{
    // The double-precision Quat: (x, y, z) vector part, w scalar part.
    class dQuat
    {
    public:
        double x = 0.0, y = 0.0, z = 0.0, w = 1.0;

        constexpr dQuat() = default;
        constexpr dQuat(double x, double y, double z, double w) : x(x), y(y), z(z), w(w) {}

        constexpr bool operator==(const dQuat& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
        constexpr bool operator!=(const dQuat& q) const { return !(*this == q); }

        // Divided by its length; a zero quaternion gives non-finite components.
        dQuat Normalize() const
        {
            double length = std::sqrt(x * x + y * y + z * z + w * w);
            return {x / length, y / length, z / length, w / length};
        }

        // Spherical interpolation from this (t = 0) to q (t = 1) along the
        // shorter arc, renormalised; equal inputs give q.
        dQuat Slerp(const dQuat& q, double t) const;
    };
}
