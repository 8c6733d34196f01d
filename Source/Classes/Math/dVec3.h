#pragma once

#include <cmath>

#include "Math/Vec3.h"
#include "Math/dVec2.h"

namespace Veltrane
{
    // Three doubles, laid out as a run of doubles: the double-precision Vec3
    // for large coordinates and double-precision transforms.
    class dVec3
    {
    public:
        double x = 0.0, y = 0.0, z = 0.0;

        constexpr dVec3() = default;
        constexpr dVec3(double x, double y, double z) : x(x), y(y), z(z) {}
        // Each float widened exactly.
        constexpr dVec3(const Vec3& v) : x(v.x), y(v.y), z(v.z) {}
        constexpr dVec3& operator=(const Vec3& v) { return *this = dVec3(v); }

        constexpr dVec3 operator+(const dVec3& v) const { return {x + v.x, y + v.y, z + v.z}; }
        constexpr dVec3 operator-(const dVec3& v) const { return {x - v.x, y - v.y, z - v.z}; }
        constexpr dVec3 operator*(const dVec3& v) const { return {x * v.x, y * v.y, z * v.z}; }
        constexpr dVec3 operator/(const dVec3& v) const { return {x / v.x, y / v.y, z / v.z}; }
        constexpr dVec3 operator*(double s) const { return {x * s, y * s, z * s}; }
        constexpr dVec3 operator-() const { return {-x, -y, -z}; }
        // Dot product.
        constexpr double operator%(const dVec3& v) const { return x * v.x + y * v.y + z * v.z; }

        constexpr bool operator==(const dVec3& v) const { return x == v.x && y == v.y && z == v.z; }
        constexpr bool operator!=(const dVec3& v) const { return !(*this == v); }

        // x, y, z for 0, 1, 2; any other index raises "Index out of range.".
        double& operator[](int i)
        {
            if (i == 0) return x;
            if (i == 1) return y;
            if (i == 2) return z;
            Detail::ThrowIndexOutOfRange();
        }
        double operator[](int i) const { return const_cast<dVec3&>(*this)[i]; }

        double Length() const { return std::sqrt(x * x + y * y + z * z); }
        double Distance(const dVec3& p) const { return (p - *this).Length(); }
        // The zero vector stays zero; no unit-length shortcut.
        dVec3 Normalize() const
        {
            double length = Length();
            if (length == 0.0) return dVec3();
            return *this * (1.0 / length);
        }
    };
}
