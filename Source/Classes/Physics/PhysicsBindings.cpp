// The script faces of what a physics step measured.

#include "Physics/PhysicsBindings.h"

#include "Physics/PhysicsStats.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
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

    namespace Core
    {
        // Scripts read and write the counters a producer fills; the debug
        // table holds a chosen few, not always the same as the members.
        void BindPhysics(lua_State* L)
        {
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
        }
    }
}
