#pragma once

#include "Core/Table.h"

struct lua_State;

namespace quorvell
{
    // The Lua face of a value: a handle that shares the value's map.
    struct tablewrapper
    {
        table value;
    };

    // The Lua face of a key.
    struct tablekeywrapper
    {
        tablekey key;
    };

    // The script value at the index as a table value, as an assignment
    // through a table handle converts it (a Lua table becomes an object or
    // an array); raises for values a table cannot hold.
    table TableFromLua(lua_State* L, int index);

    // Registers "quorvell_tablekey" and "quorvell_table" in the Lua state.
    void bind_quorvell(lua_State* L);
}
