// The demo as a user runs it: the real executable in a folder of its own,
// on lavapipe under the virtual display with the validation layer on, seen
// only through the X server.

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Demo/DemoHarness.h"
#include "Demo/DemoLayout.h"

using namespace VeltraneDemoTest;

namespace
{
    std::string TestName()
    {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // What every normal run leaves behind: no error line and no message of
    // the validation layer.
    void ExpectQuietRun(const Outcome& outcome)
    {
        EXPECT_TRUE(outcome.finished) << "the demo did not end in time";
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        EXPECT_EQ(outcome.output.find("Error"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("VUID"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find("Validation"), std::string::npos) << outcome.output;
    }

    bool Running(pid_t demo)
    {
        int status = 0;
        return waitpid(demo, &status, WNOHANG) == 0;
    }
}

// Escape is looked at when a pass starts; a close request at the end of the
// pass that saw it. Either way the demo returns 0.
TEST(DemoProgram, EndsWithCodeZeroOnEscapeAndOnAWindowManagerClose)
{
    struct Ending
    {
        const char* name;
        bool (*end)(const std::string& window);
    };
    const Ending endings[] = {
        {"Escape", [](const std::string& window) { return HoldKey(window, "Escape", 3); }},
        {"WM_DELETE_WINDOW", [](const std::string& window) { return SendDeleteWindow(window); }},
    };
    for (const Ending& ending : endings)
    {
        SCOPED_TRACE(ending.name);
        const std::string folder = MakeRunFolder(TestName() + "_" + std::to_string(&ending - endings));
        ASSERT_FALSE(folder.empty());
        std::string window;
        bool runningBeforeEnd = false, ended = false;
        Outcome outcome = RunDemo(folder, {}, std::chrono::seconds(90), [&](pid_t demo) {
            window = FindWindow("Animation", 45);
            if (window.empty()) return;
            // A few frames pass before the request.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            runningBeforeEnd = Running(demo);
            ended = ending.end(window);
        });
        EXPECT_FALSE(window.empty()) << "the demo window did not show\n" << outcome.output;
        EXPECT_TRUE(runningBeforeEnd) << "the demo ended before it was asked to";
        EXPECT_TRUE(ended) << "the request could not be sent";
        ExpectQuietRun(outcome);
    }
}

// A renderer that cannot start is reported in a message box; once it is
// dismissed the demo ends normally.
TEST(DemoProgram, ARendererThatFailsToStartShowsTheBoxAndEndsWithCodeZero)
{
    const std::string folder = MakeRunFolder(TestName());
    ASSERT_FALSE(folder.empty());
    std::string box;
    bool dismissed = false;
    Outcome outcome = RunDemo(folder, {"VK_ICD_FILENAMES=" + folder + "/no-driver.json"}, std::chrono::seconds(90),
                              [&](pid_t) {
                                  box = FindWindow("Veltrane", 45);
                                  if (box.empty()) return;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                  // The box's one button answers Return.
                                  dismissed = HoldKey(box, "Return", 1);
                              });
    EXPECT_FALSE(box.empty()) << "no box titled \"Veltrane\" showed\n" << outcome.output;
    EXPECT_TRUE(dismissed);
    EXPECT_TRUE(outcome.finished) << "the demo did not end once the box was dismissed";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(DemoProgram, AMissingFontIsNamedAndEndsWithCodeOne)
{
    const std::string folder = MakeRunFolder(TestName(), false);
    ASSERT_FALSE(folder.empty());
    Outcome outcome = RunDemo(folder, {}, std::chrono::seconds(90), [](pid_t) {});
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("Error: "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("Fonts/arial.ttf"), std::string::npos) << outcome.output;
}

namespace
{
    // The clear colour (0.25 grey) as the B8G8R8A8_UNORM swap chain stores it.
    constexpr int ClearGrey = 64;

    int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xff); }

    bool IsClear(uint32_t pixel)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(Channel(pixel, shift) - ClearGrey) > 1) return false;
        return true;
    }

    template <class F>
    int Count(const Capture& capture, const Region& region, F&& test)
    {
        int count = 0;
        for (int y = region.top; y < region.bottom; ++y)
            for (int x = region.left; x < region.right; ++x)
                if (test(x, y)) ++count;
        return count;
    }
}

namespace
{
    // Two captures of the running demo's window a second apart, taken once
    // its first frames have been drawn; the demo is then ended with Escape
    // and must have run quietly.
    struct Captures
    {
        Capture first, second;
        std::string folder;
    };

    Captures CaptureRunningDemo()
    {
        Captures captures;
        captures.folder = MakeRunFolder(TestName());
        if (captures.folder.empty()) return captures;
        Outcome outcome = RunDemo(captures.folder, {}, std::chrono::seconds(120), [&](pid_t) {
            const std::string window = FindWindow("Animation", 45);
            if (window.empty()) return;
            // Start-up and the first frames take a while on a software device.
            std::this_thread::sleep_for(std::chrono::seconds(8));
            captures.first = CaptureWindow(window, captures.folder + "/first.png");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            captures.second = CaptureWindow(window, captures.folder + "/second.png");
            HoldKey(window, "Escape", 3);
        });
        ExpectQuietRun(outcome);
        for (const Capture* capture : {&captures.first, &captures.second})
        {
            EXPECT_EQ(capture->width, 1280) << "captures are in " << captures.folder;
            EXPECT_EQ(capture->height, 720);
        }
        return captures;
    }

    bool FullSize(const Captures& captures)
    {
        return captures.first.width == 1280 && captures.first.height == 720 && captures.second.width == 1280 &&
               captures.second.height == 720;
    }
}

TEST(DemoProgram, TheWindowShowsTheClearColourAroundTheGridOfCharacters)
{
    const Captures captures = CaptureRunningDemo();
    ASSERT_TRUE(FullSize(captures));
    const Capture& first = captures.first;
    const int unreached = Count(first, OutOfReach, [&](int x, int y) { return !IsClear(first.At(x, y)); });
    EXPECT_EQ(unreached, 0) << "pixels neither camera reaches are not the clear colour";
    const int walkers = Count(first, Grid, [&](int x, int y) { return !IsClear(first.At(x, y)); });
    EXPECT_GT(walkers, Grid.Area() / 50) << "too few character pixels where the grid stands";
}

TEST(DemoProgram, TheCharactersWalkAndTheLabelShowsText)
{
    const Captures captures = CaptureRunningDemo();
    ASSERT_TRUE(FullSize(captures));
    const Capture &first = captures.first, &second = captures.second;
    const int moved = Count(first, Grid, [&](int x, int y) { return first.At(x, y) != second.At(x, y); });
    EXPECT_GT(moved, 50) << "the grid did not move between captures a second apart";
    // Text is far brighter than the grey behind it.
    const int ink = Count(second, Label, [&](int x, int y) { return Channel(second.At(x, y), 8) > ClearGrey + 64; });
    EXPECT_GT(ink, 20) << "no text in the label's rectangle";
}
