// Scripts and the scene: fields scripts store on entities, and the script
// faces of entities, worlds and cameras with their default arguments.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "MeshTestSupport.h"
#include "Models/TextureBuffer.h"
#include "Physics/PhysicsNode.h"
#include "Scene/Camera.h"
#include "Scene/Pivot.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Runs Lua chunks against a live world and checks the outcome from both sides: an assert
    // inside a chunk raises a Lua error that comes back as a message, and C++ checks look at the
    // objects a chunk left in globals. The fixture publishes the world as a global before a test;
    // afterwards it clears the global names the chunks share and compares the stack height with
    // the one at the start. Tables of cases reuse those names, so a case's check has to run before
    // the next case overwrites or clears them.
    class SceneScripts : public EntityFixture
    {
    protected:
        void SetUp() override
        {
            // The world pushed below belongs to the base fixture, so its set-up has to come first.
            EntityFixture::SetUp();
            L = GetLuaState();
            // Taken before the first push. lua_setglobal pops the value it stores, so the test
            // body starts at this height again.
            top = lua_gettop(L);
            Lua::Push(L, world);
            lua_setglobal(L, "world");
        }
        void TearDown() override
        {
            // The global goes before the collection below, so that the collector can drop Lua's
            // reference to the world too.
            lua_pushnil(L);
            lua_setglobal(L, "world");
            // What a case left in globals goes before the next.
            ASSERT_EQ(Run("e, p, k, cam, tb, found = nil, nil, nil, nil, nil, nil collectgarbage()"), "");
            // A Push without its lua_setglobal, or a path that forgets to pop, shows up here as a
            // greater height.
            EXPECT_EQ(lua_gettop(L), top);
        }
        // Gives an empty string on success and the error text otherwise, which is why callers
        // compare the result with "" and so get the Lua message in the failure output.
        std::string Run(const std::string& code)
        {
            // A chunk that does not compile never reaches lua_pcall. Either failure leaves one
            // error value on the stack, popped below; success leaves nothing, because no results
            // are asked for.
            if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            {
                // lua_tostring gives null for an error value such as a table, and a std::string
                // cannot be built from null. The text is copied before the pop, after which Lua
                // may collect it.
                std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(non-string error)";
                lua_pop(L, 1);
                return message;
            }
            return {};
        }
        // The returned pointer shares ownership, so the object outlives the pop and stays valid
        // even if the global is cleared while a check is using it.
        template <class T>
        std::shared_ptr<T> Global(const char* name)
        {
            lua_getglobal(L, name);
            std::shared_ptr<T> object = Lua::ToShared<T>(L, -1);
            lua_pop(L, 1);
            return object;
        }
        lua_State* L = nullptr;
        int top = 0;
    };
}

TEST_F(SceneScripts, FieldsStoredOnEntities)
{
    struct Case
    {
        std::string name;
        std::string chunk;
        std::function<void(const std::shared_ptr<Entity>& e)> check;
    };
    // The checks capture by reference because they read the fixture's world; they are called only
    // within this test, while the captured scope is alive.
    const std::vector<Case> cases = {
        {"a Collision function turns reports on", "e.Collision = function() end",
         [&](const std::shared_ptr<Entity>& e) {
             EXPECT_EQ(e->luafunctions, std::set<std::string>{"Collision"});
             EXPECT_EQ(CountPosted(Physics(), "SetRecordCollisions"), 1);
         }},
        {"a number then keeps them on but drops the key", "e.Collision = function() end e.Collision = 3",
         [&](const std::shared_ptr<Entity>& e) {
             EXPECT_TRUE(e->luafunctions.empty());
             // Still one after two assignments: overwriting the function with a number posts no
             // second request.
             EXPECT_EQ(CountPosted(Physics(), "SetRecordCollisions"), 1);
             EXPECT_EQ(e->GetFieldTypeName("Collision"), "string"); // numbers read as text
         }},
        {"nil drops the key", "e.Collision = function() end e.Collision = nil",
         [&](const std::shared_ptr<Entity>& e) {
             // The set is as empty as after storing a number, but here the field itself is gone
             // too and reads as nil.
             EXPECT_TRUE(e->luafunctions.empty());
             EXPECT_EQ(e->GetFieldTypeName("Collision"), "nil");
         }},
        {"another case only enters the functions", "e.collision = function() end",
         [&](const std::shared_ptr<Entity>& e) {
             // Names are matched by case: the lower-case function is recorded under its own key,
             // yet no collision recording is requested for it.
             EXPECT_EQ(e->luafunctions, std::set<std::string>{"collision"});
             EXPECT_EQ(CountPosted(Physics(), "SetRecordCollisions"), 0);
             EXPECT_EQ(e->GetFieldTypeName("collision"), "function");
         }},
        {"Update enters the scripted entities", "e.Update = function() end",
         [&](const std::shared_ptr<Entity>& e) {
             EXPECT_EQ(world->scriptedentities.count(e), 1u);
         }},
        {"a field never set reads nil, a method is a function", "assert(e.health == nil) e.health = 100",
         [&](const std::shared_ptr<Entity>& e) {
             // The chunk stored the number 100, which is reported as text, as in the Collision
             // case above.
             EXPECT_EQ(e->GetFieldTypeName("health"), "string");
             EXPECT_EQ(e->GetFieldTypeName("GetUuid"), "function");
         }},
    };
    for (const Case& c : cases)
    {
        // A new entity for each case, so that functions and fields stored by the case before
        // cannot satisfy this one's check.
        auto entity = CreatePivot(world);
        entity->SetMass(1.0f);
        Physics();
        // Cast to the base type, so the value is pushed as an Entity and not as a Pivot.
        Lua::Push(L, std::static_pointer_cast<Entity>(entity));
        lua_setglobal(L, "e");
        // A failing chunk ends the whole test here, before the check can look at an entity that
        // was only partly set up.
        ASSERT_EQ(Run(c.chunk), "") << c.name;
        c.check(entity);
    }
}

TEST_F(SceneScripts, UuidsAndDebugTables)
{
    // The second argument of a Lua assert becomes the error text, so a failure names the broken
    // rule. The kids are expected in the order of their SetParent calls. The debug table mixes
    // built-in keys such as name and world with the script's own field hp, which still equals the
    // number 7, and a root has no parent key.
    ASSERT_EQ(Run(R"(
        e = CreatePivot(world)
        local a, b = e:GetUuid(), e:GetUuid()
        assert(#a > 0 and a == b, a)
        assert(e:Copy():GetUuid() ~= a, "a copy is another entity")
        assert(e:Instantiate():GetUuid() == a, "an instance shares the uuid")

        k = {CreatePivot(world), CreatePivot(world), CreatePivot(world)}
        for i, kid in ipairs(k) do kid:SetParent(e) kid.name = "kid" .. i end
        e.name = "root"
        e.hp = 7
        local t = e:debug()
        assert(t.parent == nil and t.name == "root" and t.hp == 7 and t.world == world)
        assert(#t.kids == 3 and t.kids[1] == k[1] and t.kids[2] == k[2] and t.kids[3] == k[3])
        assert(k[2]:debug().parent == e)
    )"),
              "");
}

// A field of view of 90 degrees gives a zoom of 1 / tan(45°) = 1, compared with a tolerance
// because of rounding. The fog values are never set by the chunk, so those asserts pin down the
// defaults of a new camera.
TEST_F(SceneScripts, CameraDebugTableShowsStoredSettings)
{
    // The viewport switched off by (0, 0, 0, 0) still shows its rectangle.
    ASSERT_EQ(Run(R"(
        cam = CreateCamera(world)
        cam.name = "eye"
        cam:SetRange(0.5, 200)
        cam:SetGamma(2)
        cam:SetFov(90)
        cam:SetViewport(10, 20, 300, 200)
        cam:SetViewport(0, 0, 0, 0)
        local t = cam:debug()
        assert(t.name == "eye" and t.world == world, "the entity's keys stay")
        assert(t.range.x == 0.5 and t.range.y == 200)
        assert(t.gamma == 2 and math.abs(t.zoom - 1) < 1e-6)
        assert(t.viewport.x == 10 and t.viewport.y == 20 and t.viewport.z == 300 and t.viewport.w == 200)
        assert(t.fogrange.x == 0 and t.fogrange.y == 100 and t.fogangle.y == 35)
        assert(t.fogcolor.x == 1 and t.fogcolor.w == 1 and t.fogmode == false)
    )"),
              "");
}

TEST_F(SceneScripts, FacesWithTheirDefaults)
{
    // The camera picks aim at 40, 30, the centre of this 80 by 60 buffer, to meet a box placed
    // straight ahead at z = 10.
    auto target = CreateTextureBuffer(80, 60, 1, true);
    // Shared by several cases, so tb is missing from the names cleared between cases and goes only
    // in TearDown.
    Lua::Push(L, std::static_pointer_cast<Framebuffer>(target));
    lua_setglobal(L, "tb");
    struct Case
    {
        std::string name;
        std::string chunk;
        // Stays null for cases whose chunk asserts everything itself.
        std::function<void()> check = nullptr;
        // Part of what the chunk prints.
        std::string printed = "";
    };
    // In the first case the parent stands at x = 10 and the child at 1 within it, so the global
    // matrix reads 11 and the local one 1. Clearing the parent keeps the child where it is, and
    // its position then reads 11. Box cases start from a half extent of 0.5: scaling the mesh by 4
    // gives a maximum of 2, and a kid moved to x = 10 stretches the recursive bounds to 10.5.
    const std::vector<Case> cases = {
        {"GetMatrix is global, GetPosition local", R"(
            p = CreatePivot(world) p:SetPosition(10, 0, 0)
            e = CreatePivot(world) e:SetParent(p) e:SetPosition(1, 0, 0)
            assert(e:GetPosition().x == 1 and e.position.x == 1)
            assert(math.abs(e:GetMatrix().t.x - 11) < 1e-5 and math.abs(e:GetMatrix(false).t.x - 1) < 1e-5)
            e:SetParent(nil)
            assert(math.abs(e:GetPosition().x - 11) < 1e-5 and e:GetParent() == nil)
        )"},
        {"three-number AddForce is global, Translate local", R"(
            p = CreatePivot(world) p:SetRotation(0, 90, 0)
            e = CreatePivot(world) e:SetParent(p) e:SetMass(1)
            e:AddForce(1, 0, 0)
            e:Translate(1, 0, 0)
            local at, global = e:GetPosition(), e:GetPosition(true)
            assert(math.abs(at.x - 1) < 1e-5 and math.abs(global.x) < 1e-5 and math.abs(math.abs(global.z) - 1) < 1e-5)
        )",
         [&] {
             Physics();
             auto e = Global<Entity>("e");
             // The parent is turned 90 degrees about y, so a force taken as local would have ended
             // up along z. Finding it on x shows that it was global, while the same numbers given
             // to Translate moved the entity along global z.
             const Vec3 force = e->physics.node->force;
             EXPECT_NEAR(force.x, 1.0f, 1e-5f);
             EXPECT_NEAR(force.z, 0.0f, 1e-5f);
         }},
        {"SetMaterial with another object passes null", R"(
            e = CreatePivot(world) e:SetMaterial(CreateMaterial()) e:SetMaterial(CreatePivot(world))
        )",
         [&] { EXPECT_EQ(Global<Entity>("e")->material, nullptr); }},
        {"FindChild with a table fills it", R"(
            e = CreatePivot(world)
            for i = 1, 3 do local k = CreatePivot(world) k:SetParent(e) k.name = i == 2 and "other" or "k" end
            found = {"first"}
            e:FindChild("k", found)
            assert(#found == 3 and found[1] == "first" and found[2].name == "k" and found[3].name == "k")
            assert(e:FindChild("other").name == "other" and e:FindChild("OTHER") == nil)
        )"},
        {"UpdateBounds updates all three", R"(
            e = CreateBox(world)
            e.lods[1].meshes[1]:Scale(4, 4, 4)
            e:UpdateBounds()
            assert(e:GetBounds(BOUNDS_LOCAL).max.x == 2 and e.bounds.max.x == 2 and e.recursivebounds.max.x == 2)
        )"},
        {"recursivebounds may be stale, GetBounds current", R"(
            e = CreateBox(world)
            k = CreateBox(world) k:SetParent(e)
            assert(e:GetBounds(BOUNDS_RECURSIVE).max.x == 0.5)
            k:SetPosition(10, 0, 0)
            assert(e.recursivebounds.max.x == 0.5)
            assert(e:GetBounds(BOUNDS_RECURSIVE).max.x == 10.5)
        )"},
        {"Update with and without a frequency", "world:Update() assert(world:GetTime() >= 0)",
         [&] { EXPECT_EQ(world->frequency, 60); }},
        {"Update(30)", "world:Update(30)", [&] { EXPECT_EQ(world->frequency, 30); }},
        {"SetAmbientLight with one number", R"(
            world:SetAmbientLight(0.5)
            local a = world:GetAmbientLight()
            assert(a.x == 0.5 and a.y == 0.5 and a.z == 0.5)
        )"},
        {"a world filter returning nothing accepts, false refuses", R"(
            e = CreateBox(world)
            assert(world:Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), 0, false, function(entity) end).success)
            local pick = world:Pick(Vec3(0, 0, -5), Vec3(0, 0, 5), 0, true, function(entity, x) return x end, false)
            assert(not pick.success)
            pick = world:Pick(Vec3(0, 0, -5), Vec3(0, 0, 5))
            assert(pick.success and pick.entity == e and math.abs(pick.position.z + 0.5) < 1e-5)
        )"},
        {"a camera filter returning 1 refuses and reports", R"(
            cam = CreateCamera(world)
            e = CreateBox(world) e:SetPosition(0, 0, 10)
            assert(cam:Pick(tb, 40, 30).entity == e)
            assert(cam:Pick(tb, Vec2(40, 30), 0, true, function(entity, x) return x end, true).entity == e)
            assert(not cam:Pick(tb, 40, 30, 0, false, function() return 1 end).success)
        )",
         nullptr, "must return a boolean"},
        {"AddPostEffect counts from 0", R"(
            cam = CreateCamera(world)
            assert(cam:AddPostEffect(PostEffectClass.new()) == 0 and cam:AddPostEffect(PostEffectClass.new()) == 1)
        )"},
        {"SetClearColor with one and three numbers", "cam = CreateCamera(world) cam:SetClearColor(0.25)",
         [&] {
             // A single number fills all four components, alpha included, while three numbers
             // leave alpha at 1.
             const Vec4 c = Global<Camera>("cam")->GetClearColor();
             EXPECT_EQ(c, Vec4(0.25f, 0.25f, 0.25f, 0.25f));
             // Runs a second chunk on the same cam, which works because the globals are cleared
             // only at the start of the next case.
             ASSERT_EQ(Run("cam:SetClearColor(1, 0, 0)"), "");
             EXPECT_EQ(Global<Camera>("cam")->GetClearColor(), Vec4(1, 0, 0, 1));
         }},
        {"fov and zoom", "cam = CreateCamera(world) cam.fov = 90 assert(math.abs(cam.zoom - 1) < 1e-6)"},
        {"Camera casts", R"(
            cam = CreateCamera(world)
            assert(Camera(CreatePivot(world)) == nil and rawequal(Camera(cam), cam))
            assert(CameraClass.new():GetWorld() == nil)
        )"},
        {"CreateCamera with a bad mode", "assert(CreateCamera(world, 5) == nil)", nullptr,
         "Error: Camera projection mode must be orthographic or perpective at creation."},
        {"wrong types give the binding layer's text", R"(
            e = CreatePivot(world)
            local ok, err = pcall(function() e:SetPosition("far") end)
            assert(not ok and err:find("sol: no matching function call takes this number of arguments", 1, true), err)
            ok, err = pcall(function() e:SetHidden({}) end)
            assert(not ok and err:find("SetHidden", 1, true), err)
        )"},
        {"a runtime error in a method reaches pcall", R"(
            e = CreatePivot(world)
            local ok, err = pcall(function() e:SetParent(e) end)
            assert(not ok and err:find("Cannot parent an entity to itself.", 1, true), err)
        )"},
    };
    // The world itself is kept from case to case, so settings such as the update frequency and
    // ambient light carry over. A new case should set whatever world state it relies on.
    for (const Case& c : cases)
    {
        // The entities of the case before go, so picks meet only this case's.
        ASSERT_EQ(Run("e, p, k, cam, found = nil, nil, nil, nil, nil collectgarbage()"), "");
        // Declared outside the lambda because PrintedBy returns the printed text, leaving no other
        // way to bring the chunk's error out.
        std::string error;
        const std::string printed = PrintedBy([&] { error = Run(c.chunk); });
        // These two calls come before the assertion, so they are made even when the chunk failed
        // and the test is about to end.
        TakeRecordedBoxes();
        DrainEvents();
        ASSERT_EQ(error, "") << c.name;
        // An empty text means that nothing is expected of the output. The bad projection mode
        // needs this path: CreateCamera returns nil and prints its complaint, so there is no Lua
        // error to compare.
        if (!c.printed.empty()) EXPECT_NE(printed.find(c.printed), std::string::npos) << c.name << ": " << printed;
        // Reached only after the chunk succeeded, so the globals the check fetches have been set.
        if (c.check) c.check();
    }
}
