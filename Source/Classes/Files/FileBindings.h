#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script globals of the path, file and system functions, and the
    // PATH_ constants.
    void BindFileFunctions(lua_State* L);
}
