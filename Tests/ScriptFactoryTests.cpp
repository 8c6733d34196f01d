// The global factories, loaders and casts scripts make engine objects
// with: every form and its defaults, what a failed call gives back and
// prints, and the argument lists that match no form.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "PixmapTestSupport.h"
#include "Support/CommandRecorder.h"
#include "TextureTestSupport.h"

#include "Core/GameEngine.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ScriptFactoryTestsDetail
{
    // SetUp hands this path to the rows as fontpath; the LoadFont rows need the font to be
    // installed there.
    const char* const DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

    // A script and what it must come to: `check` a Lua expression that is
    // true afterwards, or `error` a part of the error the script raises.
    // `printed` is a part of the output and `unprinted` a text it must not
    // hold (null: either is left alone).
    struct Row
    {
        // Only a label for the failure trace; it is not run, so it may be shorter than the script
        // or worded freely.
        const char* call;
        const char* script;
        // May be null only in rows that give an error, since Check evaluates it whenever no error
        // is expected.
        const char* check;
        // The last three members default to null, so a row that just succeeds ends after its
        // check.
        const char* error = nullptr;
        const char* printed = nullptr;
        const char* unprinted = nullptr;
    };

    // Globals for the rows: world, pix (a 4x4 pixmap), dir (a private
    // folder), fontpath, asset (a model asset) and model (its prototype).
    // Texture work only posts its commands: mirrors would need a device.
    class ScriptFactories : public LuaTest
    {
    protected:
        void SetUp() override
        {
            // The Lua state of the base has to exist before the globals are set further down, so
            // the base comes first here and last in TearDown.
            LuaTest::SetUp();
            UseCommandRecorders();
            world = CreateWorld();
            world->physicsthreadmanager = physics;
            world->StartPhysics();
            posted = std::make_unique<PostedNamesInPlace>();

            // The asset is put together by hand around a model without a world, so the cast rows
            // need no model file.
            asset = std::make_shared<ModelBase>();
            model = CreateModel(nullptr);
            asset->prototype = model;
            SetGlobal("world", world);
            SetGlobal("asset", asset);
            SetGlobal("model", model);
            // SetGlobal takes shared pointers, so the two strings go in through the plain Lua
            // calls.
            lua_pushstring(L, folder.Path().c_str());
            lua_setglobal(L, "dir");
            lua_pushstring(L, DejaVuSans);
            lua_setglobal(L, "fontpath");
            ASSERT_EQ(Run("pix = CreatePixmap(4, 4)"), "");
            // The LoadMaterial rows read this roughness of 0.5 back, which shows that the file was
            // parsed and not just found.
            folder.Write("brick.mat", R"({"material": {"roughness": 0.5}})");
        }
        void TearDown() override
        {
            StdoutOf([&] {
                // These are the fixture's own globals; the ones a row creates are cleared by
                // Check. The fixture's C++ pointers follow, so the asset, the model and the world
                // lose both kinds of reference.
                EXPECT_EQ(Run("world, asset, model, pix, dir, fontpath = nil collectgarbage()"), "");
                asset.reset();
                model.reset();
                posted.reset();
                world.reset();
            });
            LuaTest::TearDown();
        }

        // lua_setglobal pops what Push left, so the stack is balanced. The template accepts only
        // shared pointers, which keeps plain values out.
        template <class T>
        void SetGlobal(const char* name, const std::shared_ptr<T>& object)
        {
            Lua::Push(L, object);
            lua_setglobal(L, name);
        }

        // Runs one row: the script first, then either the error or the check, then the output. It
        // ends by clearing the global names that rows use and collecting, so a row that introduces
        // a new name has to add it to that list or its object outlives the row.
        void Check(const Row& row)
        {
            SCOPED_TRACE(row.call);
            std::string error;
            // StdoutOf returns the captured output, so the error text leaves the lambda through
            // the captured variable.
            const std::string printed = StdoutOf([&] { error = Run(row.script); });
            // A row with an error skips the check, which is why its check can be null. The output
            // is compared in both cases.
            if (row.error)
                EXPECT_THAT(error, testing::HasSubstr(row.error));
            else
            {
                EXPECT_EQ(error, "");
                EXPECT_TRUE(Eval<bool>(row.check)) << row.check;
            }
            if (row.printed) EXPECT_THAT(printed, testing::HasSubstr(row.printed));
            if (row.unprinted) EXPECT_THAT(printed, testing::Not(testing::HasSubstr(row.unprinted)));
            // What a row made goes before the next.
            StdoutOf([&] { EXPECT_EQ(Run("t, t1, t2, t3, tb, ok, f1, f2, f3, m, p, pi, tm = nil collectgarbage()"), ""); });
        }

        std::shared_ptr<PhysicsCommandRecorder> physics = std::make_shared<PhysicsCommandRecorder>();
        std::shared_ptr<World> world;
        std::unique_ptr<PostedNamesInPlace> posted;
        std::shared_ptr<ModelBase> asset;
        std::shared_ptr<Model> model;
        // The folder lasts for the whole test, so files saved by one row are still there for the
        // next; the save rows therefore use a file name each.
        TempFolder folder;
    };
}

using namespace ScriptFactoryTestsDetail;

// The rows share one Lua state, one world and one folder and run in the order listed. Format rows
// compare with plain numbers, 37 when the format is left out and 97 for TEXTURE_RGBA16, so a
// change of these values shows up here.
TEST_F(ScriptFactories, EveryFormGivesWhatItStandsFor)
{
    // The strings of a row stand for call, script, check, error, printed and unprinted, in that
    // order. A null third string followed by text is an expected error, as for CreateTexture
    // without a height. A check followed by null and text expects output: LoadMaterial('nope.mat')
    // must give nil and print the message. With LOAD_QUIET there are two nulls before the text, so
    // the same name must be absent from the output.
    const Row rows[] = {
        // Textures: RGBA, no pixmaps, one layer and no flags when left out.
        {"CreateTexture(TEXTURE_2D, 256, 256)", "t = CreateTexture(TEXTURE_2D, 256, 256)",
         "t.format == 37 and t.size.x == 256 and t.size.y == 256 and t.size.z == 1 and #t.mipchain == 0 "
         "and t:debug().flags == 0"},
        {"CreateTexture with a format", "t = CreateTexture(TEXTURE_2D, 256, 256, TEXTURE_RGBA16)",
         "t.format == 97 and t.size.x == 256"},
        {"CreateTexture with one pixmap", "t = CreateTexture(TEXTURE_2D, 4, 4, TEXTURE_RGBA, {pix})",
         "#t.mipchain == 1 and rawequal(t.mipchain[1], pix)"},
        {"CreateTexture with layers", "t = CreateTexture(TEXTURE_2D, 4, 4, TEXTURE_RGBA, {pix}, 1)",
         "rawequal(t.mipchain[1], pix) and t.size.z == 1"},
        {"CreateTexture with flags", "t = CreateTexture(TEXTURE_2D, 4, 4, TEXTURE_RGBA, {}, 1, TEXTURE_RENDERTARGET)",
         "t:debug().flags == TEXTURE_RENDERTARGET"},
        {"CreateTexture without a height", "t = CreateTexture(TEXTURE_2D, 4)", nullptr, "CreateTexture"},

        // Texture buffers: one colour target and depth when left out.
        {"CreateTextureBuffer(64, 64)", "tb = CreateTextureBuffer(64, 64)",
         "tb:CountColorAttachments() == 1 and tb:GetDepthAttachment() ~= nil and tb.size.x == 64 and tb.size.y == 64"},
        {"CreateTextureBuffer(64, 64, 2)", "tb = CreateTextureBuffer(64, 64, 2)",
         "tb:CountColorAttachments() == 2 and tb:GetDepthAttachment() ~= nil"},
        {"CreateTextureBuffer(64, 64, 1, false)", "tb = CreateTextureBuffer(64, 64, 1, false)",
         "tb:CountColorAttachments() == 1 and tb:GetDepthAttachment() == nil"},
        {"CreateTextureBuffer(64)", "tb = CreateTextureBuffer(64)", nullptr, "no matching function call"},

        // Saving: one pixmap or a table of them.
        {"SaveTexture(p, TEXTURE_2D, pixmap)",
         "ok = SaveTexture(dir .. '/one.dds', TEXTURE_2D, pix) t = LoadTexture(dir .. '/one.dds')",
         "ok == true and t.size.x == 4 and t.size.y == 4"},
        {"SaveTexture(p, TEXTURE_2D, {pixmap})", "ok = SaveTexture(dir .. '/table.dds', TEXTURE_2D, {pix})",
         "ok == true and FileType(dir .. '/table.dds') == 1"},
        {"SaveTexture(p, TEXTURE_2D, {pixmap}, 1)", "ok = SaveTexture(dir .. '/layers.dds', TEXTURE_2D, {pix}, 1)",
         "ok == true and FileType(dir .. '/layers.dds') == 1"},
        {"SaveTexture(p, TEXTURE_2D, pixmap, 1, SAVE_DEFAULT)",
         "ok = SaveTexture(dir .. '/flags.dds', TEXTURE_2D, pix, 1, 0)",
         "ok == true and FileType(dir .. '/flags.dds') == 1"},
        {"SaveTexture(p, TEXTURE_2D, {})", "ok = SaveTexture(dir .. '/empty.dds', TEXTURE_2D, {})",
         "ok == false and FileType(dir .. '/empty.dds') == 0", nullptr,
         "Error: Mipchain must contain at least one pixmap."},
        {"SaveTexture(p, TEXTURE_2D, nil)", "ok = SaveTexture(dir .. '/nil.dds', TEXTURE_2D, nil)",
         "ok == false and FileType(dir .. '/nil.dds') == 0", nullptr,
         "Error: Mipchain must contain at least one pixmap."},
        {"SaveTexture(p, TEXTURE_2D, 5)", "ok = SaveTexture(dir .. '/number.dds', TEXTURE_2D, 5)", nullptr,
         "no matching function call"},

        // Loaders: cached unless LOAD_UNMANAGED; failures give nil with the
        // engine's message.
        {"LoadTexture(path) and LoadTexture(path, flags)",
         "SaveTexture(dir .. '/cached.dds', TEXTURE_2D, pix) t1 = LoadTexture(dir .. '/cached.dds') "
         "t2 = LoadTexture(dir .. '/cached.dds') t3 = LoadTexture(dir .. '/cached.dds', LOAD_UNMANAGED)",
         "rawequal(t1, t2) and t3 ~= nil and not rawequal(t1, t3) and t3.size.x == 4"},
        {"LoadFont twice, then with LOAD_UNMANAGED",
         "f1 = LoadFont(fontpath) f2 = LoadFont(fontpath, LOAD_DEFAULT) f3 = LoadFont(fontpath, LOAD_UNMANAGED)",
         "rawequal(f1, f2) and f3 ~= nil and not rawequal(f1, f3) and getmetatable(f1).__name == 'Font' "
         "and getmetatable(f3).__name == 'Font'"},
        {"LoadFont of a missing file", "f1 = LoadFont(dir .. '/nope.ttf')", "f1 == nil", nullptr, "Error: "},
        {"LoadMaterial(path) and LoadMaterial(path, flags)",
         "m = LoadMaterial(dir .. '/brick.mat') t1 = LoadMaterial(dir .. '/brick.mat', LOAD_DEFAULT) "
         "t2 = LoadMaterial(dir .. '/brick.mat', LOAD_UNMANAGED)",
         "rawequal(m, t1) and t2 ~= nil and not rawequal(m, t2) and m:GetRoughness() == 0.5 "
         "and t2:GetRoughness() == 0.5"},
        {"LoadMaterial('nope.mat')", "m = LoadMaterial('nope.mat')", "m == nil", nullptr,
         "Error: Failed to load material"},
        {"LoadMaterial('nope.mat', LOAD_QUIET)", "m = LoadMaterial('nope.mat', LOAD_QUIET)", "m == nil", nullptr,
         nullptr, "nope.mat"},

        // Plain factories.
        {"CreateMaterial()", "m = CreateMaterial()", "getmetatable(m).__name == 'MaterialClass'"},
        {"CreateTimer(milliseconds)", "tm = CreateTimer(1000)", "getmetatable(tm).__name == 'TimerClass'"},
        {"CreatePivot(world)", "p = CreatePivot(world)", "getmetatable(p).__name == 'Pivot' and p:GetWorld() == world"},
        {"PickInfo()", "pi = PickInfo()", "pi.success == false and pi.entity == nil"},

        // Casts: the same userdata when the object is one, else nil.
        {"Texture(x)", "t = CreateTexture(TEXTURE_2D, 4, 4)",
         "rawequal(Texture(t), t) and Texture(CreateModel()) == nil and Texture(nil) == nil and Texture() == nil "
         "and Texture(5) == nil and Texture(CreateMaterial()) == nil"},
        {"Texture of a box finalised by hand", "t = CreateTexture(TEXTURE_2D, 4, 4) getmetatable(t).__gc(t)",
         "Texture(t) == nil"},
        {"ModelBase(x)", "m = CreateMaterial()",
         "rawequal(ModelBase(asset), asset) and rawequal(ModelBase(asset).model, model) "
         "and getmetatable(asset).__name == 'ModelBase' and ModelBase(m) == nil and ModelBase(nil) == nil "
         "and ModelBase(model) == nil and ModelBase('asset') == nil"},

        // Mat3: none or three axes.
        {"Mat3()", "m = Mat3()", "m.i.x == 1 and m.i.y == 0 and m.j.y == 1 and m.k.z == 1 and m.k.x == 0"},
        {"Mat3(i, j, k)", "m = Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9))",
         "m.i.z == 3 and m.j.y == 5 and m.k.x == 7"},
        {"Mat3(Vec3(1))", "m = Mat3(Vec3(1))", nullptr, "no matching function call"},
        {"Mat3(a, b)", "m = Mat3(Vec3(1), Vec3(2))", nullptr, "no matching function call"},
    };
    // In the cache row t1 and t2 must be the same userdata, while t3, loaded with LOAD_UNMANAGED,
    // is another object with the same size. In the row that calls __gc by hand, the cast must see
    // that the box is empty and give nil; the collector finalises that box once more when Check
    // clears t, so __gc has to bear a second run.
    for (const Row& row : rows) Check(row);
}
