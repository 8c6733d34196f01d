/*
 * Loads compiled shader files on the main thread and follows them to their mirrors on the render
 * thread, where the driver's handle is made. That handle appears or goes away only after the
 * posted work has run, so the tests call Flush between a change and a look at its effect. Inputs
 * are whole, cut or renamed copies of built shaders, written to a working folder. Misuse on the
 * main thread raises an error, while the same checks on the render thread print a line and carry
 * on.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Files/Asset.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/RenderShader.h"
#include "Render/Vulkan/RenderShaderModule.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

namespace shadermoduletests
{
    const WString Folder("Temp");

    // A file in the test folder with the bytes of a compiled shader, cut to
    // `keep` bytes when given.
    WString Place(const char* name, const char* shader, size_t keep = std::string::npos)
    {
        CreateDir(Folder);
        auto code = LoadBuffer(WString(shader));
        EXPECT_NE(code, nullptr);
        std::string bytes(static_cast<const char*>(code->Data()), size_t(code->GetSize()));
        // The default for keep copies everything. The stream is a temporary that closes at the end
        // of this statement, so the file is complete on disk before its path is returned.
        std::ofstream(std::string("Temp/") + name, std::ios::binary) << bytes.substr(0, keep);
        return Folder + WString("/") + WString(name);
    }

    WString PlaceText(const char* name, const std::string& text)
    {
        CreateDir(Folder);
        std::ofstream(std::string("Temp/") + name, std::ios::binary) << text;
        return Folder + WString("/") + WString(name);
    }

    // Waits for the render thread to run what was posted.
    void Flush()
    {
        OnRenderThread([] {});
    }
}
using namespace shadermoduletests;

using ShaderModuleTest = GPUTest;

TEST_F(ShaderModuleTest, TheStageComesFromTheEndOfTheNameInAnyCase)
{
    const WString path = Place("Plain.FRAG.SPV", "Shaders/Triangle.frag.spv");
    std::shared_ptr<ShaderModule> module;
    std::vector<WString> printed = PrintedBy([&] { module = LoadShaderModule(RealPath(path)); });
    ASSERT_NE(module, nullptr);
    // The engine numbers stages by shader slot, and 4 is the fragment stage. It is a different
    // number from Vulkan's stage bit, which is checked on the mirror below.
    EXPECT_EQ(module->GetStage(), 4);
    ASSERT_EQ(printed.size(), 1u);
    // Shown without the working folder.
    EXPECT_EQ(printed[0], WString("Loading shader module \"Temp/Plain.FRAG.SPV\""));
    // The handle is made on the render thread, so the load returning is not enough.
    Flush();
    EXPECT_NE(module->GetHandle(), VK_NULL_HANDLE);
    OnRenderThread([&] {
        const auto& render = module->GetRenderModule();
        EXPECT_EQ(render->GetStage(), 4);
        EXPECT_EQ(render->GetStageInfo().stage, VK_SHADER_STAGE_FRAGMENT_BIT);
        EXPECT_STREQ(render->GetStageInfo().pName, "main");
        EXPECT_EQ(render->GetPath(), RealPath(path));
    });
}

TEST_F(ShaderModuleTest, FilesThatAreNotShaderModulesFailWithTheLineAndNeverReachTheDriver)
{
    struct Case
    {
        const char* name;
        WString path;
    };
    // The first file holds good code and fails by its name alone. SPIR-V is made of 4-byte words
    // after a header of five: 402 bytes is 100 words and a half, and 16 bytes is less than the 20
    // of the header.
    const Case cases[] = {
        {"no stage ending", Place("shaderx.spv", "Shaders/Triangle.frag.spv")},
        {"missing", WString("Temp/Missing.frag.spv")},
        {"truncated mid-word", Place("Cut.frag.spv", "Shaders/Triangle.frag.spv", 402)},
        {"shorter than a header", Place("Short.frag.spv", "Shaders/Triangle.frag.spv", 16)},
        {"not SPIR-V", PlaceText("Text.frag.spv", "void main() { gl_FragColor = vec4(1.0); }\n   ")},
        {"empty", PlaceText("Empty.frag.spv", "")},
        {"a web path", WString("http://127.0.0.1:9/Shaders/Triangle.frag.spv")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ShaderModule> module;
        std::vector<WString> printed = PrintedBy([&] { module = LoadShaderModule(c.path); });
        EXPECT_EQ(module, nullptr);
        // The opening line is printed even for a path that cannot be loaded, then the error
        // follows.
        ASSERT_EQ(printed.size(), 2u);
        EXPECT_EQ(printed[0], WString("Loading shader module \"") + c.path + WString("\""));
        EXPECT_EQ(printed[1], WString("Error: Failed to load shader module \"") + c.path + WString("\""));
        // A failed load must leave nothing in the cache, or the next request for that path would
        // find it.
        EXPECT_EQ(FindCachedAsset(c.path), nullptr);
    }
    // A layer would have reported bad code that reached the driver.
    Flush();
}

TEST_F(ShaderModuleTest, CachingAndQuietLoads)
{
    const WString path("Shaders/Triangle.vert.spv");
    // Two managed loads share one object. The unmanaged load makes its own and must not take the
    // cached one's place.
    auto first = LoadShaderModule(path);
    auto again = LoadShaderModule(path);
    auto unmanaged = LoadShaderModule(path, LOAD_UNMANAGED);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(again, first);
    EXPECT_NE(unmanaged, first);
    EXPECT_EQ(FindCachedAsset(path), first);

    const WString cut = Place("Quiet.vert.spv", "Shaders/Triangle.vert.spv", 30);
    // One load that succeeds and one that fails, as 30 bytes is no whole number of words. Quiet
    // has to silence both the loading line and the error line.
    for (const WString& quiet : {WString("Shaders/Triangle.frag.spv"), cut})
    {
        std::vector<WString> printed = PrintedBy([&] { LoadShaderModule(quiet, LoadFlags(LOAD_QUIET | LOAD_UNMANAGED)); });
        EXPECT_TRUE(printed.empty()) << quiet.ToUtf8();
    }
}

TEST_F(ShaderModuleTest, ClearEmptiesTheMirrorAndCopyIsRefused)
{
    auto module = LoadShaderModule(WString("Shaders/Triangle.frag.spv"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    ASSERT_NE(module, nullptr);
    Flush();
    EXPECT_NE(module->GetHandle(), VK_NULL_HANDLE);
    // The mirror is emptied by work posted to the render thread, hence the second Flush.
    module->Clear();
    Flush();
    EXPECT_EQ(module->GetHandle(), VK_NULL_HANDLE);
    OnRenderThread([&] {
        // A cleared mirror has stage 0, unlike a new one, which starts at -1.
        EXPECT_EQ(module->GetRenderModule()->GetStage(), 0);
        EXPECT_STREQ(module->GetRenderModule()->GetStageInfo().pName, nullptr);
    });
    EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { module->Copy(); }), "Assert failed.");
}

TEST_F(ShaderModuleTest, ShaderSlotsTakeModulesOfTheirOwnStage)
{
    auto vertex = LoadShaderModule(WString("Shaders/Triangle.vert.spv"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    auto evaluation = LoadShaderModule(WString("Shaders/Patch.tese.spv"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    auto shader = CreateShader();
    // Slots run from 0 to 5, so these are the nearest numbers outside on either side.
    for (int stage : {-1, 6})
        EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { shader->SetModule(vertex, stage); }), "Assert failed.") << stage;
    // The slot exists, but the module is of stage 0, and the refusal must leave the slot empty.
    EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { shader->SetModule(vertex, 4); }), "Assert failed.");
    EXPECT_EQ(shader->GetModule(4), nullptr);

    shader->SetModule(vertex, 0);
    // Filling slot 2, the evaluation stage, is what turns on the tessellation flag checked below.
    shader->SetModule(evaluation, 2);
    Flush();
    OnRenderThread([&] {
        const auto& render = shader->GetRenderShader();
        EXPECT_EQ(render->GetModule(0), vertex->GetRenderModule());
        EXPECT_TRUE(render->HasTessellation());
    });
    // Emptying the slot keeps the tessellation flag; clearing the shader drops it.
    shader->SetModule(nullptr, 2);
    Flush();
    OnRenderThread([&] {
        const auto& render = shader->GetRenderShader();
        EXPECT_EQ(render->GetModule(2), nullptr);
        EXPECT_TRUE(render->HasTessellation());
        // Called on the mirror itself, so it takes effect at once and needs no Flush.
        render->Clear();
        EXPECT_FALSE(render->HasTessellation());
        EXPECT_EQ(render->GetModule(0), nullptr);
    });
}

TEST_F(ShaderModuleTest, ARenderModuleWithoutCodeKeepsItsStage)
{
    OnRenderThread([] {
        auto module = std::make_shared<RenderShaderModule>();
        EXPECT_EQ(module->GetStage(), -1);
        // The stage is stored even though there is no code to build from. Initialize then reports
        // false and the handle stays null.
        module->SetCode(nullptr, 2);
        EXPECT_EQ(module->GetStage(), 2);
        EXPECT_EQ(module->GetHandle(), VK_NULL_HANDLE);
        EXPECT_FALSE(module->Initialize());
    });
}

TEST_F(ShaderModuleTest, ARenderThreadCheckThatFailsPrintsAndSkips)
{
    // Modules the render thread would not take, refused there with a line
    // instead of a raised error: one that never got code, one of another stage.
    auto empty = std::make_shared<RenderShaderModule>();
    auto fragment = LoadShaderModule(WString("Shaders/Triangle.frag.spv"), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
    auto shader = CreateShader();
    std::vector<WString> printed = PrintedBy([&] {
        OnRenderThread([&] {
            // A new module has stage -1, which equals the slot asked for, so comparing the two is
            // not enough to refuse it.
            shader->GetRenderShader()->SetModule(empty, -1);
            // A fragment module, stage 4, offered to slot 0.
            shader->GetRenderShader()->SetModule(fragment->GetRenderModule(), 0);
            // With stage 3 set, module and slot agree, and only the absence of code is left as a
            // reason to refuse.
            empty->SetCode(nullptr, 3);
            shader->GetRenderShader()->SetModule(empty, 3);
            for (int stage = 0; stage < 6; ++stage) EXPECT_EQ(shader->GetRenderShader()->GetModule(stage), nullptr);
        });
    });
    int errors = 0;
    // Only the prefix is compared, so the test counts one error for each refused call and does not
    // depend on the wording.
    for (const WString& line : printed)
        if (line.StartsWith("Error: ")) ++errors;
    EXPECT_EQ(errors, 3);
}
