#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the file layer's classes, the path, file, system
    // and web globals, and the PATH_ constants.
    void BindFiles(lua_State* L);
}
