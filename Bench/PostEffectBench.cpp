// One post-effect pass at 1280 x 720 against a full-screen copy of the same
// size, the bandwidth floor of any pass. Both read one RGBA16F texture and
// write another through the engine's copy shader: the effect as a camera's
// one-subpass effect sampling its previous pass (its chain of barriers,
// buffers and push records included), the copy as a bare full-screen pass.
// Each iteration is one frame recording Passes passes; compare
// Pass_Veltrane (the effect) over Pass_Copy.
//
// Needs a display (run under xvfb-run, as scripts/bench does) and the Vulkan
// driver (lavapipe).

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "PassContext.h"
#include "RatioReporter.h"
#include "RenderThreadBench.h"

#include "Window/Display.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Culling/CameraVisibilityList.h"
#include "Render/RenderCamera.h"
#include "Render/RenderMesh.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using VeltraneBench::Manager;
using VeltraneBench::OnRenderThread;

namespace
{
    constexpr int Width = 1280;
    constexpr int Height = 720;
    constexpr int Passes = 8;

    struct Setup
    {
        std::shared_ptr<Window> window;
        std::shared_ptr<VeltraneGPUTest::PassContext> context;
        std::shared_ptr<Shader> copy;
        std::shared_ptr<RenderCamera> camera;
        std::shared_ptr<Culling::CameraVisibilityList> list = std::make_shared<Culling::CameraVisibilityList>();
        std::shared_ptr<RenderBuffer> target;
        bool ready = false;
    };

    std::string ShaderPath(const char* file)
    {
        const char* build = std::getenv("VELTRANE_BINARY_DIR");
        return std::string(build ? build : ".") + "/Shaders/" + file;
    }

    // One frame recording the work, waited for.
    void Frame(Setup& setup, std::function<void(VeltraneGPUTest::PassContext&)> work)
    {
        OnRenderThread([&] {
            setup.context->work = std::move(work);
            setup.context->RequestRecordAll();
            if (setup.context->Frame(false)) setup.context->Present();
            setup.context->device->WaitIdle();
            setup.context->work = nullptr;
        });
    }

    Setup& Shared()
    {
        static Setup setup;
        static bool made = false;
        if (made) return setup;
        made = true;
        setup.window = CreateWindow("Post effects", 0, 0, Width, Height, GetDisplays().at(0), WINDOW_CLIENTCOORDS);
        if (!setup.window) return setup;
        setup.context = std::make_shared<VeltraneGPUTest::PassContext>();
        OnRenderThread([&] { setup.context->Initialize(setup.window, Width, Height); });
        if (!setup.context->initialized) return setup;

        setup.copy = CreateShader();
        setup.copy->SetModule(LoadShaderModule(WString(ShaderPath("PostEffect.vert.spv")), LOAD_QUIET), 0);
        setup.copy->SetModule(LoadShaderModule(WString(ShaderPath("Copy.frag.spv")), LOAD_QUIET), 4);
        auto effect = std::make_shared<RenderPostEffect>();
        PostEffectSubpass subpass;
        subpass.shaders[0] = setup.copy->GetRenderShader();
        subpass.samplers[0] = SAMPLER_PREVPASS;
        effect->subpasses.push_back(subpass);
        OnRenderThread([&] {
            VeltraneGPUTest::UseFullscreenQuad();
            setup.target = std::make_shared<RenderBuffer>();
            setup.target->Initialize(RenderCamera::FORMAT_RGBA16F, Width, Height, 1, 1, false, 0, false, 1, 0, false);
            setup.camera = std::make_shared<RenderCamera>();
            setup.camera->rendertarget = setup.target;
            setup.camera->SetPostEffects({effect});
            setup.camera->PrepareRenderTargets(setup.context, setup.list);
        });
        // Uploads the targets; the next frames find them readable.
        Frame(setup, nullptr);
        OnRenderThread([&] { setup.context->RebuildTextureSet(); });
        setup.ready = setup.camera->mainbuffer != nullptr;
        return setup;
    }

    void Pass_Veltrane(benchmark::State& state)
    {
        Setup& setup = Shared();
        if (!setup.ready)
        {
            state.SkipWithError("no device");
            return;
        }
        const auto& camera = setup.camera;
        for (auto _ : state)
            Frame(setup, [&](VeltraneGPUTest::PassContext& frame) {
                for (int n = 0; n < Passes; ++n)
                    frame.RecordPostEffects(camera->mainbuffer, camera->mainbuffer->depthattachment, camera->mainbuffer,
                                            camera, camera->frameeffects, setup.list, camera->posteffectids);
            });
        state.counters["passes/s"] =
            benchmark::Counter(double(state.iterations() * Passes), benchmark::Counter::kIsRate);
    }

    void Pass_Copy(benchmark::State& state)
    {
        Setup& setup = Shared();
        if (!setup.ready)
        {
            state.SkipWithError("no device");
            return;
        }
        const std::vector<std::shared_ptr<RenderTexture>> inputs = {setup.camera->mainbuffer->colorattachments[0]};
        const std::shared_ptr<RenderTexture> output = setup.target->colorattachments[0];
        const std::shared_ptr<RenderShader> shader = setup.copy->GetRenderShader();
        for (auto _ : state)
            Frame(setup, [&](VeltraneGPUTest::PassContext& frame) {
                for (int n = 0; n < Passes; ++n) frame.DrawFullscreenPass(inputs, output, shader, 0, 0, {});
            });
        state.counters["passes/s"] =
            benchmark::Counter(double(state.iterations() * Passes), benchmark::Counter::kIsRate);
    }

    BENCHMARK(Pass_Veltrane)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(Pass_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("Copy");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Setup& setup = Shared();
    OnRenderThread([&] {
        setup.camera.reset();
        setup.target.reset();
        if (setup.context) setup.context->Release();
    });
    benchmark::Shutdown();
    // The device lives on to the end of the process, like the engine's.
    std::exit(0);
}
