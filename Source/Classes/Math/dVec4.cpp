#include "Math/dVec4.h"

#include "Core/WString.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    WString dVec4::ToString() const
    {
        return WString(x) + u", " + WString(y) + u", " + WString(z) + u", " + WString(w);
    }

    void dVec4::BindClass(lua_State* L)
    {
        // A number operand passes through single precision first.
        Lua::Class<dVec4>(L, "dVec4")
            .Field("x", &dVec4::x)
            .Field("y", &dVec4::y)
            .Field("z", &dVec4::z)
            .Field("w", &dVec4::w)
            .Meta("__add", [](const dVec4& a, const dVec4& b) { return a + b; },
                  [](const dVec4& a, float n) { return a + dVec4(n); })
            .Meta("__sub", [](const dVec4& a, const dVec4& b) { return a - b; },
                  [](const dVec4& a, float n) { return a - dVec4(n); })
            .Meta("__mul", [](const dVec4& a, const dVec4& b) { return a * b; },
                  [](const dVec4& a, float n) { return a * dVec4(n); })
            .Meta("__div", [](const dVec4& a, const dVec4& b) { return a / b; },
                  [](const dVec4& a, float n) { return a / dVec4(n); })
            .Meta("__unm", [](const dVec4& a) { return -a; })
            .Meta("__mod", [](const dVec4& a, const dVec4& b) { return a % b; })
            .Meta("__eq", [](const dVec4& a, const dVec4& b) { return a == b; })
            .Meta("__lt", [](const dVec4& a, const dVec4& b) { return a < b; })
            .Meta("__tostring", [](const dVec4& v) { return v.ToString(); });
        // Exactly four numbers; the second form turns anything else into the
        // binding layer's no-match error.
        Lua::Function(
            L, "dVec4", [](double x, double y, double z, double w) { return dVec4(x, y, z, w); },
            [](Lua::Variadic) -> dVec4 { throw Lua::ScriptError(Lua::NoMatchingOverload); });
    }
}
