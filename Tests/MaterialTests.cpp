// Materials on the main thread: what each setter posts to the render mirror
// and when, slots and emission, copying, loading and saving material files.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DDSTestSupport.h"
#include "Files/Asset.h"
#include "FileTestSupport.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "LuaTestSupport.h"
#include "Models/Material.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Render/RenderMaterial.h"
#include "Support/CommandRecorder.h"
#include "TextureTestSupport.h"

using namespace Veltrane;
using VeltraneTest::PostedNamesInPlace;
using VeltraneTest::PrintedDuring;
using VeltraneTest::RenderCommands;
using VeltraneTest::ErrorText;
using VeltraneTest::TempFolder;

namespace materialtests
{
    using Names = std::vector<std::string>;

    // The mirror's commands run as they are posted, so what arrived can be
    // read from the mirror. Textures here are never initialised: their
    // mirrors need a device.
    class MaterialSetters : public ::testing::Test
    {
    protected:
        // Order matters: the recorder is put in place before the material is made, so the commands
        // that creation posts land in the recorder and run at once.
        void SetUp() override
        {
            Core::GameEngine::Get();
            Core::GameEngine::UseRenderingThreadManager(RenderCommands());
            material = CreateMaterial();
            // Take hands over the recorded names and empties the list. What creation posted is
            // dropped here, so a test's first Take holds nothing but its own commands.
            RenderCommands()->Take();
        }

        std::shared_ptr<Material> material;
        std::shared_ptr<Texture> texture = std::make_shared<Texture>();
        // Reads the mirror straight from the test. That works here because a posted command has
        // already run by the time the setter returns.
        const Render::RenderMaterial& Mirror() { return *material->GetRenderMaterial(); }
    };
}

using namespace materialtests;

// The rows share one material and run from top to bottom, so each row starts from the state the
// rows above left behind. Adding, removing or moving a row can change what later rows post.
TEST_F(MaterialSetters, PostOnChangeOrOnEveryCall)
{
    struct Case
    {
        const char* name;
        std::function<void(Material&)> change;
        // The exact names expected from this one call, in posting order. An empty list means the
        // setter saw no change and posted nothing.
        Names posted;
    };
    // Rows marked as the same pass the value already held: at the start that is white, metalness
    // 0, roughness 1 and displacement (0.05, -0.025). "That colour again" is silent because the
    // row above it stored 0.5. The rows marked "every call" post whatever the value was before.
    const Case cases[] = {
        {"the same colour", [](Material& m) { m.SetColor(1, 1, 1, 1); }, {}},
        {"colour without alpha", [](Material& m) { m.SetColor(0.5f, 0.5f, 0.5f); }, {"SetColor"}},
        {"that colour again", [](Material& m) { m.SetColor(0.5f, 0.5f, 0.5f); }, {}},
        {"the same metalness", [](Material& m) { m.SetMetalness(0); }, {}},
        {"metalness", [](Material& m) { m.SetMetalness(0.5f); }, {"SetMetalness"}},
        {"the same roughness", [](Material& m) { m.SetRoughness(1); }, {}},
        {"glossiness above 1", [](Material& m) { m.SetGlossiness(1.5f); }, {"SetRoughness"}},
        {"glossiness below 0", [](Material& m) { m.SetGlossiness(-1); }, {"SetRoughness"}},
        {"alpha mask, every call", [](Material& m) { m.SetAlphaMask(false); }, {"SetAlphaMask"}},
        {"shadow, every call", [](Material& m) { m.SetShadow(true); }, {"SetShadow"}},
        {"skinning, every call", [](Material& m) { m.EnableSkinning(); }, {"EnableSkinning"}},
        {"mapping of slot 15, every call", [](Material& m) { m.SubmitTextureMapping(15); }, {"SetTextureMapping"}},
        {"the same displacement", [](Material& m) { m.SetDisplacement(0.05f, -0.025f); }, {}},
        {"displacement", [](Material& m) { m.SetDisplacement(0.1f, 0); }, {"SetDisplacement"}},
        {"tessellation off", [](Material& m) { m.SetTessellation(false); }, {}},
        {"tessellation", [](Material& m) { m.SetTessellation(true); }, {"SetTessellation"}},
        {"depth test on", [](Material& m) { m.SetDepthTest(true); }, {}},
        {"depth write off", [](Material& m) { m.SetDepthWrite(false); }, {"SetDepthWrite"}},
        {"culling on", [](Material& m) { m.SetBackfaceCulling(true); }, {}},
        {"culling off", [](Material& m) { m.SetBackfaceCulling(false); }, {"SetBackfaceCulling"}},
        {"line stipple", [](Material& m) { m.SetLineStipple(0xF0F0); }, {"SetLineStipple"}},
        {"refraction below 0", [](Material& m) { m.SetRefractionParameter(-1); }, {"SetRefractionParameter"}},
        {"refraction below 0 again", [](Material& m) { m.SetRefractionParameter(-5); }, {}},
        {"white specular", [](Material& m) { m.SetSpecularColor(Vec3(1, 1, 1)); }, {}},
        {"specular", [](Material& m) { m.SetSpecularColor(Vec3(0.5f, 1, 1)); }, {"SetSecondaryColor"}},
        {"no family for none", [](Material& m) { m.SetShaderFamily(nullptr); }, {}},
        {"negative emission", [](Material& m) { m.SetEmission(-1, 0.5f, 2); }, {"SetEmission"}},
        {"opaque", [](Material& m) { m.SetTransparent(false); }, {}},
        {"transparent", [](Material& m) { m.SetTransparent(true); }, {"SetTransparent", "SetShadow"}},
    };
    for (const Case& c : cases)
    {
        c.change(*material);
        // Take also clears the list, so names from one row never count towards the next, even when
        // a row fails.
        EXPECT_EQ(RenderCommands()->Take(), c.posted) << c.name;
    }
    // SetColor was called with three numbers, and alpha still reads 1.
    EXPECT_EQ(material->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    // Glossiness is the reverse of roughness and is kept in range: -1 would give 1 - (-1) = 2, but
    // 1 is stored. The row before it moved roughness away from 1, which is why both glossiness
    // rows post.
    EXPECT_EQ(material->GetRoughness(), 1.0f);
    // Both -1 and -5 end as 0. The second call finds 0 already stored, which is why its row posts
    // nothing.
    EXPECT_EQ(material->GetRefractionParameter(), 0.0f);
    // Emission has a floor but no ceiling at 1: red -1 becomes 0, while blue 2 is kept as it is.
    EXPECT_EQ(material->GetEmission(), Vec3(0, 0.5f, 2));

    // Transparent surfaces cast no shadow; the flag itself stays and is
    // sent again with opacity.
    EXPECT_TRUE(material->GetShadow());
    material->SetTransparent(false);
    // Going opaque posts both names again, in the same order as going transparent: the shadow
    // command depends on the transparency and has to follow it.
    EXPECT_EQ(RenderCommands()->Take(), (Names{"SetTransparent", "SetShadow"}));
    EXPECT_TRUE(material->GetShadow());
}

TEST_F(MaterialSetters, SlotsZeroToFifteen)
{
    // The texts are compared whole. GetTexture's message ends with a full stop, those of
    // SetTexture and SubmitTextureMapping do not.
    EXPECT_EQ(ErrorText([&] { material->GetTexture(16); }), "Texture index out of range.");
    EXPECT_EQ(ErrorText([&] { material->GetTexture(-1); }), "Texture index out of range.");
    EXPECT_EQ(ErrorText([&] { material->SetTexture(texture, -1); }), "Texture index out of range");
    EXPECT_EQ(ErrorText([&] { material->SetTexture(texture, 16); }), "Texture index out of range");
    // The record holds sixteen mappings: slot 16 would write past them.
    EXPECT_EQ(ErrorText([&] { material->SubmitTextureMapping(16); }), "Texture index out of range");
    // The range check comes before any change is posted: five refused calls leave the list empty.
    EXPECT_EQ(RenderCommands()->Take(), Names{});

    // Three calls, one command. The second call sets the texture that slot 15 already holds, and
    // the third puts null into slot 14, which is empty anyway.
    material->SetTexture(texture, 15);
    material->SetTexture(texture, 15);
    material->SetTexture(nullptr, 14);
    EXPECT_EQ(RenderCommands()->Take(), Names{"SetTexture"});
    EXPECT_EQ(material->GetTexture(15), texture);
    // The mirror's slot refers to the texture's own render side object, so the command has both
    // been posted and run.
    EXPECT_EQ(Mirror().textures[15], texture->GetRenderTexture());

}

// As long as SetEmission has not been called, the emission is white while slot 4 holds a texture
// and black while it is empty. The first SetEmission call ends that link.
TEST_F(MaterialSetters, EmissionFollowsSlotFourUntilItIsSet)
{
    material->SetTexture(texture, TEXTURE_EMISSION);
    // The emission is posted ahead of the texture that caused it, and the comparison depends on
    // this order.
    EXPECT_EQ(RenderCommands()->Take(), (Names{"SetEmission", "SetTexture"}));
    EXPECT_EQ(material->GetEmission(), Vec3(1, 1, 1));
    material->SetTexture(nullptr, TEXTURE_EMISSION);
    EXPECT_EQ(material->GetEmission(), Vec3(0, 0, 0));
    // Another slot leaves the emission alone.
    material->SetTexture(texture, TEXTURE_NORMAL);
    EXPECT_EQ(material->GetEmission(), Vec3(0, 0, 0));

    material->SetEmission(0.2f, 0.2f, 0.2f);
    // Slot 4 was emptied above, so this is a real change of texture. It would turn the emission
    // white again had the colour not been set by hand.
    material->SetTexture(texture, TEXTURE_EMISSION);
    EXPECT_EQ(material->GetEmission(), Vec3(0.2f, 0.2f, 0.2f));
}

TEST_F(MaterialSetters, ACopyTakesItsLookButNotItsFlags)
{
    // Each flag below is set to the opposite of its default, so a flag that came along with the
    // copy would show up in the checks.
    material->SetTransparent(true);
    material->SetAlphaMask(true);
    material->SetColor(0.1f, 0.2f, 0.3f, 0.4f);
    material->SetMetalness(0.7f);
    material->SetRoughness(0.2f);
    material->SetTessellation(true);
    material->SetShadow(false);
    material->SetTexture(texture, TEXTURE_NORMAL);
    material->properties["kind"] = "stone";
    material->SetPath(WString("/somewhere/stone.mat"));
    // Copy returns a pointer to a base type, hence the cast and the null check before the copy is
    // used.
    auto copy = std::dynamic_pointer_cast<Material>(material->Copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->GetTransparent());
    EXPECT_FALSE(copy->GetAlphaMask());
    EXPECT_FALSE(copy->GetTessellation());
    // Shadow is on in the copy although the source has it off: the flags start from their defaults
    // and are not taken over.
    EXPECT_TRUE(copy->GetShadow());
    EXPECT_EQ(copy->GetColor(), Vec4(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(copy->GetMetalness(), 0.7f);
    EXPECT_EQ(copy->GetRoughness(), 0.2f);
    EXPECT_EQ(copy->GetTexture(TEXTURE_NORMAL), texture);
    // The copy has no path, so it does not pass for the file its source belongs to.
    EXPECT_TRUE(copy->path.empty());
    // Each material has a mirror of its own. With a shared one, a setter called on the copy would
    // change how the source is drawn.
    EXPECT_NE(copy->GetRenderMaterial(), material->GetRenderMaterial());
    // The properties are its own.
    copy->properties["kind"] = "wood";
    EXPECT_EQ(std::string(material->properties["kind"]), "stone");
    // The copied emission counts as chosen: an emission map leaves it.
    copy->SetTexture(texture, TEXTURE_EMISSION);
    // The source never had its emission set, so black was copied. A fresh material would turn
    // white at this point, as slot 4 has just been filled.
    EXPECT_EQ(copy->GetEmission(), Vec3(0, 0, 0));
    material->SetPath(WString());
}

// Materials with initialised textures, and material files. Nothing posted
// runs: the commands are seen by name. The working folder is a fresh one.
class MaterialFiles : public ::testing::Test
{
protected:
    // Being the first member, it is built before the others and destroyed after them, so anything
    // they post while they go still finds it in place.
    PostedNamesInPlace posted;
    TempFolder folder;
    // The working folder found at the start. It belongs to the whole process, so TearDown has to
    // put it back for the tests that follow.
    WString previous;
    std::shared_ptr<Plugin> formatplugin;

    void SetUp() override
    {
        // The fixture keeps a reference of its own, so the plugin stays loaded for the whole test,
        // during which it reads the .tst textures.
        formatplugin = VeltraneTest::FormatPlugin();
        ASSERT_NE(formatplugin, nullptr);
        // Must be read before the change of folder, or TearDown would return to the temporary one.
        previous = CurrentDir();
        ASSERT_TRUE(ChangeDir(folder.W()));
        // Empty families are enough, as the tests compare just their paths. Unlit exists at two
        // depths so that the name "Shaders/Unlit" can be told from plain "Unlit", and Glass lies
        // beside the materials for the "./" form.
        for (const char* family : {"Shaders/PBR.fam", "Shaders/Unlit.fam", "Shaders/Shaders/Unlit.fam",
                                   "Materials/Glass.fam"})
            folder.Write(family, R"({"shaderfamily": {}})");
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time that folder object goes.
    void TearDown() override { ChangeDir(previous); }

    // What the call printed, less the shader families' own lines.
    template <class F>
    static std::string Printed(F&& call)
    {
        std::string text = PrintedDuring(std::forward<F>(call)), kept;
        // Walks the text line by line. After a last line without a newline, end is the text's size
        // and start becomes size + 1, which ends the loop. Text that ends in a newline gets no
        // extra empty line: for "a\n" end is 1, start becomes 2, and 2 is the size.
        for (size_t start = 0, end; start < text.size(); start = end + 1)
        {
            end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            // Searching backwards from position 0 can match at position 0 alone, so this asks
            // whether the line starts with the prefix. Kept lines always get a newline, even if
            // the last one had none.
            if (line.rfind("Loading shader family ", 0) != 0 && line.rfind("Deleting shader family ", 0) != 0)
                kept += line + "\n";
        }
        return kept;
    }

    // A texture file the test plugin reads: a 4 x 4 image.
    void Texture(const std::string& name, const std::string& request = "4 4 1 1 37") { folder.Write(name, request); }

    // Writes the file and loads it as an unmanaged material, so a file name used before still
    // gives a new object read from the new text. The quiet flag leaves out the "Loading material"
    // line, so what is captured is warnings and errors.
    std::shared_ptr<Material> Load(const std::string& name, const std::string& json, std::string* printed = nullptr)
    {
        folder.Write(name, json);
        std::shared_ptr<Material> material;
        std::string text = Printed(
            [&] { material = LoadMaterial(WString(name), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET)); });
        if (printed) *printed = text;
        return material;
    }

    // Gives the full path of the family, so that it can be compared with Abs whether the family
    // was loaded by a relative or a full name. "(none)" stands for a material without a family.
    static std::string FamilyOf(Material& material)
    {
        auto family = material.GetShaderFamily();
        return family ? RealPath(family->path).ToUtf8() : "(none)";
    }
    std::string Abs(const std::string& name) const { return folder / name; }
    // The type needs its namespace here: inside this class the plain name Texture means the method
    // above.
    static std::string PathOf(const std::shared_ptr<Veltrane::Texture>& texture)
    {
        return texture ? RealPath(texture->path).ToUtf8() : "(none)";
    }
};

TEST_F(MaterialFiles, TheTextureSizeIsThatOfTheFirstTexture)
{
    auto material = CreateMaterial();
    // Without any texture there is a fixed fallback size, not zero.
    EXPECT_EQ(material->GetTextureSize(), iVec3(1024, 1024, 1));
    // The lower slots are empty, so the displacement map is the first texture found and gives the
    // size.
    material->SetTexture(CreateTexture(TEXTURE_2D, 256, 128), TEXTURE_DISPLACEMENT);
    EXPECT_EQ(material->GetTextureSize(), iVec3(256, 128, 1));
}

TEST_F(MaterialFiles, OneMaterialPerFileWhateverThePathsLetterCase)
{
    folder.Write("Stone.mat", R"({"material": {"metallic": 0.5}})");
    std::shared_ptr<Material> first;
    EXPECT_EQ(Printed([&] { first = LoadMaterial(WString("Stone.mat")); }), "Loading material \"Stone.mat\"\n");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetMetalness(), 0.5f);
    // The path is stored in full although the material was asked for by a relative name.
    EXPECT_EQ(first->path, WString(Abs("Stone.mat")));
    // The next three loads must give the very same object. Full path, other letter case and a
    // leading "./" all lead to one key, also where the file system tells STONE.MAT from Stone.mat.
    EXPECT_EQ(LoadMaterial(WString(Abs("Stone.mat"))), first);
    EXPECT_EQ(LoadMaterial(WString("STONE.MAT")), first);
    EXPECT_EQ(LoadMaterial(WString("./Stone.mat")), first);
    // An unmanaged load skips the lookup and builds a second object from the same file. Changes to
    // one do not reach the other.
    auto unmanaged = LoadMaterial(WString("Stone.mat"), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
    ASSERT_NE(unmanaged, nullptr);
    EXPECT_NE(unmanaged, first);

    // A texture under the key: null, and nothing is read.
    Texture("wall.tst");
    // The variable keeps the texture alive, so its key is still taken when the same path is asked
    // for as a material.
    auto texture = LoadTexture(WString(Abs("wall.tst")), LOAD_QUIET);
    ASSERT_NE(texture, nullptr);
    // The empty output shows how early the call gives up: even the "Loading material" line is not
    // printed.
    EXPECT_EQ(Printed([&] { EXPECT_EQ(LoadMaterial(WString("wall.tst")), nullptr); }), "");
    EXPECT_EQ(LoadMaterial(WString()), nullptr);
}

TEST_F(MaterialFiles, AFailedLoadSaysSoAndNothingIsDeleted)
{
    // The text stops after a key, so this file exists but cannot be parsed. It has to fail with
    // the same message as the file that does not exist.
    folder.Write("broken.mat", R"({"material": {"metallic": )");
    for (const char* name : {"missing.mat", "broken.mat"})
    {
        // The whole output is compared, so a "Deleting material" line from a half-built object
        // would fail the test.
        const std::string printed = Printed([&] { EXPECT_EQ(LoadMaterial(WString(name)), nullptr); });
        EXPECT_EQ(printed, std::string("Loading material \"") + name + "\"\nError: Failed to load material \"" + name +
                               "\".\n");
    }
    // Without "material" the file holds no material.
    EXPECT_EQ(Load("empty.mat", R"({"materials": {}})"), nullptr);
    // A loaded one says when it goes.
    folder.Write("kept.mat", R"({"material": {}})");
    // The quiet flag silences the line for loading, not the one for deleting, which is checked
    // next.
    auto kept = LoadMaterial(WString("kept.mat"), LOAD_QUIET);
    EXPECT_EQ(Printed([&] { kept.reset(); }), "Deleting material \"kept.mat\"\n");
}

TEST_F(MaterialFiles, APluginsOutputIsReadByTheBuiltInReadersOnly)
{
    // The test plugin answers any material file with "MATERIAL:" and the
    // file, which it would answer again, and again.
    // (A body that starts like XML is no text material either.)
    folder.Write("foreign.mat", "<not a material>");
    // Ends with null once the plugin's answer is not understood. If that answer were offered to
    // the plugins again, this load would not come to an end.
    EXPECT_EQ(Load("foreign.mat", "<not a material>"), nullptr);
    int made = 0, open = 0, most = 0;
    using StateFunction = void (*)(int*, int*, int*);
    // The plugin hands out an untyped function, so the signature above has to match the one in the
    // plugin exactly. The compiler cannot check it.
    auto state = reinterpret_cast<StateFunction>(VeltraneTest::FormatPlugin()->GetFunction("FormatPluginState"));
    ASSERT_NE(state, nullptr);
    state(&made, &open, &most);
    // Of the three counters only this one is checked: a context left open would mean that a failed
    // read does not clean up after itself.
    EXPECT_EQ(open, 0) << "every context was freed";
}

TEST_F(MaterialFiles, TheReaderAppliesEachKeyForm)
{
    // The files that the rows refer to. Deep/Er/found.tst lies in a folder no row names, so it can
    // be reached by a search for its file name alone.
    for (const char* name : {"Materials/wall.tst", "a.tst", "Deep/Er/found.tst", "Materials/beside.tst"}) Texture(name);
    struct Case
    {
        const char* name;
        std::string file;
        std::string json;
        std::function<void(Material&)> check;
        // Rows that leave this out get an empty string and thereby demand that nothing at all is
        // printed.
        std::string printed;
    };
    const std::string wall = Abs("Materials/wall.tst");
    const Case cases[] = {
        {"a numbered key with ./", "Materials/wall.mat", R"({"material": {"texture0": "./wall.tst"}})",
         [&](Material& m) {
             // "./" counts from the folder of the material file, not from the working folder,
             // where there is no wall.tst.
             EXPECT_EQ(PathOf(m.GetTexture(0)), wall);
             EXPECT_EQ(m.GetColor(), Vec4(1, 1, 1, 1));
             // A file that names no family gets the PBR one.
             EXPECT_EQ(FamilyOf(m), Abs("Shaders/PBR.fam"));
         }},
        {"backslashes", "bs.mat", R"({"material": {"texture1": "Materials\\wall.tst"}})",
         [&](Material& m) { EXPECT_EQ(PathOf(m.GetTexture(1)), wall); }},
        {"three colour numbers", "c3.mat", R"({"material": {"color": [0.5, 0.5, 0.5]}})",
         [](Material& m) { EXPECT_EQ(m.GetColor(), Vec4(1, 1, 1, 1)); }, "Warning: Color attribute must be size 4.\n"},
        {"a colour string", "cs.mat", R"({"material": {"color": "red"}})",
         [](Material& m) { EXPECT_EQ(m.GetColor(), Vec4(1, 1, 1, 1)); }},
        {"a colour of words", "cw.mat", R"({"material": {"color": ["red", 1, 1, 1]}})",
         [](Material& m) { EXPECT_EQ(m.GetColor(), Vec4(1, 1, 1, 1)); }, "Error: Color attribute must hold numbers.\n"},
        {"two emission numbers", "e2.mat", R"({"material": {"emission": [1, 1]}})",
         [](Material& m) { EXPECT_EQ(m.GetEmission(), Vec3(0, 0, 0)); },
         "Warning: Emission attribute must be size 3.\n"},
        {"emission of words", "ew.mat", R"({"material": {"emission": [1, true, 1]}})",
         [](Material& m) { EXPECT_EQ(m.GetEmission(), Vec3(0, 0, 0)); },
         "Error: Emission attribute must hold numbers.\n"},
        {"a family name", "u.mat", R"({"material": {"shaderfamily": "Unlit"}})",
         [&](Material& m) { EXPECT_EQ(FamilyOf(m), Abs("Shaders/Unlit.fam")); }},
        {"the second family key", "u2.mat", R"({"material": {"shaderFamily": "Unlit", "shaderfamily": 3}})",
         [&](Material& m) { EXPECT_EQ(FamilyOf(m), Abs("Shaders/Unlit.fam")); }},
        {"a family with a folder", "u3.mat", R"({"material": {"shaderfamily": "Shaders/Unlit"}})",
         [&](Material& m) { EXPECT_EQ(FamilyOf(m), Abs("Shaders/Shaders/Unlit.fam")); }},
        {"a family beside the file", "Materials/glass.mat", R"({"material": {"shaderfamily": "./Glass.fam"}})",
         [&](Material& m) { EXPECT_EQ(FamilyOf(m), Abs("Materials/Glass.fam")); }},
        {"slot names and numbers", "slots.mat",
         R"({"material": {"textures": [{"file": "", "path": "a.tst", "slot": "NORMAL"},
                                       {"file": "a.tst", "slot": "normal"},
                                       {"file": "a.tst", "slot": 2.9},
                                       {"path": "", "slot": 5}]}})",
         [&](Material& m) {
             // Two entries spell the same slot name in different letter case and end up in
             // different slots, 1 and 0. Names are matched with their case, and a name without a
             // match counts as slot 0. In the first entry "file" is empty, so "path" is used.
             EXPECT_EQ(PathOf(m.GetTexture(1)), Abs("a.tst"));
             EXPECT_EQ(PathOf(m.GetTexture(0)), Abs("a.tst"));
             // A fractional slot is cut, not rounded: 2.9 means slot 2.
             EXPECT_EQ(PathOf(m.GetTexture(2)), Abs("a.tst"));
             EXPECT_EQ(m.GetTexture(5), nullptr);
         }},
        {"found by name", "found.mat", R"({"material": {"textures": [{"file": "elsewhere/found.tst", "slot": 3}]}})",
         [&](Material& m) { EXPECT_EQ(PathOf(m.GetTexture(3)), Abs("Deep/Er/found.tst")); }},
        {"./ in textures", "Materials/beside.mat", R"({"material": {"textures": [{"file": "./beside.tst"}]}})",
         [&](Material& m) { EXPECT_EQ(PathOf(m.GetTexture(0)), Abs("Materials/beside.tst")); }},
        {"a missing displacement map", "d.mat",
         R"({"material": {"displacementTexture": {"file": "missing.tst", "scale": 0.2}}})",
         [](Material& m) {
             EXPECT_EQ(m.GetTexture(3), nullptr);
             // The scale applies even though the map is missing. Given alone it sets the offset to
             // 0, where a fresh material has -0.025.
             EXPECT_EQ(m.GetDisplacement(), Vec2(0.2f, 0.0f));
         }},
        {"metallic after its map", "mr.mat",
         R"({"material": {"metallicRoughnessTexture": {"file": "missing.tst"}, "metallic": 0.3}})",
         [](Material& m) {
             // The plain number stands next to a map entry whose file cannot be found, while
             // roughness, which is not given, reads 1.
             EXPECT_EQ(m.GetMetalness(), 0.3f);
             EXPECT_EQ(m.GetRoughness(), 1.0f);
         }},
        {"an emission map", "em.mat", R"({"material": {"emissionTexture": {"path": "a.tst"}}})",
         [&](Material& m) {
             EXPECT_EQ(PathOf(m.GetTexture(4)), Abs("a.tst"));
             // The file gives no emission colour, so the map alone turns it white, just as
             // SetTexture does on a new material.
             EXPECT_EQ(m.GetEmission(), Vec3(1, 1, 1));
         }},
        {"flags and numbers", "f.mat",
         R"({"material": {"alphamask": true, "backfaceculling": false, "transparent": true, "tessellation": true,
                          "shadow": false, "displacement": [0.5, 0.25], "roughness": 0.4, "metallic": "no"}})",
         [](Material& m) {
             EXPECT_TRUE(m.GetAlphaMask());
             EXPECT_FALSE(m.GetBackfaceCulling());
             EXPECT_TRUE(m.GetTransparent());
             EXPECT_TRUE(m.GetTessellation());
             EXPECT_FALSE(m.GetShadow());
             EXPECT_EQ(m.GetDisplacement(), Vec2(0.5f, 0.25f));
             EXPECT_EQ(m.GetRoughness(), 0.4f);
             // A metallic value that is not a number is passed over without a warning, and the
             // default stays.
             EXPECT_EQ(m.GetMetalness(), 0.0f);
         }},
        {"texture16 and slot 20", "high.mat",
         R"({"material": {"texture16": "a.tst", "textures": [{"file": "a.tst", "slot": 20},
                                                             {"file": "a.tst", "slot": -1}]}})",
         [](Material& m) {
             // Numbers out of range are neither clamped nor wrapped, so -1 does not reach slot 15.
             // The warnings come in reading order: the numbered key first, then the list.
             for (int slot = 0; slot < Material::TextureSlots; ++slot) EXPECT_EQ(m.GetTexture(slot), nullptr) << slot;
         },
         "Warning: Material texture slot 16 is out of range 0 to 15.\n"
         "Warning: Material texture slot 20 is out of range 0 to 15.\n"
         "Warning: Material texture slot -1 is out of range 0 to 15.\n"},
    };
    for (const Case& c : cases)
    {
        std::string printed;
        auto material = Load(c.file, c.json, &printed);
        // Stops the whole table, not just this row, since the check below needs a material to look
        // at.
        ASSERT_NE(material, nullptr) << c.name;
        c.check(*material);
        EXPECT_EQ(printed, c.printed) << c.name;
    }
}

TEST_F(MaterialFiles, TheWriterWritesOneForm)
{
    nlohmann::json written = nlohmann::json::object();
    auto material = CreateMaterial();
    ASSERT_TRUE(material->WriteJson(written, nullptr, SAVE_DEFAULT, WString(Abs("out.mat"))));
    // A new material writes these four keys and leaves out the rest, such as the white colour. The
    // numbers have to be float literals: JSON holds doubles, and 0.05f widened to a double is not
    // equal to 0.05.
    const nlohmann::json expected = {{"metallic", 0.0f},
                                     {"roughness", 1.0f},
                                     {"shadow", true},
                                     {"displacement", {0.05f, -0.025f}}};
    EXPECT_EQ(written, expected) << written.dump();

    Texture("Materials/near.tst");
    Texture("Textures/far.tst");
    material->SetTexture(LoadTexture(WString(Abs("Materials/near.tst")), LOAD_QUIET), 0);
    material->SetTexture(LoadTexture(WString(Abs("Textures/far.tst")), LOAD_QUIET), 1);
    material->SetShaderFamily(LoadShaderFamily(WString("Shaders/Unlit.fam")));
    material->properties["author"] = "tests";
    // WriteJson adds to the object it is given, so a fresh one keeps the keys of the first call
    // out of this check.
    written = nlohmann::json::object();
    // The target path decides how texture paths are written. Near.tst shares the folder of out.mat
    // and becomes "./near.tst". Far.tst does not and is written from the working folder.
    material->WriteJson(written, nullptr, SAVE_DEFAULT, WString(Abs("Materials/out.mat")));
    EXPECT_EQ(written["texture0"], "./near.tst");
    EXPECT_EQ(written["texture1"], "Textures/far.tst");
    EXPECT_EQ(written["shaderfamily"], "Shaders/Unlit.fam");
    // The extras are a string that holds JSON text, not a nested object, so they have to be parsed
    // before they can be compared.
    EXPECT_EQ(nlohmann::json::parse(written["extras"].get<std::string>()), nlohmann::json({{"author", "tests"}}));
}

TEST_F(MaterialFiles, SavedMaterialsLoadAsTheyWereSaveForABlackEmission)
{
    Texture("Materials/base.tst");
    Texture("Materials/glow.tst");
    auto material = CreateMaterial();
    material->SetTexture(LoadTexture(WString(Abs("Materials/base.tst")), LOAD_QUIET), 0);
    material->SetTexture(LoadTexture(WString(Abs("Materials/glow.tst")), LOAD_QUIET), TEXTURE_EMISSION);
    // The values here are sums of powers of two, which survive the way through text and back
    // exactly, so the checks below need no tolerance.
    material->SetColor(0.25f, 0.5f, 0.75f, 0.5f);
    // Has to come after the emission map, which would otherwise leave the emission white. Black
    // set by hand is the one value that does not come back.
    material->SetEmission(0, 0, 0);
    material->SetMetalness(0.75f);
    material->SetRoughness(0.125f);
    material->SetTransparent(true);
    material->SetAlphaMask(true);
    material->SetTessellation(true);
    material->SetBackfaceCulling(false);
    material->SetShadow(false);
    material->SetDisplacement(0.5f, -0.5f);
    material->SetShaderFamily(LoadShaderFamily(WString("Shaders/Unlit.fam")));
    material->properties["author"] = "tests";
    ASSERT_TRUE(material->Save(WString(Abs("Materials/saved.mat"))));
    const std::string text = folder.Read("Materials/saved.mat");
    EXPECT_NE(text.find("\n\t\"material\""), std::string::npos) << "tab-indented:\n" << text;

    auto loaded = LoadMaterial(WString("Materials/saved.mat"), LOAD_QUIET);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetColor(), Vec4(0.25f, 0.5f, 0.75f, 0.5f));
    // The source is still black, so this also shows that the load built a new object from the
    // file.
    EXPECT_EQ(loaded->GetEmission(), Vec3(1, 1, 1)) << "a black emission is not written; the map makes it white";
    EXPECT_EQ(loaded->GetMetalness(), 0.75f);
    EXPECT_EQ(loaded->GetRoughness(), 0.125f);
    EXPECT_TRUE(loaded->GetTransparent());
    EXPECT_TRUE(loaded->GetAlphaMask());
    EXPECT_TRUE(loaded->GetTessellation());
    EXPECT_FALSE(loaded->GetBackfaceCulling());
    EXPECT_FALSE(loaded->GetShadow());
    EXPECT_EQ(loaded->GetDisplacement(), Vec2(0.5f, -0.5f));
    EXPECT_EQ(FamilyOf(*loaded), Abs("Shaders/Unlit.fam"));
    // The same pointers, not just equal paths: the source still holds these managed textures, so
    // loading the material finds them instead of reading the files again.
    EXPECT_EQ(loaded->GetTexture(0), material->GetTexture(0));
    EXPECT_EQ(loaded->GetTexture(TEXTURE_EMISSION), material->GetTexture(TEXTURE_EMISSION));
    EXPECT_TRUE(loaded->properties.empty()) << "extras are written, not read";

    // A file cannot be made inside a file.
    EXPECT_FALSE(material->Save(WString(Abs("Materials/saved.mat/x.mat"))));
}

TEST_F(MaterialFiles, ClearGoesBackToTheDefaults)
{
    Texture("a.tst");
    auto material = Load("full.mat", R"({"material": {"texture0": "a.tst", "transparent": true, "metallic": 1,
                                                 "color": [0, 0, 0, 1]}})");
    ASSERT_NE(material, nullptr);
    // Makes sure that the file was applied. Otherwise the checks after Clear would pass on a
    // material that had never changed.
    ASSERT_NE(material->GetTexture(0), nullptr);
    material->Clear();
    EXPECT_EQ(material->GetTexture(0), nullptr);
    EXPECT_FALSE(material->GetTransparent());
    EXPECT_EQ(material->GetMetalness(), 0.0f);
    EXPECT_EQ(material->GetColor(), Vec4(1, 1, 1, 1));
    // Clear brings the default family back. It does not leave the material without one.
    EXPECT_EQ(FamilyOf(*material), Abs("Shaders/PBR.fam"));
}

using MaterialScripts = VeltraneTest::LuaTest;

TEST_F(MaterialScripts, SlotsCountFromOne)
{
    PostedNamesInPlace posted;
    // In Lua the slots run from 1 to 16, one above the C++ index, and the TEXTURE_ constants are
    // shifted with them: emission is 5 here and 4 in C++. Without a slot the texture goes into
    // slot 1.
    EXPECT_EQ(Run("m = CreateMaterial()\n"
                  "t = CreateTexture(TEXTURE_2D, 4, 4)\n"
                  "m:SetTexture(t, TEXTURE_EMISSION)\n"
                  "m:SetTexture(t)\n"
                  "m:SetTexture(t, TEXTURE_OCCLUSION)"),
              "");
    EXPECT_EQ(Eval<bool>("m:GetTexture(5) == t and m:GetTexture(1) == t and m:GetTexture(6) == t"), true);
    // The texture table counts in the same way as GetTexture, and an empty slot reads as nil.
    EXPECT_EQ(Eval<bool>("m.texture[6] == t and m.texture[7] == nil"), true);
    // A value that is no texture empties the slot and raises no error.
    EXPECT_EQ(Run("m:SetTexture(42, 5)"), "");
    EXPECT_EQ(Eval<bool>("m:GetTexture(5) == nil"), true);
    // Slot 17 becomes index 16, the first one past the end, and the C++ error reaches the script.
    EXPECT_NE(ErrorOf("m:GetTexture(17)").find("Texture index out of range."), std::string::npos);
    // Alpha and the second displacement number may be left out.
    EXPECT_EQ(Run("m:SetColor(0.5, 0.5, 0.5) m:SetDisplacement(0.3) m:SetMetalness(0.25)"), "");
    EXPECT_EQ(Eval<float>("m:GetMetalness()"), 0.25f);
    EXPECT_EQ(Eval<bool>("LoadMaterial('no such file.mat', LOAD_QUIET) == nil"), true);
    // Lets go of the material and the texture while posted is still in place. It is a local and
    // ends with this body, before the fixture does, so a later collection would post without it.
    EXPECT_EQ(Run("m = nil t = nil collectgarbage()"), "");
}

TEST_F(MaterialFiles, OlderTextFilesApplyTheirLines)
{
    // A real DDS image, as these materials name .dds files and the textures have to load for their
    // paths to be checked.
    const std::vector<uint8_t> dds = VeltraneTest::DDSFile().With(64);
    for (const char* name : {"Materials/Stone/rock.dds", "Materials/Stone/moss.dds", "plain.dds"})
        folder.Write(name, std::string(dds.begin(), dds.end()));
    const std::string header = "//Ostrevan Material File\n";
    struct Case
    {
        const char* name;
        std::string file;
        std::string text;
        // Null: the file is declined.
        std::function<void(Material&)> check;
        std::string printed;
    };
    // Makes a check for one colour. The value is captured by copy because the parameter is gone
    // once this function has returned.
    auto colour = [](Vec4 expected) { return [=](Material& m) { EXPECT_EQ(m.GetColor(), expected); }; };
    // Makes a check for either the default family or none. The inner function copies the flag for
    // the same reason, and it needs this to call Abs.
    auto family = [&](bool kept) {
        return [=, this](Material& m) { EXPECT_EQ(FamilyOf(m), kept ? Abs("Shaders/PBR.fam") : "(none)"); };
    };
    // A file counts as a text material if it has the header line or a .mat extension in any letter
    // case. It also needs a body that does not look like XML or JSON. Rows with a null check are
    // the ones that are turned down.
    const Case cases[] = {
        {"the header, another extension", "a.txt", header + "diffuse=1,0,0,1\n", colour(Vec4(1, 0, 0, 1))},
        {"a .mat name without the header", "b.mat", "  diffuse = 0, 1 ,0,1  \r\ncastshadows=0",
         [](Material& m) {
             // Spaces around the key, the equals sign and the commas do not matter, nor does the
             // carriage return. The last line needs no newline.
             EXPECT_EQ(m.GetColor(), Vec4(0, 1, 0, 1));
             EXPECT_FALSE(m.GetShadow());
         }},
        {"a .MAT name", "c.MAT", "cullbackfaces=0\n", [](Material& m) { EXPECT_FALSE(m.GetBackfaceCulling()); }},
        {"another extension without the header", "d.txt", "diffuse=1,0,0,1\n", nullptr},
        {"the header and nothing else", "e.mat", header, nullptr},
        {"a body like XML", "f.mat", "<material diffuse=\"1,0,0,1\"/>", nullptr},
        {"a body like JSON after the header", "g.txt", header + "{\"diffuse\": 1}", nullptr},
        {"a texture beside the material", "Materials/Stone/rock.mat",
         "texture0=textures/rock.dds\nTEXTURE1 = \" elsewhere\\moss.dds\"\n", [&](Material& m) {
             // The folder in the text is dropped and the file name is looked for beside the
             // material: "textures/rock.dds" is found as Materials/Stone/rock.dds.
             EXPECT_EQ(PathOf(m.GetTexture(0)), Abs("Materials/Stone/rock.dds"));
             // The same holds with an upper case key, quotes, a leading space and a backslash.
             EXPECT_EQ(PathOf(m.GetTexture(1)), Abs("Materials/Stone/moss.dds"));
         }},
        {"a texture of a material without a folder", "h.mat", "texture0=plain.dds",
         [&](Material& m) { EXPECT_EQ(PathOf(m.GetTexture(0)), Abs("plain.dds")); }},
        {"a missing texture", "Materials/Stone/x.mat", "texture0=\"x.dds\"\ntexture1=rock.dds\n",
         [&](Material& m) {
             // A missing texture costs one error line and leaves its slot empty. The lines after
             // it still apply.
             EXPECT_EQ(m.GetTexture(0), nullptr);
             EXPECT_EQ(PathOf(m.GetTexture(1)), Abs("Materials/Stone/rock.dds"));
         },
         "Error: Texture \"x.dds\" not found.\n"},
        {"diffuse with 3 parts", "i.mat", "diffuse=1,0.5,0.25", colour(Vec4(1, 1, 1, 1))},
        {"diffuse with 4 parts", "j.mat", "diffuse=1,0.5,0.25,1", colour(Vec4(1, 0.5f, 0.25f, 1))},
        {"blendmode 4 first", "k.mat", "blendmode=4\ndiffuse=1,1,1,1", [](Material& m) {
             // The diffuse line comes later and says alpha 1, yet alpha ends at 0.5. The row below
             // swaps the two lines and expects the same, so the result must not depend on their
             // order.
             EXPECT_EQ(m.GetColor(), Vec4(1, 1, 1, 0.5f));
             EXPECT_TRUE(m.GetTransparent());
         }},
        {"blendmode 4 last", "l.mat", "diffuse=1,1,1,1\nblendmode=4", [](Material& m) {
             EXPECT_EQ(m.GetColor(), Vec4(1, 1, 1, 0.5f));
             EXPECT_TRUE(m.GetTransparent());
         }},
        {"blendmode 1", "m.mat", "blendmode=1", [](Material& m) { EXPECT_TRUE(m.GetTransparent()); }},
        {"blendmode 5", "n.mat", "blendmode=5", [&](Material& m) {
             // Blend mode 5 takes away both the shader family and the shadow.
             EXPECT_EQ(FamilyOf(m), "(none)");
             EXPECT_FALSE(m.GetShadow());
         }},
        {"blendmode 3", "o.mat", "blendmode=3\ndiffuse=0.5,0.25,1,1",
         [](Material& m) { EXPECT_EQ(m.GetEmission(), Vec3(0.5f, 0.25f, 1)); }},
        {"an emission shader", "p.mat", "shader=Shaders/Model/Diffuse+Emission.shader\ndiffuse=0.5,0.25,1,1",
         [&](Material& m) {
             // An emission shader name makes the diffuse colour serve as the emission too, as
             // blendmode 3 does above, while the family stays the default.
             EXPECT_EQ(m.GetEmission(), Vec3(0.5f, 0.25f, 1));
             EXPECT_EQ(FamilyOf(m), Abs("Shaders/PBR.fam"));
         }},
        {"the discard shader", "q.mat", "shader=Discard.shader", family(false)},
        {"an alphamask shader", "r.mat", "shader=Shaders/Foliage+AlphaMask.shader",
         [](Material& m) { EXPECT_TRUE(m.GetAlphaMask()); }},
        {"the leaves shader", "s.mat", "shader=leaves", [](Material& m) { EXPECT_TRUE(m.GetAlphaMask()); }},
        {"alphamask 1", "t.mat", "alphamask=1", [](Material& m) { EXPECT_TRUE(m.GetAlphaMask()); }},
        {"alphamask 2", "u.mat", "alphamask=2", [](Material& m) { EXPECT_FALSE(m.GetAlphaMask()); }},
        {"every line in the properties", "v.mat",
         "Shader = Path/Mixed.Case\ntexture5=a.dds\nno equals sign\n\nKey=Some Value=more\nkey=Later\nempty=",
         [](Material& m) {
             // Keys are stored in lower case, values keep theirs.
             EXPECT_EQ(std::string(m.properties["shader"]), "Path/Mixed.Case");
             EXPECT_EQ(std::string(m.properties["texture5"]), "a.dds");
             // Key and key are one entry once lowered, and the later line replaces the earlier
             // one.
             EXPECT_EQ(std::string(m.properties["key"]), "Later");
             // Neither yields a key and a value.
             EXPECT_EQ(m.properties.find("no equals sign"), m.properties.get_map()->end());
             EXPECT_EQ(m.properties.find("empty"), m.properties.get_map()->end());
             // The line is kept as a property but loads nothing. No a.dds exists, and an attempt
             // to load it would have printed an error, which this row does not allow.
             EXPECT_EQ(m.GetTexture(5), nullptr);
         }},
        {"caulk 0 keeps the family", "w.mat", "caulk=0", family(true)},
        {"caulk 1 drops it", "x.mat", "caulk=1", family(false)},
    };
    for (const Case& c : cases)
    {
        std::string printed;
        auto material = Load(c.file, c.text, &printed);
        // Compared before the null test, so the rows that are turned down have to be silent as
        // well.
        EXPECT_EQ(printed, c.printed) << c.name;
        // An empty function tests as false. It must not be called, so such a row ends here once
        // the load has been seen to give null.
        if (!c.check)
        {
            EXPECT_EQ(material, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(material, nullptr) << c.name;
        c.check(*material);
    }
}
