// Shader family files: what a ".fam" file sends to the render mirror, root
// families, failures, and how the mirror picks a variant for a draw.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "Models/ShaderFamily.h"
#include "Render/RenderShaderFamily.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Graphics/RenderPipelineSettings.h"
#include "Render/Vulkan/RenderShader.h"
#include "Render/Vulkan/RenderShaderModule.h"
#include "Support/CommandRecorder.h"
#include "Support/EngineTestSupport.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;
using Render::RenderShader;
using Render::RenderShaderFamily;

namespace
{
    // The smallest file the module loader takes for SPIR-V: the header words.
    std::string SpirvHeader()
    {
        // These are the five SPIR-V header words: the magic number, version 1.5, the generator,
        // the id bound and the reserved word. No instructions follow, so the file is 20 bytes
        // long.
        const uint32_t words[5] = {0x07230203, 0x00010500, 0, 1, 0};
        // The length is passed explicitly because the words contain zero bytes, at which a plain C
        // string would end.
        return std::string(reinterpret_cast<const char*>(words), sizeof(words));
    }

    // A folder of modules and ".fam" files, the working folder while it lives.
    class ShaderFamilyFiles : public ::testing::Test
    {
    protected:
        TempFolder folder;
        // Held by pointer so that SetUp can enter the folder once the files are written and
        // TearDown can leave it before the folder itself is destroyed.
        std::unique_ptr<ScopedWorkingFolder> working;

        void SetUp() override
        {
            UseCommandRecorders();
            // The recorder is shared, so commands left from earlier work are taken out before a
            // test counts its own.
            RenderCommands()->Take();
            // All of these files hold the same bytes, so tests tell modules apart by path, and
            // nothing but the name can tell a vertex module from a fragment one.
            for (const char* module : {"base.vert.spv", "base.frag.spv", "skin.vert.spv", "glass.frag.spv",
                                       "depth.vert.spv", "depthskin.vert.spv", "shadow.vert.spv", "blend.frag.spv",
                                       "other.vert.spv"})
                folder.Write(module, SpirvHeader());
            working = std::make_unique<ScopedWorkingFolder>(folder.Path());
        }
        void TearDown() override
        {
            // The old working folder comes back first; then the commands still waiting are taken,
            // so the next test does not find them.
            working.reset();
            RenderCommands()->Take();
        }

        // Writes a family file whose "shaderfamily" object is the JSON text.
        std::string Family(const std::string& name, const std::string& family)
        {
            // The text is pasted in unchecked, which lets a test write a file that is deliberately
            // broken inside.
            return folder.Write(name, "{\"shaderfamily\": " + family + "}");
        }
        // A family of one pass set under "static" / "float" / "opaque" / "default".
        std::string DefaultPassSet(const std::string& name, const std::string& passes)
        {
            // The four closing braces end "opaque", "float", "static" and the outer object; the
            // pass set brings its own braces.
            return Family(name, R"({"static": {"float": {"opaque": {"default": )" + passes + "}}}}");
        }

        // Loads the family and runs what it posted; the number of variants sent.
        int LoadAndCountSends(const std::string& path, std::shared_ptr<ShaderFamily>& family)
        {
            // The caller's pointer is overwritten, so a family it held before is released here.
            family = LoadShaderFamily(WString(path));
            int sends = 0;
            // Take runs the posted commands and returns their names, so the mirror's tables are
            // filled once this loop ends. Comparing gives 0 or 1, and the sum counts the variants
            // sent, including those sent as null.
            for (const std::string& name : RenderCommands()->Take()) sends += name == "RenderShaderFamily::SetShader";
            return sends;
        }

        static std::shared_ptr<RenderShader> Entry(const std::shared_ptr<ShaderFamily>& family, bool mask, int group,
                                                   int pass, int animation, int transparency, int dynamic)
        {
            // Reads the mirror's table with indexes from zero, so the family must not be null and
            // its commands must have run.
            return family->GetRenderFamily()->GetEntry(mask, group, pass, animation, transparency, dynamic);
        }
        // The path the render shader's stage module was loaded from.
        static std::string StagePath(const std::shared_ptr<RenderShader>& shader, int stage)
        {
            // A missing shader or stage gives a readable text instead of a crash, so a failed
            // comparison names what was absent. In these tests stage 0 is the vertex module and
            // stage 4 the fragment module.
            if (!shader || !shader->GetModule(stage)) return "(none)";
            return StripDir(shader->GetModule(stage)->GetPath()).ToUtf8();
        }
        // Every non-null entry of both tables.
        static int CountEntries(const std::shared_ptr<ShaderFamily>& family)
        {
            // Visits 2 * 5 * 4 * 4 * 2 * 2 = 640 positions. Positions are counted, not shaders, so
            // one shader stored in two places adds 2.
            int count = 0;
            for (bool mask : {false, true})
                for (int group = 0; group < 5; ++group)
                    for (int pass = 0; pass < 4; ++pass)
                        for (int animation = 0; animation < 4; ++animation)
                            for (int transparency = 0; transparency < 2; ++transparency)
                                for (int dynamic = 0; dynamic < 2; ++dynamic)
                                    count += Entry(family, mask, group, pass, animation, transparency, dynamic) != nullptr;
            return count;
        }
    };
}

TEST_F(ShaderFamilyFiles, BaseAloneSendsOneVariantAndItsStringsAddThree)
{
    std::shared_ptr<ShaderFamily> family;
    DefaultPassSet("Plain.fam", R"({"base": {"vertex": "base.vert.spv", "fragment": "base.frag.spv"}})");
    // With neither "animation" nor "transparency" in the pass, the base variant is the only one
    // sent.
    ASSERT_EQ(LoadAndCountSends("Plain.fam", family), 1);
    ASSERT_TRUE(family);
    auto base = Entry(family, false, 0, 0, 0, 0, 0);
    EXPECT_EQ(StagePath(base, 0), "base.vert.spv");
    EXPECT_EQ(StagePath(base, 4), "base.frag.spv");
    EXPECT_EQ(CountEntries(family), 1);

    DefaultPassSet("Skinned.fam", R"({"base": {"vertex": "base.vert.spv", "fragment": "base.frag.spv",
                                               "animation": "skin.vert.spv", "transparency": "glass.frag.spv"}})");
    // The four are the base, the skinned variant and the transparent one twice, for animation 0
    // and 1. Both transparent positions hold the same shader, as the last check of the test shows.
    ASSERT_EQ(LoadAndCountSends("Skinned.fam", family), 4);
    EXPECT_EQ(CountEntries(family), 4);
    auto skinned = Entry(family, false, 0, 0, 1, 0, 0);
    EXPECT_EQ(StagePath(skinned, 0), "skin.vert.spv");
    // The "animation" string replaces the vertex stage only; the fragment stage still comes from
    // the base.
    EXPECT_EQ(StagePath(skinned, 4), "base.frag.spv");
    // The transparent variant keeps the plain vertex stage and serves both.
    auto transparent = Entry(family, false, 0, 0, 0, 1, 0);
    EXPECT_EQ(StagePath(transparent, 0), "base.vert.spv");
    EXPECT_EQ(StagePath(transparent, 4), "glass.frag.spv");
    EXPECT_EQ(Entry(family, false, 0, 0, 1, 1, 0), transparent);
}

TEST_F(ShaderFamilyFiles, EverySectionTableGroupAndPassLandsInItsPlace)
{
    // Each vertex module differs between neighbouring passes, so a variant in the wrong place is
    // seen by its path. The base and depth passes give two variants each, with and without
    // animation, and the other two give one each: six together.
    const std::string passes = R"({"base": {"vertex": "base.vert.spv", "fragment": "base.frag.spv", "animation": "skin.vert.spv"},
        "depthPass": {"vertex": "depth.vert.spv", "animation": "depthskin.vert.spv"},
        "shadow": {"vertex": "shadow.vert.spv"},
        "transparency": {"vertex": "base.vert.spv", "fragment": "blend.frag.spv"}})";
    const std::string table = R"({"default": )" + passes + R"(, "triangles": )" + passes + R"(, "quads": )" + passes + "}";
    // The file fills static opaque, static mask and dynamic opaque. A dynamic mask section is left
    // out on purpose, so that its table can be checked for being empty.
    Family("All.fam", R"({"static": {"float": {"opaque": )" + table + R"(, "mask": )" + table +
                          R"(}}, "dynamic": {"float": {"opaque": )" + table + "}}}");
    std::shared_ptr<ShaderFamily> family;
    // Six variants per pass set; three tables of three groups.
    EXPECT_EQ(LoadAndCountSends("All.fam", family), 6 * 9);
    // The entries equal the 54 sends, so no variant has overwritten another.
    EXPECT_EQ(CountEntries(family), 6 * 9);

    struct Case
    {
        // Passes are numbered 0 for "base", 1 for "depthPass", 2 for "shadow" and 3 for
        // "transparency"; animation is 1 for the skinned variant.
        int pass, animation;
        const char* vertex;
    };
    const Case cases[] = {{0, 0, "base.vert.spv"},   {0, 1, "skin.vert.spv"}, {1, 0, "depth.vert.spv"},
                          {1, 1, "depthskin.vert.spv"}, {2, 0, "shadow.vert.spv"}, {3, 0, "base.vert.spv"}};
    // Read from zero, "default" is group 0, "triangles" 2 and "quads" 3. Group 1 has no section in
    // this file.
    for (int group : {0, 2, 3})
        for (const Case& c : cases)
        {
            EXPECT_EQ(StagePath(Entry(family, false, group, c.pass, c.animation, 0, 0), 0), c.vertex) << group;
            EXPECT_EQ(StagePath(Entry(family, true, group, c.pass, c.animation, 0, 0), 0), c.vertex) << group;
            EXPECT_EQ(StagePath(Entry(family, false, group, c.pass, c.animation, 0, 1), 0), c.vertex) << group;
            // The section missing from the file stays null and does not fall back to the static
            // mask or the dynamic opaque variant.
            EXPECT_EQ(Entry(family, true, group, c.pass, c.animation, 0, 1), nullptr) << group;
        }
    // Pass 3 shares its vertex module with pass 0, so only the fragment stage proves that it is a
    // variant of its own.
    EXPECT_EQ(StagePath(Entry(family, false, 2, 3, 0, 0, 0), 4), "blend.frag.spv");
}

TEST_F(ShaderFamilyFiles, AMissingModuleSendsTheMainVariantAsNullAndDropsTheExtraOnes)
{
    struct Case
    {
        const char* passes;
        const char* missing;
        // A failed main variant is still sent, as null, and counts as 1; a failed extra variant is
        // not sent at all. That is why a missing fragment gives 1 send and 0 entries, while a
        // missing animation module gives 1 send and 1 entry.
        int sends;
        // Non-null variants: none where the main variant failed.
        int entries;
    };
    const Case cases[] = {
        {R"({"base": {"vertex": "base.vert.spv", "fragment": "missing.frag.spv"}})", "missing.frag.spv", 1, 0},
        {R"({"base": {"vertex": "base.vert.spv", "fragment": "base.frag.spv", "animation": "gone.vert.spv"}})",
         "gone.vert.spv", 1, 1},
        {R"({"base": {"vertex": "base.vert.spv", "fragment": "base.frag.spv", "transparency": "gone.frag.spv"}})",
         "gone.frag.spv", 1, 1},
        // Code from the web never reaches the driver: the module loader refuses it.
        {R"({"base": {"vertex": "http://example.com/base.vert.spv", "fragment": "base.frag.spv"}})",
         "http://example.com/base.vert.spv", 1, 0},
        // A fragment module named as the vertex stage is refused like a missing one.
        {R"({"base": {"vertex": "base.frag.spv", "fragment": "base.frag.spv"}})", "base.frag.spv", 1, 0},
    };
    // Each case gets a file name of its own, so the cache cannot answer with the family of the
    // case before.
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "Missing" + std::to_string(n++) + ".fam";
        DefaultPassSet(name, c.passes);
        std::shared_ptr<ShaderFamily> family;
        int sends = 0;
        auto lines = PrintedLinesBy([&] { sends = LoadAndCountSends(name, family); });
        // A module that fails does not fail the family: the object is still returned, with a gap
        // in its tables.
        ASSERT_TRUE(family) << c.passes;
        EXPECT_EQ(sends, c.sends) << c.passes;
        // Only the last printed line is compared, because lines about the loading come before it.
        EXPECT_EQ(lines.back(), std::string("Error: Failed to load shader module \"") + c.missing + "\"") << c.passes;
        EXPECT_EQ(CountEntries(family), c.entries) << c.passes;
    }
}

TEST_F(ShaderFamilyFiles, ARootBesideTheFileGivesWhatTheFamilyDoesNotReplace)
{
    // The root has a static and a dynamic section and a note; the child below replaces only the
    // dynamic one, so static and note must come from here.
    Family("fams/Base.fam", R"({"static": {"float": {"opaque": {"default": {"base": {"vertex": "base.vert.spv"}}}}},
                                "dynamic": {"float": {"opaque": {"default": {"base": {"vertex": "base.vert.spv"}}}}},
                                "note": "from the root"})");
    Family("fams/Child.fam", R"({"root": "./Base.fam",
                                 "dynamic": {"float": {"opaque": {"default": {"base": {"vertex": "other.vert.spv"}}}}}})");
    // Read from another folder: "./" is the child's folder, not the working one.
    // The root sends its two variants to its own mirror, the child its two.
    std::shared_ptr<ShaderFamily> child;
    // The child's two sends are the static variant it inherits and the dynamic one it replaces: 2
    // from the root and 2 from the child make 4.
    EXPECT_EQ(LoadAndCountSends("fams/Child.fam", child), 4);
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->GetRoot());
    // The relative root is resolved to the full path beside the child's file.
    EXPECT_EQ(child->GetRoot()->path, folder.W("fams/Base.fam"));
    EXPECT_EQ(StagePath(Entry(child, false, 0, 0, 0, 0, 0), 0), "base.vert.spv");
    EXPECT_EQ(StagePath(Entry(child, false, 0, 0, 0, 0, 1), 0), "other.vert.spv");
    // The document text is the merged one, so it holds the note that only the root's file has.
    EXPECT_NE(child->GetDocumentText().find("\"note\":\"from the root\""), std::string::npos);
    // The properties are the file's own object, before the merge.
    EXPECT_EQ(std::string(child->properties["root"]), "./Base.fam");
    EXPECT_TRUE(child->properties["note"].is_null());
}

TEST_F(ShaderFamilyFiles, FilesThatDoNotLoadGiveNullWithTheirMessages)
{
    // The text stops inside an object, so it cannot be parsed; Bare.fam is proper JSON but lacks
    // the "shaderfamily" object.
    folder.Write("Broken.fam", "{\"shaderfamily\": {");
    folder.Write("Bare.fam", "{\"family\": {}}");
    Family("Self.fam", R"({"root": "./Self.fam"})");
    // The two files name each other, one with "./" and one without, so the chain has to be
    // recognised in both spellings.
    Family("Ping.fam", R"({"root": "Pong.fam"})");
    Family("Pong.fam", R"({"root": "./Ping.fam"})");
    Family("Orphan.fam", R"({"root": "./Nowhere.fam"})");
    // Nesting past what tables hold: unclosed, and closed 600 levels deep.
    Family("Deep.fam", R"({"static": )" + std::string(100000, '['));
    // The brackets are balanced, so nothing but the depth of 600, beyond the limit of 512, can
    // make this file fail.
    Family("Nested.fam", R"({"static": )" + std::string(600, '[') + std::string(600, ']') + "}");
    Family("NestedRoot.fam", R"({"root": "./Nested.fam"})");

    struct Case
    {
        const char* file;
        // LOAD_QUIET drops the final failure line of the family asked for, but not the one of its
        // root. Self.fam therefore prints that line once, from the inner load, though both loads
        // fail.
        LoadFlags flags;
        // Text the printed lines must hold, in order.
        std::vector<std::string> expected;
    };
    // The failure lines carry the full path, while the "Loading" lines show only the file name.
    const std::string full = folder.Path() + "/";
    const Case cases[] = {
        {"Broken.fam", LOAD_DEFAULT,
         {"Loading shader family \"Broken.fam\"", "Error: Shader family file is not a JSON object.",
          "Error: Failed to load shader family \"" + full + "Broken.fam\""}},
        {"Deep.fam", LOAD_DEFAULT,
         {"Loading shader family \"Deep.fam\"", "Deep.fam\" is nested deeper than 512 levels.",
          "Error: Shader family file is not a JSON object.",
          "Error: Failed to load shader family \"" + full + "Deep.fam\""}},
        {"Nested.fam", LOAD_DEFAULT,
         {"Loading shader family \"Nested.fam\"", "Nested.fam\" is nested deeper than 512 levels.",
          "Error: Shader family file is not a JSON object.",
          "Error: Failed to load shader family \"" + full + "Nested.fam\""}},
        {"NestedRoot.fam", LOAD_QUIET,
         {"Loading shader family \"NestedRoot.fam\"", "Loading shader family \"Nested.fam\"",
          "Nested.fam\" is nested deeper than 512 levels.", "Error: Shader family file is not a JSON object.",
          "Error: Failed to load shader family \"" + full + "Nested.fam\""}},
        {"Bare.fam", LOAD_DEFAULT,
         {"Loading shader family \"Bare.fam\"", "Error: Failed to load shader family \"" + full + "Bare.fam\""}},
        {"Missing.fam", LOAD_QUIET,
         {"Loading shader family \"Missing.fam\"", "Error: Failed to read file \"Missing.fam\""}},
        {"Self.fam", LOAD_QUIET,
         {"Loading shader family \"Self.fam\"", "Loading shader family \"Self.fam\"",
          "Error: Shader family root chain comes back to \"Self.fam\"",
          "Error: Failed to load shader family \"" + full + "Self.fam\""}},
        {"Ping.fam", LOAD_QUIET,
         {"Loading shader family \"Ping.fam\"", "Loading shader family \"Pong.fam\"",
          "Loading shader family \"Ping.fam\"", "Error: Shader family root chain comes back to \"Ping.fam\"",
          "Error: Failed to load shader family \"" + full + "Ping.fam\"",
          "Error: Failed to load shader family \"" + full + "Pong.fam\""}},
        {"Orphan.fam", LOAD_QUIET,
         {"Loading shader family \"Orphan.fam\"", "Loading shader family \"Nowhere.fam\"",
          "Error: Failed to read file \"Nowhere.fam\"",
          "Error: Failed to load shader family \"" + full + "Nowhere.fam\""}},
    };
    for (const Case& c : cases)
    {
        std::shared_ptr<ShaderFamily> family;
        auto lines = PrintedLinesBy([&] { family = LoadShaderFamily(WString(c.file), c.flags); });
        EXPECT_FALSE(family) << c.file;
        // The number of lines must match exactly, so an extra message fails as well. Stopping here
        // also keeps the loop from reading past the expected texts.
        ASSERT_EQ(lines.size(), c.expected.size()) << c.file;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find(c.expected[i]), std::string::npos) << c.file << ": " << lines[i];
        // Nothing half-read stays in the cache.
        EXPECT_FALSE(FindCachedAsset(WString(c.file))) << c.file;
    }
}

TEST_F(ShaderFamilyFiles, OneFileIsOneFamilyThatCannotBeCopied)
{
    DefaultPassSet("Shaders/PBR.fam", R"({"base": {"vertex": "base.vert.spv"}})");
    auto family = LoadShaderFamily(WString("Shaders/PBR.fam"));
    ASSERT_TRUE(family);
    // The same file is found under another letter case and, in the next check, by its full path.
    EXPECT_EQ(LoadShaderFamily(WString("shaders/pbr.fam")), family);
    EXPECT_EQ(LoadShaderFamily(folder.W("Shaders/PBR.fam")), family);
    // LOAD_UNMANAGED goes past the cache and gives a second object, which is released at the end
    // of the statement.
    EXPECT_NE(LoadShaderFamily(WString("Shaders/PBR.fam"), LOAD_UNMANAGED), family);
    EXPECT_EQ(RuntimeErrorOf([&] { family->Copy(); }), "Shader families cannot be copied");

    // Resetting this pointer is enough to delete the family, so the cache does not keep it alive.
    // The message names the path used in the first load.
    auto lines = PrintedLinesBy([&] { family.reset(); });
    EXPECT_EQ(lines, std::vector<std::string>{"Deleting shader family \"Shaders/PBR.fam\""});
}

namespace
{
    // Script tests need the Lua state of LuaTest, so they cannot use the file fixture above and
    // set up their own folder.
    class ShaderFamilyScript : public LuaTest
    {
    };
}

TEST_F(ShaderFamilyScript, ScriptsLoadFamiliesAndReadTheirDebugTable)
{
    TempFolder folder;
    folder.Write("a.vert.spv", SpirvHeader());
    folder.Write("Lua.fam", R"({"shaderfamily": {"static": {"float": {"opaque": {"default": {"base": {"vertex": "a.vert.spv"}}}}}}})");
    // Declared after the folder and so destroyed before it: the old working folder is back before
    // the temporary one goes.
    ScopedWorkingFolder working(folder.Path());
    // A failed assert in the chunk comes back as text and breaks the comparison with "". The last
    // line drops the family while the folder still exists.
    EXPECT_EQ(Run("family = LoadShaderFamily('Lua.fam', 0)\n"
                  "assert(family and family.path:find('Lua.fam'))\n"
                  "assert(family:debug().path == family.path)\n"
                  "assert(LoadShaderFamily('Lua.fam') == family)\n"
                  "assert(LoadShaderFamily('None.fam', LOAD_QUIET) == nil)\n"
                  "family = nil collectgarbage()"),
              "");
    // Takes out what the load posted, so that a later test does not count it.
    RenderCommands()->Take();
}

namespace
{
    // A family whose variants are told apart by object.
    struct Variants
    {
        // The mirror is filled directly, without a file or posted commands, so these tests cover
        // only how it stores and picks variants.
        std::shared_ptr<RenderShaderFamily> family = std::make_shared<RenderShaderFamily>();

        std::shared_ptr<RenderShader> Put(bool mask, int group, int pass, int animation, int transparency, int dynamic)
        {
            auto shader = std::make_shared<RenderShader>();
            // The shader is returned even if the mirror refuses the position, so a caller has to
            // look the entry up to learn whether it was stored. Groups count from 1 here but from
            // 0 in GetEntry.
            family->SetShader(shader, mask, group, pass, animation, transparency, dynamic);
            return shader;
        }
    };

    RenderPipelineSettings Cutoff(float cutoff)
    {
        // Everything but the cutoff keeps its default value.
        RenderPipelineSettings settings;
        settings.alphacutoff = cutoff;
        return settings;
    }
}

namespace
{
    // The draw asks the engine's render manager, the recorder, for its device.
    class ShaderVariants : public ::testing::Test
    {
    protected:
        void SetUp() override { UseCommandRecorders(); }
    };
}

TEST_F(ShaderVariants, TheDrawPicksTableGroupPassAndSkinning)
{
    using Render::RenderShaderFamily;
    Variants v;
    // Groups as a family file sends them: default 1, triangles 3, quads 4.
    auto plain = v.Put(false, 1, 0, 0, 0, 0);
    // Differs from the plain variant in the table alone; most of the variants below also change
    // one index, so a wrong pick points to the index that was misread.
    auto masked = v.Put(true, 1, 0, 0, 0, 0);
    auto triangles = v.Put(false, 3, 0, 0, 0, 0);
    auto quads = v.Put(false, 4, 0, 0, 0, 0);
    auto shadow = v.Put(false, 1, 2, 0, 0, 0);
    auto skinned = v.Put(false, 1, 0, 1, 0, 0);
    auto glass = v.Put(false, 1, 0, 0, 1, 0);
    // Sits beside the plain variant and must not be picked until the device at the end of the test
    // has no bindless textures.
    auto dynamic = v.Put(false, 1, 0, 0, 0, 1);

    struct Case
    {
        float cutoff;
        // Primitives are given by their number of vertices: 1 for points, 2 for lines, 3 for
        // triangles and 4 for quads.
        int pass, primitives;
        bool animation, transparency, tessellation;
        std::shared_ptr<RenderShader> expected;
        const char* what;
    };
    // With tessellation the group is the vertex count less one, so triangles read group 2. Without
    // it points, lines and triangles share group 0, while quads read group 3 either way. A
    // position that was not filled gives null, not the nearest variant: a skinned shadow draw does
    // not fall back to the unskinned shadow.
    const Case cases[] = {
        {1.0f, 0, 3, false, false, false, plain, "a cutoff of exactly 1 is opaque"},
        {0.5f, 0, 3, false, false, false, masked, "a cutoff of 0.5 masks"},
        {1.0f, 0, 1, false, false, false, plain, "points without tessellation"},
        {1.0f, 0, 2, false, false, false, plain, "lines without tessellation"},
        {1.0f, 0, 3, false, false, true, triangles, "tessellated triangles: group 2"},
        {1.0f, 0, 4, false, false, false, quads, "quads: group 3"},
        {1.0f, 0, 4, false, false, true, quads, "tessellated quads: group 3"},
        {1.0f, 0, 1, false, false, true, plain, "tessellated points: group 0"},
        {1.0f, 0, 2, false, false, true, nullptr, "tessellated lines: group 1, never filled"},
        {1.0f, 2, 3, false, false, false, shadow, "the shadow pass"},
        {1.0f, 1, 3, false, false, false, nullptr, "no depth prepass variant"},
        {1.0f, 0, 3, true, false, false, skinned, "skinned"},
        {1.0f, 0, 3, false, true, false, glass, "transparent"},
        {1.0f, 2, 3, true, false, false, nullptr, "no skinned shadow variant"},
        {0.5f, 2, 3, false, false, false, nullptr, "no masked shadow variant"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenderShaderFamily::GetShader(v.family, Cutoff(c.cutoff), c.pass, c.primitives, c.animation,
                                                c.transparency, c.tessellation),
                  c.expected)
            << c.what;
    // A draw without a family is allowed and simply finds no shader.
    EXPECT_EQ(RenderShaderFamily::GetShader(nullptr, Cutoff(1.0f), 0, 3, false, false, false), nullptr);

    // A device without bindless textures reads the "dynamic" section.
    auto manager = RenderCommands();
    // The swap below has an effect only if the engine's manager is this recorder, so the test
    // stops here if it is not.
    ASSERT_EQ(Core::GameEngine::Get()->renderingthreadmanager, manager);
    auto device = MakeDevicelessDevice();
    device->bindless = false;
    // After this swap the manager has the new device and the local variable holds the old one. The
    // second swap reverses that, so Release acts on the test's device when the manager no longer
    // uses it. The check between them must not leave the test early, or the old device would not
    // be put back.
    std::swap(manager->device, device);
    EXPECT_EQ(RenderShaderFamily::GetShader(v.family, Cutoff(1.0f), 0, 3, false, false, false), dynamic);
    std::swap(manager->device, device);
    device->Release();
}

TEST_F(ShaderVariants, PositionsOutsideTheTablesStoreAndGiveNothingWithoutRaising)
{
    using Render::RenderShaderFamily;
    Variants v;
    // Valid groups are 1 to 5, so these two lie just outside either end.
    for (int group : {0, 6}) v.Put(false, group, 0, 0, 0, 0);
    // From here each call breaks a single limit: pass 4, animation 4, transparency 2, dynamic 2
    // and pass -1, with the other indexes valid.
    v.Put(false, 1, 4, 0, 0, 0);
    v.Put(false, 1, 0, 4, 0, 0);
    v.Put(false, 1, 0, 0, 2, 0);
    v.Put(false, 1, 0, 0, 0, 2);
    v.Put(false, 1, -1, 0, 0, 0);
    // The reads also go one step past both ends of the groups, where GetEntry has to give null as
    // well. An outside write that slipped into one of the positions read here would show up.
    for (int group = -1; group <= 5; ++group)
        for (int pass = 0; pass < 4; ++pass)
            for (int animation = 0; animation < 4; ++animation)
                EXPECT_EQ(v.family->GetEntry(false, group, pass, animation, 0, 0), nullptr);

    // Group 5 is the last valid one and is read back as index 4.
    v.Put(false, 5, 0, 0, 0, 0);
    EXPECT_NE(v.family->GetEntry(false, 4, 0, 0, 0, 0), nullptr);
    std::shared_ptr<RenderShader> shader = v.Put(false, 1, 0, 0, 0, 0);
    // Checked on the render thread: a line and null, never a raised error.
    for (auto [pass, primitives] : {std::pair{0, 5}, {0, 0}, {4, 3}, {-1, 3}})
    {
        // Starts as a real shader, so the null checked below must come from GetShader.
        std::shared_ptr<RenderShader> found = shader;
        auto lines = PrintedLinesBy([&] {
            // Five primitives with tessellation would lead to group 4, which was filled above, yet
            // null is expected: the primitive count itself is checked, not just the entry. Zero
            // primitives would give group -1, and the other two pairs have a pass outside 0 to 3.
            found = RenderShaderFamily::GetShader(v.family, Cutoff(1.0f), pass, primitives, false, false, true);
        });
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(lines, std::vector<std::string>{"Error: Assert failed."});
    }
}
