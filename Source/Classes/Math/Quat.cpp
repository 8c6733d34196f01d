#include "Math/Quat.h"

#include <cstdint>

#include "Core/String.h"
#include "Math/MathFunctions.h"

namespace Veltrane
{
    Quat::Quat(const Vec3& euler)
    {
        // Wrapping first makes a negative angle give the negated quaternion
        // of its unwrapped value (the same rotation).
        constexpr float halfAngle = -0.008726646f; // -pi/360
        float hp = Mod(euler.x, 360.0f) * halfAngle;
        float hy = Mod(euler.y, 360.0f) * halfAngle;
        float hr = Mod(euler.z, 360.0f) * halfAngle;
        float sx = std::sin(hp), cx = std::cos(hp);
        float sy = std::sin(hy), cy = std::cos(hy);
        float sz = std::sin(hr), cz = std::cos(hr);
        x = sx * cz * cy - cx * sz * sy;
        y = cx * cz * sy + sx * sz * cy;
        z = cx * sz * cy + sx * cz * sy;
        w = cx * cz * cy - sx * sz * sy;
    }

    Vec3 Quat::GetRotation() const
    {
        constexpr float toDegrees = 57.29578f;
        float s = 2.0f * (x * w + z * y);
        s = s < -1.0f ? -1.0f : s > 1.0f ? 1.0f : s;
        float pitch = -(std::asin(s) * toDegrees);
        if (std::fabs(s) > 0.9999f)
        {
            // Yaw and roll turn about the same axis here: fold it all into yaw.
            Vec3 i, j, k;
            Detail::QuaternionAxes(*this, i, j, k);
            return Vec3(pitch, -(std::atan2(i.z, i.x) * toDegrees), 0.0f);
        }
        float yaw = std::atan2(2.0f * y * w - 2.0f * z * x, 1.0f - 2.0f * y * y - 2.0f * x * x);
        float roll = std::atan2(2.0f * z * w - 2.0f * y * x, 1.0f - 2.0f * z * z - 2.0f * x * x);
        return Vec3(pitch, -(yaw * toDegrees), -(roll * toDegrees));
    }

    namespace Detail
    {
        Quat QuaternionFromAxes(const Vec3& I, const Vec3& J, const Vec3& K)
        {
            // The largest of the four candidates gives the best-conditioned
            // square root; ties go to the earlier one.
            float candidates[4] = {I.x + J.y + K.z, I.x - J.y - K.z, J.y - I.x - K.z, K.z - I.x - J.y};
            int largest = 0;
            for (int n = 1; n < 4; ++n)
                if (candidates[n] > candidates[largest]) largest = n;
            float v = std::sqrt(candidates[largest] + 1.0f) * 0.5f;
            float m = 0.25f / v;
            switch (largest)
            {
            case 0: return Quat((K.y - J.z) * m, (I.z - K.x) * m, (J.x - I.y) * m, v);
            case 1: return Quat(v, (J.x + I.y) * m, (K.x + I.z) * m, (K.y - J.z) * m);
            case 2: return Quat((J.x + I.y) * m, v, (K.y + J.z) * m, (I.z - K.x) * m);
            default: return Quat(-((K.x + I.z) * m), -((K.y + J.z) * m), -v, (I.y - J.x) * m);
            }
        }
    }
}
