// Components: outputs and their connections, event listening, the gates a
// script opens through its fields, and script components: their Update,
// Collide, Copy, Load and Save methods, script connections, and
// components made from a script file or a registered class.

#include <stdlib.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Print.h"
#include "EntityTestSupport.h"
#include "FileTestSupport.h"
#include "Scene/CComponent.h"
#include "Scene/LuaComponent.h"
#include "Scene/ScriptingBindings.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"
#include "Scripting/TableLua.h"
#include "Window/Events.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ComponentTests
{
    // A native component that records the inputs it receives.
    class Receiver : public Component
    {
    public:
        // Grows by one name for each call, in call order, so its size counts the inputs received
        // since the component was made.
        std::vector<std::u16string> inputs;
        // Holds the arguments of the latest call alone; an input sent without arguments leaves it
        // empty.
        std::vector<std::any> last;
        // Handed back by ProcessEvent for whatever event arrives, so a test steers the result of
        // EmitEvent by setting it beforehand.
        bool answer = true;
        void ReceiveInput(std::shared_ptr<Component>, const WString& input, std::vector<std::any> arguments) override
        {
            inputs.push_back(input);
            last = std::move(arguments);
        }
        bool ProcessEvent(const Event&) override { return answer; }
    };

    // A world with entities, the engine's Lua state and a private folder
    // for component scripts.
    class ComponentFixture : public EntityFixture
    {
    protected:
        // Borrowed from GetLuaState in SetUp and not closed by the fixture. Globals set on it are
        // not undone by TearDown, so the tests set theirs back to nil themselves.
        lua_State* L = nullptr;
        // Stack height when the test began. TearDown compares against it, so a helper that pushes
        // a value must also pop it or hand it to a call that does.
        int top = 0;
        std::filesystem::path folder;

        void SetUp() override
        {
            EntityFixture::SetUp();
            L = GetLuaState();
            top = lua_gettop(L);
            // mkdtemp needs a writable string ending in six X characters and overwrites them in
            // place. After the call the same string holds the name of the folder that was really
            // created.
            std::string pattern = (std::filesystem::temp_directory_path() / "vc-XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            folder = pattern;
        }
        void TearDown() override
        {
            EXPECT_EQ(lua_gettop(L), top) << "the Lua stack was left unbalanced";
            // With an error code passed in, remove_all reports failure through it instead of
            // throwing, so a folder that cannot be deleted does not disturb the test's result.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }

        // Writes the text under the given name in the private folder, replacing a file already
        // there, and returns its full path. The stream is a temporary, destroyed at the end of its
        // statement, so the text is flushed and the file closed before anyone can load it.
        WString Script(const std::string& name, const std::string& text)
        {
            std::ofstream(folder / name) << text;
            return WString((folder / name).string());
        }

        // The value a chunk returns.
        LuaReference Value(const std::string& code)
        {
            // A failed load skips the call, and either failure leaves exactly one message on the
            // stack, which the branch pops. The call asks for one result, so a chunk that returns
            // nothing yields nil and Pop still finds a value to take.
            if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
            {
                ADD_FAILURE() << code << ": " << lua_tostring(L, -1);
                lua_pop(L, 1);
                return LuaReference();
            }
            return LuaReference::Pop(L);
        }

        // A script component of the class the code returns.
        std::shared_ptr<LuaComponent> Add(const std::shared_ptr<Entity>& entity, const std::string& code,
                                          bool start = true)
        {
            // The reference made by Value is the class table itself. With start left at true the
            // component's Start runs as part of being added, as the count in the Copy test shows.
            return entity->AddComponent(Value(code), start);
        }

        // T is deduced from the argument, so the static type of a pointer decides what Push is
        // given; that is why callers cast to Component or Entity first. lua_setglobal pops the
        // pushed value and leaves the stack as it was.
        template <class T>
        void Global(const char* name, const T& value)
        {
            Lua::Push(L, value);
            lua_setglobal(L, name);
        }

        // Empty when the code ran, else the error.
        std::string Run(const std::string& code)
        {
            // Zero results are requested, so whatever the chunk returns is dropped and the stack
            // stays level. A chunk reports a false condition here through assert, which turns it
            // into an error text.
            if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            {
                // lua_tostring gives null for an error value that is neither string nor number,
                // and a std::string must not be built from null. The text is copied before the pop
                // because Lua may free it once it leaves the stack.
                std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
                lua_pop(L, 1);
                return message;
            }
            return {};
        }

        // The text must be a single expression, since "return " is put in front of it. Calls
        // inside it really run, so Eval("a:Connect(...)") makes the connection as well as
        // reporting the result.
        template <class T>
        T Eval(const std::string& expression)
        {
            return Lua::Get<T>(Value("return " + expression));
        }

        // Reads through double whether the script stored an integer or a float, so counters and
        // small fractions such as 4.5 compare exactly.
        static double Number(Object& object, const char* field) { return Lua::Get<double>(object.GetField(field)); }
    };
}
using namespace ComponentTests;

TEST_F(ComponentFixture, OutputsCountOnlyTheInputsNativeTargetsReceive)
{
    auto source = std::make_shared<Component>();
    auto entity = MakePlainEntity(world);
    entity->GiveComponent(source);

    // An output nobody connected: nothing, and an empty entry.
    EXPECT_EQ(source->FireOutputs(WString("never")), 0);
    // Firing an unknown name creates its entry, so the count is 1 although nothing was connected.
    // It is asserted before the next line because at() throws on a missing key.
    ASSERT_EQ(source->outputs.count(WString("never")), 1u);
    EXPECT_TRUE(source->outputs.at(WString("never")).empty());

    // One native, one script and one callable connection: one counted,
    // each of the three reached.
    auto receiving = MakePlainEntity(world);
    auto native = std::make_shared<Receiver>();
    receiving->GiveComponent(native);
    auto script = Add(receiving, "return { Hit = function(self, a) self.hits = (self.hits or 0) + a end }");
    Global("target", std::static_pointer_cast<Component>(script));
    auto sender = Add(entity, "return { Fire = function() end }");
    Global("sender", std::static_pointer_cast<Component>(sender));
    // Scripts name both ends by function value rather than by string: sender.Fire and target.Hit
    // must be found as fields of their components. The list {2} becomes the argument a, so the
    // first firing makes hits 0 + 2 = 2.
    ASSERT_EQ(Run("assert(sender:Connect(sender.Fire, target, target.Hit, {2}))"), "");
    int called = 0;
    sender->Connect(WString("Fire"), native, WString("Hit"), {std::any(7)});
    sender->Connect(WString("Fire"), [&called] { ++called; });
    EXPECT_EQ(sender->FireOutputs(WString("Fire")), 1);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(native->inputs, std::vector<std::u16string>{u"Hit"});
    ASSERT_EQ(native->last.size(), 1u);
    // any_cast throws unless the stored type is exactly int, so this also shows that the argument
    // travels from Connect to ReceiveInput without conversion.
    EXPECT_EQ(std::any_cast<int>(native->last[0]), 7);
    EXPECT_EQ(Number(*script, "hits"), 2.0);

    // The same pair twice fires twice; a target whose entity died, or that
    // is gone, is skipped and not counted.
    sender->Connect(WString("Fire"), native, WString("Hit"), {});
    // Native now has two connections and receives both, so its record grows from 1 to 1 + 2 = 3
    // and the return value is 2. The script and the callable run again without adding to that
    // number.
    EXPECT_EQ(sender->FireOutputs(WString("Fire")), 2);
    EXPECT_EQ(native->inputs.size(), 3u);
    // Drops the entity while the locals native and script still hold their components. That
    // separates a target without an entity from a target that no longer exists.
    receiving.reset();
    EXPECT_EQ(sender->FireOutputs(WString("Fire")), 0);
    EXPECT_EQ(native->inputs.size(), 3u);
    // Three firings at 2 each make 6. The last of them came after the entity was released, when
    // the native target was already being skipped.
    EXPECT_EQ(Number(*script, "hits"), 6.0) << "a script target is called while it lives, entity or not";
    native.reset();
    script.reset();
    EXPECT_EQ(sender->FireOutputs(WString("Fire")), 0);
    // The callable has no target that could expire, so it ran in all four firings, including the
    // two that returned 0.
    EXPECT_EQ(called, 4);
    // A global left set would keep its Lua value, and whatever that value holds, reachable after
    // the test.
    lua_pushnil(L);
    lua_setglobal(L, "target");
    lua_pushnil(L);
    lua_setglobal(L, "sender");
}

TEST_F(ComponentFixture, AListeningComponentDecidesWhetherAnEventGoesOn)
{
    auto source = CreatePivot(world);
    for (bool answer : {true, false})
    {
        auto listener = std::make_shared<Receiver>();
        listener->answer = answer;
        // The subscription is for one event id from one source; both must match for ProcessEvent
        // to be asked.
        listener->Listen(EVENT_TIMERTICK, source);
        // EmitEvent passes the listener's answer through: true lets the event continue and false
        // stops it. Both values are tried, since true alone would also come back if nobody
        // listened.
        EXPECT_EQ(EmitEvent(EVENT_TIMERTICK, source), answer);
    }
    // Another source's events do not reach it.
    EXPECT_TRUE(EmitEvent(EVENT_TIMERTICK, CreatePivot(world)));
}

TEST_F(ComponentFixture, FunctionsStoredByScriptsOpenTheGates)
{
    auto entity = CreatePivot(world);
    auto component = Add(entity, "return { }");
    Global("c", std::static_pointer_cast<Component>(component));
    // The component has no Update, so this first pass makes it decline. The test needs the gate
    // closed and the entity out of the updating set before it can show a field reopening them.
    world->Update(1000);
    ASSERT_EQ(world->updatingentities.count(entity), 0u);
    EXPECT_FALSE(component->GetUpdateGate());

    // A number only stores the field.
    ASSERT_EQ(Run("c.Update = 5"), "");
    // The gate reacts to the type of the stored value and not to the field name alone; the 5 is
    // kept as ordinary data and can be read back.
    EXPECT_FALSE(component->GetUpdateGate());
    EXPECT_EQ(world->updatingentities.count(entity), 0u);
    EXPECT_EQ(Eval<double>("c.Update"), 5.0);

    // A function brings the entity back and is called from the next update on.
    ASSERT_EQ(Run("c.Update = function(self) self.n = (self.n or 0) + 1 end"), "");
    // The assignment itself opens the gate and puts the entity back in the set, before any update
    // has run. The two updates that follow then bring n to 2.
    EXPECT_TRUE(component->GetUpdateGate());
    EXPECT_EQ(world->updatingentities.count(entity), 1u);
    world->Update(1000);
    world->Update(1000);
    EXPECT_EQ(Number(*component, "n"), 2.0);

    // Taking the function away declines at the next update.
    ASSERT_EQ(Run("c.Update = nil"), "");
    // The entity is looked for only after another pass, because it is the pass that finds no
    // function left and lets the entity go.
    world->Update(1000);
    EXPECT_EQ(world->updatingentities.count(entity), 0u);

    // "Collision" switches collision reports back on.
    EXPECT_FALSE(entity->Collide(nullptr, Vec3(), Vec3(), 0.0f, nullptr));
    // The false result of Collide goes together with switched-off callbacks: once no component
    // wants collisions, the entity stops asking physics for them.
    EXPECT_FALSE(entity->physics.collisioncallbacks);
    ASSERT_EQ(Run("c.Collision = function() end"), "");
    EXPECT_TRUE(entity->physics.collisioncallbacks);
    // The field is called "Collision", yet storing a function there opens the same gate that
    // guards "Collide".
    EXPECT_TRUE(component->GetCollideGate());
    lua_pushnil(L);
    lua_setglobal(L, "c");
}

TEST_F(ComponentFixture, WhatUpdateReturnsDecidesWhetherItIsCalledAgain)
{
    struct Case
    {
        const char* returns;
        // Either 3, when the gate stays open, or 1, when the first result closed it; the checks
        // below derive the expected gate and set membership from this number.
        int calls; // of three updates
    };
    // Only the boolean false declines. No result and nil both carry on, so a script whose Update
    // simply ends keeps being updated, and 0 is not mistaken for false.
    const Case cases[] = {
        {"", 3}, {"return 0", 3}, {"return 'x'", 3}, {"return true", 3}, {"return nil", 3}, {"return false", 1},
    };
    // Alone, the component is called from the pass's plan; beside a
    // native component that declines, the general way.
    for (bool alone : {true, false})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.returns) + (alone ? ", alone" : ", beside a native component"));
            auto entity = MakePlainEntity(world);
            if (!alone) entity->GiveComponent(std::make_shared<Component>());
            auto component = Add(entity, std::string("return { Update = function(self) self.n = (self.n or 0) + 1 ") +
                                             c.returns + " end }");
            for (int n = 0; n < 3; ++n) world->Update(1000);
            // n is raised before the tested return statement, so it counts the call that declined
            // too: "return false" leaves 1 although three updates ran.
            EXPECT_EQ(Number(*component, "n"), c.calls);
            EXPECT_EQ(component->GetUpdateGate(), c.calls == 3);
            EXPECT_EQ(world->updatingentities.count(entity), c.calls == 3 ? 1u : 0u);
            if (c.calls == 3) continue;
            // A function stored under "Update" reopens it.
            Global("c", std::static_pointer_cast<Component>(component));
            // Adding 10 instead of 1 tells the functions apart. One update must give 1 + 10 = 11;
            // 2 would mean that the old function ran, and 1 that the gate stayed shut.
            ASSERT_EQ(Run("c.Update = function(self) self.n = self.n + 10 end"), "");
            world->Update(1000);
            EXPECT_EQ(Number(*component, "n"), c.calls + 10);
            lua_pushnil(L);
            lua_setglobal(L, "c");
        }

    // Without an Update function the entity leaves the pass at once.
    auto idle = CreatePivot(world);
    // Having some other function, here Start, is no reason to stay in the update pass.
    Add(idle, "return { Start = function() end }");
    world->Update(1000);
    EXPECT_EQ(world->updatingentities.count(idle), 0u);
}

TEST_F(ComponentFixture, AnErrorInUpdateRaisesItsText)
{
    for (bool alone : {true, false})
    {
        // Declared inside the loop, so the failing entity is released before the other arrangement
        // is tried and cannot supply its error.
        auto entity = MakePlainEntity(world);
        if (!alone) entity->GiveComponent(std::make_shared<Component>());
        Add(entity, "return { Update = function() error('bad') end }");
        // Stays in place when nothing is thrown, so a missing exception fails the searches below
        // with a readable text instead of passing unnoticed.
        std::string text = "(no error)";
        try
        {
            world->Update(1000);
        }
        catch (const Core::RuntimeErrorException& e)
        {
            text = e.what();
        }
        EXPECT_NE(text.find("bad"), std::string::npos) << text;
        // The exception carries a Lua traceback beside the script's own message, and it must do so
        // on both update routes.
        EXPECT_NE(text.find("traceback"), std::string::npos) << text;
    }
    // An error value that is not text.
    auto entity = CreatePivot(world);
    Add(entity, "return { Update = function() error({}) end }");
    // The whole text is compared: a table as error value has no message to extend, so a fixed
    // sentence stands in and no traceback is added.
    EXPECT_EQ(ErrorText([&] { world->Update(1000); }), "Unknown Lua error.");
}

TEST_F(ComponentFixture, CollisionsReachTheScriptUntilItHasNoCollide)
{
    auto entity = CreatePivot(world);
    auto other = CreatePivot(world);
    // The script copies its arguments into fields because the C++ side sees just the true or false
    // that Collide returns. True here means that a Collide function was found and called, though
    // this one returns nothing.
    auto component = Add(entity, "return { Collide = function(self, other, position, normal, speed) "
                                 "self.other, self.position, self.normal, self.speed = other, position, normal, speed end }");
    EXPECT_TRUE(entity->Collide(other, Vec3(1, 2, 3), Vec3(0, 1, 0), 4.5f, nullptr));
    Global("other", std::static_pointer_cast<Entity>(other));
    Global("c", std::static_pointer_cast<Component>(component));
    EXPECT_TRUE(Eval<bool>("c.other == other"));
    EXPECT_EQ(Lua::Get<Vec3>(component->GetField("position")), Vec3(1, 2, 3));
    EXPECT_EQ(Lua::Get<Vec3>(component->GetField("normal")), Vec3(0, 1, 0));
    EXPECT_EQ(Number(*component, "speed"), 4.5);
    // A collision with nothing gives nil.
    EXPECT_TRUE(entity->Collide(nullptr, Vec3(), Vec3(), 0.0f, nullptr));
    // The field held the other entity from the first collision, so nil proves that the second call
    // ran and overwrote it.
    EXPECT_TRUE(Eval<bool>("c.other == nil"));

    // Without "Collide" the first collision closes the gate and stops the reports.
    auto quiet = CreatePivot(world);
    auto silent = Add(quiet, "return { }");
    // Adding a component switches the reports on without looking for a Collide function. The
    // absence is noticed at the first collision, which then returns false and switches them off.
    EXPECT_TRUE(quiet->physics.collisioncallbacks);
    EXPECT_FALSE(quiet->Collide(other, Vec3(), Vec3(), 1.0f, nullptr));
    EXPECT_FALSE(quiet->physics.collisioncallbacks);
    EXPECT_FALSE(silent->GetCollideGate());
    lua_pushnil(L);
    lua_setglobal(L, "other");
    lua_pushnil(L);
    lua_setglobal(L, "c");
}

TEST_F(ComponentFixture, LoadTurnsPropertiesIntoFieldsThenCallsLoad)
{
    auto entity = CreatePivot(world);
    auto component = Add(entity, "return { Load = function(self, properties, stream, map, flags) "
                                 "self.loaded = { properties, stream, map, flags, n = select('#', properties, stream, map, flags) } end }");
    quorvell::table properties;
    properties["five"] = 5;
    // Builds v2 = {1, 2}, v3 = {1, 2, 3} and v4 = {1, 2, 3, 4}. Indices start at 0 in these
    // tables, and the length decides which vector type Load produces.
    for (int n = 2; n <= 4; ++n)
        for (int i = 0; i < n; ++i) properties["v" + std::to_string(n)][i] = double(i + 1);
    // Two elements would fit a Vec2, but one is a string, so the field has to stay a table. The
    // same goes for the two strings in "words".
    properties["mixed"][0] = 1.0;
    properties["mixed"][1] = "two";
    properties["words"][0] = "a";
    properties["words"][1] = "b";
    properties["text"] = "hello";
    properties["flag"] = true;
    properties["nothing"] = nullptr;
    properties[7] = 1.0;
    ASSERT_TRUE(component->Load(properties, nullptr, nullptr, LOAD_QUIET));

    Global("c", std::static_pointer_cast<Component>(component));
    // The property was stored as the integer 5, and the script sees a float: numbers become floats
    // on their way into fields.
    EXPECT_EQ(Eval<std::string>("math.type(c.five)"), "float");
    EXPECT_EQ(Number(*component, "five"), 5.0);
    EXPECT_EQ(Lua::Get<Vec2>(component->GetField("v2")), Vec2(1, 2));
    EXPECT_EQ(Lua::Get<Vec3>(component->GetField("v3")), Vec3(1, 2, 3));
    EXPECT_EQ(Lua::Get<Vec4>(component->GetField("v4")), Vec4(1, 2, 3, 4));
    EXPECT_TRUE(Lua::Is<quorvell::tablewrapper>(component->GetField("words")));
    EXPECT_TRUE(Lua::Is<quorvell::tablewrapper>(component->GetField("mixed")));
    EXPECT_EQ(Lua::Get<std::string>(component->GetField("text")), "hello");
    EXPECT_TRUE(Lua::Get<bool>(component->GetField("flag")));
    // A null property creates no field at all, and neither does the integer key 7, not even under
    // the string "7".
    EXPECT_FALSE(component->GetField("nothing").Valid());
    EXPECT_FALSE(component->GetField("7").Valid());

    // Load got the caller's table itself, then nil, nil and the flags.
    EXPECT_EQ(Eval<int>("c.loaded.n"), 4);
    EXPECT_EQ(Eval<std::string>("c.loaded[1].text"), "hello");
    EXPECT_TRUE(Eval<bool>("c.loaded[2] == nil and c.loaded[3] == nil"));
    EXPECT_EQ(Eval<int>("c.loaded[4]"), int(LOAD_QUIET));
    // The script adds a key and the C++ table shows it on the next line, so both sides share one
    // underlying map and a script's Load can alter its caller's data.
    ASSERT_EQ(Run("c.loaded[1].added = 1"), "");
    EXPECT_EQ(properties.find("added") != properties.map->end(), true);
    lua_pushnil(L);
    lua_setglobal(L, "c");
}

TEST_F(ComponentFixture, SaveAlwaysLeavesThePath)
{
    auto entity = CreatePivot(world);
    // The script sets path on purpose. "mine" must not survive, so the component's own path has to
    // be written after the script's Save has run, while the key kept stays untouched.
    const char* saver = "return { Save = function(self, properties) properties.kept = 3; properties.path = 'mine' end }";
    // From a class table without a file, then from a script file.
    auto registered = Add(entity, saver);
    const WString file = Script("Saver.lua", saver);
    auto scripted = entity->AddComponent(file);
    ASSERT_TRUE(scripted);
    // The class table has no file behind it and is expected to save an empty path; the one made
    // from Saver.lua saves that file's path. The check on kept shows that Save ran in both cases.
    for (auto& [component, path] : {std::pair{registered, std::string()}, std::pair{scripted, std::string(file.ToUtf8())}})
    {
        quorvell::table properties;
        ASSERT_TRUE(component->Save(properties, nullptr, nullptr, SAVE_DEFAULT));
        EXPECT_EQ(static_cast<std::string>(properties["path"]), path);
        EXPECT_EQ(double(properties["kept"]), 3.0);
    }
    // Without a Save function only the path is written.
    quorvell::table properties;
    ASSERT_TRUE(Add(entity, "return { }")->Save(properties, nullptr, nullptr, SAVE_DEFAULT));
    // A size of 1 means that fields are not saved on their own: whatever a script wants back from
    // Load has to be written by its Save.
    EXPECT_EQ(properties.map->size(), 1u);
    EXPECT_EQ(static_cast<std::string>(properties["path"]), "");
}

TEST_F(ComponentFixture, CopiesTakeTheTableCopyReturnsOrEveryField)
{
    auto entity = CreatePivot(world);
    auto copying = Add(entity, "return { a = 1, b = 2, Copy = function(self) return { a = self.a, [1] = 'skip' } end }");
    // Set by hand because a component made from a table has an empty path. It shows that the path
    // follows the copy even when Copy chooses the fields.
    copying->SetPath(WString("/game/copying.lua"));
    auto copy = std::dynamic_pointer_cast<LuaComponent>(copying->Copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(Number(*copy, "a"), 1.0);
    EXPECT_FALSE(copy->GetField("b").Valid());
    // The returned table replaces the fields instead of being merged with them, so b and Copy
    // itself are missing. The integer key is passed over, which leaves a alone.
    EXPECT_EQ(copy->CountFields(), 1);
    EXPECT_EQ(copy->GetPath(), WString("/game/copying.lua"));
    // A copy starts out detached; attaching it is left to whoever asked for it.
    EXPECT_FALSE(copy->GetEntity());

    // Without Copy every field, the values shared.
    auto plain = Add(entity, "return { t = {}, n = 3 }");
    auto shared = std::dynamic_pointer_cast<LuaComponent>(plain->Copy());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->CountFields(), plain->CountFields());
    Global("a", std::static_pointer_cast<Component>(plain));
    Global("b", shared);
    // rawequal compares identity and ignores metamethods. Both components hold the very same
    // table, so a change to t through one is seen through the other.
    EXPECT_TRUE(Eval<bool>("rawequal(a.t, b.t)"));

    // A Copy function needs the component attached; returning no table gives null.
    auto loose = std::make_shared<LuaComponent>();
    // This function does return a table, so the null result below comes from the missing entity
    // and not from what Copy returned.
    loose->SetField("Copy", Value("return function() return {} end"));
    EXPECT_FALSE(loose->Copy());
    EXPECT_FALSE(Add(entity, "return { Copy = function() return 5 end }")->Copy());

    // Copying the entity starts the copies.
    auto started = CreatePivot(world);
    auto counted = Add(started, "return { Start = function(self) starts = (starts or 0) + 1 end }");
    EXPECT_EQ(Eval<int>("starts"), 1);
    auto twin = started->Copy();
    // Start ran once when the component was added and once more for the entity's copy, 1 + 1 = 2,
    // whereas copying the component alone above gives a detached one.
    EXPECT_EQ(Eval<int>("starts"), 2);
    EXPECT_EQ(twin->components.size(), 1u);
    // The script's Start creates the global starts itself, so it is cleared with the others; a
    // leftover value would shift the counts if the test ran again in the same state.
    for (const char* name : {"a", "b", "starts"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

TEST_F(ComponentFixture, ScriptConnectionsNeedFieldsOnBothSides)
{
    auto entity = CreatePivot(world);
    auto a = Add(entity, "return { Fire = function() end }");
    auto b = Add(entity, "return { Hit = function(self, x, y) self.got = { self, x, y } end }");
    Global("a", std::static_pointer_cast<Component>(a));
    Global("b", std::static_pointer_cast<Component>(b));
    // A function written in place is not a field of the sender, so no output name can be found for
    // it. The next line fails likewise on the target's side, and the third because a new component
    // has no Hit.
    EXPECT_FALSE(Eval<bool>("a:Connect(function() end, b, b.Hit, {})"));
    EXPECT_FALSE(Eval<bool>("a:Connect(a.Fire, b, function() end, {})"));
    EXPECT_FALSE(Eval<bool>("a:Connect(a.Fire, ComponentClass.new(), b.Hit, {})"));
    // The refused attempts leave no trace, not even an empty entry of the kind that firing an
    // unknown output creates.
    EXPECT_TRUE(a->outputs.empty());
    EXPECT_TRUE(Eval<bool>("a:Connect(a.Fire, b, b.Hit, {10, 20})"));
    // Scripts get no value back from FireOutputs, unlike C++ callers, who get the count.
    // select('#') tells no result apart from a returned nil.
    EXPECT_EQ(Eval<int>("select('#', a:FireOutputs('Fire'))"), 0);
    // The target arrives as self, and the connection's list follows in order as separate
    // arguments.
    EXPECT_TRUE(Eval<bool>("b.got[1] == b and b.got[2] == 10 and b.got[3] == 20"));
    for (const char* name : {"a", "b"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

TEST_F(ComponentFixture, AFailingScriptInputEndsTheProcess)
{
    // In this style the child process runs the test binary again up to the death statement instead
    // of continuing from a bare fork, so the setup above is executed afresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto entity = CreatePivot(world);
    auto a = Add(entity, "return { Fire = function() end }");
    auto b = Add(entity, "return { Hit = function() error('input failed') end }");
    Global("a", std::static_pointer_cast<Component>(a));
    Global("b", std::static_pointer_cast<Component>(b));
    ASSERT_TRUE(Eval<bool>("a:Connect(a.Fire, b, b.Hit, {})"));
    // The statement runs in the child. If firing returned, the child would leave with 7 rather
    // than the expected 1, so surviving the error fails the test. The pattern is matched against
    // the child's error output.
    EXPECT_EXIT(
        {
            a->FireOutputs(WString("Fire"));
            std::exit(7);
        },
        testing::ExitedWithCode(1), "Error: .*input failed");
    for (const char* name : {"a", "b"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

TEST_F(ComponentFixture, ScriptFilesMakeComponentsOfTheClassTheyReturn)
{
    auto entity = CreatePivot(world);
    Script("Mover.lua", "return { name = 'Mover', speed = 2 }");
    // Found under another letter case; the path keeps the file's own.
    const WString asked((folder / "mover.lua").string());
    auto mover = entity->AddComponent(asked);
    ASSERT_TRUE(mover);
    EXPECT_EQ(mover->GetPath(), WString((folder / "Mover.lua").string()));
    EXPECT_EQ(mover->name, WString("Mover"));
    EXPECT_EQ(Number(*mover, "speed"), 2.0);
    // The entity also gains a field for the component, named after the component's name in lower
    // case: "Mover" is reached as mover.
    EXPECT_EQ(Lua::Get<std::shared_ptr<LuaComponent>>(entity->GetField("mover")), mover);
    Global("m", std::static_pointer_cast<Component>(mover));
    EXPECT_EQ(Eval<std::string>("m.path"), (folder / "Mover.lua").string());
    // The binding refuses the assignment with an error, so a non-empty text is what is expected
    // here; the line after does the same for entity.
    EXPECT_NE(Run("m.path = 'x'"), "");
    EXPECT_NE(Run("m.entity = nil"), "");

    // Nothing usable: null, and nothing added.
    const size_t count = entity->components.size();
    // Four ways to end with null and no exception: a chunk returning nothing, one returning a
    // number, a file that is not there, and a web address.
    EXPECT_FALSE(entity->AddComponent(Script("none.lua", "local x = 1")));
    EXPECT_FALSE(entity->AddComponent(Script("number.lua", "return 5")));
    EXPECT_FALSE(entity->AddComponent(WString((folder / "missing.lua").string())));
    EXPECT_FALSE(entity->AddComponent(WString("http://example.com/a.lua")));
    // Errors carry Lua's message.
    EXPECT_NE(ErrorText([&] { entity->AddComponent(Script("broken.lua", "return {")); }).find("sol: syntax error"),
              std::string::npos);
    // This script compiles and fails while running, whereas the one before never compiles. Both
    // raise an exception instead of giving null, and the count below shows that neither leaves a
    // half-made component behind.
    EXPECT_NE(ErrorText([&] { entity->AddComponent(Script("failing.lua", "error('nope')")); }).find("nope"),
              std::string::npos);
    EXPECT_EQ(entity->components.size(), count);
    lua_pushnil(L);
    lua_setglobal(L, "m");
}

TEST_F(ComponentFixture, AComponentAddedDuringTheComponentsPassIsUpdatedFromThenOn)
{
    const WString counter = Script("Counter.lua", "return { Update = function(self) self.n = (self.n or 0) + 1 end }");
    Global("counter", counter);
    auto entity = CreatePivot(world);
    // Planned with its neighbour: the plan gives way to the new component.
    auto adder = Add(entity, "return { Update = function(self) "
                             "if not self.added then self.added = self.entity:AddComponent(counter) end end }");
    // Gives the pass another entity to handle besides the one whose component list grows during
    // it, so a lost or repeated update would show in its counter.
    auto neighbour = CreatePivot(world);
    auto other = Add(neighbour, "return { Update = function(self) self.n = (self.n or 0) + 1 end }");
    world->Update(1000);
    ASSERT_EQ(entity->components.size(), 2u);
    // Index 1 because the adder took 0; new components go to the end of the list.
    auto added = std::dynamic_pointer_cast<LuaComponent>(entity->components[1]);
    ASSERT_TRUE(added);
    EXPECT_EQ(Lua::Get<std::shared_ptr<LuaComponent>>(adder->GetField("added")), added);
    // Taken as a starting value, so the test does not fix how many updates the new component got
    // in the pass that added it. It requires one more for each of the three updates after that.
    const double first = Number(*added, "n");
    for (int n = 0; n < 3; ++n) world->Update(1000);
    EXPECT_EQ(Number(*added, "n"), first + 3);
    // One pass with the addition and three after it make 4: the neighbour was neither skipped nor
    // updated twice when the plan was given up.
    EXPECT_EQ(Number(*other, "n"), 4.0);
    lua_pushnil(L);
    lua_setglobal(L, "counter");
}

TEST_F(ComponentFixture, ScriptsAddComponentsToEntities)
{
    auto entity = CreatePivot(world);
    Global("e", std::static_pointer_cast<Entity>(entity));
    // The variable holds the path of a file with a syntax error. Adding ".missing" to it names a
    // file that does not exist, so one string serves both the nil result and the raised error.
    Global("broken", Script("broken.lua", "return {"));
    EXPECT_TRUE(Eval<bool>("e:AddComponent({ name = 'Tagged' }, false) == e.tagged"));
    // Scripts count the component list from 1, so this is components[0] in C++.
    EXPECT_TRUE(Eval<bool>("e.components[1] == e.tagged"));
    EXPECT_TRUE(Eval<bool>("e:AddComponent(broken .. '.missing') == nil"));
    EXPECT_NE(Run("e:AddComponent(broken)").find("sol: syntax error"), std::string::npos);
    // A number is neither a class table nor a path and raises an error, unlike a missing file,
    // which gives nil.
    EXPECT_NE(Run("e:AddComponent(5)"), "");
    EXPECT_EQ(entity->components.size(), 1u);
    for (const char* name : {"e", "broken"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

TEST_F(ComponentFixture, RegisteredClassesMakeComponentsOfTheirName)
{
    // The later registration of a name wins; the table is held, so what is
    // added to it afterwards reaches the components made from it.
    ASSERT_EQ(Run("local first = { speed = 1 }\n"
                  "RegisterComponent('RegistryTestsSpinner', first)\n"
                  "RegistryTestsSpinner = { speed = 2, [1] = 'not copied',\n"
                  "    Start = function(self) self.started = true end,\n"
                  "    Update = function(self) self.turns = (self.turns or 0) + 1 end }\n"
                  "RegisterComponent('RegistryTestsSpinner', RegistryTestsSpinner)\n"
                  "RegistryTestsSpinner.extra = 'later'\n"
                  "first.speed = 10"),
              "");
    // Registering returns nothing to the script, not even nil.
    EXPECT_EQ(Eval<int>("select('#', RegisterComponent('RegistryTestsOther', {}))"), 0);

    auto entity = CreatePivot(world);
    auto spinner = Core::MakeRegisteredComponent(entity, WString("RegistryTestsSpinner"));
    ASSERT_TRUE(spinner);
    // The class table has no name field, so the name can only come from the registration.
    EXPECT_EQ(spinner->name, WString("RegistryTestsSpinner"));
    EXPECT_TRUE(spinner->GetPath().empty());
    // The value 2 belongs to the second table. The first was changed to 10 after being replaced,
    // so 1 or 10 here would mean that the old registration was still in use.
    EXPECT_EQ(Number(*spinner, "speed"), 2.0);
    EXPECT_EQ(Lua::Get<std::string>(spinner->GetField("extra")), "later");
    // The four are speed, Start, Update and extra; the entry under [1] is left out.
    EXPECT_EQ(spinner->CountFields(), 4) << "only the string keys are copied";

    // Attached as any added component, and left for the loader to start.
    ASSERT_EQ(entity->components.size(), 1u);
    EXPECT_EQ(entity->components[0], spinner);
    EXPECT_EQ(spinner->GetEntity(), entity);
    EXPECT_EQ(world->updatingentities.count(entity), 1u);
    EXPECT_TRUE(entity->physics.collisioncallbacks);
    // Making the component does not run Start, unlike AddComponent with its default. A caller that
    // skips the explicit call below gets a component that updates without having been started.
    EXPECT_FALSE(spinner->GetField("started").Valid());
    spinner->Start();
    EXPECT_TRUE(Lua::Get<bool>(spinner->GetField("started")));
    world->Update(1000);
    EXPECT_EQ(Number(*spinner, "turns"), 1.0);

    // Names nobody registered (the lookup keeps letter case), a class that
    // is not a table and a missing entity make nothing.
    EXPECT_NE(Run("RegisterComponent('RegistryTestsNotATable', 5)").find("bad argument #2 to 'RegisterComponent'"),
              std::string::npos);
    // The last name was refused with an error just above, so a failed registration must leave
    // nothing behind under it. The second differs from the registered name in letter case alone.
    for (const char* unknown : {"RegistryTestsMissing", "registrytestsspinner", "", "RegistryTestsNotATable"})
        EXPECT_FALSE(Core::MakeRegisteredComponent(entity, WString(unknown))) << unknown;
    EXPECT_EQ(entity->components.size(), 1u);
    EXPECT_FALSE(Core::MakeRegisteredComponent(nullptr, WString("RegistryTestsSpinner")));
    // Clears the global variable only. The registration holds the table separately, so the name is
    // still registered afterwards.
    lua_pushnil(L);
    lua_setglobal(L, "RegistryTestsSpinner");
}

TEST_F(ComponentFixture, ARegisteredComponentLoadsItsPropertiesAndSavesAnEmptyPath)
{
    ASSERT_EQ(Run("RegisterComponent('RegistryTestsSaver', {\n"
                  "    Load = function(self, properties, stream, map, flags) self.flags = flags end,\n"
                  "    Save = function(self, properties) properties.speed = self.speed; properties.path = 'mine' end })"),
              "");
    auto entity = CreatePivot(world);
    quorvell::table saved;
    saved["speed"] = 4;
    // Gives at = {0, 1, 2}, three numbers from index 0, which arrives in the component as a Vec3.
    for (int i = 0; i < 3; ++i) saved["at"][i] = double(i);
    auto saver = Core::LoadRegisteredComponent(entity, WString("RegistryTestsSaver"), saved, nullptr, nullptr,
                                               LOAD_QUIET);
    ASSERT_TRUE(saver);
    // The script's Load never touches speed, so the 4 got there by the conversion of properties
    // into fields, which applies to registered components too.
    EXPECT_EQ(Number(*saver, "speed"), 4.0);
    EXPECT_EQ(Lua::Get<Vec3>(saver->GetField("at")), Vec3(0, 1, 2));
    EXPECT_EQ(Number(*saver, "flags"), double(LOAD_QUIET));

    quorvell::table properties;
    ASSERT_TRUE(saver->Save(properties, nullptr, nullptr, SAVE_DEFAULT));
    // Save wrote "mine", but the path is set afterwards. A registered component has no file, so it
    // is empty and cannot be used to find the class again.
    EXPECT_EQ(static_cast<std::string>(properties["path"]), "");
    EXPECT_EQ(double(properties["speed"]), 4.0);

    // An unknown name gives null before anything is attached, so the entity still has just the
    // saver.
    EXPECT_FALSE(Core::LoadRegisteredComponent(entity, WString("RegistryTestsUnknown"), saved, nullptr, nullptr,
                                                LOAD_DEFAULT));
    EXPECT_EQ(entity->components.size(), 1u);
}

TEST_F(ComponentFixture, ScriptsReadButNeverWriteEntityAndPath)
{
    auto entity = CreatePivot(world);
    ASSERT_EQ(Run("RegisterComponent('RegistryTestsPlain', {})"), "");
    auto registered = Core::MakeRegisteredComponent(entity, WString("RegistryTestsPlain"));
    ASSERT_TRUE(registered);
    Global("registered", std::static_pointer_cast<Component>(registered));
    // No C++ variable keeps this component; it stands for one that was never attached, with a nil
    // entity and an empty path.
    Global("loose", std::static_pointer_cast<Component>(std::make_shared<LuaComponent>()));
    Global("e", std::static_pointer_cast<Entity>(entity));
    struct Case
    {
        const char* code;
        // True when the code must raise an error. Reads are wrapped in assert, so a wrong value
        // also surfaces as an error and contradicts false.
        bool fails;
    };
    const Case cases[] = {
        {"assert(ComponentClass.new().entity == nil)", false},
        {"assert(loose.entity == nil and loose.path == '')", false},
        {"assert(registered.entity == e and registered.path == '')", false},
        {"registered.path = 'x'", true},
        {"registered.entity = nil", true},
        {"loose.path = 'x'", true},
        {"loose.entity = e", true},
        {"ComponentClass.new().entity = e", true},
    };
    // Each case is a chunk of its own, so an error raised by one does not keep the next from
    // running.
    for (const Case& c : cases) EXPECT_EQ(Run(c.code).empty(), !c.fails) << c.code;
    // Nothing was stored beside the properties either.
    EXPECT_TRUE(Eval<bool>("registered.entity == e and registered.path == '' and loose.entity == nil"));
    // The class table was empty, so a count of 0 shows that the refused values were not kept as
    // ordinary fields hidden behind the properties.
    EXPECT_EQ(registered->CountFields(), 0);
    for (const char* name : {"registered", "loose", "e"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}
