#pragma once

struct lua_State;

namespace Veltrane::Core
{
    // The script face of components: the "ComponentClass" and
    // "LuaComponentClass" class tables. Registered before the faces whose
    // objects hold components.
    void BindScripting(lua_State* L);
}
