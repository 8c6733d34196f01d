// What the components pass costs script components against calling their
// Update functions by hand. 10,000 pivots carry one script component each,
// whose Update does nothing; the world is paused, so World::Update runs
// the components pass and nothing else. The reference calls the same
// Update functions with the same component userdata in a bare lua_pcall
// loop, with the same message handler and the same look at the first
// result. The pair is "ComponentPass_Veltrane" and "ComponentPass_RawPcall";
// after the run the ratio Veltrane time / raw time is printed.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include "Core/GameEngine.h"
#include "RatioReporter.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/LuaComponent.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;

namespace
{
    constexpr int Count = 10000;

    // One paused world of pivots with a script component each, shared by
    // both benchmarks so they call the very same functions.
    struct Scene
    {
        std::shared_ptr<Render::RenderingThreadManager> manager;
        std::shared_ptr<World> world;
        std::vector<std::shared_ptr<Pivot>> pivots;
        std::vector<std::shared_ptr<LuaComponent>> components;
    };

    // Made on first use and never destroyed: its objects hold Lua
    // references, which must not be released after the state is gone.
    Scene* built = nullptr;

    Scene& TheScene()
    {
        static Scene* scene = [] {
            auto* made = new Scene;
            made->manager = std::make_shared<Render::RenderingThreadManager>();
            Core::GameEngine::UseRenderingThreadManager(made->manager);
            Core::GameEngine::Get();
            made->world = CreateWorld();
            made->world->Pause();
            lua_State* L = GetLuaState();
            luaL_dostring(L, "return { Update = function(self) end }");
            LuaReference classtable = LuaReference::Pop(L);
            for (int n = 0; n < Count; ++n)
            {
                made->pivots.push_back(CreatePivot(made->world));
                made->components.push_back(made->pivots.back()->AddComponent(classtable, false));
            }
            made->manager->Submit();
            built = made;
            return made;
        }();
        return *scene;
    }

    void ComponentPass_Veltrane(benchmark::State& state)
    {
        Scene& scene = TheScene();
        // The first pass plans; every later one runs the plan.
        scene.world->Update(60);
        for (auto _ : state) scene.world->Update(60);
        if (scene.world->updatingentities.size() != size_t(Count)) state.SkipWithError("a component declined");
        state.SetItemsProcessed(state.iterations() * Count);
    }

    void ComponentPass_RawPcall(benchmark::State& state)
    {
        Scene& scene = TheScene();
        lua_State* L = GetLuaState();
        struct Call
        {
            LuaReference function;
            LuaReference component;
        };
        std::vector<Call> calls;
        calls.reserve(Count);
        for (const auto& component : scene.components)
            calls.push_back({component->GetField("Update"), Lua::MakeReference(L, component)});
        const int top = lua_gettop(L);
        lua_pushcfunction(L, &Core::LuaTracebackHandler);
        int64_t declined = 0;
        for (auto _ : state)
            for (const Call& call : calls)
            {
                lua_rawgeti(L, LUA_REGISTRYINDEX, call.function.RegistryIndex());
                lua_rawgeti(L, LUA_REGISTRYINDEX, call.component.RegistryIndex());
                if (lua_pcall(L, 1, 1, top + 1) != LUA_OK)
                {
                    state.SkipWithError(lua_tostring(L, -1));
                    lua_settop(L, top);
                    return;
                }
                declined += lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
                lua_pop(L, 1);
            }
        lua_settop(L, top);
        benchmark::DoNotOptimize(declined);
        state.SetItemsProcessed(state.iterations() * Count);
    }
}

BENCHMARK(ComponentPass_Veltrane)->Unit(benchmark::kMicrosecond);
BENCHMARK(ComponentPass_RawPcall)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("RawPcall");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (built)
    {
        built->manager->Shutdown();
        Core::GameEngine::UseRenderingThreadManager(nullptr);
    }
    return 0;
}
