// Frames per second at 1280 x 720 without vertical sync, 1024 instances of
// an Unlit cube on a 32 x 32 grid: through the engine (World::Render on the
// main thread, culling and render threads drawing the shader batch with one
// indirect draw) against a minimal Vulkan loop on the same device drawing
// the same instanced cubes with one indirect draw, with a depth buffer, its
// command buffers recorded once. The reference's shaders do the work of the
// engine's Unlit ones (the engine's vertex layout, placements and material
// read from storage buffers, colour, texture coordinates and material handed
// to the fragment stage): on the CPU driver each value the fragment stage
// takes costs triangle setup, and a reference without them would measure
// a lighter shader, not the engine. Both draw in one pass. Compare Cubes_Veltrane over Cubes_RawVulkan;
// "ClearPresent_RawVulkan" clears and presents only: the ceiling of any frame
// on this machine. The "fps" counters are the frame rates.
//
// Needs a display (run under xvfb-run, as scripts/bench does) and the Vulkan
// driver (lavapipe).

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"
#include "RawVulkanLoop.h"
#include "RenderThreadBench.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Files/PathText.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using VeltraneBench::Manager;
using VeltraneBench::OnRenderThread;
using VeltraneBench::RawLoop;

namespace
{
    constexpr int Width = 1280;
    constexpr int Height = 720;
    constexpr int Instances = 1024;
    constexpr float Side = 0.25f;

    // Frames whose transfers the render thread recorded: one per frame.
    std::atomic<uint64_t> engineframes{0};

    void CountFrame(const VkRenderer&, std::shared_ptr<Object>)
    {
        engineframes.fetch_add(1);
        engineframes.notify_all();
    }

    struct EngineScene
    {
        std::shared_ptr<World> world;
        std::shared_ptr<Framebuffer> framebuffer;
        std::shared_ptr<Camera> camera;
        std::vector<std::shared_ptr<Entity>> cubes;
        bool ready = false;
    };

    EngineScene& Engine()
    {
        static EngineScene scene;
        static bool made = false;
        if (made) return scene;
        made = true;
        // Family files name their modules from the folder the program runs in.
        ChangeDir(WString(VELTRANE_BUILD_FOLDER));
        auto family = LoadShaderFamily(WString("Shaders/Unlit.fam"));
        if (!family) return scene;
        scene.world = CreateWorld();
        scene.framebuffer = CreateFramebuffer(
            CreateWindow("Cubes", 0, 0, Width, Height, GetDisplays().at(0), WINDOW_CLIENTCOORDS));
        if (!scene.framebuffer) return scene;
        scene.camera = CreateCamera(scene.world);
        scene.camera->SetClearColor(0.25f, 0.25f, 0.25f, 1.0f);
        // One pass, as the reference draws: a depth prepass saves nothing
        // on Unlit cubes that hardly overlap (the demo's camera has none).
        scene.camera->SetDepthPrepass(false);
        auto material = CreateMaterial();
        material->SetShaderFamily(family);
        material->SetColor(0.0f, 1.0f, 0.0f, 1.0f);
        material->SetBackfaceCulling(false);
        auto model = CreateModel(scene.world);
        auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
        const float h = Side * 0.5f;
        for (int n = 0; n < 8; ++n)
            mesh->AddVertex(Vec3(n & 1 ? h : -h, n & 2 ? h : -h, n & 4 ? h : -h), Vec3(0.0f, 0.0f, -1.0f));
        const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& f : faces)
        {
            mesh->AddPrimitive(f[0], f[1], f[2], 0);
            mesh->AddPrimitive(f[0], f[2], f[3], 0);
        }
        mesh->SetMaterial(material);
        mesh->UpdateBounds();
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        for (int n = 0; n < Instances; ++n)
        {
            std::shared_ptr<Entity> cube = n == 0 ? model : model->Instantiate(scene.world, true, false);
            cube->SetPosition((float(n % 32) - 15.5f) * 0.6f, (float(n / 32) - 15.5f) * 0.6f, 10.0f);
            scene.cubes.push_back(cube);
        }
        scene.world->AddHook(RenderWorld::HOOK_TRANSFER, CountFrame, nullptr, true);
        scene.ready = true;
        return scene;
    }

    void RenderEngineFrame(EngineScene& scene)
    {
        scene.world->UpdateOctree();
        scene.world->UpdateRenderNodes();
        scene.world->Render(scene.framebuffer, false, 0);
    }

    // Renders until the render thread has made at least one more frame.
    void NextEngineFrame(EngineScene& scene)
    {
        const uint64_t target = engineframes.load() + 1;
        RenderEngineFrame(scene);
        // Blocked, as the reference blocks on its fences: polling would
        // take the processor from the driver's threads on a busy machine.
        for (uint64_t seen = engineframes.load(); seen < target; seen = engineframes.load()) engineframes.wait(seen);
    }

    void Cubes_Veltrane(benchmark::State& state)
    {
        EngineScene& scene = Engine();
        if (!scene.ready)
        {
            state.SkipWithError("no engine scene");
            return;
        }
        scene.world->RecordStats(true);
        for (int n = 0; n < 20; ++n) NextEngineFrame(scene);
        const uint64_t first = engineframes.load();
        for (auto _ : state) NextEngineFrame(scene);
        state.counters["fps"] =
            benchmark::Counter(double(engineframes.load() - first), benchmark::Counter::kIsRate);
        // What the last frame drew, to match the reference's 1024 cubes.
        state.counters["instances"] = scene.world->renderstats.instances;
        state.counters["polygons"] = scene.world->renderstats.polygons;
        // The loops below have the device's queue to themselves.
        scene.world->Render(nullptr);
        OnRenderThread([] {});
    }

    void RunRaw(benchmark::State& state, RawLoop& loop, bool draw, const char* title)
    {
        std::shared_ptr<GPUDevice> device = Manager().device;
        if (!device)
        {
            state.SkipWithError("no device");
            return;
        }
        if (!loop.ready)
        {
            loop.draw = draw;
            loop.side = Side;
            loop.shaders = VELTRANE_BENCH_SHADERS;
            loop.Make(*device, title, Width, Height);
        }
        loop.TimeFrames(state);
    }

    void Cubes_RawVulkan(benchmark::State& state)
    {
        static RawLoop loop;
        RunRaw(state, loop, true, "Raw cubes");
    }

    void ClearPresent_RawVulkan(benchmark::State& state)
    {
        static RawLoop loop;
        RunRaw(state, loop, false, "Raw clear");
    }
}

BENCHMARK(Cubes_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Cubes_RawVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(ClearPresent_RawVulkan)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("RawVulkan");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The device lives on to the end of the process, like the engine's.
    std::exit(0);
}
