// The world's frame step: the components pass, the argument checks, a
// paused world, pacing, animation statistics and the debugger's lines.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "Core/Mutex.h"
#include "EntityTestSupport.h"
#include "Physics/NavMesh.h"
#include "Scene/CComponent.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace WorldUpdateTests
{
    // A component counting its updates through its user data.
    ComponentCallbacks CountingCallbacks()
    {
        ComponentCallbacks callbacks;
        // The user data must point to an int that outlives the component. A lambda without
        // captures turns into a plain function pointer, so the counter can't be captured and has
        // to come in this way.
        callbacks.update = [](void* u) { ++*static_cast<int*>(u); };
        return callbacks;
    }

    class HookCounter : public PlainEntity
    {
    public:
        int hooks = 0;
        void UpdateHook() override { ++hooks; }
    };

    // Uses the steady clock, as a change of the system time during a test would upset the measured
    // span.
    double MillisecondsSince(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
}
using namespace WorldUpdateTests;

TEST_F(EntityFixture, UpdateChecksItsArgumentsAfterTheComponents)
{
    struct Case
    {
        int frequency, threads, iterations, substeps;
        const char* message;
    };
    // Rows with several bad values show which is reported first: threads before the rest, and
    // iterations before substeps. The last row shows that zero threads and zero iterations pass.
    const Case cases[] = {
        {60, -1, 1, 1, "Threads must be zero or greater."},
        {0, -1, -1, 0, "Threads must be zero or greater."},
        {60, 0, -1, 0, "Iterations must be zero or greater."},
        {60, 0, 1, 0, "Substeps must be one or greater."},
        {0, 0, 1, 1, "Frequency must be greater than zero."},
        {-5, 0, 0, 1, "Frequency must be greater than zero."},
    };
    int updates = 0;
    auto pivot = CreatePivot(world);
    // The counter is declared before the pivot and so is destroyed after it, which keeps the
    // pointer valid for the component.
    pivot->AddComponent(CountingCallbacks(), &updates, false);
    for (const Case& c : cases)
    {
        const int before = updates;
        EXPECT_EQ(RuntimeErrorOf([&] { world->Update(c.frequency, c.threads, c.iterations, c.substeps); }),
                  c.message)
            << c.frequency << ", " << c.threads << ", " << c.iterations << ", " << c.substeps;
        // A refused call has run the components once already, so a caller that catches the error
        // and tries again updates them twice.
        EXPECT_EQ(updates, before + 1) << c.message;
        // The frequency is stored before it is checked: after a failed call the world holds even 0
        // or -5.
        EXPECT_EQ(world->frequency, c.frequency) << c.message;
    }
}

TEST_F(EntityFixture, APausedWorldRunsOnlyItsComponents)
{
    int updates = 0;
    auto pivot = CreatePivot(world);
    pivot->AddComponent(CountingCallbacks(), &updates, false);
    auto hooked = std::make_shared<HookCounter>();
    hooked->world = world;
    world->hookedentities.insert(hooked);
    auto mesh = std::make_shared<NavMesh>();
    world->navmeshes.push_back(mesh);
    world->scriptedentities.insert(pivot);
    // A mark: it has to survive the paused steps and be reset to 0 by the first running one.
    world->animationstats.time = 5;

    world->Pause();
    // Unpaused, five steps at 2 per second would take two seconds.
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 5; ++n) world->Update(2);
    // One wait at 2 per second would last 500 ms, so even a single paced step would go over this
    // limit.
    EXPECT_LT(MillisecondsSince(start), 400.0);
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(mesh->frames, 0);
    EXPECT_EQ(hooked->hooks, 0);
    EXPECT_EQ(world->animationstats.time, 5);
    // The queue of scripted entities is held back during the pause and not dropped; the step after
    // Resume empties it.
    EXPECT_EQ(world->scriptedentities.size(), 1u);

    world->Resume();
    // A high frequency keeps any wait in this step down to about a millisecond.
    world->Update(1000);
    EXPECT_EQ(updates, 6);
    EXPECT_EQ(mesh->frames, 1);
    EXPECT_EQ(mesh->frequency, 1000);
    EXPECT_EQ(hooked->hooks, 1);
    EXPECT_EQ(world->animationstats.time, 0);
    EXPECT_TRUE(world->scriptedentities.empty());
}

TEST_F(EntityFixture, UpdatePacesTheFrames)
{
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = world->GetTime();
    // The first step only starts the clock: 29 frames of 1/60 s follow.
    for (int n = 0; n < 30; ++n) world->Update(60);
    const double elapsed = MillisecondsSince(start);
    // 29 frames of 1/60 s are about 483 ms. The lower limit leaves some room for timing, and the
    // upper one is wide so that a busy machine doesn't fail the test.
    EXPECT_GT(elapsed, 400.0);
    EXPECT_LT(elapsed, 3000.0);
    EXPECT_GT(world->GetTime(), before);
}

TEST_F(EntityFixture, CollectingAnimationKeepsTheSmoothedTime)
{
    // The new smoothed time is three quarters of the old plus a quarter of the frame's: 8 * 0.75 +
    // 0 * 0.25 = 6.
    struct Case
    {
        const char* name;
        bool stats;
        float smoothed;
        int threads;
        float smoothedafter;
    };
    // No hand-over was made, so every frame measures 0.
    const Case cases[] = {
        {"first frame", false, 0.0f, 0, 0.0f},
        {"smoothed over frames", false, 8.0f, 0, 6.0f},
        {"threads recorded with statistics", true, 8.0f, 3, 6.0f},
    };
    for (const Case& c : cases)
    {
        world->RecordStats(c.stats);
        // A collection sets the count back to 0 for the next one.
        world->animationthreadcount = 3;
        // Leftovers of an earlier frame, none of them zero, so a field that isn't reset stands
        // out.
        world->animationstats.time = 12;
        world->animationstats.threads = 7;
        world->animationstats.skeletons = 4;
        world->animationstats.bones = 90;
        world->animationstats.smoothedtime = c.smoothed;
        world->CollectAnimation();
        const AnimationStats& stats = world->animationstats;
        EXPECT_EQ(stats.time, 0) << c.name;
        // The count of 3 is reported only while statistics are recorded; without them it reads 0.
        EXPECT_EQ(stats.threads, c.threads) << c.name;
        EXPECT_EQ(stats.skeletons, 0) << c.name;
        EXPECT_EQ(stats.bones, 0) << c.name;
        EXPECT_FLOAT_EQ(stats.smoothedtime, c.smoothedafter) << c.name;
    }
}

TEST_F(EntityFixture, QueuedDebuggerLinesReachTheDebuggerOnUpdate)
{
    lua_State* L = GetLuaState();
    ASSERT_EQ(luaL_dostring(L, "debuggerlines = {} "
                               "debuggee = {print = function(kind, text) "
                               "debuggerlines[#debuggerlines + 1] = kind .. ':' .. text end}"),
              LUA_OK);
    Core::GameEngine* engine = Core::GameEngine::Get();
    // Queued on another thread, as code that must not touch the Lua state would.
    std::thread producer([engine] {
        // The queue is shared between threads, so it is filled under the engine's lock, which is
        // released when the lambda ends.
        MutexLock lock(engine->enginelock);
        engine->debuggerprintqueue.push_back("first");
        engine->debuggerprintqueue.push_back("second");
    });
    // Joined before the update, so both lines are sure to be waiting when it starts.
    producer.join();

    // Handed over before the arguments are checked: the error's printed
    // line reaches the debugger after them.
    EXPECT_EQ(RuntimeErrorOf([&] { world->Update(0); }), "Frequency must be greater than zero.");
    EXPECT_TRUE(engine->debuggerprintqueue.empty());
    ASSERT_EQ(luaL_dostring(L, "return table.concat(debuggerlines, ',')"), LUA_OK);
    // The string belongs to the Lua stack and must be read before the pop below.
    EXPECT_STREQ(lua_tostring(L, -1), "log:first,log:second,log:Frequency must be greater than zero.");
    lua_pop(L, 1);
    // Removes both globals, or lines printed later would still go to this table.
    luaL_dostring(L, "debuggee = nil debuggerlines = nil");
}
