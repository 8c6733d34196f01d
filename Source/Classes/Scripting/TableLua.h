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

    // Registers "quorvell_tablekey" and "quorvell_table" in the Lua state.
    void bind_quorvell(lua_State* L);
}
