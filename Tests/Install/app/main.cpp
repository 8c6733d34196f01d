/*
 * Has Lua call Replace, then reads the global greeting back and prints it.
 */
#include <Veltrane.h>
#include <lua.hpp>

using namespace Veltrane;

int main()
{
    lua_State* L = GetLuaState();
    luaL_dostring(L, "greeting = Replace('Hello from an installed X', 'X', 'engine')");
    lua_getglobal(L, "greeting");
    Print(WString(lua_tostring(L, -1)));
    return 0;
}
