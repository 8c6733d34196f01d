/*
 * Puts text on the clipboard and reads it back, comparing both as UTF-8.
 */
#include <string>

#include <gtest/gtest.h>

#include "Files/SystemServices.h"

using namespace Veltrane;

TEST(Clipboard, TextRoundTrips)
{
    // The last escape needs a surrogate pair in UTF-16.
    const WString text(u"Veltrane clipboard \u00e9\u4e2d \U0001F600 line\nnext");
    SetClipboardText(text);
    EXPECT_EQ(GetClipboardText().ToUtf8(), text.ToUtf8());
    SetClipboardText(WString());
    EXPECT_EQ(GetClipboardText().ToUtf8(), "");
}
