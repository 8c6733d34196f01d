/*
 * Checks the engine's Lua layer from creating its state to passing errors through protected calls.
 * The fixture tests work on one Lua state shared by the whole process and put the stack back to
 * its starting height, which the fixture checks when each test ends. Provoked failures leave
 * recorded boxes and queued events behind, so tests that count boxes empty the record first and
 * clear up afterwards. The two death tests run in a child process, because one needs a process
 * without a state and the other ends its process.
 */
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Core/GameEngine.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Files/PathText.h"
#include "Math/Vec3.h"
#include "Scripting/LuaErrors.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace
{
    // Runs the check in this process (a death test's child, so nothing made
    // the Lua state or the engine yet); it reports what it found on standard
    // error and the process ends with 0 when all was as expected.
    [[noreturn]] void InFreshProcess(const std::function<std::string()>& check)
    {
        // The death test expects exit code 0 and an empty standard error, so a single problem
        // fails it on both counts and the printed text names the culprit.
        std::string problems = check();
        if (!problems.empty()) std::fprintf(stderr, "PROBLEMS:%s\n", problems.c_str());
        std::exit(problems.empty() ? 0 : 1);
    }

    // Runs the code and returns its last result as text. lua_isstring accepts numbers as well, but
    // nil and tables give "(failed)", which is why callers wrap such values in tostring.
    std::string GlobalText(lua_State* L, const char* code)
    {
        if (luaL_dostring(L, code) != LUA_OK || !lua_isstring(L, -1))
        {
            // Clears the whole stack, not just this call's values, so the helper suits only a
            // state on which the caller keeps nothing.
            lua_settop(L, 0);
            return "(failed)";
        }
        // Copied before the pop, because Lua owns the characters and may free them once the value
        // is off the stack.
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    void RegisterThrowers(lua_State* L)
    {
        // The functions stay in the state for the life of the process, so a repeated run of the
        // test must not register them again.
        static bool done = false;
        if (done) return;
        done = true;
        // Three ways to fail: a foreign exception, an engine error that reports itself while being
        // raised, and a function that never gets to run because its argument does not convert.
        Lua::Function(L, "ThrowPlain", []() -> int { throw std::runtime_error("engine function broke"); });
        Lua::Function(L, "ThrowReported", []() -> int { RuntimeError(WString("already reported")); });
        Lua::Function(L, "TakesNumber", [](double n) { return n; });
    }
}

TEST(LuaStateDeathTest, TheFirstStackQueryMakesTheStateWithTenLibrariesAndTheModulePaths)
{
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // a state made by an earlier test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(InFreshProcess([] {
                    std::string p;
                    // Neither sending to the debugger nor printing may create the state;
                    // ExistingLuaState only looks for one.
                    SendToLuaDebugger("before any state");
                    Print("printed before any state");
                    if (Core::ExistingLuaState()) p += " made-by-print";
                    // This query is what has to create the state, so the pointer is read after it
                    // and the new stack must be empty.
                    int size = GetLuaStackSize();
                    lua_State* L = Core::ExistingLuaState();
                    // Returns at once, since the checks below run code in L.
                    if (!L || size != 0) return p + " not-made";
                    if (!Core::GameEngine::Existing()) p += " no-engine";
                    // The names are sorted because pairs visits a table in no fixed order.
                    std::string loaded = GlobalText(L, R"(
                        local names = {}
                        for name in pairs(package.loaded) do names[#names + 1] = name end
                        table.sort(names)
                        return table.concat(names, ','))");
                    if (loaded != "_G,coroutine,debug,io,math,os,package,string,table,utf8") p += " loaded:" + loaded;
                    // tostring turns a missing global into the text "nil", which GlobalText can
                    // tell apart from a failed run.
                    if (GlobalText(L, "return tostring(bit32)") != "nil") p += " bit32";
                    std::string dir = AppDir().ToUtf8();
                    std::string path = GlobalText(L, "return package.path");
                    std::string cpath = GlobalText(L, "return package.cpath");
                    // Only the end is compared, as the entries before it depend on the Lua build
                    // and the environment.
                    if (!path.ends_with(";" + dir + "/Source/?.lua")) p += " path:" + path;
                    if (!cpath.ends_with(";" + dir + "/Modules/?.so")) p += " cpath:" + cpath;
                    if (GetLuaState() != L) p += " made-twice";
                    return p;
                }),
                testing::ExitedWithCode(0), "^$");
}

TEST_F(LuaTest, SetLuaStackSizePopsTheSurplusAndRefusesTooFew)
{
    struct Case
    {
        int pushed;
        // With {2, 3, -1} two values lie above the base and three are asked for: the size cannot
        // grow, so the call raises. {3, 0, 0} drops all three values.
        int wanted; // relative to the stack before the case
        int left;   // -1: "Stack size error."
    };
    for (const Case& c : {Case{0, 0, 0}, Case{3, 3, 3}, Case{3, 0, 0}, Case{2, 3, -1}})
    {
        int base = GetLuaStackSize();
        for (int i = 0; i < c.pushed; ++i) lua_pushinteger(L, i);
        if (c.left < 0)
        {
            EXPECT_EQ(VeltraneTest::ErrorText([&] { SetLuaStackSize(base + c.wanted); }), "Stack size error.");
            EXPECT_EQ(GetLuaStackSize(), base + c.pushed) << "a refused size changes nothing";
        }
        else
        {
            EXPECT_EQ(SetLuaStackSize(base + c.wanted), base + c.wanted);
            EXPECT_EQ(GetLuaStackSize(), base + c.left);
        }
        // The refused case leaves its two values behind, so the base is restored before the next
        // round.
        lua_settop(L, base);
    }
    VeltraneTest::TakeRecordedBoxes();
}

TEST_F(LuaTest, LuaTypeNameReportsNumbersAsStringsAndThreadsAsNothing)
{
    // Only its address is used, as the light userdata value.
    int dummy = 0;
    struct Case
    {
        std::function<void()> push;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {[&] { lua_pushinteger(L, 5); }, "string"},
        {[&] { lua_pushliteral(L, "x"); }, "string"},
        {[&] { lua_pushnil(L); }, "nil"},
        {[&] { lua_pushboolean(L, 0); }, "boolean"},
        {[&] { lua_pushlightuserdata(L, &dummy); }, "lightuserdata"},
        {[&] { lua_newtable(L); }, "table"},
        {[&] { lua_pushcfunction(L, [](lua_State*) { return 0; }); }, "function"},
        {[&] { Lua::Push(L, Vec3(1, 2, 3)); }, "userdata"},
        {[&] { lua_newthread(L); }, ""},
    };
    int base = GetLuaStackSize();
    for (const Case& c : cases)
    {
        c.push();
        // Index -1 is the value just pushed; resetting to base afterwards keeps the cases apart.
        EXPECT_EQ(LuaTypeName(-1), c.expected) << "case " << (&c - cases.data());
        lua_settop(L, base);
    }
    EXPECT_EQ(LuaTypeName(base + 1), "") << "an empty slot";
}

TEST_F(LuaTest, FailingCallsRaiseTheirTextAndLeaveNothingBehind)
{
    ASSERT_EQ(Run("function Boom() error('boom') end"), "");
    LuaGetGlobal("Boom");
    // Popping into a reference takes the function off the stack, so the height recorded later does
    // not include it.
    LuaFunction boom(LuaReference::Pop(L));
    // Starts with one value, so a failed call that cleared or extended the list would show.
    std::vector<LuaReference> results{Lua::MakeReference(L, 1)};
    std::string text = VeltraneTest::ErrorText([&] { CallLuaFunction(boom, {Lua::MakeReference(L, 2)}, results); });
    // Searched for rather than compared, because error() puts the position in front of its message
    // and the traceback goes on after this.
    EXPECT_NE(text.find("boom\nstack traceback:"), std::string::npos) << text;
    EXPECT_EQ(results.size(), 1u) << "results of a failed call stay as they were";

    // Every failure reports itself; what a report leaves (lines, boxes,
    // queued error events) is taken along the way.
    auto registryEntries = [&] {
        // lua_next replaces the key with the next key and value. Popping only the value keeps the
        // key for the next step, and the final call leaves nothing on the stack.
        int count = 0;
        lua_pushnil(L);
        while (lua_next(L, LUA_REGISTRYINDEX)) ++count, lua_pop(L, 1);
        return count;
    };
    // Counted after one failure has already happened, so anything set up only once is included. A
    // single entry lost per call would then add up to 1000.
    int top = GetLuaStackSize();
    int entries = registryEntries();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 1000; ++i)
    {
        EXPECT_THROW(CallLuaFunction(boom, {Lua::MakeReference(L, i)}, results), std::runtime_error);
        // Emptied at 0, 100 and so on up to 900, so reports do not pile up over the whole loop;
        // what the last 99 calls leave is taken after it.
        if (i % 100 == 0)
        {
            VeltraneTest::TakeRecordedBoxes();
            VeltraneTest::DrainEvents();
        }
    }
    testing::internal::GetCapturedStdout();
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();
    EXPECT_EQ(GetLuaStackSize(), top);
    EXPECT_EQ(registryEntries(), entries);
}

TEST_F(LuaTest, DebuggerHandOffKeepsTheStackAndTheQueueOrder)
{
    // No debugger, a number, a table without print, and a print that raises: each takes a
    // different way out, and none may leave a value on the stack.
    const char* setups[] = {"debuggee = nil", "debuggee = 5", "debuggee = {}",
                            "debuggee = { print = function() error('debugger broke') end }"};
    for (const char* setup : setups)
    {
        ASSERT_EQ(Run(setup), "");
        int before = GetLuaStackSize();
        SendToLuaDebugger("ignored");
        EXPECT_EQ(GetLuaStackSize(), before) << setup;
    }
    ASSERT_EQ(Run("received = {}; debuggee = { print = function(kind, text) "
                  "received[#received + 1] = kind .. ':' .. text end }"),
              "");
    Core::GameEngine* engine = Core::GameEngine::Get();
    {
        // The queue is filled under the engine lock, and the inner scope releases it before the
        // flush.
        MutexLock lock(engine->enginelock);
        for (const char* text : {"one", "two", "three"}) engine->debuggerprintqueue.push_back(text);
    }
    FlushDebuggerPrints();
    EXPECT_EQ(Eval<std::string>("table.concat(received, ';')"), "log:one;log:two;log:three");
    EXPECT_TRUE(engine->debuggerprintqueue.empty());
    // The state outlives this test, so a debuggee left behind would go on receiving the prints of
    // later ones.
    ASSERT_EQ(Run("debuggee = nil; received = nil"), "");
}

TEST_F(LuaTest, ExceptionsOfEngineFunctionsAreReportedOnceAndCarriedByTheLuaError)
{
    RegisterThrowers(L);
    // Drops boxes of earlier tests, so the counts below belong to the cases alone.
    VeltraneTest::TakeRecordedBoxes();
    struct Case
    {
        const char* code;
        const char* error;
        const char* box; // null: no report
    };
    const Case cases[] = {
        // An engine function's exception is reported as a runtime error.
        {"ThrowPlain()", "engine function broke", "engine function broke"},
        // A RuntimeError has reported itself: once.
        {"ThrowReported()", "already reported", "already reported"},
        // The layer's own argument errors are plain Lua errors.
        {"TakesNumber('x')", "bad argument #1 to 'TakesNumber'", nullptr},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        std::string error = ErrorOf(c.code);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.code << ": " << error;
        auto boxes = VeltraneTest::TakeRecordedBoxes();
        if (c.box)
        {
            // Exactly one box: for ThrowReported a second would mean that the layer reported an
            // error again after it had reported itself.
            ASSERT_EQ(boxes.size(), 1u) << c.code;
            EXPECT_EQ(boxes[0].text, WString(c.box));
        }
        else
            EXPECT_TRUE(boxes.empty()) << c.code;
    }
    VeltraneTest::DrainEvents();
}

TEST_F(LuaTest, AProtectedCallWhoseReportFailsRaisesAndTheProcessGoesOn)
{
    VeltraneTest::TakeRecordedBoxes();
    ASSERT_EQ(Run("function Three() return 1, 2, 3 end; function BadValue() error({}) end"), "");
    int base = GetLuaStackSize();
    LuaGetGlobal("Three");
    // Three values are returned but two requested, so Lua drops the third and the stack grows by
    // two.
    EXPECT_TRUE(ProtectedLuaCall(0, 2, 0));
    EXPECT_EQ(GetLuaStackSize(), base + 2);
    lua_settop(L, base);

    // The error value is a table without text. Such a failure raises instead of ending the
    // process, as a failure with text does in the last test.
    LuaGetGlobal("BadValue");
    testing::internal::CaptureStdout();
    std::string text = VeltraneTest::ErrorText([] { ProtectedLuaCall(0, 0, 0); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Lua exception occurred.");
    auto boxes = VeltraneTest::TakeRecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, WString("Assert failed."));
    EXPECT_EQ(boxes[1].text, WString("Lua exception occurred."));
    // The error value must be gone as well, although the call was left by an exception.
    EXPECT_EQ(GetLuaStackSize(), base);
    VeltraneTest::DrainEvents();
}

// Level 0 keeps Lua from adding a position, so the message is exactly three lines; they are
// trimmed and joined as "a|b|c". Exit code 1 has to come from inside ProtectedLuaCall, since a
// return would reach the exit with 7.
TEST(LuaStateDeathTest, AFailedProtectedCallPrintsTheTrimmedLinesAndExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lua_State* L = GetLuaState();
            luaL_loadstring(L, "error('a\\n  b  \\nc', 0)");
            ProtectedLuaCall(0, 0, 0);
            std::exit(7);
        },
        testing::ExitedWithCode(1), "Error: a\\|b\\|c\n");
}
