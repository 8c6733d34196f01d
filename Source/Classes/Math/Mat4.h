#pragma once

#include <xmmintrin.h>

#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    // A 4 x 4 transform of four columns: the images i, j, k of the axes and
    // the translation t (t.w is 1 in an affine matrix). It maps a point p to
    // p.x i + p.y j + p.z k + t. In a product A * B, B acts first.
    class Mat4
    {
    public:
        Vec4 i{1.0f, 0.0f, 0.0f, 0.0f};
        Vec4 j{0.0f, 1.0f, 0.0f, 0.0f};
        Vec4 k{0.0f, 0.0f, 1.0f, 0.0f};
        Vec4 t{0.0f, 0.0f, 0.0f, 1.0f};

        constexpr Mat4() = default;
        // s on the first three diagonal entries; everything else 0, t.w included.
        constexpr explicit Mat4(float s)
            : i(s, 0.0f, 0.0f, 0.0f), j(0.0f, s, 0.0f, 0.0f), k(0.0f, 0.0f, s, 0.0f), t(0.0f, 0.0f, 0.0f, 0.0f)
        {
        }
        constexpr Mat4(const Vec4& i, const Vec4& j, const Vec4& k, const Vec4& t) : i(i), j(j), k(k), t(t) {}
        // In storage order: i.x, i.y, i.z, i.w, j.x ... t.w.
        constexpr Mat4(float ix, float iy, float iz, float iw, float jx, float jy, float jz, float jw, float kx,
                       float ky, float kz, float kw, float tx, float ty, float tz, float tw)
            : i(ix, iy, iz, iw), j(jx, jy, jz, jw), k(kx, ky, kz, kw), t(tx, ty, tz, tw)
        {
        }
        Mat4(const Vec3& position, const Quat& rotation, const Vec3& scale) { MakeTransform(position, rotation, scale); }

        constexpr bool operator==(const Mat4& m) const { return i == m.i && j == m.j && k == m.k && t == m.t; }
        constexpr bool operator!=(const Mat4& m) const { return !(*this == m); }

        // j, k, t for 1, 2, 3 and i for any other index.
        constexpr Vec4& operator[](int n) { return n == 1 ? j : n == 2 ? k : n == 3 ? t : i; }
        constexpr const Vec4& operator[](int n) const { return n == 1 ? j : n == 2 ? k : n == 3 ? t : i; }

        Mat4 operator*(const Mat4& m) const
        {
            __m128 a0 = i.Load(), a1 = j.Load(), a2 = k.Load(), a3 = t.Load();
            Mat4 r;
            r.i = Vec4::From(Column(a0, a1, a2, a3, m.i.Load()));
            r.j = Vec4::From(Column(a0, a1, a2, a3, m.j.Load()));
            r.k = Vec4::From(Column(a0, a1, a2, a3, m.k.Load()));
            r.t = Vec4::From(Column(a0, a1, a2, a3, m.t.Load()));
            return r;
        }
        Mat4& operator*=(const Mat4& m) { return *this = *this * m; }

        // The point transform (x, y, z of p.x i + p.y j + p.z k + t).
        Vec3 operator*(const Vec3& p) const
        {
            return {p.x * i.x + p.y * j.x + p.z * k.x + t.x, p.x * i.y + p.y * j.y + p.z * k.y + t.y,
                    p.x * i.z + p.y * j.z + p.z * k.z + t.z};
        }

        // Of the upper-left 3 x 3 part.
        float Determinant() const
        {
            return i.x * (j.y * k.z - j.z * k.y) + i.y * (j.z * k.x - j.x * k.z) + i.z * (j.x * k.y - j.y * k.x);
        }

        // The affine inverse: the fourth row is ignored, so only affine
        // matrices invert correctly; a determinant of 0 gives non-finite entries.
        Mat4 Inverse() const
        {
            float r = 1.0f / Determinant();
            Mat4 m;
            m.i = Vec4((j.y * k.z - j.z * k.y) * r, (i.z * k.y - i.y * k.z) * r, (i.y * j.z - i.z * j.y) * r, 0.0f);
            m.j = Vec4((j.z * k.x - j.x * k.z) * r, (i.x * k.z - i.z * k.x) * r, (i.z * j.x - i.x * j.z) * r, 0.0f);
            m.k = Vec4((j.x * k.y - j.y * k.x) * r, (i.y * k.x - i.x * k.y) * r, (i.x * j.y - i.y * j.x) * r, 0.0f);
            m.t = Vec4(-(t.x * m.i.x + t.y * m.j.x + t.z * m.k.x), -(t.x * m.i.y + t.y * m.j.y + t.z * m.k.y),
                       -(t.x * m.i.z + t.y * m.j.z + t.z * m.k.z), 1.0f);
            return m;
        }

        // Lengths of i, j, k: never negative, so a mirrored axis is not reported.
        Vec3 GetScale() const { return {i.xyz().Length(), j.xyz().Length(), k.xyz().Length()}; }
        constexpr Vec3 GetTranslation() const { return t.xyz(); }
        // The axes normalised and their fourth components 0; t unchanged.
        Mat4 Normalize() const;

        void ExtractQuaternion(Quat& q) const;
        Quat GetQuaternion() const
        {
            Quat q;
            ExtractQuaternion(q);
            return q;
        }
        // Euler angles in degrees.
        Vec3 GetRotation() const { return GetQuaternion().GetRotation(); }

        // Builders: each replaces the matrix it is called on (or the part named).
        void SetRotation(float pitch, float yaw, float roll);
        void SetRotation(const Vec3& euler) { SetRotation(euler.x, euler.y, euler.z); }
        void SetRotation(const Quat& q);
        void MakeRotation(const Quat& q);
        void MakeRotationX(float degrees);
        void MakeRotationY(float degrees);
        void MakeRotationZ(float degrees);
        void MakeScale(const Vec3& scale);
        void MakeTranslation(const Vec3& position) { MakeTranslation(position.x, position.y, position.z); }
        void MakeTranslation(float x, float y, float z);
        void MakeTransform(const Vec3& position, const Quat& rotation, const Vec3& scale);
        // An orthonormal basis in the x, y, z parts with axis 0, 1 or 2 along
        // v; axis 1 gives a mirrored set (i x j = -k); any other axis clears them.
        void SetBasis(const Vec3& v, int axis);
        void MakeOrthographic(float x0, float x1, float y0, float y1, float z0, float z1);
        void MakeFrustum(float x0, float x1, float y0, float y1, float z0, float z1);

        WString ToString() const;

    private:
        static __m128 Column(__m128 a0, __m128 a1, __m128 a2, __m128 a3, __m128 b)
        {
            __m128 x = _mm_mul_ps(a0, _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0)));
            __m128 y = _mm_mul_ps(a1, _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1)));
            __m128 z = _mm_mul_ps(a2, _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 2, 2)));
            __m128 w = _mm_mul_ps(a3, _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3)));
            return _mm_add_ps(_mm_add_ps(x, y), _mm_add_ps(z, w));
        }
    };
}
