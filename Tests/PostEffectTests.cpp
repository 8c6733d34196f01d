// Post-effect files: what a good file gives the render record, every way a
// bad file fails (with its line, never a crash), the asset cache, and how
// a cleared or reloaded effect hands its old record to the render thread.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"

#include "Core/LoadFlags.h"
#include "Files/PathText.h"
#include "FileTestSupport.h"
#include "Scene/PostEffect.h"
#include "Render/RenderPostEffect.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Scripting/LuaState.h"
#include "Scripting/LuaBinding.h"
#include "Support/CommandRecorder.h"
#include "Support/EngineTestSupport.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace PostEffectTests
{
    // The shortest bytes the module reader takes for SPIR-V: the magic
    // number and the rest of a header.
    std::vector<uint8_t> SpirvHeader()
    {
        // Twenty bytes make the five 32-bit words of a SPIR-V header. The four set below read
        // 0x07230203 in little-endian order; the other words stay zero.
        std::vector<uint8_t> bytes(20, 0);
        bytes[0] = 0x03;
        bytes[1] = 0x02;
        bytes[2] = 0x23;
        bytes[3] = 0x07;
        return bytes;
    }

    std::vector<uint8_t> Text(const std::string& text)
    {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // Searches for a part of a line, so a caller can look for one message among others without
    // fixing their number or order.
    bool Contains(const std::vector<std::string>& lines, const std::string& part)
    {
        for (const auto& line : lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
}
using namespace PostEffectTests;

// Effects read in a folder of their own, which is the working folder while
// a test runs, so "Shaders/PostEffect.vert.spv" is found there.
class PostEffectTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        // The base class goes first because the steps below already use its folder.
        TempFolderTest::SetUp();
        RenderCommands();
        // Other tests put managers of their own in the engine's place.
        Core::GameEngine::UseRenderingThreadManager(RenderCommands());
        // Has to be read before the change of folder below, since TearDown returns to it.
        previous = CurrentDir();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on in the
        // wrong working folder.
        ASSERT_TRUE(ChangeDir(WString(folder.string().c_str())));
        std::filesystem::create_directories(folder / "Shaders");
        WriteBytes("Shaders/PostEffect.vert.spv", SpirvHeader());
        WriteBytes("Shaders/Blur.frag.spv", SpirvHeader());
        // Holds the same bytes as Blur.frag.spv, so only its name tells the two apart. Naming it
        // as a fragment module must still fail.
        WriteBytes("Shaders/Wave.vert.spv", SpirvHeader());
        // Exists and can be read but lacks the magic number, which separates a refusal of the
        // content from a missing file.
        WriteBytes("Text.frag.spv", Text("void main() {}\n"));
    }

    void TearDown() override
    {
        // Empties the queue, so commands still holding this test's records do not reach the next
        // test.
        RenderCommands()->Take();
        // Leaves the temporary folder before the base class finishes with it.
        ChangeDir(previous);
        TempFolderTest::TearDown();
    }

    // Gives the name back as a WString, so a test can hand the result straight to the loader.
    WString Write(const std::string& name, const std::string& json)
    {
        WriteBytes(name, Text(json));
        return WString(name.c_str());
    }

    WString previous;
};

TEST_F(PostEffectTest, AGoodFileFillsTheParametersTexturesAndSubpasses)
{
    // Five special entries take indices 0 to 4: an integer, a float, a negative integer, a bare
    // number and a string value.
    std::string parameters = R"({"value": 1}, {"value": 1.0}, {"value": -1}, 4, {"value": "x"})";
    // Adds 65 more entries, for 70 in all. The list thus runs six past index 63, the highest one
    // read below, and the load must still succeed.
    for (int n = 5; n < 70; ++n) parameters += R"(, {"value": 2.5})";
    // Mixes valid entries with ones the loader tolerates: textures with missing, short or negative
    // settings, a texture that is a number, a boolean and a fraction as attachments, and a
    // negative mip level.
    const WString path = Write("Shaders/Good.fx", R"({"posteffect": {
        "parameters": [)" + parameters + R"(],
        "textures": [{}, {"size": [0.5]}, {"miplevels": -1, "format": -3}, 7,
                     {"size": [0.25, 0.5], "miplevels": 3, "format": 37}],
        "deferIndirectLighting": true,
        "subpasses": [
            {"shader": {}, "samplers": ["DEPTH", 0, "PREVPASS"], "colorattachments": [true, 2.7], "mipLevel": 2},
            {"shader": {"float32": {"fragment": "./Blur.frag.spv"}}, "mipLevel": -1}]}})");
    std::shared_ptr<PostEffect> effect;
    const auto printed = PrintedLinesBy([&] { effect = LoadPostEffect(path); });
    ASSERT_NE(effect, nullptr) << testing::PrintToString(printed);
    // The exact comparison also shows that the tolerated entries print no warning.
    EXPECT_EQ(printed, std::vector<std::string>{"Loading posteffect \"Shaders/Good.fx\""});

    const auto& p = effect->GetParameters();
    EXPECT_EQ(std::bit_cast<uint32_t>(p[0]), 1u) << "an integer keeps its bits";
    EXPECT_EQ(p[1], 1.0f);
    // Compared as bits because this pattern is a NaN when read as a float, and a NaN equals
    // nothing, itself included.
    EXPECT_EQ(std::bit_cast<uint32_t>(p[2]), 0xFFFFFFFFu);
    // Unlike a texture, a parameter that is not an object still takes up an index. Were the bare 4
    // skipped, the string entry would move to index 3 and index 4 would hold 2.5.
    EXPECT_EQ(p[3], 0.0f);
    EXPECT_EQ(p[4], 0.0f);
    EXPECT_EQ(p[63], 2.5f);

    const Render::RenderPostEffect& record = *effect->GetRenderPostEffect();
    EXPECT_TRUE(record.deferIndirectLighting);
    ASSERT_EQ(record.textures.size(), 4u) << "an element that is not an object takes no index";
    // The empty object, the one-number size and the negative miplevels and format all fall back to
    // the same defaults: full size, one level, format 97.
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_EQ(record.textures[size_t(n)].size, Vec2(1.0f, 1.0f)) << n;
        EXPECT_EQ(record.textures[size_t(n)].miplevels, 1) << n;
        EXPECT_EQ(record.textures[size_t(n)].format, 97) << n;
        EXPECT_EQ(record.textures[size_t(n)].texture, nullptr) << n;
    }
    // Fifth in the file but index 3 in the record, because the bare 7 before it was dropped.
    // Sampler and attachment numbers have to count the same way.
    EXPECT_EQ(record.textures[3].size, Vec2(0.25f, 0.5f));
    EXPECT_EQ(record.textures[3].miplevels, 3);
    EXPECT_EQ(record.textures[3].format, 37);

    ASSERT_EQ(record.subpasses.size(), 2u);
    const auto& first = record.subpasses[0];
    // Names become negative codes, here DEPTH -4 and PREVPASS -2, while texture indices stay as
    // they are. Slots the file leaves out hold -1.
    EXPECT_EQ(first.samplers, (std::array<int, 8>{-4, 0, -2, -1, -1, -1, -1, -1}));
    // True counts as 1 and 2.7 is cut to 2. Both lie below the four textures, so they pass the
    // range check.
    EXPECT_EQ(first.colorattachments, (std::array<int, 4>{1, 2, -1, -1}));
    EXPECT_EQ(first.miplevel, 2);
    for (const auto& shader : first.shaders) EXPECT_EQ(shader, nullptr) << "no float32 object, no shaders";

    const auto& second = record.subpasses[1];
    // The file asks for -1, which is raised to 0.
    EXPECT_EQ(second.miplevel, 0);
    ASSERT_EQ(effect->GetShaderSets().size(), 2u);
    // Shader sets run parallel to the record's subpasses, so index 1 belongs to the second
    // subpass.
    const auto& set = effect->GetShaderSets()[1];
    ASSERT_NE(set[0], nullptr) << "\"./\" is the effect file's folder";
    EXPECT_EQ(set[1], nullptr);
    // The scene side and the render record refer to the same render shader.
    EXPECT_EQ(second.shaders[0], set[0]->GetRenderShader());
    // The file names just a fragment module. The vertex module at stage 0 is filled in by the
    // loader and found through the working folder; the fragment module sits at index 4.
    EXPECT_EQ(set[0]->GetModule(0)->GetPath(), WString("Shaders/PostEffect.vert.spv"));
    EXPECT_NE(set[0]->GetModule(4), nullptr);
}

// Each case writes one bad file and expects three things: a null result, a line naming the cause,
// and a closing line naming the effect file.
TEST_F(PostEffectTest, BadFilesFailWithTheirLineAndGiveNull)
{
    struct Case
    {
        const char* name;
        std::string json;
        std::string line;
    };
    // Loads without trouble by itself. Put in front of an empty subpass, it shows that one good
    // subpass does not save the effect.
    const std::string blur = R"({"shader": {"float32": {"fragment": "Shaders/Blur.frag.spv"}}})";
    // Near misses matter most here: attachment 0 is out of range when there are no textures, the
    // string "0" is not taken as a number, and sampler -1 is refused although the record uses -1
    // for an empty slot.
    const Case cases[] = {
        {"broken JSON", R"({"posteffect": {"subpasses": [)", "Error: Post effect file is not a JSON object."},
        {"no posteffect object", R"({"posteffect": []})", "Error: Post effect file has no \"posteffect\" object."},
        {"no subpasses", R"({"posteffect": {}})", "Error: Post effect has no \"subpasses\" array."},
        {"a subpass that is not an object", R"({"posteffect": {"subpasses": [3]}})",
         "Error: Post effect subpass is not an object."},
        {"no shader", R"({"posteffect": {"subpasses": [{"samplers": ["DEPTH"]}]}})",
         "Error: Post effect subpass has no \"shader\" object."},
        {"attachment without textures", R"({"posteffect": {"subpasses": [{"shader": {}, "colorattachments": [0]}]}})",
         "Error: Color attachment index out of range (0)"},
        {"attachment that is a string",
         R"({"posteffect": {"textures": [{}], "subpasses": [{"shader": {}, "colorattachments": ["0"]}]}})",
         "Error: Post effect color attachment must be a number."},
        {"sampler past the textures",
         R"({"posteffect": {"textures": [{}], "subpasses": [{"shader": {}, "samplers": [1]}]}})",
         "Error: Sampler index out of range (1)"},
        {"sampler names are case-sensitive", R"({"posteffect": {"subpasses": [{"shader": {}, "samplers": ["depth"]}]}})",
         "Error: Unknown sampler \"depth\""},
        {"negative sampler",
         R"({"posteffect": {"textures": [{}], "subpasses": [{"shader": {}, "samplers": [-1]}]}})",
         "Error: Post effect sampler must be a texture index or a sampler name."},
        {"object sampler", R"({"posteffect": {"textures": [{}], "subpasses": [{"shader": {}, "samplers": [{}]}]}})",
         "Error: Post effect sampler must be a texture index or a sampler name."},
        {"size that is not numbers", R"({"posteffect": {"textures": [{"size": ["a", 1]}], "subpasses": []}})",
         "Error: Post effect texture size must be two numbers."},
        {"missing module", R"({"posteffect": {"subpasses": [{"shader": {"float32": {"fragment": "None.frag.spv"}}}]}})",
         "Error: Failed to load shader module \"None.frag.spv\""},
        {"module that is not SPIR-V",
         R"({"posteffect": {"subpasses": [{"shader": {"float32": {"fragmentMS": "Text.frag.spv"}}}]}})",
         "Error: Failed to load shader module \"Text.frag.spv\""},
        {"module at a web path",
         R"({"posteffect": {"subpasses": [{"shader": {"float32": {"fragment": "http://127.0.0.1:9/x.frag.spv"}}}]}})",
         "Error: Failed to load shader module \"http://127.0.0.1:9/x.frag.spv\""},
        {"module of another stage",
         R"({"posteffect": {"subpasses": [{"shader": {"float32": {"fragment": "Shaders/Wave.vert.spv"}}}]}})",
         "Error: Failed to load shader module \"Shaders/Wave.vert.spv\""},
        {"the later subpass fails", R"({"posteffect": {"subpasses": [)" + blur + R"(, {}]}})",
         "Error: Post effect subpass has no \"shader\" object."},
    };
    for (const Case& c : cases)
    {
        // The same name is overwritten in each round, and the unmanaged load below reads it afresh
        // instead of asking the cache.
        const WString path = Write("Bad.fx", c.json);
        std::shared_ptr<PostEffect> effect;
        // Quiet loading still names the fault.
        const auto printed = PrintedLinesBy([&] { effect = LoadPostEffect(path, LoadFlags(LOAD_UNMANAGED | LOAD_QUIET)); });
        EXPECT_EQ(effect, nullptr) << c.name;
        EXPECT_TRUE(Contains(printed, c.line)) << c.name << ": " << testing::PrintToString(printed);
        // Stops here if nothing was printed, since back() on an empty vector is undefined.
        ASSERT_FALSE(printed.empty()) << c.name;
        EXPECT_EQ(printed.back(), "Error: Failed to load posteffect \"Bad.fx\".") << c.name;
    }

    const auto printed = PrintedLinesBy([] { EXPECT_EQ(LoadPostEffect(WString("Absent.fx")), nullptr); });
    EXPECT_TRUE(Contains(printed, "Error: Failed to read file \"Absent.fx\""));
    // An empty path gives null as well, without raising an error.
    EXPECT_EQ(LoadPostEffect(WString()), nullptr);
}

TEST_F(PostEffectTest, TheCacheGivesOneEffectPerFile)
{
    const WString path = Write("Shaders/Once.fx", R"({"posteffect": {"subpasses": [{"shader": {}}]}})");
    std::shared_ptr<PostEffect> first, second, third;
    const auto printed = PrintedLinesBy([&] {
        first = LoadPostEffect(path, LOAD_QUIET);
        // Differs from the first path in letter case alone, yet must find the same cache entry.
        second = LoadPostEffect(WString("shaders/ONCE.fx"));
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(printed, std::vector<std::string>{"Loading posteffect \"Shaders/Once.fx\""})
        << "the line is printed once, even when loading quietly";

    // An unmanaged load passes the cache by and builds a second effect from the same file.
    third = LoadPostEffect(path, LOAD_UNMANAGED);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);
    // Effects cannot be copied; the attempt raises a runtime error.
    EXPECT_EQ(RuntimeErrorOf([&] { first->Copy(); }), "Assert failed.");
}

TEST_F(PostEffectTest, ClearingOrReloadingHandsTheOldRecordToTheRenderThread)
{
    const WString path = Write("Shaders/Twice.fx", R"({"posteffect": {
        "parameters": [{"value": 0.5}], "textures": [{}],
        "subpasses": [{"shader": {"float32": {"fragment": "Shaders/Blur.frag.spv"}}}]}})");
    auto effect = LoadPostEffect(path, LOAD_UNMANAGED);
    ASSERT_NE(effect, nullptr);
    // Drops what the first load queued, so the count further down covers the reload alone.
    RenderCommands()->Take();
    // A weak pointer watches the record without keeping it alive; a shared one would make the
    // expiry checks meaningless.
    std::weak_ptr<Render::RenderPostEffect> old = effect->GetRenderPostEffect();

    // Read again into a cleared effect: nothing is appended twice.
    ASSERT_TRUE(effect->Reload(LOAD_DEFAULT));
    EXPECT_EQ(effect->GetRenderPostEffect()->subpasses.size(), 1u);
    EXPECT_EQ(effect->GetRenderPostEffect()->textures.size(), 1u);
    EXPECT_EQ(effect->GetShaderSets().size(), 1u);
    EXPECT_EQ(effect->GetParameters()[0], 0.5f);
    EXPECT_FALSE(old.expired()) << "held by the queued command until the render thread ran it";
    // Taking the commands stands in for the render thread's turn: it returns their names and lets
    // go of what they held, which frees the old record.
    const auto posted = RenderCommands()->Take();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "RenderPostEffect::Release"), 1);
    EXPECT_TRUE(old.expired());

    effect->Clear();
    EXPECT_EQ(effect->GetParameters()[0], 0.0f);
    // Clear leaves an empty record in place, not a null one, so it can be read straight away.
    EXPECT_TRUE(effect->GetRenderPostEffect()->subpasses.empty());
    EXPECT_TRUE(effect->GetShaderSets().empty());
}

TEST_F(PostEffectTest, ScriptsLoadEffectsAndMakeEmptyOnes)
{
    Write("Shaders/Script.fx", R"({"posteffect": {"subpasses": [{"shader": {}}]}})");
    lua_State* L = GetLuaState();
    // The Lua state is shared with other tests, so its stack height is noted here and restored at
    // the end.
    const int top = lua_gettop(L);
    // Passing 1 as the flags must give a separate effect, while a missing file gives nil and
    // raises no Lua error.
    const char* code = R"(
        local loaded = LoadPostEffect("Shaders/Script.fx")
        local again = LoadPostEffect("Shaders/Script.fx", 1)
        local made = PostEffectClass.new()
        made.name = "mine"
        return loaded ~= nil and again ~= nil and loaded ~= again and made.name == "mine"
            and LoadPostEffect("Shaders/Absent.fx") == nil)";
    ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << lua_tostring(L, -1);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_settop(L, top);
}
