#pragma once

#include "Math/Quat.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    // A 3 x 3 basis of the axes i, j, k (tangent frames, mesh colliders).
    // It maps v to v.x i + v.y j + v.z k.
    class Mat3
    {
    public:
        Vec3 i{1.0f, 0.0f, 0.0f};
        Vec3 j{0.0f, 1.0f, 0.0f};
        Vec3 k{0.0f, 0.0f, 1.0f};

        constexpr Mat3() = default;
        constexpr Mat3(const Vec3& i, const Vec3& j, const Vec3& k) : i(i), j(j), k(k) {}

        constexpr bool operator==(const Mat3& m) const { return i == m.i && j == m.j && k == m.k; }
        constexpr bool operator!=(const Mat3& m) const { return !(*this == m); }
        // Lexicographic over the nine components in storage order.
        constexpr bool operator<(const Mat3& m) const
        {
            if (i != m.i) return i < m.i;
            if (j != m.j) return j < m.j;
            return k < m.k;
        }

        // j, k for 1, 2 and i for any other index.
        constexpr Vec3& operator[](int n) { return n == 1 ? j : n == 2 ? k : i; }
        constexpr const Vec3& operator[](int n) const { return n == 1 ? j : n == 2 ? k : i; }

        constexpr Vec3 operator*(const Vec3& v) const
        {
            return {v.x * i.x + v.y * j.x + v.z * k.x, v.x * i.y + v.y * j.y + v.z * k.y,
                    v.x * i.z + v.y * j.z + v.z * k.z};
        }

        constexpr Mat3 Transpose() const
        {
            return {Vec3(i.x, j.x, k.x), Vec3(i.y, j.y, k.y), Vec3(i.z, j.z, k.z)};
        }

        // An axis of length 0 is used as it is.
        Quat GetQuaternion() const;
        // As Mat4::SetBasis, but the auxiliary axis switches at |n.h| > 0.7
        // and the two derived axes are plain cross products (not normalised).
        void SetBasis(const Vec3& v, int axis);

        WString ToString() const;
    };

    namespace Detail
    {
        // Axes i, j, k of a basis with axis 0, 1 or 2 along v (any other
        // axis gives zero axes). The auxiliary axis switches when |n.h|
        // exceeds the threshold; the derived axes are normalised on request.
        void BuildBasis(const Vec3& v, int axis, float threshold, bool normalise, Vec3& i, Vec3& j, Vec3& k);
    }
}
