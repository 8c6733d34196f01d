#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script faces of script running: the globals "RunScript" and "import".
    void BindScripts(lua_State* L);
}
