#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of what the renderer measured: "RenderStatsClass".
    void BindRendering(lua_State* L);
}
