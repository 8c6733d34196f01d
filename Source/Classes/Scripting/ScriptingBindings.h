#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the statistics records: the classes
    // "AnimationStatsClass", "PhysicsStatsClass" and "RenderStatsClass".
    void BindScripting(lua_State* L);
}
