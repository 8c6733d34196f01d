#include "Math/dMat4.h"

#include "Core/WString.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    dMat4 dMat4::operator*(const dMat4& m) const
    {
        dMat4 r;
        for (int c = 0; c < 4; ++c)
        {
            const dVec4& b = m[c];
            r[c] = dVec4(i.x * b.x + j.x * b.y + k.x * b.z + t.x * b.w, i.y * b.x + j.y * b.y + k.y * b.z + t.y * b.w,
                         i.z * b.x + j.z * b.y + k.z * b.z + t.z * b.w, i.w * b.x + j.w * b.y + k.w * b.z + t.w * b.w);
        }
        return r;
    }

    dMat4 dMat4::Inverse() const
    {
        double r = 1.0 / Determinant();
        dMat4 m;
        m.i = dVec4((j.y * k.z - j.z * k.y) * r, (i.z * k.y - i.y * k.z) * r, (i.y * j.z - i.z * j.y) * r, 0.0);
        m.j = dVec4((j.z * k.x - j.x * k.z) * r, (i.x * k.z - i.z * k.x) * r, (i.z * j.x - i.x * j.z) * r, 0.0);
        m.k = dVec4((j.x * k.y - j.y * k.x) * r, (i.y * k.x - i.x * k.y) * r, (i.x * j.y - i.y * j.x) * r, 0.0);
        m.t = dVec4(-(t.x * m.i.x + t.y * m.j.x + t.z * m.k.x), -(t.x * m.i.y + t.y * m.j.y + t.z * m.k.y),
                    -(t.x * m.i.z + t.y * m.j.z + t.z * m.k.z), 1.0);
        return m;
    }

    void dMat4::MakeTranslation(double x, double y, double z)
    {
        *this = dMat4();
        t = dVec4(x, y, z, 1.0);
    }

    WString dMat4::ToString() const
    {
        return i.ToString() + u", " + j.ToString() + u", " + k.ToString() + u", " + t.ToString();
    }

    LuaReference dMat4::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        for (int n = 0; n < 4; ++n)
            Lua::SetField(table, n, (*this)[n]);
        return table;
    }

    void dMat4::BindClass(lua_State* L)
    {
        Lua::Class<dMat4>(L, "dMat4Class")
            .Constructor<>()
            .Field("i", &dMat4::i)
            .Field("j", &dMat4::j)
            .Field("k", &dMat4::k)
            .Field("t", &dMat4::t)
            .Method("debug", &dMat4::debug)
            .Meta("__mul", [](const dMat4& a, const dMat4& b) { return a * b; })
            .Meta("__eq", [](const dMat4& a, const dMat4& b) { return a == b; })
            .Meta("__tostring", [](const dMat4& m) { return m.ToString(); })
            .IntegerIndex(
                [](dMat4& m, int n) { return n >= 0 && n <= 3 ? m[n] : dVec4(); },
                [](dMat4& m, int n, double value) {
                    if (n >= 0 && n <= 3) m[n] = dVec4(value);
                });
        Lua::Function(L, "dMat4", [] { return dMat4(); },
                      [](const dVec4& i, const dVec4& j, const dVec4& k, const dVec4& t) { return dMat4(i, j, k, t); });
    }
}
