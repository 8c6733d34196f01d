#include "Math/Mat3.h"

#include "Core/WString.h"

namespace Veltrane
{
    namespace Detail
    {
        void BuildBasis(const Vec3& v, int axis, float threshold, bool normalise, Vec3& i, Vec3& j, Vec3& k)
        {
            // The auxiliary axis h must not be close to n, or the cross
            // products degenerate.
            auto unit = [normalise](const Vec3& a) { return normalise ? a.Normalize() : a; };
            Vec3 n = v.Normalize();
            switch (axis)
            {
            case 0:
            {
                Vec3 h(0.0f, 1.0f, 0.0f);
                if (std::fabs(n.Dot(h)) > threshold) h = Vec3(0.0f, 0.0f, 1.0f);
                i = n;
                k = unit(n.Cross(h));
                j = -unit(n.Cross(k));
                break;
            }
            case 1:
            {
                Vec3 h(1.0f, 0.0f, 0.0f);
                if (std::fabs(n.Dot(h)) > threshold) h = Vec3(0.0f, 0.0f, 1.0f);
                j = n;
                k = unit(n.Cross(h));
                i = -unit(n.Cross(k));
                break;
            }
            case 2:
            {
                Vec3 h(1.0f, 0.0f, 0.0f);
                if (std::fabs(n.Dot(h)) > threshold) h = Vec3(0.0f, 1.0f, 0.0f);
                k = n;
                j = unit(n.Cross(h));
                i = -unit(n.Cross(j));
                break;
            }
            default: i = j = k = Vec3(); break;
            }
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
