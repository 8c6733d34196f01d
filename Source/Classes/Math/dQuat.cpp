/*
 * Interpolates between two rotations, weighting each by its share of the angle between them.
 */
#include "Math/dQuat.h"

#include <cstdint>

#include "Core/String.h"

namespace Veltrane
{
    dQuat dQuat::Slerp(const dQuat& q, double t) const
    {
        if (*this == q || t == 1.0) return q;
        if (t == 0.0) return *this;
        double d = x * q.x + y * q.y + z * q.z + w * q.w;
        double e = std::fabs(d);
        double w0, w1;
        // At zero angle s would be 0, and acos fails above 1, so linear weights are used.
        if (e >= 1.0)
        {
            w0 = 1.0 - t;
            w1 = t;
        }
        else
        {
            double theta = std::acos(e), s = std::sin(theta);
            w0 = std::sin((1.0 - t) * theta) / s;
            w1 = std::sin(t * theta) / s;
        }
        // Negating q keeps its rotation but takes the shorter arc.
        if (d < 0.0) w1 = -w1;
        return dQuat(x * w0 + q.x * w1, y * w0 + q.y * w1, z * w0 + q.z * w1, w * w0 + q.w * w1).Normalize();
    }
}
