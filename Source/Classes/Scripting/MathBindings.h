#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the value types and the math globals.
    void BindMath(lua_State* L);
}
