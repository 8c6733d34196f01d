/*
 * Builds 4 x 4 transforms column by column and reads rotations back out of them. The Make builders
 * replace the whole matrix, t included, whereas the SetRotation overloads and SetBasis write only
 * the axes, so a translation set earlier survives them. Quaternion conversions go through axis
 * helpers in Detail, while the Euler form multiplies single-axis matrices.
 */
#include "Math/Mat4.h"

#include <cstdint>

#include "Core/String.h"
#include "Core/WString.h"
#include "Math/Mat3.h"
#include "Math/MathFunctions.h"

namespace Veltrane
{
    namespace Detail
    {
        // Replaces the x, y, z parts of the three columns and keeps their w.
        static void SetMat4Axes(Mat4& m, const Vec3& i, const Vec3& j, const Vec3& k)
        {
            m.i = Vec4(i.x, i.y, i.z, m.i.w);
            m.j = Vec4(j.x, j.y, j.z, m.j.w);
            m.k = Vec4(k.x, k.y, k.z, m.k.w);
        }
    }

    Mat4 Mat4::Normalize() const
    {
        Vec3 a = i.xyz().Normalize(), b = j.xyz().Normalize(), c = k.xyz().Normalize();
        return Mat4(Vec4(a.x, a.y, a.z, 0.0f), Vec4(b.x, b.y, b.z, 0.0f), Vec4(c.x, c.y, c.z, 0.0f), t);
    }

    void Mat4::ExtractQuaternion(Quat& q) const
    {
        // Dividing by the lengths removes scale; a zero axis is not guarded.
        float li = i.xyz().Length(), lj = j.xyz().Length(), lk = k.xyz().Length();
        q = Detail::QuaternionFromAxes(Vec3(i.x / li, i.y / li, i.z / li), Vec3(j.x / lj, j.y / lj, j.z / lj),
                                       Vec3(k.x / lk, k.y / lk, k.z / lk));
    }

    void Mat4::SetRotation(float pitch, float yaw, float roll)
    {
        // Ry(yaw) Rx(pitch) Rz(roll); an angle of exactly 0 leaves its factor out.
        Mat4 r, factor;
        // r starts as the identity, so a skipped factor drops out of the product. The rightmost
        // factor acts first: a point is rolled, then pitched, then turned by yaw.
        if (yaw != 0.0f)
        {
            factor.MakeRotationY(yaw);
            r = factor;
        }
        if (pitch != 0.0f)
        {
            factor.MakeRotationX(pitch);
            r *= factor;
        }
        if (roll != 0.0f)
        {
            factor.MakeRotationZ(roll);
            r *= factor;
        }
        i = Vec4(r.i.x, r.i.y, r.i.z, 0.0f);
        j = Vec4(r.j.x, r.j.y, r.j.z, 0.0f);
        k = Vec4(r.k.x, r.k.y, r.k.z, 0.0f);
    }

    void Mat4::SetRotation(const Quat& q)
    {
        Vec3 a, b, c;
        Detail::QuaternionAxes(q, a, b, c);
        i = Vec4(a.x, a.y, a.z, 0.0f);
        j = Vec4(b.x, b.y, b.z, 0.0f);
        k = Vec4(c.x, c.y, c.z, 0.0f);
    }

    void Mat4::MakeRotation(const Quat& q)
    {
        SetRotation(q);
        // SetRotation leaves t alone, so without this a reused matrix would keep its old
        // translation.
        t = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
    }

    void Mat4::MakeRotationX(float degrees)
    {
        float c = Cos(degrees), s = Sin(degrees);
        *this = Mat4(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
    }

    void Mat4::MakeRotationY(float degrees)
    {
        // At 90 degrees k becomes about (1, 0, 0) and i about (0, 0, -1), so a positive angle
        // swings +z toward +x.
        float c = Cos(degrees), s = Sin(degrees);
        *this = Mat4(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    }

    void Mat4::MakeRotationZ(float degrees)
    {
        float c = Cos(degrees), s = Sin(degrees);
        *this = Mat4(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    }

    void Mat4::MakeScale(const Vec3& scale)
    {
        *this = Mat4(scale.x, 0, 0, 0, 0, scale.y, 0, 0, 0, 0, scale.z, 0, 0, 0, 0, 1);
    }

    void Mat4::MakeTranslation(float x, float y, float z)
    {
        *this = Mat4();
        t = Vec4(x, y, z, 1.0f);
    }

    void Mat4::MakeTransform(const Vec3& position, const Quat& rotation, const Vec3& scale)
    {
        Vec3 a, b, c;
        Detail::QuaternionAxes(rotation, a, b, c);
        // Scaling the rotated axes makes the scale act before the rotation. With scale (2, 1, 1)
        // and a quarter turn taking x to y, the point (1, 0, 0) lands at position + (0, 2, 0).
        a = a * scale.x;
        b = b * scale.y;
        c = c * scale.z;
        i = Vec4(a.x, a.y, a.z, 0.0f);
        j = Vec4(b.x, b.y, b.z, 0.0f);
        k = Vec4(c.x, c.y, c.z, 0.0f);
        t = Vec4(position.x, position.y, position.z, 1.0f);
    }

    void Mat4::SetBasis(const Vec3& v, int axis)
    {
        Vec3 a, b, c;
        Detail::BuildBasis(v, axis, 0.5f, true, a, b, c);
        Detail::SetMat4Axes(*this, a, b, c);
    }

    void Mat4::MakeOrthographic(float x0, float x1, float y0, float y1, float z0, float z1)
    {
        *this = Mat4(0.0f);
        i.x = 2.0f / (x1 - x0);
        // The reversed difference maps y0 to +1 and y1 to -1: for 0 and 600, y = 0 gives 1 and y =
        // 600 gives -1. The bounds of each pair must differ, or the divisions give non-finite
        // entries.
        j.y = 2.0f / (y0 - y1);
        k.z = 2.0f / (z1 - z0);
        t = Vec4(-(x0 + x1) / (x1 - x0), -(y0 + y1) / (y0 - y1), -(z0 + z1) / (z1 - z0), 1.0f);
    }

    void Mat4::MakeFrustum(float x0, float x1, float y0, float y1, float z0, float z1)
    {
        *this = Mat4(0.0f);
        i.x = 2.0f * z0 / (x1 - x0);
        j.y = 2.0f * z0 / (y1 - y0);
        // The -1 in w makes the later divide use -z, so the view looks down negative z. With z0 =
        // 1 and z1 = 3, k.z is -2 and t.z is -3: z = -1 ends at depth -1 and z = -3 at 3 / 3 = 1.
        k = Vec4((x0 + x1) / (x1 - x0), (y0 + y1) / (y1 - y0), -(z0 + z1) / (z1 - z0), -1.0f);
        t = Vec4(0.0f, 0.0f, -2.0f * z0 * z1 / (z1 - z0), 0.0f);
    }

    WString Mat4::ToString() const
    {
        return i.ToString() + u", " + j.ToString() + u", " + k.ToString() + u", " + t.ToString();
    }
}
