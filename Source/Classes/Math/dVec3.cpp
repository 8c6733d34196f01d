/*
 * Registers the three-component double vector with Lua: fields, operators, swizzles and a creating
 * function. That function accepts three numbers, two, one or a dVec2; with two, the second fills
 * both y and z, so dVec3(1, 2) gives (1, 2, 2).
 */
#include "Math/dVec3.h"

#include "Math/VectorBinding.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    void dVec3::BindClass(lua_State* L)
    {
        // A number operand passes through single precision first, as the
        // other vector classes take their numbers.
        Lua::Class<dVec3> c(L, "dVec3Class");
        // The colour names r, g and b share storage with x, y and z, so a write through either
        // name shows in both.
        c.Constructor<>()
            .Field("x", &dVec3::x)
            .Field("y", &dVec3::y)
            .Field("z", &dVec3::z)
            .Field("r", &dVec3::x)
            .Field("g", &dVec3::y)
            .Field("b", &dVec3::z)
            .Method("Length", &dVec3::Length)
            .Method("Distance", &dVec3::Distance)
            .Meta("__add", [](const dVec3& a, const dVec3& b) { return a + b; },
                  [](const dVec3& a, float n) { return a + dVec3(n, n, n); })
            .Meta("__sub", [](const dVec3& a, const dVec3& b) { return a - b; },
                  [](const dVec3& a, float n) { return a - dVec3(n, n, n); })
            .Meta("__mul", [](const dVec3& a, const dVec3& b) { return a * b; },
                  [](const dVec3& a, float n) { return a * dVec3(n, n, n); })
            .Meta("__div", [](const dVec3& a, const dVec3& b) { return a / b; },
                  [](const dVec3& a, float n) { return a * (1.0 / double(n)); })
            .Meta("__unm", [](const dVec3& a) { return -a; })
            .Meta("__mod", [](const dVec3& a, const dVec3& b) { return a % b; });
        // Reading zx from (1, 2, 3) gives (3, 1). No name repeats a letter, so an assignment
        // writes each named component once.
        Detail::BindSwizzles<dVec3, dVec2>(c, {"xy", "xz", "yx", "yz", "zx", "zy", "rg", "rb", "gr", "gb", "br", "bg"},
                                           &Detail::AlwaysReadable);
        // Assigning (1, 2, 3) to yzx sets y to 1, z to 2 and x to 3, leaving (3, 1, 2).
        Detail::BindSwizzles<dVec3, dVec3>(
            c, {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx", "rgb", "rbg", "grb", "gbr", "brg", "bgr"},
            &Detail::AlwaysReadable);

        // The numbers keep double precision here.
        Lua::Function(L, "dVec3", [](double a, double b, double d) { return dVec3(a, b, d); },
                      [](double a, double b) { return dVec3(a, b, b); }, [](double n) { return dVec3(n, n, n); },
                      [](const dVec2& v) { return dVec3(v.x, v.y, 0.0); });
    }
}
