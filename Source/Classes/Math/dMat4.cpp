/*
 * Multiplies, inverts and prints double-precision transforms stored as four columns.
 */
#include "Math/dMat4.h"

#include "Core/WString.h"

namespace Veltrane
{
    dMat4 dMat4::operator*(const dMat4& m) const
    {
        dMat4 r;
        for (int c = 0; c < 4; ++c)
        {
            // Each result column is this matrix applied to the matching column of m; r is
            // separate, so m may be this matrix.
            const dVec4& b = m[c];
            r[c] = dVec4(i.x * b.x + j.x * b.y + k.x * b.z + t.x * b.w, i.y * b.x + j.y * b.y + k.y * b.z + t.y * b.w,
                         i.z * b.x + j.z * b.y + k.z * b.z + t.z * b.w, i.w * b.x + j.w * b.y + k.w * b.z + t.w * b.w);
        }
        return r;
    }

    dMat4 dMat4::Inverse() const
    {
        double r = 1.0 / Determinant();
        dMat4 m;
        // Cofactors over the determinant, transposed. A uniform scale of 2 has determinant 8, so
        // m.i.x is 4 / 8 = 0.5.
        m.i = dVec4((j.y * k.z - j.z * k.y) * r, (i.z * k.y - i.y * k.z) * r, (i.y * j.z - i.z * j.y) * r, 0.0);
        m.j = dVec4((j.z * k.x - j.x * k.z) * r, (i.x * k.z - i.z * k.x) * r, (i.z * j.x - i.x * j.z) * r, 0.0);
        m.k = dVec4((j.x * k.y - j.y * k.x) * r, (i.y * k.x - i.x * k.y) * r, (i.x * j.y - i.y * j.x) * r, 0.0);
        // Needs the three columns above: the old translation goes through them and is negated, so
        // 6 under that scale becomes -3.
        m.t = dVec4(-(t.x * m.i.x + t.y * m.j.x + t.z * m.k.x), -(t.x * m.i.y + t.y * m.j.y + t.z * m.k.y),
                    -(t.x * m.i.z + t.y * m.j.z + t.z * m.k.z), 1.0);
        return m;
    }

    void dMat4::MakeTranslation(double x, double y, double z)
    {
        *this = dMat4();
        t = dVec4(x, y, z, 1.0);
    }

    WString dMat4::ToString() const
    {
        return i.ToString() + u", " + j.ToString() + u", " + k.ToString() + u", " + t.ToString();
    }
}
