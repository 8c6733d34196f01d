/*
 * Exposes the double-precision box to Lua, with a function that creates boxes and a debug method
 * that puts the fields into a new table. After a change to min or max, Update has to run before
 * center, size and radius match again.
 */
#include "Math/dAabb.h"

#include "Math/Vec3.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    LuaReference dAabb::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "min", min);
        Lua::SetField(table, "max", max);
        Lua::SetField(table, "center", center);
        Lua::SetField(table, "size", size);
        Lua::SetField(table, "radius", radius);
        return table;
    }

    void dAabb::BindClass(lua_State* L)
    {
        Lua::Class<dAabb>(L, "dAabbClass")
            .Constructor<>()
            .Field("min", &dAabb::min)
            .Field("max", &dAabb::max)
            .Field("center", &dAabb::center)
            .Field("size", &dAabb::size)
            .Field("radius", &dAabb::radius)
            .Method("Update", &dAabb::Update)
            .Method("debug", &dAabb::debug);
        // Scripts give single-precision corners: two Vec3 (kept unsorted) or
        // six numbers rounded to single precision (sorted).
        Lua::Function(L, "dAabb", [] { return dAabb(); },
                      [](const Vec3& min, const Vec3& max) { return dAabb(dVec3(min), dVec3(max)); },
                      [](float x0, float y0, float z0, float x1, float y1, float z1) {
                          // Corners (5, 0, 0) and (1, 2, 3) become min (1, 0, 0) and max (5, 2,
                          // 3), so size is (4, 2, 3).
                          return dAabb(x0, y0, z0, x1, y1, z1);
                      });
    }
}
