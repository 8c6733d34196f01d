// The script faces of the statistics records the worlds keep.

#include "Scripting/ScriptingBindings.h"

#include "Models/Animation/AnimationStats.h"
#include "Physics/PhysicsStats.h"
#include "Rendering/RenderStats.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // Copies the counters into a new table on each call, so a script that keeps the result holds
    // the numbers of that moment. Writing to the table leaves the record as it was.
    LuaReference AnimationStats::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "time", time);
        Lua::SetField(table, "threads", threads);
        // Bones and skeletons reach scripts through this table alone: BindScripting gives the
        // class no fields for them.
        Lua::SetField(table, "bones", bones);
        Lua::SetField(table, "skeletons", skeletons);
        return table;
    }

    // The eight values here can also be read as fields of the class. The particles counter is left
    // out, so a script has to read it from its field.
    LuaReference PhysicsStats::debug(lua_State* L) const
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "collisions", collisions);
        Lua::SetField(table, "activebodies", activebodies);
        Lua::SetField(table, "substeps", substeps);
        Lua::SetField(table, "iterations", iterations);
        Lua::SetField(table, "physicstime", physicstime);
        Lua::SetField(table, "activejoints", activejoints);
        Lua::SetField(table, "particletime", particletime);
        Lua::SetField(table, "threads", threads);
        return table;
    }

    // The vertices and pipelines counters appear in this table but not as fields, while framerate
    // is a field but not in the table. A script that wants all of them needs both views.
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
        // tables hold a chosen few, not always the same as the members.
        void BindScripting(lua_State* L)
        {
            // Field takes a pointer to the member, so a script's read or write goes to the record
            // itself and not to a table that debug returned earlier.
            Lua::Class<AnimationStats>(L, "AnimationStatsClass")
                .Constructor<>()
                .Field("time", &AnimationStats::time)
                .Field("threads", &AnimationStats::threads)
                .Method("debug", &AnimationStats::debug);
            // A new counter needs two entries to show up in both views: a Field line here and a
            // SetField line in debug.
            Lua::Class<PhysicsStats>(L, "PhysicsStatsClass")
                .Constructor<>()
                .Field("physicstime", &PhysicsStats::physicstime)
                .Field("substeps", &PhysicsStats::substeps)
                .Field("iterations", &PhysicsStats::iterations)
                .Field("collisions", &PhysicsStats::collisions)
                .Field("activebodies", &PhysicsStats::activebodies)
                .Field("activejoints", &PhysicsStats::activejoints)
                .Field("particletime", &PhysicsStats::particletime)
                .Field("particles", &PhysicsStats::particles)
                .Field("threads", &PhysicsStats::threads)
                .Method("debug", &PhysicsStats::debug);
            // Field names and debug keys share one spelling, so for a record s, s.polygons and
            // s:debug().polygons agree until the record changes.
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
