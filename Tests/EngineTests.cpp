#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include "Core/BoneRowTracker.h"
#include "Files/BufferPool.h"
#include "Core/GameEngine.h"
#include "Animation/AnimationThreadManager.h"
#include "Core/Print.h"
#include "Core/Table.h"
#include "Files/Buffer.h"
#include "Window/Events.h"

using namespace Veltrane;

namespace
{
    // The engine is one per process and reads its settings from the current
    // folder when it is made, so each case runs in a fresh process (a death
    // test re-running this binary) inside a new temporary folder. The check
    // reports what it found on standard error and the process ends with 0
    // when all was as expected.
    [[noreturn]] void RunFreshEngine(const char* settings, const std::function<std::string(Core::GameEngine&)>& check)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-engine-XXXXXX").string();
        if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) std::_Exit(3);
        if (settings) std::ofstream("Veltrane.json", std::ios::binary) << settings;
        Core::GameEngine* engine = Core::GameEngine::Get();
        std::string problems = engine ? check(*engine) : "no engine";
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
        if (!problems.empty()) std::fprintf(stderr, "PROBLEMS:%s\n", problems.c_str());
        std::exit(problems.empty() ? 0 : 1);
    }

    std::string Text(quorvell::table& settings, const char* key)
    {
        auto found = settings.find(key);
        if (found == settings.get_map()->end()) return "(missing)";
        return found->second.is_string() ? found->second.text : "(not a string)";
    }

    const std::string DefaultArguments = "-g \"$CurrentFile\":$CurrentLine \"$BaseDir\"";
}

TEST(GameEngineDeathTest, WithoutSettingsFileTheDefaultsAreWrittenAndTheAllocatorsReserveElementZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(DefaultArguments.size(), 41u);
    EXPECT_EXIT(RunFreshEngine(nullptr,
                               [](Core::GameEngine& engine) {
                                   std::string p;
                                   if (engine.settings.get_map()->size() != 2) p += " settings-size";
                                   if (Text(engine.settings, "luaErrorCommand") != "code") p += " command";
                                   if (Text(engine.settings, "luaErrorCommandArguments") != DefaultArguments)
                                       p += " arguments";
                                   if (engine.elementranges->Allocate(1) != 1) p += " element";
                                   if (engine.vertexranges->Allocate(1) != 0) p += " vertex";
                                   if (engine.indexranges->Allocate(1) != 0) p += " index";
                                   if (engine.renderslots->Allocate(1) != 0) p += " slots";
                                   if (!engine.multithreaded || engine.bonerows.WholeSends() != 0 || engine.bonedata) p += " members";
                                   if (!engine.bufferpool || !engine.enginelock || !engine.pluginlock || !engine.packagelock)
                                       p += " made";
                                   if (Core::GameEngine::Get() != &engine || Core::GameEngine::Existing() != &engine)
                                       p += " singleton";
                                   return p;
                               }),
                testing::ExitedWithCode(0), "^$");
}

TEST(GameEngineDeathTest, SettingsKeepGoodValuesAndIgnoreWrongKinds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        const char* json;
        const char* command;
        const char* arguments;
        std::vector<int32_t> features;
        std::vector<std::string> layers;
    };
    const std::vector<Case> cases = {
        {"kept strings", R"({"project": {"luaErrorCommand": "vim", "luaErrorCommandArguments": "+$CurrentLine"}})", "vim",
         "+$CurrentLine", {}, {}},
        {"number command", R"({"project": {"luaErrorCommand": 5}})", "code", nullptr, {}, {}},
        {"validation lists",
         R"({"project": {"vkValidationFeatures": {"release": [1, 2.9, "x", 7], "debug": [4]},
                         "validationLayers": {"release": ["VK_LAYER_A", 3, "VK_LAYER_B"]}}})",
         "code", nullptr, {1, 7}, {"VK_LAYER_A", "VK_LAYER_B"}},
        {"release not an array", R"({"project": {"vkValidationFeatures": {"release": 5}, "validationLayers": [1]}})",
         "code", nullptr, {}, {}},
        {"project not an object", R"({"project": 5})", "code", nullptr, {}, {}},
        {"unknown keys", R"({"other": {"luaErrorCommand": "x"}, "project": {"unknown": true}})", "code", nullptr, {}, {}},
        {"top-level array", "[1, 2]", "code", nullptr, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RunFreshEngine(c.json,
                                   [&c](Core::GameEngine& engine) {
                                       std::string p;
                                       if (Text(engine.settings, "luaErrorCommand") != c.command) p += " command";
                                       std::string arguments = c.arguments ? c.arguments : DefaultArguments;
                                       if (Text(engine.settings, "luaErrorCommandArguments") != arguments)
                                           p += " arguments";
                                       if (engine.validationfeatures != c.features) p += " features";
                                       if (std::vector<std::string>(engine.validationlayers.begin(),
                                                                    engine.validationlayers.end()) != c.layers)
                                           p += " layers";
                                       return p;
                                   }),
                    testing::ExitedWithCode(0), "^$");
    }
}

TEST(GameEngineDeathTest, SettingsThatAreNotAJsonObjectAreReportedAndTheEngineStillStarts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* text : {"{ \"project\": ", "42", "\xEF\xBB\xBF{}"})
    {
        SCOPED_TRACE(text);
        EXPECT_EXIT(RunFreshEngine(text,
                                   [](Core::GameEngine& engine) {
                                       return Text(engine.settings, "luaErrorCommand") == "code" ? "" : " defaults";
                                   }),
                    testing::ExitedWithCode(0), "Error: Settings file \".*/Veltrane.json\" is not a JSON object.");
    }
}

TEST(GameEngineDeathTest, LinesPrintedOnWorkerThreadsAreNotLostAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Core::GameEngine::Get();
            // Error lines go to standard error too, where the death test looks.
            std::thread worker([] { Print("Error: printed by a worker just before exit"); });
            worker.join();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "Error: printed by a worker just before exit");
}

// Print reaches the event queue through hooks the engine's start-up puts
// in, so the first line of a process, printed on the main thread or on a
// worker, makes the engine, and its event is queued like any later one.
TEST(GameEngineDeathTest, TheFirstLinePrintedMakesTheEngineAndItsEventIsQueued)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool onWorker : {false, true})
    {
        SCOPED_TRACE(onWorker);
        EXPECT_EXIT(
            {
                if (Core::GameEngine::Existing()) std::_Exit(2);
                if (onWorker)
                    std::thread([] { Print("the first line"); }).join();
                else
                    Print("the first line");
                if (!Core::GameEngine::Existing()) std::_Exit(3);
                bool queued = false;
                while (PeekEvent())
                {
                    Event event = WaitEvent();
                    queued = queued || (event.id == EVENT_PRINT && event.text == WString("the first line"));
                }
                std::_Exit(queued ? 0 : 4);
            },
            testing::ExitedWithCode(0), "^$");
    }
}

TEST(GameEngine, ASecondEngineIsRefused)
{
    ASSERT_NE(Core::GameEngine::Get(), nullptr);
    VeltraneTest::DrainEvents();
    VeltraneTest::TakeRecordedBoxes();
    std::string thrown;
    try
    {
        Core::GameEngine second;
    }
    catch (const Core::RuntimeErrorException& e)
    {
        thrown = e.what();
    }
    EXPECT_EQ(thrown, "Only one instance of GameEngine class can be created.");
    auto boxes = VeltraneTest::TakeRecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, WString("Runtime Error"));
    VeltraneTest::DrainEvents();
}

namespace
{
    // Every byte outside [from, to) holds the empty record pattern.
    bool PatternOutside(Buffer& buffer, uint64_t from, uint64_t to)
    {
        static const unsigned char pattern[8] = {0, 0, 0, 0, 0, 0, 0, 0x3C};
        auto* bytes = static_cast<const unsigned char*>(buffer.Data());
        for (uint64_t i = 0; i < buffer.GetSize(); ++i)
            if ((i < from || i >= to) && bytes[i] != pattern[i % 8]) return false;
        return true;
    }
}

// Each animation thread poses in scratch space of its own index.
TEST(GameEngine, SixtyFourAnimationThreadsEachWithItsOwnIndex)
{
    const auto& managers = Core::GameEngine::Get()->animationthreadmanagers;
    ASSERT_EQ(managers.size(), 64u);
    for (size_t n = 0; n < managers.size(); ++n)
    {
        ASSERT_NE(managers[n], nullptr);
        EXPECT_EQ(managers[n]->threadindex, int32_t(n));
    }
}

TEST(GameEngine, BoneDataGrowsToCoverEverySkeletonSlotAndKeepsTheEmptyPattern)
{
    Core::GameEngine* engine = Core::GameEngine::Get();
    ASSERT_NE(engine, nullptr);
    engine->bonedata = nullptr;
    std::vector<unsigned char> records(5 * 16);
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<unsigned char>(i + 1);

    engine->skeletonslots = 3;
    engine->WriteBoneData(2, records.data(), 5);
    EXPECT_EQ(engine->bonerows.WholeSends(), 2);
    ASSERT_NE(engine->bonedata, nullptr);
    EXPECT_EQ(engine->bonedata->GetSize(), 0x20000u);
    EXPECT_EQ(std::memcmp(static_cast<char*>(engine->bonedata->Data()) + 2 * 4096, records.data(), records.size()), 0);
    EXPECT_TRUE(PatternOutside(*engine->bonedata, 2 * 4096, 2 * 4096 + records.size()));

    // Slot 40 lies past the 32 blocks there are: with fewer than 65 slots
    // handed out the buffer grows to 0x40000 bytes.
    engine->bonedata = nullptr;
    engine->skeletonslots = 41;
    engine->WriteBoneData(40, records.data(), 5);
    EXPECT_EQ(engine->bonedata->GetSize(), 0x40000u);
    EXPECT_EQ(std::memcmp(static_cast<char*>(engine->bonedata->Data()) + 40 * 4096, records.data(), records.size()), 0);
    EXPECT_TRUE(PatternOutside(*engine->bonedata, 40 * 4096, 40 * 4096 + records.size()));

    // A slot beyond the slots counted so far still gets its block.
    engine->skeletonslots = 10;
    engine->WriteBoneData(70, records.data(), 1);
    EXPECT_EQ(engine->bonedata->GetSize(), 0x80000u);
    EXPECT_EQ(std::memcmp(static_cast<char*>(engine->bonedata->Data()) + 70 * 4096, records.data(), 16), 0);

    // More records than a block holds, or a negative slot, are refused.
    VeltraneTest::TakeRecordedBoxes();
    std::vector<unsigned char> tooMany(257 * 16);
    EXPECT_THROW(engine->WriteBoneData(1, tooMany.data(), 257), Core::RuntimeErrorException);
    EXPECT_THROW(engine->WriteBoneData(-1, records.data(), 1), Core::RuntimeErrorException);
    EXPECT_EQ(VeltraneTest::TakeRecordedBoxes().size(), 2u);
    VeltraneTest::DrainEvents();
    engine->bonedata = nullptr;
}

// The rows of the engine's bone data a hand-over to the render thread
// carries: those written since either of the last two hand-overs, the
// whole data twice after it is made or grows, nothing once nothing changed.
namespace
{
    constexpr int BoneRows = 64;

    // Every byte of the row says which row and which hand-over wrote it.
    void WriteBoneRow(Buffer& data, int row, int records, uint8_t step)
    {
        auto* bytes = static_cast<uint8_t*>(data.Data()) + size_t(row) * Core::BoneRowTracker::RowBytes;
        for (size_t i = 0; i < size_t(records) * Core::BoneRowTracker::RecordBytes; ++i)
            bytes[i] = uint8_t(row * 7 + step * 31 + i);
    }
}

TEST(BoneRowTracker, AHandOverCarriesTheRowsWrittenSinceEitherOfTheLastTwo)
{
    struct Write
    {
        int row, records;
    };
    struct Step
    {
        std::vector<Write> writes;
        bool sends, whole;
        int texels;
        std::vector<Core::BoneRowSpan> spans;
    };
    const Step steps[] = {
        // Made: the two textures take all of it, one after the other.
        {{{3, 5}}, true, true, 512, {}},
        {{}, true, true, 512, {}},
        // Row 3 was written before the second whole hand-over, so the
        // texture of the first one has it too.
        {{{3, 5}, {40, 2}}, true, false, 10, {{3, 1}, {40, 1}}},
        // Rows a few apart go in one span with the rows between; the
        // widest row sets the width.
        {{{5, 20}}, true, false, 40, {{3, 3}, {40, 1}}},
        // Written two hand-overs ago: the other texture still lacks it.
        {{}, true, false, 40, {{5, 1}}},
        {{}, false, false, 0, {}},
        // A row past the data has nowhere to go.
        {{{BoneRows + 6, 1}}, false, false, 0, {}},
        {{{BoneRows - 1, 256}, {0, 1}}, true, false, 512, {{0, 1}, {BoneRows - 1, 1}}},
    };

    auto data = CreateBuffer(BoneRows * Core::BoneRowTracker::RowBytes);
    std::memset(data->Data(), 0xAB, data->GetSize());
    Core::BoneRowTracker tracker;
    tracker.MarkWhole();
    Core::BufferPool pool;
    for (size_t n = 0; n < std::size(steps); ++n)
    {
        SCOPED_TRACE(n);
        const Step& step = steps[n];
        for (const Write& write : step.writes)
        {
            if (write.row < BoneRows) WriteBoneRow(*data, write.row, write.records, uint8_t(n));
            tracker.Mark(write.row, write.records);
        }
        Core::BoneRowHandOver handover;
        ASSERT_EQ(tracker.Take(*data, n % 2 ? &pool : nullptr, handover), step.sends);
        if (!step.sends) continue;
        EXPECT_EQ(handover.whole, step.whole);
        EXPECT_EQ(handover.rows, BoneRows);
        EXPECT_EQ(handover.texels, step.texels);
        EXPECT_EQ(handover.spans, step.spans);
        ASSERT_NE(handover.data, nullptr);
        if (step.whole)
        {
            ASSERT_EQ(handover.data->GetSize(), data->GetSize());
            EXPECT_EQ(std::memcmp(handover.data->Data(), data->Data(), data->GetSize()), 0);
            EXPECT_NE(handover.data, data) << "the main thread goes on writing into its own";
            continue;
        }
        // The spans' rows as the data holds them now, packed.
        const size_t rowbytes = size_t(step.texels) * 8;
        std::vector<uint8_t> expected;
        for (const Core::BoneRowSpan& span : step.spans)
            for (int row = span.first; row < span.first + span.count; ++row)
            {
                const auto* from = static_cast<const uint8_t*>(data->Data()) + size_t(row) * Core::BoneRowTracker::RowBytes;
                expected.insert(expected.end(), from, from + rowbytes);
            }
        ASSERT_EQ(handover.data->GetSize(), expected.size());
        EXPECT_EQ(std::memcmp(handover.data->Data(), expected.data(), expected.size()), 0);
    }
}
