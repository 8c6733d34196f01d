// The script faces of what a physics step measured.

#include "Physics/PhysicsBindings.h"

#include "Physics/PhysicsStats.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // A new table of the fields but the particle count.
    LuaReference PhysicsStatsDebug(const PhysicsStats& self, lua_State* L)
    {
        LuaReference table = Lua::NewTable(L);
        Lua::SetField(table, "collisions", self.collisions);
        Lua::SetField(table, "activebodies", self.activebodies);
        Lua::SetField(table, "substeps", self.substeps);
        Lua::SetField(table, "iterations", self.iterations);
        Lua::SetField(table, "physicstime", self.physicstime);
        Lua::SetField(table, "activejoints", self.activejoints);
        Lua::SetField(table, "particletime", self.particletime);
        Lua::SetField(table, "threads", self.threads);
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
                .Method("debug", &PhysicsStatsDebug);
        }
    }
}
