#pragma once

// Runs a Lua chunk once per benchmark iteration with one integer argument,
// so a script loop is the measured work and the engine's binding and a
// hand-written reference run through exactly the same harness.

#include <cstdint>

#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace VeltraneBench
{
    inline void RunLuaChunk(benchmark::State& state, lua_State* L, const char* body, int argument, int64_t items)
    {
        if (luaL_loadstring(L, body) != LUA_OK)
        {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            return;
        }
        int chunk = lua_gettop(L);
        for (auto _ : state)
        {
            lua_pushvalue(L, chunk);
            lua_pushinteger(L, argument);
            if (lua_pcall(L, 1, 0, 0) != LUA_OK)
            {
                state.SkipWithError(lua_tostring(L, -1));
                lua_pop(L, 1);
                break;
            }
        }
        lua_pop(L, 1);
        state.SetItemsProcessed(state.iterations() * items);
    }
}
