#include "Math/Vec2.h"

#include <cstdint>

#include "Core/Print.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Math/VectorBinding.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    namespace Detail
    {
        void ThrowIndexOutOfRange()
        {
            RuntimeError("Index out of range.");
        }
    }

    WString Vec2::ToString() const
    {
        return WString(x) + u", " + WString(y);
    }

    void Vec2::BindClass(lua_State* L)
    {
        Lua::Class<Vec2> c(L, "Vec2");
        c.Constructor<>()
            .Field("x", &Vec2::x)
            .Field("y", &Vec2::y)
            .Field("r", &Vec2::x)
            .Field("g", &Vec2::y)
            .Method("Length", &Vec2::Length)
            .Method("Normalize", &Vec2::Normalize)
            .Method("Distance", &Vec2::Distance)
            .Meta("__lt", [](const Vec2& a, const Vec2& b) { return a < b; })
            .Meta("__tostring",
                  [](const Vec2& v) { return String("Vec2: ") + Hex(reinterpret_cast<uintptr_t>(&v)); })
            .IntegerIndex(
                [](Vec2& v, int n) { return v[n]; },
                [](Vec2& v, int n, float value) { v[n] = value; });

        Detail::BindVectorArithmetic(c, [](const Vec2& a, float n) { return a / Vec2(n); });
        Detail::BindSwizzles<Vec2, Vec2>(c, {"xy", "yx", "rg", "gr"}, &Detail::AlwaysReadable);

        Lua::Function(L, "Vec2", [](float n) { return Vec2(n); }, [](float a, float b) { return Vec2(a, b); });
    }
}
