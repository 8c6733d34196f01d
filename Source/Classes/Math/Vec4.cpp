#include "Math/Vec4.h"

#include <cstring>

#include "Core/Print.h"
#include "Core/WString.h"
#include "Math/VectorBinding.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    WString Vec4::ToString() const
    {
        return WString(x) + u", " + WString(y) + u", " + WString(z) + u", " + WString(w);
    }

    LuaReference Vec4::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "x", x);
        Lua::SetField(table, "y", y);
        Lua::SetField(table, "z", z);
        Lua::SetField(table, "w", w);
        return table;
    }

    void Vec4::BindClass(lua_State* L)
    {
        Lua::Class<Vec4> c(L, "Vec4");
        c.Constructor<>()
            .Field("x", &Vec4::x)
            .Field("y", &Vec4::y)
            .Field("z", &Vec4::z)
            .Field("w", &Vec4::w)
            .Field("r", &Vec4::x)
            .Field("g", &Vec4::y)
            .Field("b", &Vec4::z)
            .Field("a", &Vec4::w)
            .Method("debug", &Vec4::debug)
            .Method("Distance", &Vec4::Distance)
            .Meta("__eq", [](const Vec4& a, const Vec4& b) { return a == b; })
            .Meta("__lt", [](const Vec4& a, const Vec4& b) { return a < b; })
            .IntegerIndex(
                [](Vec4& v, int n) {
                    if (n < 0 || n > 3) Detail::ThrowIndexOutOfRange();
                    return v[n];
                },
                [](Vec4& v, int n, float value) {
                    if (n < 0 || n > 3) Detail::ThrowIndexOutOfRange();
                    v[n] = value;
                });

        Detail::BindVectorArithmetic(c,
                                     [](const Vec4& a, float n) { return Vec4(a.x / n, a.y / n, a.z / n, a.w / n); });
        Detail::BindSwizzles<Vec4, Vec2>(c, {"xy", "xz", "yx", "yz", "zx", "zy", "rg", "rb", "gr", "gb", "br", "bg"},
                                         &Detail::AlwaysReadable);
        // Of the three-letter colour names only "rgb" can be read.
        Detail::BindSwizzles<Vec4, Vec3>(
            c, {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "rgb", "rbg", "grb", "gbr", "brg", "bgr"},
            [](const char* name) {
                return name[0] == 'x' || name[0] == 'y' || name[0] == 'z' || std::strcmp(name, "rgb") == 0;
            });
        // Four letters cannot be read. Assigning sets x, y, z, w in turn to
        // the component of the value that the corresponding letter names.
        for (const char* name : {"xyzw", "xzyw", "yxzw", "yzxw", "zxyw", "zyxw", "wzxy", "wzyx", "zwxy", "zwyx",
                                 "zxwy", "zywx", "rgba", "rbga", "grba", "gbra", "brga", "bgra", "abrg", "abgr",
                                 "barg", "bagr", "brag", "bgar"})
        {
            int from[4] = {Detail::SwizzleIndex(name[0]), Detail::SwizzleIndex(name[1]), Detail::SwizzleIndex(name[2]),
                           Detail::SwizzleIndex(name[3])};
            c.Property(
                name,
                [](Vec4&) {
                    Assert(false);
                    return Vec4();
                },
                [a = from[0], b = from[1], d = from[2], e = from[3]](Vec4& v, const Vec4& u) {
                    v = Vec4(u[a], u[b], u[d], u[e]);
                });
        }

        Lua::Function(L, "Vec4", [](float n) { return Vec4(n); }, [](float a, float b) { return Vec4(a, b); },
                      [](float a, float b, float d) { return Vec4(a, b, d); },
                      [](float a, float b, float d, float e) { return Vec4(a, b, d, e); },
                      [](const Vec2& v) { return Vec4(v.x, v.y, 0.0f, 0.0f); },
                      [](const Vec3& v) { return Vec4(v.x, v.y, v.z, 0.0f); });
    }
}
