#pragma once

#include "Math/dVec3.h"
#include "Math/dVec4.h"

namespace Veltrane
{
    class LuaReference;
    class WString;

    // The double-precision Mat4: columns i, j, k and the translation t; it
    // maps a point p to p.x i + p.y j + p.z k + t, and in A * B, B acts first.
    class dMat4
    {
    public:
        dVec4 i{1.0, 0.0, 0.0, 0.0};
        dVec4 j{0.0, 1.0, 0.0, 0.0};
        dVec4 k{0.0, 0.0, 1.0, 0.0};
        dVec4 t{0.0, 0.0, 0.0, 1.0};

        constexpr dMat4() = default;
        constexpr dMat4(const dVec4& i, const dVec4& j, const dVec4& k, const dVec4& t) : i(i), j(j), k(k), t(t) {}

        constexpr bool operator==(const dMat4& m) const { return i == m.i && j == m.j && k == m.k && t == m.t; }
        constexpr bool operator!=(const dMat4& m) const { return !(*this == m); }

        // j, k, t for 1, 2, 3 and i for any other index.
        constexpr dVec4& operator[](int n) { return n == 1 ? j : n == 2 ? k : n == 3 ? t : i; }
        constexpr const dVec4& operator[](int n) const { return n == 1 ? j : n == 2 ? k : n == 3 ? t : i; }

        dMat4 operator*(const dMat4& m) const;
        // The point transform (x, y, z of p.x i + p.y j + p.z k + t).
        constexpr dVec3 operator*(const dVec3& p) const
        {
            return {p.x * i.x + p.y * j.x + p.z * k.x + t.x, p.x * i.y + p.y * j.y + p.z * k.y + t.y,
                    p.x * i.z + p.y * j.z + p.z * k.z + t.z};
        }

        // Of the upper-left 3 x 3 part.
        constexpr double Determinant() const
        {
            return i.x * (j.y * k.z - j.z * k.y) + i.y * (j.z * k.x - j.x * k.z) + i.z * (j.x * k.y - j.y * k.x);
        }
        // The affine inverse: the fourth row of the result is (0, 0, 0, 1); a
        // determinant of 0 gives non-finite entries.
        dMat4 Inverse() const;

        void MakeTranslation(const dVec3& position) { MakeTranslation(position.x, position.y, position.z); }
        void MakeTranslation(double x, double y, double z);

        // The four columns, each as dVec4::ToString, joined by ", ".
        WString ToString() const;
    };
}
