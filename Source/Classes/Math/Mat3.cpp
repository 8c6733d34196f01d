#include "Math/Mat3.h"

#include "Core/WString.h"

namespace Veltrane
{
    namespace Detail
    {
        void BuildBasis(const Vec3& v, int axis, float threshold, bool normalise, Vec3& i, Vec3& j, Vec3& k)
        {
            Vec3* axes[3] = {&i, &j, &k};
            if (axis < 0 || axis > 2)
            {
                i = j = k = Vec3();
                return;
            }
            // Per axis: the auxiliary axis h, its replacement when h is too
            // close to n for the cross products, and which axis is derived
            // from n x h (the last one follows from n and that one).
            struct Plan
            {
                Vec3 h, replacement;
                int second, third;
            };
            static constexpr Plan plans[3] = {{Vec3(0, 1, 0), Vec3(0, 0, 1), 2, 1},
                                              {Vec3(1, 0, 0), Vec3(0, 0, 1), 2, 0},
                                              {Vec3(1, 0, 0), Vec3(0, 1, 0), 1, 0}};
            const Plan& plan = plans[axis];
            auto unit = [normalise](const Vec3& a) { return normalise ? a.Normalize() : a; };
            Vec3 n = v.Normalize();
            Vec3 h = std::fabs(n.Dot(plan.h)) > threshold ? plan.replacement : plan.h;
            *axes[axis] = n;
            *axes[plan.second] = unit(n.Cross(h));
            *axes[plan.third] = -unit(n.Cross(*axes[plan.second]));
        }
    }

    Quat Mat3::GetQuaternion() const
    {
        auto unit = [](const Vec3& a) {
            float length = a.Length();
            return length == 0.0f ? a : Vec3(a.x / length, a.y / length, a.z / length);
        };
        return Detail::QuaternionFromAxes(unit(i), unit(j), unit(k));
    }

    void Mat3::SetBasis(const Vec3& v, int axis)
    {
        Detail::BuildBasis(v, axis, 0.7f, false, i, j, k);
    }

    WString Mat3::ToString() const
    {
        return i.ToString() + u", " + j.ToString() + u", " + k.ToString();
    }
}
