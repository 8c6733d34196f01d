/*
 * These tests ask a shader for pipelines under varied state and check what comes back: its kind,
 * its layout, its stages and how many the shader keeps. Shaders are built from compiled module
 * files keyed by stage number, and each test changes a copy of one base state as it needs.
 * Pipeline requests run inside OnRenderThread, while module loading and reloading happen in the
 * test body. Counts are taken per shader, so a test builds its own shader wherever it checks them.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"

#include "Files/FileSystem.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderPipeline.h"
#include "Render/Vulkan/RenderShader.h"
#include "Render/Vulkan/RenderShaderModule.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

namespace pipelinetests
{
    // A shader of the modules of the files, by stage.
    std::shared_ptr<Shader> MakeShader(const std::map<int, std::string>& files)
    {
        auto shader = CreateShader();
        for (const auto& [stage, file] : files)
        {
            // A module that fails to load is reported by its path and the loop goes on. ASSERT_NE
            // can't stand here, since it returns without a value and this function returns the
            // shader.
            auto module = LoadShaderModule(WString(file), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
            EXPECT_NE(module, nullptr) << file;
            shader->SetModule(module, stage);
        }
        return shader;
    }

    // Base state for the tests: one colour format, a depth format and a less-or-equal depth
    // compare. It is returned by value, so changing one result never alters another, and fields
    // not set here keep the defaults of RenderPipelineSettings.
    RenderPipelineSettings ColorTarget()
    {
        RenderPipelineSettings settings;
        settings.colorformats[0] = VK_FORMAT_B8G8R8A8_UNORM;
        settings.depthformat = VK_FORMAT_D32_SFLOAT;
        settings.depthcompareop = VK_COMPARE_OP_LESS_OR_EQUAL;
        return settings;
    }
}
using namespace pipelinetests;

using PipelineTest = GPUTest;

TEST_F(PipelineTest, GraphicsPipelinesForEachKindOfState)
{
    // The keys are stage numbers: 0 takes the vertex module and 4 the fragment module. Stage 5,
    // used further down, takes compute.
    auto shader = MakeShader({{0, "Shaders/Triangle.vert.spv"}, {4, "Shaders/Triangle.frag.spv"}});
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        void (*change)(RenderPipelineSettings&);
    };
    // Every entry must need a pipeline of its own, because the count at the end has to equal the
    // length of this table. The two line entries, for example, differ only in linestipple, so the
    // stipple has to tell pipelines apart.
    const Case cases[] = {
        {"triangles", [](RenderPipelineSettings&) {}},
        {"stippled lines", [](RenderPipelineSettings& s) { s.primitives = 2; s.linestipple = 0x1F0F0; }},
        {"solid lines", [](RenderPipelineSettings& s) { s.primitives = 2; }},
        {"points", [](RenderPipelineSettings& s) { s.primitives = 1; }},
        {"six views", [](RenderPipelineSettings& s) { s.views = 6; }},
        {"two views", [](RenderPipelineSettings& s) { s.views = 2; }},
        {"wireframe", [](RenderPipelineSettings& s) { s.polygonmode = VK_POLYGON_MODE_LINE; }},
        {"blended, three attachments", [](RenderPipelineSettings& s) {
             s.blend = true;
             s.colorattachmentcount = 3;
             s.colorformats = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
         }},
        {"four samples, no depth", [](RenderPipelineSettings& s) {
             // Format 0 is VK_FORMAT_UNDEFINED, meaning no depth attachment, so the depth test is
             // switched off along with it.
             s.samples = 4;
             s.depthformat = 0;
             s.depthtest = false;
         }},
        {"front faces clockwise, no culling", [](RenderPipelineSettings& s) {
             s.frontface = VK_FRONT_FACE_CLOCKWISE;
             s.cullbackfaces = false;
         }},
    };
    OnRenderThread([&] {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            RenderPipelineSettings settings = ColorTarget();
            c.change(settings);
            auto pipeline = shader->GetRenderShader()->GetPipeline(settings);
            // A failed ASSERT leaves only the lambda, which also skips the remaining cases and the
            // count.
            ASSERT_NE(pipeline, nullptr);
            EXPECT_NE(pipeline->GetHandle(), VK_NULL_HANDLE);
            EXPECT_FALSE(pipeline->IsCompute());
            EXPECT_EQ(pipeline->GetLayout(), GPU().device->pipelinelayouta);
            EXPECT_EQ(pipeline->GetStages().size(), 2u);
        }
        EXPECT_EQ(shader->GetRenderShader()->CountPipelines(), std::size(cases));
    });
}

TEST_F(PipelineTest, ComputeOnlyMakesAComputePipelineAndAFragmentAloneMakesNone)
{
    auto compute = MakeShader({{5, "Shaders/Fill.comp.spv"}});
    auto fragment = MakeShader({{4, "Shaders/Triangle.frag.spv"}});
    OnRenderThread([&] {
        // Line state is asked for on purpose: with a compute module, the graphics settings must
        // not turn the result into a graphics pipeline.
        RenderPipelineSettings lines = ColorTarget();
        lines.primitives = 2;
        auto pipeline = compute->GetRenderShader()->GetPipeline(lines);
        ASSERT_NE(pipeline, nullptr);
        EXPECT_TRUE(pipeline->IsCompute());
        EXPECT_EQ(pipeline->GetLayout(), GPU().device->pipelinelayoutb);
        EXPECT_EQ(pipeline->GetStages().at(0).stage, VK_SHADER_STAGE_COMPUTE_BIT);

        EXPECT_EQ(fragment->GetRenderShader()->GetPipeline(ColorTarget()), nullptr);
        // Asking again checks that a failed request gives null each time, and the count of 0 below
        // that it leaves no entry behind.
        EXPECT_EQ(fragment->GetRenderShader()->GetPipeline(ColorTarget()), nullptr);
        EXPECT_EQ(fragment->GetRenderShader()->CountPipelines(), 0u);
    });
}

TEST_F(PipelineTest, TheCacheHandsOutOnePipelinePerWholeState)
{
    auto shader = MakeShader({{0, "Shaders/Triangle.vert.spv"}, {4, "Shaders/Triangle.frag.spv"}});
    OnRenderThread([&] {
        RenderShader& render = *shader->GetRenderShader();
        RenderPipelineSettings settings = ColorTarget();
        auto first = render.GetPipeline(settings);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(render.GetPipeline(settings), first);
        // Values that only order batches share the pipeline.
        RenderPipelineSettings cutoff = settings;
        cutoff.alphacutoff = 1.9f;
        EXPECT_EQ(render.GetPipeline(cutoff), first);
        // Depth state the batch key leaves out still gets its own.
        RenderPipelineSettings notest = settings;
        notest.depthtest = false;
        RenderPipelineSettings equal = settings;
        equal.depthcompareop = VK_COMPARE_OP_EQUAL;
        auto second = render.GetPipeline(notest);
        auto third = render.GetPipeline(equal);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(third, nullptr);
        EXPECT_NE(second, first);
        EXPECT_NE(third, first);
        EXPECT_NE(third, second);
        // Five requests make three pipelines: the base state, its repeat and the changed cutoff
        // share the first, while notest and equal add one each.
        EXPECT_EQ(render.CountPipelines(), 3u);
    });
}

TEST_F(PipelineTest, AReloadedModuleRebuildsThePipelinesMadeFromIt)
{
    // The test works on a copy, because the loop below overwrites this file and still reads the
    // original Triangle module in its second round.
    const WString file = WString("Temp/Reloaded.frag.spv");
    CreateDir(WString("Temp"));
    ASSERT_TRUE(CopyFile(WString("Shaders/Triangle.frag.spv"), file));
    auto vertex = LoadShaderModule(WString("Shaders/Triangle.vert.spv"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    auto fragment = LoadShaderModule(file, LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    ASSERT_NE(fragment, nullptr);
    auto shader = CreateShader();
    shader->SetModule(vertex, 0);
    shader->SetModule(fragment, 4);

    // Holding the old pipeline here keeps it alive, so a new one can't land at the same address
    // and pass for it in the pointer comparison.
    std::shared_ptr<RenderPipeline> before;
    // The result is read straight after this call, so the work must have finished when
    // OnRenderThread returns.
    OnRenderThread([&] { before = shader->GetRenderShader()->GetPipeline(ColorTarget()); });
    ASSERT_NE(before, nullptr);
    // Twice: the second time the driver is free to hand out the handle of the
    // module destroyed in between, which must not make the pipeline look current.
    for (const char* code : {"Shaders/Tint.frag.spv", "Shaders/Triangle.frag.spv"})
    {
        SCOPED_TRACE(code);
        ASSERT_TRUE(CopyFile(WString(code), file));
        ASSERT_TRUE(fragment->Reload(LOAD_QUIET));
        OnRenderThread([&] {
            auto after = shader->GetRenderShader()->GetPipeline(ColorTarget());
            ASSERT_NE(after, nullptr);
            EXPECT_NE(after, before);
            // Index 1 is the fragment stage, after the vertex stage. Its module must be the handle
            // the reloaded module holds now.
            EXPECT_EQ(after->GetStages().at(1).module, fragment->GetHandle());
            // The rebuilt pipeline takes the place of the outdated one under the same settings, so
            // the count stays at 1.
            EXPECT_EQ(shader->GetRenderShader()->CountPipelines(), 1u);
            // The next round compares against this pipeline, and the test lets go of the older
            // one.
            before = after;
            GPU().device->WaitIdle();
        });
    }
    DeleteFile(file);
}

TEST_F(PipelineTest, ModulesLoadedBeforeTheDeviceExistedWork)
{
    ASSERT_NE(GPU().earlyvertex, nullptr);
    ASSERT_NE(GPU().earlyfragment, nullptr);
    // The handles are checked before this test requests a pipeline, so they can't owe their
    // existence to that request.
    EXPECT_NE(GPU().earlyvertex->GetHandle(), VK_NULL_HANDLE);
    EXPECT_NE(GPU().earlyfragment->GetHandle(), VK_NULL_HANDLE);
    OnRenderThread([] {
        auto pipeline = GPU().earlyshader->GetRenderShader()->GetPipeline(ColorTarget());
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(pipeline->GetStages().size(), 2u);
    });
}
