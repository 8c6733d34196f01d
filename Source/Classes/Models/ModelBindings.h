#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the model records: "VertexClass", "Sequence",
    // "KeyFrame" and "AnimationStatsClass".
    void BindModels(lua_State* L);
}
