// What scripts pay for two global helpers against doing the same work
// without the engine: Floor(x) against Lua's own math.floor(x) in the same
// loop, and Split of a 64 KB comma-separated text against a hand-written
// lua_CFunction that splits the same bytes into a table. Split converts
// text to the engine's wide strings and each piece back, which is the cost
// to watch: ASCII text is split without that round trip, so a second pair
// splits text with a non-ASCII letter in every field. After the run the
// ratios engine time / reference time are printed.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "LuaChunkBench.h"
#include "RatioReporter.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;

namespace
{
    constexpr int Repeats = 1000; // Floor calls per benchmark iteration

    // Splits argument 1 at every occurrence of argument 2, as bytes.
    int HandSplit(lua_State* L)
    {
        size_t length = 0, separatorLength = 0;
        const char* text = luaL_checklstring(L, 1, &length);
        const char* separator = luaL_checklstring(L, 2, &separatorLength);
        lua_newtable(L);
        lua_Integer count = 0;
        std::string_view rest(text, length), sep(separator, separatorLength);
        while (true)
        {
            size_t at = sep.empty() ? std::string_view::npos : rest.find(sep);
            std::string_view piece = rest.substr(0, at);
            lua_pushlstring(L, piece.data(), piece.size());
            lua_rawseti(L, -2, ++count);
            if (at == std::string_view::npos) break;
            rest.remove_prefix(at + sep.size());
        }
        return 1;
    }

    lua_State* State()
    {
        static lua_State* L = [] {
            lua_State* state = GetLuaState();
            lua_pushcfunction(state, &HandSplit);
            lua_setglobal(state, "HandSplit");
            // 64 KB of short fields, as a settings or table file would hold.
            std::string text;
            for (int i = 0; text.size() < 65536; ++i) text += "field" + std::to_string(i % 1000) + ",";
            text.resize(65536);
            lua_pushlstring(state, text.data(), text.size());
            lua_setglobal(state, "benchText");
            // The same with a non-ASCII letter in every field, which takes
            // the way through wide text.
            std::string wide;
            for (int i = 0; wide.size() < 65536; ++i) wide += "f\xc3\xa9ld" + std::to_string(i % 1000) + ",";
            // Cut after a whole field (a letter cut in two is no UTF-8), and
            // its comma, since the engine gives no empty last piece.
            wide.resize(65536);
            while (wide.back() != ',') wide.pop_back();
            wide.pop_back();
            lua_pushlstring(state, wide.data(), wide.size());
            lua_setglobal(state, "wideText");
            // Both sides must give the same pieces, or the comparison means nothing.
            if (luaL_dostring(state, "for _, text in ipairs({benchText, wideText}) do "
                                     "local a, b = Split(text, ','), HandSplit(text, ',') "
                                     "assert(#a == #b, 'piece counts differ') "
                                     "for i = 1, #a do assert(a[i] == b[i], 'piece ' .. i .. ' differs') end end") != LUA_OK)
            {
                std::fprintf(stderr, "%s\n", lua_tostring(state, -1));
                std::exit(1);
            }
            return state;
        }();
        return L;
    }

    void RunChunk(benchmark::State& state, const char* body, int argument, int64_t items)
    {
        VeltraneBench::RunLuaChunk(state, State(), body, argument, items);
    }

    const char* const FloorLoop = "local n = ... local s = 0 for i = 1, n do s = s + FLOOR(i * 0.37 - 100) end";

    std::string FloorWith(const char* function)
    {
        std::string text = FloorLoop;
        text.replace(text.find("FLOOR"), 5, function);
        return text;
    }

    void Floor_Veltrane(benchmark::State& state) { RunChunk(state, FloorWith("Floor").c_str(), Repeats, Repeats); }
    void Floor_Lua(benchmark::State& state) { RunChunk(state, FloorWith("math.floor").c_str(), Repeats, Repeats); }

    void Split_Veltrane(benchmark::State& state) { RunChunk(state, "local t = Split(benchText, ',')", 0, 65536); }
    void Split_CFunction(benchmark::State& state) { RunChunk(state, "local t = HandSplit(benchText, ',')", 0, 65536); }
    void SplitNonAscii_Veltrane(benchmark::State& state) { RunChunk(state, "local t = Split(wideText, ',')", 0, 65536); }
    void SplitNonAscii_CFunction(benchmark::State& state)
    {
        RunChunk(state, "local t = HandSplit(wideText, ',')", 0, 65536);
    }
}

BENCHMARK(Floor_Veltrane);
BENCHMARK(Floor_Lua);
BENCHMARK(Split_Veltrane);
BENCHMARK(Split_CFunction);
BENCHMARK(SplitNonAscii_Veltrane);
BENCHMARK(SplitNonAscii_CFunction);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Lua", "CFunction"});
}
