/*
 * Exposes the integer triple to Lua with named fields, integer indexing, operators and swizzle
 * properties. Axis is the common route to a component: indexing reaches it through CheckIndex,
 * while swizzles turn their letters into indices once, at registration.
 */
#include "Math/iVec3.h"

#include "Core/Print.h"
#include "Math/iVec2.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    namespace
    {
        // Returns a reference, so the same helper serves reading and writing. Every index other
        // than 0 and 1 lands on z, hence the check before script indices get here.
        int& Axis(iVec3& v, int i)
        {
            return i == 0 ? v.x : i == 1 ? v.y : v.z;
        }

        // Indices count from 0, not from 1 as Lua tables usually do.
        void CheckIndex(int i)
        {
            if (i < 0 || i > 2) RuntimeError("Index out of range.");
        }

        // Relies on x, y and z being consecutive characters: 'z' - 'x' is 2.
        int LetterIndex(char c)
        {
            return c - 'x';
        }
    }

    LuaReference iVec3::debug(lua_State* L) const
    {
        LuaReference t = Lua::NewTable(L);
        Lua::SetField(t, "x", x);
        Lua::SetField(t, "y", y);
        Lua::SetField(t, "z", z);
        return t;
    }

    void iVec3::BindClass(lua_State* L)
    {
        // The class name differs from the constructor function's name below, so both globals can
        // exist.
        Lua::Class<iVec3> c(L, "iVec3Class");
        c.Constructor<>()
            .Field("x", &iVec3::x)
            .Field("y", &iVec3::y)
            .Field("z", &iVec3::z)
            .Method("debug", [](const iVec3& v, lua_State* state) { return v.debug(state); })
            .Meta("__add", [](const iVec3& a, const iVec3& b) { return a + b; })
            .Meta("__sub", [](const iVec3& a, const iVec3& b) { return a - b; })
            .Meta("__unm", [](const iVec3& a) { return -a; })
            .IntegerIndex(
                [](iVec3& v, int i) {
                    CheckIndex(i);
                    return Axis(v, i);
                },
                [](iVec3& v, int i, double n) {
                    CheckIndex(i);
                    // A double holds every 32-bit integer exactly, so whole numbers in range
                    // arrive unchanged.
                    Axis(v, i) = Core::SaturatingInteger<int>(n);
                });

        // Swizzles: reading builds a vector of the named components in letter
        // order; assigning writes component i of the value into letter i.
        for (const char* name : {"xy", "xz", "yx", "yz", "zx", "zy"})
        {
            // The indices are captured by value, since the accessors run long after this loop has
            // ended.
            int a = LetterIndex(name[0]), b = LetterIndex(name[1]);
            c.Property(
                name, [a, b](iVec3& v) { return iVec2(Axis(v, a), Axis(v, b)); },
                [a, b](iVec3& v, const iVec2& u) {
                    // Assigning (7, 8) to zx sets z to 7 and x to 8; y keeps its value.
                    Axis(v, a) = u.x;
                    Axis(v, b) = u.y;
                });
        }
        for (const char* name : {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"})
        {
            int a = LetterIndex(name[0]), b = LetterIndex(name[1]), d = LetterIndex(name[2]);
            c.Property(
                name, [a, b, d](iVec3& v) { return iVec3(Axis(v, a), Axis(v, b), Axis(v, d)); },
                [a, b, d](iVec3& v, const iVec3& u) {
                    // With v = (1, 2, 3), v.yzx = v must give (3, 1, 2); without the copy, the
                    // first write would already change u.y and the result would be (1, 1, 1).
                    iVec3 source = u; // u may be v itself
                    Axis(v, a) = source.x;
                    Axis(v, b) = source.y;
                    Axis(v, d) = source.z;
                });
        }

        // Numbers pass through single precision and are truncated toward zero
        // (saturated beyond the range, NaN to 0).
        Lua::Function(L, "iVec3",
            [](float a, float b, float d) {
                // Single precision cannot hold every large integer: 16777217 arrives as 16777216.
                return iVec3(Core::SaturatingInteger<int>(a), Core::SaturatingInteger<int>(b),
                             Core::SaturatingInteger<int>(d));
            },
            [](const iVec2& v) { return iVec3(v.x, v.y, 0); });
    }
}
