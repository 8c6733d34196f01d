/*
 * Checks that Core::UsableGraphicsModes filters, sorts and deduplicates display modes.
 */
#include <gtest/gtest.h>

#include "Window/Display.h"

using namespace Veltrane;

TEST(Displays, OnlyLandscapeModesAreOfferedOnceEachInAscendingOrder)
{
    // 1080x1920 is portrait and 1024x1024 square, so both drop out.
    std::vector<iVec3> offered = {{1920, 1080, 144}, {1920, 1080, 60}, {1280, 1024, 60}, {1080, 1920, 60},
                                  {1920, 1080, 60}, {1024, 1024, 60}};
    std::vector<iVec3> expected = {{1280, 1024, 60}, {1920, 1080, 60}, {1920, 1080, 144}};
    EXPECT_EQ(Core::UsableGraphicsModes(offered), expected);
    EXPECT_TRUE(Core::UsableGraphicsModes({}).empty());
}
