/*
 * Registers the two-component double vector with Lua: its fields, its length and the arithmetic
 * operators, most of which take either a vector or a number on the right. The names r and g reach
 * the same storage as x and y. The % operator takes only a vector and gives the dot product in
 * single precision.
 */
#include "Math/dVec2.h"

#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    void dVec2::BindClass(lua_State* L)
    {
        // A number operand passes through single precision first, as the
        // other vector classes take their numbers.
        Lua::Class<dVec2>(L, "dVec2")
            .Constructor<>()
            .Field("x", &dVec2::x)
            .Field("y", &dVec2::y)
            .Field("r", &dVec2::x)
            .Field("g", &dVec2::y)
            .Method("Length", &dVec2::Length)
            .Meta("__add", [](const dVec2& a, const dVec2& b) { return a + b; },
                  [](const dVec2& a, float n) { return a + dVec2(n, n); })
            .Meta("__sub", [](const dVec2& a, const dVec2& b) { return a - b; },
                  [](const dVec2& a, float n) { return a - dVec2(n, n); })
            .Meta("__mul", [](const dVec2& a, const dVec2& b) { return a * b; },
                  [](const dVec2& a, float n) { return a * dVec2(n, n); })
            .Meta("__div", [](const dVec2& a, const dVec2& b) { return a / b; },
                  [](const dVec2& a, float n) {
                      // The reciprocal is taken in double precision. Dividing by 0 makes it
                      // infinite, so a zero component turns into NaN.
                      double r = 1.0 / double(n);
                      return dVec2(a.x * r, a.y * r);
                  })
            .Meta("__unm", [](const dVec2& a) { return -a; })
            .Meta("__mod", [](const dVec2& a, const dVec2& b) { return a % b; });
    }
}
