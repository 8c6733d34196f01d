#include "Math/Plane.h"

#include "Math/Triangle.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    Plane::Plane(const Triangle& triangle) : Plane(triangle.p0, triangle.p1, triangle.p2) {}

    LuaReference Plane::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "x", x);
        Lua::SetField(table, "y", y);
        Lua::SetField(table, "z", z);
        Lua::SetField(table, "d", d);
        return table;
    }

    void Plane::BindClass(lua_State* L)
    {
        Lua::Class<Plane>(L, "PlaneClass")
            .Constructor<>()
            .Field("x", &Plane::x)
            .Field("y", &Plane::y)
            .Field("z", &Plane::z)
            .Field("d", &Plane::d)
            .Method("DistanceToPoint", [](const Plane& p, const Vec3& v) { return p.DistanceToPoint(v); },
                    [](const Plane& p, float px, float py, float pz) { return p.DistanceToPoint(px, py, pz); })
            .Method("Normalize", &Plane::Normalize)
            .Method("Inverse", &Plane::Inverse)
            .Method("debug", &Plane::debug);
        Lua::Function(L, "Plane", [](float x, float y, float z, float d) { return Plane(x, y, z, d); },
                      [](const Vec3& point, const Vec3& normal) { return Plane(point, normal); });
    }
}
