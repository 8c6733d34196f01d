#include "Math/Vec4.h"

#include <cstring>

#include "Core/Print.h"
#include "Core/WString.h"
#include "Math/Swizzle.h"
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
            .Meta("__add", [](const Vec4& a, const Vec4& b) { return a + b; },
                  [](const Vec4& a, float n) { return a + Vec4(n); })
            .Meta("__sub", [](const Vec4& a, const Vec4& b) { return a - b; },
                  [](const Vec4& a, float n) { return a - Vec4(n); })
            .Meta("__mul", [](const Vec4& a, const Vec4& b) { return a * b; },
                  [](const Vec4& a, float n) { return a * Vec4(n); })
            .Meta("__div", [](const Vec4& a, const Vec4& b) { return a / b; },
                  [](const Vec4& a, float n) { return Vec4(a.x / n, a.y / n, a.z / n, a.w / n); })
            .Meta("__unm", [](const Vec4& a) { return -a; })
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

        // Two and three letters: reading gathers the named components in
        // letter order, assigning writes component n of the value into letter n.
        for (const char* name : {"xy", "xz", "yx", "yz", "zx", "zy", "rg", "rb", "gr", "gb", "br", "bg"})
        {
            int a = Detail::SwizzleIndex(name[0]), b = Detail::SwizzleIndex(name[1]);
            c.Property(
                name, [a, b](Vec4& v) { return Vec2(v[a], v[b]); },
                [a, b](Vec4& v, const Vec2& u) {
                    v[a] = u.x;
                    v[b] = u.y;
                });
        }
        for (const char* name : {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "rgb", "rbg", "grb", "gbr", "brg", "bgr"})
        {
            int a = Detail::SwizzleIndex(name[0]), b = Detail::SwizzleIndex(name[1]), d = Detail::SwizzleIndex(name[2]);
            // Of the colour names only "rgb" can be read.
            bool readable = name[0] == 'x' || name[0] == 'y' || name[0] == 'z' || std::strcmp(name, "rgb") == 0;
            c.Property(
                name,
                [a, b, d, readable](Vec4& v) {
                    if (!readable) Assert(false);
                    return Vec3(v[a], v[b], v[d]);
                },
                [a, b, d](Vec4& v, const Vec3& u) {
                    Vec3 source = u;
                    v[a] = source.x;
                    v[b] = source.y;
                    v[d] = source.z;
                });
        }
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
