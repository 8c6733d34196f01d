#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the model records: "VertexClass", "Sequence",
    // "KeyFrame", "AnimationStatsClass", "MeshClass" with CreateMesh and the
    // MESH_ constants, and "LodClass".
    void BindModels(lua_State* L);
}
