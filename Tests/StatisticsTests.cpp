// The statistics records: resetting and adding them, and their script
// classes with their debug tables.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "Animation/AnimationStats.h"
#include "Physics/PhysicsStats.h"
#include "Graphics/RenderStats.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace StatisticsTests
{
    // The fields get consecutive values from base upwards, so Filled(1, m) holds 1 in cameras, 10
    // in rendertime and 11 in framerate. Memory is passed separately because adding records treats
    // it unlike the counters.
    RenderStats Filled(int32_t base, uint64_t memory)
    {
        RenderStats s;
        s.cameras = base;
        s.meshbatches = base + 1;
        s.pipelines = base + 2;
        s.polygons = base + 3;
        s.vertices = base + 4;
        s.instances = base + 5;
        s.shadows = base + 6;
        s.shadowpolygons = base + 7;
        s.cullingtime = base + 8;
        s.rendertime = base + 9;
        s.framerate = base + 10;
        s.memory = memory;
        return s;
    }

    // Leaves out framerate and memory on purpose, since Reset and Add handle those two by their
    // own rules. A counter added to RenderStats has to be added here and in Filled as well, or
    // these tests won't notice it.
    int32_t SumOfCounters(const RenderStats& s)
    {
        return s.cameras + s.meshbatches + s.pipelines + s.polygons + s.vertices + s.instances + s.shadows +
               s.shadowpolygons + s.cullingtime + s.rendertime;
    }
}
using namespace StatisticsTests;

TEST(StatisticsTest, RenderStatsResetKeepsOnlyTheFrameRate)
{
    RenderStats stats = Filled(50, 123);
    stats.Reset();
    // The 60 comes from Filled, as 50 + 10. A new record starts at 0, so Reset gives a different
    // result from assigning a default-constructed record.
    EXPECT_EQ(stats.framerate, 60);
    EXPECT_EQ(SumOfCounters(stats), 0);
    EXPECT_EQ(stats.memory, 0u);
    EXPECT_EQ(RenderStats().framerate, 0);
}

TEST(StatisticsTest, RenderStatsAddSumsAndKeepsTheLargerMemory)
{
    struct Case
    {
        uint64_t mine, other, expected;
    };
    // Compared unsigned: a value with the top bit set is the larger.
    const Case cases[] = {{100, 7, 100}, {7, 100, 100}, {1, uint64_t(1) << 63, uint64_t(1) << 63}};
    for (const Case& c : cases)
    {
        RenderStats stats = Filled(1, c.mine);
        stats.Add(Filled(100, c.other));
        EXPECT_EQ(stats.memory, c.expected) << c.mine << ", " << c.other;
        // The frame rate is not summed: it stays at 1 + 10 although the other record holds 110.
        EXPECT_EQ(stats.framerate, 11);
        EXPECT_EQ(stats.cameras, 101);
        EXPECT_EQ(stats.rendertime, 10 + 109);
        // Checks the ten counters in one go: 55 from the first record and 1045 from the second
        // must give 1100.
        EXPECT_EQ(SumOfCounters(stats), SumOfCounters(Filled(1, 0)) + SumOfCounters(Filled(100, 0)));
    }
}

TEST(StatisticsTest, AnimationStatsAddOnlyTheTimeAndKeepTheSmoothedTime)
{
    AnimationStats stats;
    stats.time = 3;
    stats.threads = 2;
    stats.skeletons = 10;
    stats.bones = 200;
    stats.smoothedtime = 4.5f;
    AnimationStats other;
    other.time = 5;
    other.threads = 9;
    other.skeletons = 9;
    other.bones = 9;
    // Only the time grows, 3 + 5 = 8. The 9s in the other record would show up in the checks below
    // if a count were added too.
    stats.AddTime(other);
    EXPECT_EQ(stats.time, 8);
    EXPECT_EQ(stats.threads, 2);
    EXPECT_EQ(stats.skeletons, 10);
    EXPECT_EQ(stats.bones, 200);
    stats.Reset();
    EXPECT_EQ(stats.time + stats.threads + stats.skeletons + stats.bones, 0);
    // The smoothed time outlives Reset, unlike the four values summed in the line above.
    EXPECT_EQ(stats.smoothedtime, 4.5f);

    PhysicsStats physics;
    physics.particles = 4;
    physics.threads = 2;
    physics.Reset();
    EXPECT_EQ(physics.particles + physics.threads, 0);
}

using StatisticsScriptTest = LuaTest;

// Lua's pairs gives no fixed order, so DebugKeys sorts the names before joining them, which lets a
// whole table be compared as one string.
TEST_F(StatisticsScriptTest, RecordsAreScriptClassesWithChosenDebugKeys)
{
    // The keys of a debug table, sorted, as one text.
    ASSERT_EQ(Run("function DebugKeys(record) "
                  "  local keys = {} "
                  "  for key in pairs(record:debug()) do keys[#keys + 1] = key end "
                  "  table.sort(keys) "
                  "  return table.concat(keys, ' ') "
                  "end"),
              "");
    struct Case
    {
        const char* name;
        const char* keys;
    };
    // A debug table doesn't list every member: framerate and particles can be read from scripts
    // further down, yet neither is among the keys here. A new debug key has to be inserted in
    // sorted position.
    const Case cases[] = {
        {"AnimationStatsClass", "bones skeletons threads time"},
        {"PhysicsStatsClass",
         "activebodies activejoints collisions iterations particletime physicstime substeps threads"},
        {"RenderStatsClass",
         "cullingtime instances meshbatches pipelines polygons rendertime shadowpolygons shadows vertices"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval<std::string>(std::string("DebugKeys(") + c.name + ".new())"), c.keys) << c.name;

    // Members read and write; the debug table holds the values.
    EXPECT_EQ(Run("stats = RenderStatsClass.new() "
                  "stats.framerate = 60 stats.polygons = 12 "
                  "physics = PhysicsStatsClass.new() physics.particles = 5 physics.collisions = 2 "
                  "animation = AnimationStatsClass.new() animation.time = 7 animation.threads = 3"),
              "");
    EXPECT_EQ(Eval<int>("stats.framerate"), 60);
    EXPECT_EQ(Eval<int>("stats:debug().polygons"), 12);
    EXPECT_EQ(Eval<int>("physics.particles"), 5);
    EXPECT_EQ(Eval<int>("physics:debug().collisions"), 2);
    // Reads both values through the debug table, 7 + 3, rather than from the members just
    // assigned.
    EXPECT_EQ(Eval<int>("animation:debug().time + animation:debug().threads"), 10);
    EXPECT_EQ(Eval<int>("RenderStatsClass.new().meshbatches"), 0);
    // Clears the globals this test defined, so the script state no longer refers to the records.
    Run("stats = nil physics = nil animation = nil DebugKeys = nil");
}
