#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of what a physics step measured: "PhysicsStatsClass".
    void BindPhysics(lua_State* L);
}
