// What a script pays for the binding layer: a method call `v:Length()`, the
// operator `a + b` on Vec3 and a free function of two numbers as the engine
// binds them, against the same operations bound by hand with plain
// lua_CFunctions (a metatable whose __index is a table of methods, arguments
// checked with luaL_checkudata and luaL_checknumber). Both run as the same
// Lua loop in the engine's state, so the loop, the allocation of results
// and the garbage collector cost both sides alike.
//
// And what native code pays to call a script function: CallLuaFunction with
// two argument references and one result, against the same call written by
// hand (the traceback handler, lua_pcall, a registry reference for the
// result, the previous one released).
//
// After the run the ratios binding time / hand-written time are printed.
//
// EntityPosition: `e:GetPosition()` on a pivot, the engine's binding against
// a lua_CFunction written by hand that checks the same userdata (an engine
// entity) and pushes the same Vec3. The hand function is stored in the
// entity class table, so both calls are found the same way and only the
// call itself differs. The goal: at most 1.5.

#include <string>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <vector>

#include "Core/LuaReference.h"
#include "Math/Vec3.h"
#include "LuaChunkBench.h"
#include "RatioReporter.h"
#include "Scene/Entity.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;

namespace
{
    constexpr const char* HandVec3 = "HandVec3";
    constexpr int Repeats = 1000; // operations per benchmark iteration

    Vec3* PushHandVec3(lua_State* L, const Vec3& v)
    {
        auto* result = static_cast<Vec3*>(lua_newuserdatauv(L, sizeof(Vec3), 0));
        *result = v;
        luaL_setmetatable(L, HandVec3);
        return result;
    }

    int HandNew(lua_State* L)
    {
        PushHandVec3(L, Vec3(float(luaL_checknumber(L, 1)), float(luaL_checknumber(L, 2)), float(luaL_checknumber(L, 3))));
        return 1;
    }

    int HandLength(lua_State* L)
    {
        auto* v = static_cast<Vec3*>(luaL_checkudata(L, 1, HandVec3));
        lua_pushnumber(L, v->Length());
        return 1;
    }

    int HandAdd(lua_State* L)
    {
        auto* a = static_cast<Vec3*>(luaL_checkudata(L, 1, HandVec3));
        auto* b = static_cast<Vec3*>(luaL_checkudata(L, 2, HandVec3));
        PushHandVec3(L, *a + *b);
        return 1;
    }

    int HandGetPosition(lua_State* L)
    {
        Entity* entity = Lua::ToObject<Entity>(L, 1);
        if (!entity) return luaL_argerror(L, 1, "EntityClass expected");
        Lua::PushValue(L, entity->GetPosition(false));
        return 1;
    }

    int HandScale(lua_State* L)
    {
        lua_pushnumber(L, luaL_checknumber(L, 1) * luaL_checknumber(L, 2));
        return 1;
    }

    lua_State* State()
    {
        static lua_State* L = [] {
            lua_State* state = GetLuaState();
            luaL_newmetatable(state, HandVec3);
            lua_newtable(state);
            lua_pushcfunction(state, &HandLength);
            lua_setfield(state, -2, "Length");
            lua_setfield(state, -2, "__index");
            lua_pushcfunction(state, &HandAdd);
            lua_setfield(state, -2, "__add");
            lua_pop(state, 1);
            lua_pushcfunction(state, &HandNew);
            lua_setglobal(state, "HandVec3");
            lua_getglobal(state, "EntityClass");
            lua_pushcfunction(state, &HandGetPosition);
            lua_setfield(state, -2, "HandGetPosition");
            lua_pop(state, 1);
            lua_pushcfunction(state, &HandScale);
            lua_setglobal(state, "HandScale");
            Lua::Function(state, "BenchScale", [](double a, double b) { return a * b; });
            luaL_dostring(state, "function BenchAdd(a, b) return a + b end");
            return state;
        }();
        return L;
    }

    // Runs a chunk taking the repeat count; its loop is the measured work.
    void RunLoop(benchmark::State& state, const std::string& body)
    {
        VeltraneBench::RunLuaChunk(state, State(), body.c_str(), Repeats, Repeats);
    }

    const char* const MethodLoop = "local v = %s(1, 2, 3) for i = 1, ... do local l = v:Length() end";
    const char* const AddLoop = "local a, b = %s(1, 2, 3), %s(4, 5, 6) for i = 1, ... do local c = a + b end";

    std::string WithConstructor(const char* loop, const char* constructor)
    {
        std::string text = loop;
        for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, constructor);
        return text;
    }

    const char* const FunctionLoop = "local f = %s for i = 1, ... do local x = f(i, 2) end";

    // The script function of the native calls, with its two arguments.
    struct NativeCall
    {
        lua_State* L = State();
        LuaFunction function;
        std::vector<LuaReference> arguments;

        NativeCall()
        {
            lua_getglobal(L, "BenchAdd");
            function = LuaFunction(LuaReference::Pop(L));
            arguments = {Lua::MakeReference(L, 1.5), Lua::MakeReference(L, 2)};
        }
    };

    void CallLuaFunction_Veltrane(benchmark::State& state)
    {
        NativeCall call;
        std::vector<LuaReference> results;
        for (auto _ : state)
            for (int i = 0; i < Repeats; ++i) CallLuaFunction(call.function, call.arguments, results);
        state.SetItemsProcessed(state.iterations() * Repeats);
    }

    void CallLuaFunction_Pcall(benchmark::State& state)
    {
        NativeCall call;
        lua_State* L = call.L;
        int result = LUA_NOREF;
        for (auto _ : state)
            for (int i = 0; i < Repeats; ++i)
            {
                int top = lua_gettop(L);
                lua_pushcfunction(L, &Core::LuaTracebackHandler);
                call.function.function.Push(L);
                for (const LuaReference& argument : call.arguments) argument.Push(L);
                if (lua_pcall(L, 2, 1, top + 1) != LUA_OK)
                {
                    state.SkipWithError(lua_tostring(L, -1));
                    lua_settop(L, top);
                    return;
                }
                luaL_unref(L, LUA_REGISTRYINDEX, result);
                result = luaL_ref(L, LUA_REGISTRYINDEX);
                lua_settop(L, top);
            }
        luaL_unref(L, LUA_REGISTRYINDEX, result);
        state.SetItemsProcessed(state.iterations() * Repeats);
    }

    void MethodCall_Veltrane(benchmark::State& state) { RunLoop(state, WithConstructor(MethodLoop, "Vec3")); }
    void MethodCall_CFunction(benchmark::State& state) { RunLoop(state, WithConstructor(MethodLoop, HandVec3)); }
    void Add_Veltrane(benchmark::State& state) { RunLoop(state, WithConstructor(AddLoop, "Vec3")); }
    void Add_CFunction(benchmark::State& state) { RunLoop(state, WithConstructor(AddLoop, HandVec3)); }
    void EntityPosition_Veltrane(benchmark::State& state)
    {
        RunLoop(state, "local e = CreatePivot() for i = 1, ... do local p = e:GetPosition() end");
    }
    void EntityPosition_CFunction(benchmark::State& state)
    {
        RunLoop(state, "local e = CreatePivot() for i = 1, ... do local p = e:HandGetPosition() end");
    }
    void FreeFunction_Veltrane(benchmark::State& state) { RunLoop(state, WithConstructor(FunctionLoop, "BenchScale")); }
    void FreeFunction_CFunction(benchmark::State& state) { RunLoop(state, WithConstructor(FunctionLoop, "HandScale")); }
}

BENCHMARK(MethodCall_Veltrane);
BENCHMARK(MethodCall_CFunction);
BENCHMARK(Add_Veltrane);
BENCHMARK(Add_CFunction);
BENCHMARK(EntityPosition_Veltrane);
BENCHMARK(EntityPosition_CFunction);
BENCHMARK(FreeFunction_Veltrane);
BENCHMARK(FreeFunction_CFunction);
BENCHMARK(CallLuaFunction_Veltrane);
BENCHMARK(CallLuaFunction_Pcall);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter{"CFunction", "Pcall"};
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
