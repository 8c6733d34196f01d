#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of the file layer's classes and the path, file,
    // system and web globals.
    void BindFiles(lua_State* L);
}
