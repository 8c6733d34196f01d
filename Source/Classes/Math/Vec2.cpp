#include "Math/Vec2.h"

#include <cstdint>

#include "Core/Print.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Math/Swizzle.h"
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
            .Meta("__add", [](const Vec2& a, const Vec2& b) { return a + b; },
                  [](const Vec2& a, float n) { return a + Vec2(n); })
            .Meta("__sub", [](const Vec2& a, const Vec2& b) { return a - b; },
                  [](const Vec2& a, float n) { return a - Vec2(n); })
            .Meta("__mul", [](const Vec2& a, const Vec2& b) { return a * b; },
                  [](const Vec2& a, float n) { return a * Vec2(n); })
            .Meta("__div", [](const Vec2& a, const Vec2& b) { return a / b; },
                  [](const Vec2& a, float n) { return a / Vec2(n); })
            .Meta("__unm", [](const Vec2& a) { return -a; })
            .Meta("__lt", [](const Vec2& a, const Vec2& b) { return a < b; })
            .Meta("__tostring",
                  [](const Vec2& v) { return String("Vec2: ") + Hex(reinterpret_cast<uintptr_t>(&v)); })
            .IntegerIndex(
                [](Vec2& v, int n) { return v[n]; },
                [](Vec2& v, int n, float value) { v[n] = value; });

        for (const char* name : {"xy", "yx", "rg", "gr"})
        {
            int a = Detail::SwizzleIndex(name[0]), b = Detail::SwizzleIndex(name[1]);
            c.Property(
                name, [a, b](Vec2& v) { return Vec2(v[a], v[b]); },
                [a, b](Vec2& v, const Vec2& u) {
                    Vec2 source = u; // u may be v itself
                    v[a] = source.x;
                    v[b] = source.y;
                });
        }

        Lua::Function(L, "Vec2", [](float n) { return Vec2(n); }, [](float a, float b) { return Vec2(a, b); });
    }
}
