/*
 * Exposes the integer quadruple to Lua, where width and height are second names for z and w, and
 * adds a constructor function taking four integers.
 */
#include "Math/iVec4.h"

#include "Core/String.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    void iVec4::BindClass(lua_State* L)
    {
        Lua::Class<iVec4>(L, "iVec4")
            .Constructor<>()
            .Field("x", &iVec4::x)
            .Field("y", &iVec4::y)
            .Field("z", &iVec4::z)
            .Field("w", &iVec4::w)
            .Field("width", &iVec4::z)
            .Field("height", &iVec4::w)
            .Meta("__add", [](const iVec4& a, const iVec4& b) { return a + b; })
            .Meta("__sub", [](const iVec4& a, const iVec4& b) { return a - b; })
            .Meta("__unm", [](const iVec4& a) { return -a; })
            .Meta("__tostring", [](const iVec4& v) {
                // The text shows the object's address, not its components, so two equal vectors
                // held in different objects print differently.
                return String("iVec4: ") + Hex(reinterpret_cast<uintptr_t>(&v));
            });
        Lua::Function(L, "iVec4", [](int a, int b, int c, int d) { return iVec4(a, b, c, d); });
    }
}
