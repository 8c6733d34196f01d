// The frame time of a lit plane: a 1280 x 720 window filled by a white
// plane of the default material, seen from above. "LitFrame_Veltrane" has
// 32 point lights in view, each binned into the camera's light grid and
// shaded per pixel; "LitFrame_Unlit" draws the same frame with none. Each
// iteration lets the render thread draw freely for two seconds and takes
// its frame time from the world's measured frame rate. After the run the
// ratio lights / none is printed (the target is at most 2). Needs a display
// (xvfb-run) and runs from the build folder, whose Shaders/ it loads.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include "Core/GameEngine.h"
#include "Lights/PointLight.h"
#include "Models/Model.h"
#include "Scene/Camera.h"
#include "Scene/Framebuffer.h"
#include "Scene/World.h"
#include "Window/Display.h"
#include "Window/Window.h"

using namespace Veltrane;

namespace
{
    void LitFrames(benchmark::State& state, int lightcount)
    {
        auto window = CreateWindow(WString("Lit frame"), 0, 0, 1280, 720, GetDisplays().at(0), WINDOW_TITLEBAR);
        auto framebuffer = CreateFramebuffer(window);
        if (!framebuffer)
        {
            state.SkipWithError("no framebuffer");
            return;
        }
        auto world = CreateWorld();
        world->RecordStats(true);
        auto camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
        camera->SetPosition(0.0f, 8.0f, 0.0f);
        camera->SetRotation(90.0f, 0.0f, 0.0f);
        auto plane = CreatePlane(world, 40.0f, 40.0f);
        std::vector<std::shared_ptr<PointLight>> lights;
        for (int n = 0; n < lightcount; ++n)
        {
            auto light = CreatePointLight(world, 3.0f);
            light->SetPosition(-10.5f + 3.0f * float(n % 8), 1.0f, -6.0f + 4.0f * float(n / 8));
            lights.push_back(light);
        }
        auto renderfor = [&](std::chrono::milliseconds span) {
            const auto end = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < end)
            {
                world->Render(framebuffer, false, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        // The device, pipelines and shadow maps are made by the first frames
        // (seconds on a software device).
        renderfor(std::chrono::milliseconds(6000));
        for (auto _ : state)
        {
            renderfor(std::chrono::milliseconds(2100));
            const int rate = world->renderstats.framerate;
            if (rate <= 0)
            {
                state.SkipWithError("no frame rate measured");
                break;
            }
            state.SetIterationTime(1.0 / double(rate));
        }
        state.counters["lights"] = double(lightcount);
    }

    void LitFrame_Veltrane(benchmark::State& state) { LitFrames(state, 32); }
    void LitFrame_Unlit(benchmark::State& state) { LitFrames(state, 0); }
}

BENCHMARK(LitFrame_Veltrane)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LitFrame_Unlit)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWithRatios(argc, argv, {"Unlit"});
}
