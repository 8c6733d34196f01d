// The class tables of records and engine classes as scripts see them:
// fields, read-only members, overloads, index operators, identity, and the
// errors of writes and calls they do not allow.

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "PixmapTestSupport.h"
#include "Support/CommandRecorder.h"
#include "TextureTestSupport.h"

#include "Core/WString.h"
#include "Math/Mat3.h"
#include "Models/Material.h"
#include "Models/Texture.h"
#include "Physics/Collision.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"
#include "Window/Event.h"

using namespace Veltrane;
using namespace VeltraneTest;
using testing::HasSubstr;

namespace ScriptClassTableTestsDetail
{
    // FontsMeasureText loads this absolute path, so that test needs the DejaVu font installed
    // exactly there.
    const char* const DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

    // A world in the global "world"; texture work only posts its commands,
    // since mirrors would need a device.
    class ScriptClassTables : public LuaTest
    {
    protected:
        void SetUp() override
        {
            // The base set-up comes first because Push at the end works on its Lua state L;
            // TearDown mirrors this by calling the base last.
            LuaTest::SetUp();
            UseCommandRecorders();
            world = CreateWorld();
            // The recorder has to be in the world before StartPhysics, so that physics starts with
            // the recorder in place.
            world->physicsthreadmanager = physics;
            world->StartPhysics();
            posted = std::make_unique<PostedNamesInPlace>();
            Push("world", world);
        }
        // Takes the fixture apart from the outside in: first the script's references, then the
        // world's collision list, the posted names and the world, and last the Lua state. What the
        // destructors print goes into StdoutOf instead of the test log.
        void TearDown() override
        {
            StdoutOf([&] {
                // One nil is assigned to the whole list, since Lua fills missing values with nil,
                // and the collection then drops the userdata while the world still exists. A test
                // that keeps an engine object under a new global name has to add the name here or
                // clear it itself.
                EXPECT_EQ(Run("world, p, q, m, mat, tex, pix, a, c, e, f, tb, model, before = nil collectgarbage()"),
                          "");
                // CollisionRecordOfAWorld leaves a record in this list that refers to a pivot, so
                // the list is emptied before the world goes.
                world->collisions.clear();
                posted.reset();
                world.reset();
            });
            LuaTest::TearDown();
        }

        // Puts a C++ value into a script global through the Lua::Push overload for its type.
        // lua_setglobal pops the value again, so the stack is left as it was.
        template <class T>
        void Push(const char* name, const T& value)
        {
            Lua::Push(L, value);
            lua_setglobal(L, name);
        }

        std::shared_ptr<PhysicsCommandRecorder> physics = std::make_shared<PhysicsCommandRecorder>();
        std::shared_ptr<World> world;
        std::unique_ptr<PostedNamesInPlace> posted;
    };
}

using namespace ScriptClassTableTestsDetail;

// The length of an object counts the fields a script has added, not the engine's own members: a
// new pivot gives 0, and 1 once health is set. Reading a field nobody set gives nil instead of an
// error.
TEST_F(ScriptClassTables, ObjectsCountTheirFieldsAndCompareByIdentity)
{
    // Run returns the error text of the chunk, so an empty string means that it ran through.
    ASSERT_EQ(Run("p = CreatePivot(world)"), "");
    EXPECT_EQ(Eval<int>("#p"), 0);
    ASSERT_EQ(Run("p.health = 100"), "");
    EXPECT_EQ(Eval<int>("#p"), 1);
    EXPECT_EQ(Eval<int>("p.health"), 100);
    EXPECT_TRUE(Eval<bool>("p.missing == nil"));
    EXPECT_TRUE(Eval<bool>("type(p:debug()) == 'table'"));

    // The same entity pushed twice is the same userdata.
    auto pivot = CreatePivot(world);
    // The two globals come from separate pushes of one shared pointer. rawequal passes over any
    // __eq metamethod, so it holds only if the second push found the first userdata again.
    Push("a", pivot);
    Push("c", pivot);
    EXPECT_TRUE(Eval<bool>("a == c and rawequal(a, c)"));
    EXPECT_TRUE(Eval<bool>("a ~= p and not (a == CreatePivot(world))"));
}

TEST_F(ScriptClassTables, Mat3IndexesAxesFromZeroAndLeavesTheRestAlone)
{
    // The axes i, j and k are m[0], m[1] and m[2], so m[1].x is the 4 of the second vector and
    // m[2].y the 8 of the third.
    ASSERT_EQ(Run("m = Mat3(Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(7, 8, 9))"), "");
    EXPECT_TRUE(Eval<bool>("m[1].x == 4 and m[1].z == 6 and m[2].y == 8"));
    // A plain number written to an axis fills its three components, and the check on m.j.x shows
    // that the next axis is untouched.
    ASSERT_EQ(Run("m[0] = 2"), "");
    EXPECT_TRUE(Eval<bool>("m.i.x == 2 and m.i.y == 2 and m.i.z == 2 and m.j.x == 4"));
    // Indexes outside 0 to 2 read as a zero vector, and writes to them are dropped without an
    // error. 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits and would then
    // hit axis i; 2^53 reaches the binding as a Lua float.
    for (const char* index : {"3", "-1", "100", "-2147483648", "4294967296", "2^53"})
    {
        SCOPED_TRACE(index);
        const std::string read = std::string("m[") + index + "]";
        EXPECT_TRUE(Eval<bool>(read + ".x == 0 and " + read + ".y == 0 and " + read + ".z == 0"));
        // The text before the write is kept by the same chunk that makes the write, so the
        // comparison below spans just this one assignment.
        ASSERT_EQ(Run("before = tostring(m) " + read + " = 5"), "");
        EXPECT_TRUE(Eval<bool>("tostring(m) == before"));
    }
    // An axis read is a copy.
    ASSERT_EQ(Run("local axis = m[1] axis.x = 40"), "");
    EXPECT_EQ(Eval<float>("m.j.x"), 4.0f);
    // Fields write whole axes.
    ASSERT_EQ(Run("m.k = Vec3(0, 0, 1)"), "");
    // The write went through the name k and the read goes through index 2, so both have to reach
    // the same axis.
    EXPECT_EQ(Eval<float>("m[2].z"), 1.0f);

    // This is the sum of the writes that should have counted: i filled with 2, j as constructed, k
    // replaced by (0, 0, 1). Any stray change from the loop or the axis copy would show in the
    // text.
    const Mat3 matrix(Vec3(2, 2, 2), Vec3(4, 5, 6), Vec3(0, 0, 1));
    Push("expected", matrix.ToString());
    EXPECT_TRUE(Eval<bool>("tostring(m) == expected"));
    // The name is not in TearDown's list, so the test clears it itself.
    ASSERT_EQ(Run("expected = nil"), "");
}

TEST_F(ScriptClassTables, MaterialSlotsCountFromOneAndChangeOnlyThroughSetTexture)
{
    ASSERT_EQ(Run("mat = CreateMaterial() tex = CreateTexture(TEXTURE_2D, 4, 4) model = CreateModel()"), "");
    EXPECT_TRUE(Eval<bool>("mat:GetTexture(1) == nil"));
    // Without a slot number the texture goes into slot 1, which scripts also reach as
    // TEXTURE_BASE.
    ASSERT_EQ(Run("mat:SetTexture(tex)"), "");
    EXPECT_TRUE(Eval<bool>("rawequal(mat:GetTexture(1), tex) and rawequal(mat:GetTexture(TEXTURE_BASE), tex)"));
    EXPECT_TRUE(Eval<bool>("rawequal(mat.texture[1], tex) and mat.texture[2] == nil"));
    // Fetches the C++ material behind the script's global, so that later checks can ask the engine
    // object itself. The pop balances the stack, and the shared pointer keeps the material after
    // it.
    lua_getglobal(L, "mat");
    auto material = Lua::ToShared<Material>(L, -1);
    lua_pop(L, 1);
    ASSERT_TRUE(material);
    EXPECT_TRUE(material->GetTexture(TEXTURE_BASE));

    ASSERT_EQ(Run("mat:SetTexture(tex, 2)"), "");
    EXPECT_TRUE(Eval<bool>("rawequal(mat:GetTexture(2), tex)"));
    // Anything but a texture clears the slot.
    ASSERT_EQ(Run("mat:SetTexture(model)"), "");
    // Only the slot addressed by the call is cleared: the model went to slot 1, so the texture in
    // slot 2 stays.
    EXPECT_TRUE(Eval<bool>("mat:GetTexture(1) == nil and rawequal(mat:GetTexture(2), tex)"));
    ASSERT_EQ(Run("mat:SetTexture(nil, 2)"), "");
    EXPECT_TRUE(Eval<bool>("mat:GetTexture(2) == nil"));
    EXPECT_FALSE(material->GetTexture(TEXTURE_BASE));

    // Leaving the slot out is an error for GetTexture, unlike SetTexture, and 0 is refused because
    // slots start at 1.
    EXPECT_THAT(ErrorOf("mat:GetTexture()"), HasSubstr("GetTexture"));
    EXPECT_THAT(ErrorOf("mat:GetTexture(0)"), HasSubstr("out of range"));
    // The slots array is the material's to change: a copy in a script
    // would change nothing the renderer sees.
    EXPECT_THAT(ErrorOf("mat.texture = {tex}"), HasSubstr("read-only"));
}

TEST_F(ScriptClassTables, AssetMembersAndOverloads)
{
    TempFolder folder;
    Push("dir", folder.Path());
    ASSERT_EQ(Run("mat = CreateMaterial()"), "");
    EXPECT_THAT(ErrorOf("mat.path = 'x'"), HasSubstr("read-only"));
    ASSERT_EQ(Run("mat.name = 'brick ä'"), "");
    EXPECT_TRUE(Eval<bool>("mat.name == 'brick ä'"));

    // A Lua table replaces the properties with its contents; an engine
    // table is shared as it is.
    ASSERT_EQ(Run("mat.properties = {colour = 'red', weight = 3, inner = {deep = true}}"), "");
    EXPECT_TRUE(Eval<bool>("mat.properties.colour == 'red' and mat.properties.weight == 3"));
    EXPECT_TRUE(Eval<bool>("mat.properties.inner.deep == true"));
    // The second assignment replaces the table and does not merge into it, so colour is gone
    // afterwards.
    ASSERT_EQ(Run("mat.properties = {other = 1}"), "");
    EXPECT_TRUE(Eval<bool>("mat.properties.colour == nil and mat.properties.other == 1"));
    ASSERT_EQ(Run("tex = CreateTexture(TEXTURE_2D, 4, 4) tex.properties = mat.properties tex.properties.shared = 2"),
              "");
    // The value was written through tex and is read through mat, which works only if both hold the
    // same table.
    EXPECT_EQ(Eval<int>("mat.properties.shared"), 2);
    EXPECT_THAT(ErrorOf("mat.properties = 5"), HasSubstr("table expected, got number"));
    EXPECT_THAT(ErrorOf("mat.properties = nil"), HasSubstr("table expected, got nil"));
    // The two refused assignments must leave the earlier properties in place.
    EXPECT_EQ(Eval<int>("mat.properties.other"), 1);

    // Every form resolves; the results are the asset's own.
    StdoutOf([&] {
        EXPECT_EQ(Run("a = {mat:Reload(), mat:Reload(LOAD_QUIET), mat:Save(dir .. '/a.mat'), "
                      "mat:Save(dir .. '/b.mat', SAVE_DEFAULT)}"),
                  "");
    });
    EXPECT_EQ(Eval<int>("#a"), 4);
    // Only the types are checked, so the test does not depend on whether the reload or the save
    // succeeded.
    EXPECT_TRUE(Eval<bool>("type(a[1]) == 'boolean' and type(a[4]) == 'boolean'"));
    EXPECT_THAT(ErrorOf("mat:Save()"), HasSubstr("Save"));
    ASSERT_EQ(Run("dir = nil"), "");
}

TEST_F(ScriptClassTables, TextureMembers)
{
    ASSERT_EQ(Run("tex = CreateTexture(TEXTURE_2D, 4, 4) pix = CreatePixmap(4, 4)"), "");
    EXPECT_THAT(ErrorOf("tex.format = 1"), HasSubstr("read-only"));
    EXPECT_THAT(ErrorOf("tex.size = tex.size"), HasSubstr("read-only"));
    // Creating the texture may have posted commands of its own; taking them here makes the counts
    // below start from nothing.
    posted->Take();
    ASSERT_EQ(Run("tex:SetPixels(pix, 1, 1)"), "");
    EXPECT_EQ(posted->Count("SetPixels"), 1);
    ASSERT_EQ(Run("tex:SetPixels(pix)"), "");
    // The expected value is 1 again, not 2, because each Count starts afresh after the one before.
    EXPECT_EQ(posted->Count("SetPixels"), 1);
    // Level 0 is no level: nothing reaches the texture.
    ErrorOf("tex:SetPixels(pix, 0)");
    // What ErrorOf returned is ignored on purpose: the test fixes that no command is posted, not
    // whether the call raises.
    EXPECT_EQ(posted->Count("SetPixels"), 0);
    // The chain a texture was made from is a field scripts may replace.
    ASSERT_EQ(Run("tex.mipchain = {pix}"), "");
    EXPECT_TRUE(Eval<bool>("rawequal(tex.mipchain[1], pix)"));
}

TEST_F(ScriptClassTables, EventTextIsUtf8)
{
    Event event;
    // One UTF-16 unit here becomes the two bytes C3 A4 in the script. The doubled backslashes
    // below leave the escapes for Lua to read.
    event.text = WString(u"\u00e4");
    Push("e", event);
    EXPECT_TRUE(Eval<bool>("e.text == '\\xc3\\xa4'"));
    ASSERT_EQ(Run("e.text = 'ö' .. e.text"), "");
    // utf8.len counts code points, so two letters give 2 although the string holds four bytes.
    EXPECT_TRUE(Eval<bool>("e.text == 'öä' and utf8.len(e.text) == 2"));
}

TEST_F(ScriptClassTables, CollisionRecordOfAWorld)
{
    auto first = CreatePivot(world);
    auto second = CreatePivot(world);
    auto collision = std::make_shared<Collision>();
    collision->entity = {first, second};
    collision->position = Vec3(1, 2, 3);
    collision->normal = Vec3(0, 1, 0);
    collision->penetration = 0.25f;
    // The script gets this very record, not a copy, as the writes at the end of the test show on
    // the C++ side.
    world->collisions = {collision};
    Push("a", first);
    ASSERT_EQ(Run("c = world.collisions[1]"), "");
    EXPECT_TRUE(Eval<bool>("getmetatable(c).__name == 'CollisionClass' and #world.collisions == 1"));
    EXPECT_TRUE(Eval<bool>("#c.entity == 2 and rawequal(c.entity[1], a) and c.entity[2] ~= a"));
    EXPECT_TRUE(Eval<bool>("c.entity[2]:GetWorld() == world"));
    EXPECT_TRUE(Eval<bool>("c.position.x == 1 and c.position.y == 2 and c.position.z == 3"));
    EXPECT_TRUE(Eval<bool>("c.normal.y == 1 and c.penetration == 0.25"));
    ASSERT_EQ(Run("c.penetration = 0.5 c.entity = {a}"), "");
    EXPECT_EQ(collision->penetration, 0.5f);
    EXPECT_EQ(collision->entity[0], first);
    // A table with one entity fills the first place and sets the second to null; the old second
    // entity does not remain.
    EXPECT_EQ(collision->entity[1], nullptr);
}

TEST_F(ScriptClassTables, FontsMeasureText)
{
    Push("fontpath", std::string(DejaVuSans));
    StdoutOf([&] { ASSERT_EQ(Run("f = LoadFont(fontpath)"), ""); });
    EXPECT_TRUE(Eval<bool>("getmetatable(f).__name == 'Font' and Font.GetHeight ~= nil and FontClass == nil"));
    // Three letters against one at the same size: the comparison holds without knowing the
    // measures of the font.
    EXPECT_GT(Eval<int>("f:GetTextWidth('abc', 20)"), Eval<int>("f:GetTextWidth('a', 20)"));
    EXPECT_GT(Eval<float>("f:GetHeight(20)"), 0.0f);
    // An asset like any other.
    EXPECT_TRUE(Eval<bool>("f.path ~= '' and type(f.properties) == 'userdata'"));
    ASSERT_EQ(Run("fontpath = nil"), "");
}

TEST_F(ScriptClassTables, ReadOnlyMembersAndWrongClassesRaise)
{
    ASSERT_EQ(Run("tb = CreateTextureBuffer(8, 8) tex = CreateTexture(TEXTURE_2D, 4, 4) mat = CreateMaterial()"), "");
    // A framebuffer belongs to its window for good.
    EXPECT_TRUE(Eval<bool>("tb.window == nil"));
    // Even writing the nil that the member already holds is refused.
    EXPECT_THAT(ErrorOf("tb.window = nil"), HasSubstr("read-only"));
    EXPECT_THAT(ErrorOf("tb.size = iVec2(1)"), HasSubstr("read-only"));

    struct Case
    {
        const char* call;
        const char* error;
    };
    // Most rows call a class function with a dot and pass the object by hand, because a colon call
    // would look the name up in the object's own class. The error must name the member that was
    // called on the wrong class.
    const Case cases[] = {
        {"MaterialClass.GetMetalness(tex)", "GetMetalness"},
        {"TextureClass.SetPixels(mat, CreatePixmap(4, 4))", "SetPixels"},
        {"TextureBufferClass.CountColorAttachments(tex)", "CountColorAttachments"},
        {"Font.GetTextWidth(mat, 'a', 20)", "GetTextWidth"},
        {"Asset.Reload(CreatePivot(world))", "Reload"},
        {"getmetatable(tex).__index(mat, 'format')", "format"},
        {"mat:SetColor(1, 2)", "no matching function call"},
    };
    for (const Case& c : cases) EXPECT_THAT(ErrorOf(c.call), HasSubstr(c.error)) << c.call;
}

TEST_F(ScriptClassTables, TablesKeptForEveryRecordAndClass)
{
    // Each table with a member of its own or of a base it must reach.
    struct Case
    {
        const char* table;
        const char* member;
    };
    const Case cases[] = {
        {"Object", "debug"},
        {"Asset", "Reload"},
        {"TimerClass", "debug"},
        {"PhysicsStatsClass", "debug"},
        {"RenderStatsClass", "debug"},
        {"AnimationStatsClass", "debug"},
        {"FramebufferClass", "Capture"},
        {"TextureBufferClass", "GetColorAttachment"},
        {"TextureBufferClass", "Capture"},
        {"VertexClass", "debug"},
        {"TextureClass", "BuildMipmaps"},
        {"TextureClass", "Save"},
        {"MaterialClass", "SetShaderFamily"},
        {"MaterialClass", "Copy"},
        {"Font", "GetHeight"},
        {"Font", "Reload"},
        {"EventClass", "debug"},
        {"DisplayClass", "ClientArea"},
        {"Pivot", "SetPosition"},
        {"Pivot", "debug"},
        {"PickInfoClass", nullptr},
        {"CollisionClass", nullptr},
    };
    for (const Case& c : cases)
    {
        const std::string table = c.table;
        EXPECT_TRUE(Eval<bool>("type(" + table + ") == 'table'")) << table;
        // Rows with a null member ask only for the table itself.
        if (c.member)
            EXPECT_TRUE(Eval<bool>("type(" + table + "." + c.member + ") == 'function'")) << table << "." << c.member;
    }
    // The classes given a cast in their global's place keep their members.
    EXPECT_TRUE(Eval<bool>("type(Texture) == 'function' and type(ModelBase) == 'function' and type(Mat3) == 'function'"));
    ASSERT_EQ(Run("p = CreatePivot(world) q = Pivot.new()"), "");
    // Pivot.new() takes no world, so such a pivot exists but reports nil for it.
    EXPECT_TRUE(Eval<bool>("getmetatable(q).__name == 'Pivot' and q:GetWorld() == nil"));
}
