#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the model classes: "Sequence" and "KeyFrame".
    void BindModelClasses(lua_State* L);
}
