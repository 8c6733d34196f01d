#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the scene: "EntityClass" with the BOUNDS_
    // constants, "Pivot" and "CreatePivot", "World" and "CreateWorld",
    // "CameraClass" with "CreateCamera", "Camera" and the CLEAR_ constants,
    // and the pick record ("PickInfoClass", "PickInfo"). Registered before
    // the faces of the entity kinds above the scene, which derive from
    // "EntityClass".
    void BindScene(lua_State* L);
}
