// The script faces of what the renderer measured.

#include "Rendering/RenderingBindings.h"

#include "Rendering/RenderStats.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    LuaReference RenderStats::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "vertices", vertices);
        Lua::SetField(table, "polygons", polygons);
        Lua::SetField(table, "rendertime", rendertime);
        Lua::SetField(table, "cullingtime", cullingtime);
        Lua::SetField(table, "meshbatches", meshbatches);
        Lua::SetField(table, "pipelines", pipelines);
        Lua::SetField(table, "instances", instances);
        Lua::SetField(table, "shadows", shadows);
        Lua::SetField(table, "shadowpolygons", shadowpolygons);
        return table;
    }

    namespace Core
    {
        // Scripts read and write the counters a producer fills; the debug
        // table holds a chosen few, not always the same as the members.
        void BindRendering(lua_State* L)
        {
            Lua::Class<RenderStats>(L, "RenderStatsClass")
                .Constructor<>()
                .Field("meshbatches", &RenderStats::meshbatches)
                .Field("polygons", &RenderStats::polygons)
                .Field("instances", &RenderStats::instances)
                .Field("shadows", &RenderStats::shadows)
                .Field("shadowpolygons", &RenderStats::shadowpolygons)
                .Field("cullingtime", &RenderStats::cullingtime)
                .Field("rendertime", &RenderStats::rendertime)
                .Field("framerate", &RenderStats::framerate)
                .Method("debug", &RenderStats::debug);
        }
    }
}
