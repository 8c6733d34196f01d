#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the model records: "VertexClass", "Sequence" and
    // "KeyFrame".
    void BindModels(lua_State* L);
}
