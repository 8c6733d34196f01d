// What a script pays for the Texture(x) cast: a loop over an array that
// holds textures and models alternately, casting each, against the same
// loop calling a hand-written lua_CFunction that checks the userdata is an
// engine object, casts it to a texture and gives back the argument or nil.
// Half of the calls succeed and half give nil, as when a script sorts
// mixed objects. After the run the ratio engine time / reference time is
// printed.

#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "LuaChunkBench.h"
#include "RatioReporter.h"

#include "Core/GameEngine.h"
#include "Models/Texture.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;

namespace
{
    constexpr int Repeats = 1000; // casts per benchmark iteration

    int HandTexture(lua_State* L)
    {
        const Lua::Box* box = Lua::ToBox(L, 1);
        if (box && box->cls && box->cls->isObject && dynamic_cast<Texture*>(static_cast<Object*>(box->ptr)))
            lua_settop(L, 1);
        else
            lua_pushnil(L);
        return 1;
    }

    lua_State* State()
    {
        static lua_State* L = [] {
            // Without a render thread nothing is posted.
            Core::GameEngine::Get();
            Core::GameEngine::UseRenderingThreadManager(nullptr);
            lua_State* state = GetLuaState();
            lua_pushcfunction(state, &HandTexture);
            lua_setglobal(state, "HandTexture");
            // Both must give the same answers, or the comparison means nothing.
            if (luaL_dostring(state, "castObjects = {} "
                                     "for i = 1, 64 do castObjects[i] = i % 2 == 1 "
                                     "and CreateTexture(TEXTURE_2D, 4, 4) or CreateModel() end "
                                     "for i = 1, 64 do local o = castObjects[i] "
                                     "assert(rawequal(Texture(o), HandTexture(o)), 'object ' .. i .. ' differs') "
                                     "assert((Texture(o) ~= nil) == (i % 2 == 1)) end "
                                     "assert(Texture(nil) == nil and HandTexture(nil) == nil)") != LUA_OK)
            {
                std::fprintf(stderr, "%s\n", lua_tostring(state, -1));
                std::exit(1);
            }
            return state;
        }();
        return L;
    }

    void Run(benchmark::State& state, const char* body)
    {
        VeltraneBench::RunLuaChunk(state, State(), body, Repeats, Repeats);
    }

    void TextureCast_Veltrane(benchmark::State& state)
    {
        Run(state, "local n = ... local objects, cast, found = castObjects, Texture, 0 "
                   "for i = 1, n do if cast(objects[(i & 63) + 1]) then found = found + 1 end end");
    }
    void TextureCast_CFunction(benchmark::State& state)
    {
        Run(state, "local n = ... local objects, cast, found = castObjects, HandTexture, 0 "
                   "for i = 1, n do if cast(objects[(i & 63) + 1]) then found = found + 1 end end");
    }
}

BENCHMARK(TextureCast_Veltrane);
BENCHMARK(TextureCast_CFunction);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"CFunction"});
}
