/*
 * Checks how displays are enumerated, found by point and read from Lua, against the values
 * expected of the virtual screen. The C++ tests compare both the getters and the plain fields of a
 * display with the same numbers, so the two views cannot drift apart unnoticed. The script test
 * then reads those values through the Lua binding.
 */
#include <gtest/gtest.h>

#include "LuaTestSupport.h"

#include "Window/Display.h"

using namespace Veltrane;

// The tests run on a virtual screen of 1920 x 1080 with one monitor.

TEST(Displays, ThePrimaryMonitorIsListedWithItsAreaScaleAndModes)
{
    std::vector<std::shared_ptr<Display>> displays = GetDisplays();
    // Asserted, because displays[0] is read next and must exist.
    ASSERT_EQ(displays.size(), 1u);
    std::shared_ptr<Display> display = displays[0];
    EXPECT_TRUE(display->IsPrimary());
    EXPECT_EQ(display->GetPosition(), iVec2(0, 0));
    EXPECT_EQ(display->GetSize(), iVec2(1920, 1080));
    EXPECT_EQ(display->position, iVec2(0, 0));
    EXPECT_EQ(display->size, iVec2(1920, 1080));
    EXPECT_EQ(display->ClientArea(), iVec4(0, 0, 1920, 1080));
    // The virtual screen does not tell its DPI: the scale stays 1.
    EXPECT_EQ(display->GetScale(), 1.0f);
    EXPECT_EQ(display->scale, 1.0f);

    ASSERT_FALSE(display->graphicsmodes.empty());
    bool desktopMode = false;
    for (size_t i = 0; i < display->graphicsmodes.size(); ++i)
    {
        const iVec3& mode = display->graphicsmodes[i];
        EXPECT_GT(mode.x, mode.y) << "portrait modes are left out";
        // Strictly less, so two equal neighbours fail just as two in the wrong order do.
        if (i > 0) EXPECT_TRUE(display->graphicsmodes[i - 1] < mode) << "ascending, without duplicates";
        if (mode.x == 1920 && mode.y == 1080) desktopMode = true;
    }
    EXPECT_TRUE(desktopMode);
}

TEST(Displays, EnumeratingAgainKeepsTheSameObjects)
{
    std::shared_ptr<Display> first = GetDisplays().at(0);
    std::shared_ptr<Display> again = GetDisplays().at(0);
    // The pointers themselves must match; the next line compares the objects through operator==.
    EXPECT_EQ(first, again);
    EXPECT_TRUE(*first == *again);
    Display other;
    EXPECT_FALSE(*first == other);
}

TEST(Displays, APointFindsTheDisplayThatHoldsIt)
{
    std::shared_ptr<Display> display = GetDisplays().at(0);
    struct Case
    {
        int x, y;
        bool inside;
    };
    // The right and bottom edges are exclusive: with a width of 1920, x = 1919 is inside and x =
    // 1920 is not.
    for (const Case& c : {Case{0, 0, true}, Case{1919, 1079, true}, Case{960, 540, true}, Case{1920, 0, false},
                          Case{0, 1080, false}, Case{-1, 10, false}, Case{10, -1, false}})
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(GetDisplayAtPoint(c.x, c.y), c.inside ? display : nullptr);
    }
}

class DisplayScriptTest : public VeltraneTest::LuaTest
{
};

TEST_F(DisplayScriptTest, ScriptsReadDisplays)
{
    ASSERT_EQ(Run("displays = GetDisplays() d = displays[1]"), "");
    EXPECT_EQ(Eval<int>("#displays"), 1);
    EXPECT_EQ(Eval<int>("d.size.x"), 1920);
    EXPECT_EQ(Eval<int>("d:GetSize().y"), 1080);
    EXPECT_EQ(Eval<int>("d.position.x + d:GetPosition().y"), 0);
    EXPECT_EQ(Eval<int>("d:ClientArea().width"), 1920);
    EXPECT_EQ(Eval<double>("d.scale"), 1.0);
    EXPECT_EQ(Eval<double>("d:GetScale()"), 1.0);
    EXPECT_TRUE(Eval<bool>("#d.graphicsmodes > 0 and d.graphicsmodes[1].x > d.graphicsmodes[1].y"));
    EXPECT_TRUE(Eval<bool>("d == GetDisplays()[1]"));
    EXPECT_EQ(Eval<int>("d:debug().size.x"), 1920);
    EXPECT_TRUE(Eval<bool>("#d:debug().graphicsmodes == #d.graphicsmodes"));
    // A non-empty message means the assignment failed: scripts can read the scale but not set it.
    EXPECT_NE(ErrorOf("d.scale = 2"), "");
    // Clears both globals, so the script keeps no display after the test.
    ASSERT_EQ(Run("displays = nil d = nil"), "");
}
