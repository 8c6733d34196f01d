#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the core runtime and its globals and constants.
    void BindCore(lua_State* L);
}
