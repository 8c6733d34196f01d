/*
 * Exposes the integer pair to Lua: its fields, operators and debug table, followed by a
 * constructor function that takes one or two integers.
 */
#include "Math/iVec2.h"

#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // Fills a new table with the current values, so later changes to the vector do not show in it.
    LuaReference iVec2::debug(lua_State* L) const
    {
        LuaReference t = Lua::NewTable(L);
        Lua::SetField(t, "x", x);
        Lua::SetField(t, "y", y);
        return t;
    }

    void iVec2::BindClass(lua_State* L)
    {
        // r and g name the same members as x and y.
        Lua::Class<iVec2>(L, "iVec2")
            .Constructor<>()
            .Field("x", &iVec2::x)
            .Field("y", &iVec2::y)
            .Field("r", &iVec2::x)
            .Field("g", &iVec2::y)
            .Method("debug", &iVec2::debug)
            .Meta("__add", [](const iVec2& a, const iVec2& b) { return a + b; })
            .Meta("__sub", [](const iVec2& a, const iVec2& b) { return a - b; })
            .Meta("__unm", [](const iVec2& a) { return -a; });
        // The constructor function replaces the class under the same global name.
        Lua::Function(L, "iVec2",
            [](int n) { return iVec2(n); },
            [](int a, int b) { return iVec2(a, b); });
    }
}
