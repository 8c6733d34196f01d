/*
 * Checks font loading, measuring, atlas packing, glyph copying and the Lua bindings against real
 * system fonts, small test fonts and hand-written glyph data. Most tests load a font outside the
 * cache with its output captured, ask for a height, width or atlas so that the size gets prepared,
 * then look up glyphs, and release the font under capture as well. The order matters because a
 * glyph lookup alone prepares nothing and gives null. Packing and coverage conversion are also
 * driven directly through static functions, with tables of inputs and expected results and no font
 * file.
 */
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "PixmapTestSupport.h"
#include "TextureTestSupport.h"

#include "Files/Asset.h"
#include "Files/Buffer.h"
#include "Loaders/Font.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"
#include "Platform/Canvas.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    const std::string LiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    const std::string DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string TestFonts = VELTRANE_TEST_FONTS;

    // Binary mode keeps the bytes exact, which font data needs. A file that can't be opened gives
    // an empty string, not an error.
    std::string FileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Loads without the cache, its lines swallowed.
    std::shared_ptr<Font> Quietly(const std::string& path)
    {
        std::shared_ptr<Font> font;
        // The lambda captures by reference, so the loaded font lands in the outer variable and
        // outlives the capture. A failed load comes back as null for the caller to assert on.
        StdoutOf([&] { font = LoadFont(WString(path), LOAD_UNMANAGED); });
        return font;
    }

    // The font's lines go away with it.
    void Drop(std::shared_ptr<Font>& font)
    {
        StdoutOf([&] { font.reset(); });
    }
}

TEST(Fonts, SizesArePreparedOnceOnFirstUse)
{
    PostedNamesInPlace posted;
    auto font = Quietly(LiberationSans);
    ASSERT_TRUE(font);
    // This has to run before the height and atlas calls: it shows that looking up a glyph doesn't
    // prepare its size.
    EXPECT_EQ(font->FindGlyph(14, 'a'), nullptr);
    const float height = font->GetHeight(14);
    auto atlas = font->GetTexture(14);
    ASSERT_TRUE(atlas);
    // The same pointer on a second call shows that the atlas was kept and not built again.
    EXPECT_EQ(font->GetTexture(14), atlas);
    EXPECT_EQ(font->GetHeight(14), height);
    const Font::Glyph* a = font->FindGlyph(14, 'a');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->advance, 0);
    EXPECT_FALSE(a->bitmap) << "glyph bitmaps are released once the atlas is built";
    // The texture coordinates name the glyph's pixels in the atlas.
    const float side = static_cast<float>(atlas->GetWidth());
    // Entry 0 is the left edge and entry 3 the bottom edge, both as fractions of the square's
    // side, so multiplying by the side must give back whole pixel positions.
    EXPECT_FLOAT_EQ(a->texcoords[0] * side, static_cast<float>(a->x));
    EXPECT_FLOAT_EQ(a->texcoords[3] * side, static_cast<float>(a->y + a->height));

    // Line height: the ascender-to-descender distance times 64 / 96, a fraction.
    const float distance = height * 96.0f / 64.0f;
    // Undoing the factor must give a whole number of pixels: a height of 10.667 gives 16, for
    // example.
    EXPECT_NEAR(distance, std::round(distance), 1e-3f);
    EXPECT_GE(distance, 15.0f);
    EXPECT_LE(distance, 17.0f);
    // Of the distances allowed above, 15 would give exactly 10, so this leaves 16 (10.667) and 17
    // (11.333) and proves that the height isn't rounded.
    EXPECT_NE(height, std::round(height));
    Drop(font);
}

TEST(Fonts, TextWidthIsTheWidestLine)
{
    PostedNamesInPlace posted;
    auto font = Quietly(DejaVuSans);
    ASSERT_TRUE(font);
    auto advance = [&](char16_t c) {
        // Called for its side effect: it prepares size 20, without which the lookup below would
        // give null and every advance would count as 0.
        font->GetHeight(20);
        const Font::Glyph* glyph = font->FindGlyph(20, c);
        return glyph ? glyph->advance : 0;
    };
    const int ab = advance(u'a') + advance(u'b');
    const int abcd = ab + advance(u'c') + advance(u'd');
    // The longer line comes last here and first in the next check, so neither adding the lines up
    // nor keeping just the first or last one would pass both.
    EXPECT_EQ(font->GetTextWidth(WString(u"ab\nabcd"), 20), abcd);
    EXPECT_EQ(font->GetTextWidth(WString(u"abcd\nab"), 20), abcd);
    // A character without a glyph adds nothing.
    EXPECT_EQ(font->GetTextWidth(WString(u"a\U000F0000b"), 20), ab);
    EXPECT_EQ(font->GetTextWidth(WString(), 20), 0);
    Drop(font);
}

TEST(Fonts, AtlasesArePackedIntoSquaresThatGrow)
{
    PostedNamesInPlace posted;
    // A face whose only code is the one the character map walk passes
    // over, and no space: a transparent white atlas of 256.
    auto onecode = Quietly(TestFonts + "/one-code.ttf");
    ASSERT_TRUE(onecode);
    auto atlas = onecode->GetTexture(32);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->GetWidth(), 256);
    ASSERT_EQ(atlas->mipchain.size(), 1u);
    const Bytes pixels = BytesOf(atlas->mipchain[0]);
    // Four bytes a pixel, 262144 in all. The loop below reads four at a time, so a wrong size has
    // to stop the test here.
    ASSERT_EQ(pixels.size(), 256u * 256 * 4);
    bool transparentwhite = true;
    for (size_t i = 0; i < pixels.size(); i += 4)
        transparentwhite &= pixels[i] == 255 && pixels[i + 1] == 255 && pixels[i + 2] == 255 && pixels[i + 3] == 0;
    EXPECT_TRUE(transparentwhite);
    EXPECT_EQ(onecode->FindGlyph(32, 'A'), nullptr);
    Drop(onecode);

    // A glyph wider than the row doubles the side, and its coverage lands
    // inside its own rectangle.
    auto wide = Quietly(TestFonts + "/wide.ttf");
    ASSERT_TRUE(wide);
    auto doubled = wide->GetTexture(60);
    ASSERT_TRUE(doubled);
    const Font::Glyph* w = wide->FindGlyph(60, 'W');
    ASSERT_NE(w, nullptr);
    // 254 is the widest glyph that still fits a side of 256, as the packing cases below show, so
    // anything wider must force 512.
    EXPECT_GT(w->width, 254);
    EXPECT_EQ(doubled->GetWidth(), 512);
    EXPECT_LE(w->texcoords[2], 1.0f);
    auto image = doubled->mipchain.at(0);
    EXPECT_EQ(Alpha(image->ReadPixel(w->x + w->width / 2, w->y + w->height / 2)), 255u);
    // The column at x + width is the first one outside the glyph; this reads the one after it, at
    // mid height, where no coverage may have spilled.
    EXPECT_EQ(Alpha(image->ReadPixel(w->x + w->width + 1, w->y + w->height / 2)), 0u);

    // 32768 is refused with its line, and the size stays unprepared.
    std::string output = StdoutOf([&] { EXPECT_FALSE(wide->GetTexture(2800)); });
    EXPECT_EQ(output, "Font texture atlas size (32768) is too big to create.\n");
    EXPECT_EQ(wide->GetHeight(2800), 0.0f);
    Drop(wide);

    // Packing alone: 16384 is the largest side taken.
    struct Case
    {
        // A case packs `count` glyphs of one size and names the side expected for them.
        int width, height, count, side;
    };
    // The width limits leave two pixels of the side unused: 254 fits 256 and 16382 fits 16384,
    // while one more pixel doubles the side. In the last case a side of 512 holds 5 by 5 glyphs,
    // too few for 64, while 1024 takes 10 a row in 7 rows. PackAtlas still returns 32768 when that
    // is what the glyphs need; refusing it is left to GetTexture.
    const Case cases[] = {
        {10, 10, 1, 256},
        {253, 5, 1, 256},   // the row's last free pixel is its own
        {254, 5, 1, 256},
        {255, 5, 1, 512},
        {10000, 10, 1, 16384},
        {16382, 10, 1, 16384},
        {16383, 10, 1, 32768},
        {100, 100, 64, 1024},
    };
    for (const Case& c : cases)
    {
        std::map<int, Font::Glyph> table;
        for (int code = 0; code < c.count; ++code)
        {
            // Distinct codes make distinct map entries, so the table holds exactly `count` glyphs.
            table[code].width = c.width;
            table[code].height = c.height;
        }
        EXPECT_EQ(Font::PackAtlas(table), c.side) << c.width << " x " << c.height << " x " << c.count;
    }
}

TEST(Fonts, CacheIgnoresCaseAndKeepsNoFailures)
{
    PostedNamesInPlace posted;
    TempFolder folder;
    folder.Write("Sans.ttf", FileText(LiberationSans));
    std::shared_ptr<Font> first, second, unmanaged;
    StdoutOf([&] {
        first = LoadFont(folder.W("Sans.ttf"));
        // No file was written under this spelling; the load must find the font already held by
        // `first`.
        second = LoadFont(folder.W("SANS.TTF"));
        unmanaged = LoadFont(folder.W("Sans.ttf"), LOAD_UNMANAGED);
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(second, first);
    ASSERT_TRUE(unmanaged);
    EXPECT_NE(unmanaged, first);

    // Files that are no font, empty or cut short: both failure lines, null,
    // nothing cached; the next load tries the file again.
    const std::string sans = FileText(LiberationSans);
    // The three contents share one path, so a failure remembered from one round would also spoil
    // the good load after the loop.
    for (const std::string& content : {std::string("not a font at all"), std::string(), sans.substr(0, 100)})
    {
        const std::string path = folder.Write("broken.ttf", content);
        std::shared_ptr<Font> broken;
        const std::string output = StdoutOf([&] { broken = LoadFont(WString(path)); });
        EXPECT_FALSE(broken);
        EXPECT_NE(output.find("Loading font \"" + path + "\"\nError: Failed to load font.\nError: Failed to load font \"" +
                              path + "\"\n"),
                  std::string::npos)
            << output;
        EXPECT_FALSE(FindCachedAsset(WString(path)));
    }
    // The same path now holds a whole font. Loading it succeeds only if the earlier failures left
    // nothing behind.
    folder.Write("broken.ttf", sans);
    std::shared_ptr<Font> mended;
    StdoutOf([&] { mended = LoadFont(folder.W("broken.ttf")); });
    EXPECT_TRUE(mended);
    // Released under capture, as Drop does for one font. `first` and `second` share a font, so it
    // goes with the second reset.
    StdoutOf([&] { first.reset(); second.reset(); unmanaged.reset(); mended.reset(); });
}

TEST(Fonts, ACopyOutlivesItsOriginal)
{
    PostedNamesInPlace posted;
    auto font = Quietly(LiberationSans);
    ASSERT_TRUE(font);
    // Size 14 is prepared before the copy is made, so the copy can be compared with it after the
    // original is gone.
    const float height = font->GetHeight(14);
    auto copy = std::static_pointer_cast<Font>(font->Copy());
    EXPECT_EQ(copy->GetTexture(14), font->GetTexture(14));
    Drop(font);
    EXPECT_EQ(copy->GetHeight(14), height);
    // A new size needs the shared face and data.
    EXPECT_GT(copy->GetTextWidth(WString(u"Copy"), 30), 0);
    // The copy carries no path, and its reload reports failure.
    EXPECT_TRUE(copy->GetPath().empty());
    EXPECT_FALSE(copy->Reload(LOAD_DEFAULT));

    // A font whose reload failed has no face: nothing can be measured.
    TempFolder folder;
    const std::string path = folder.Write("gone.ttf", FileText(LiberationSans));
    auto reloaded = Quietly(path);
    ASSERT_TRUE(reloaded);
    // The file is overwritten after a good load, so the reload is what meets the bad bytes.
    folder.Write("gone.ttf", "now broken");
    StdoutOf([&] { EXPECT_FALSE(reloaded->Reload(LOAD_DEFAULT)); });
    EXPECT_EQ(reloaded->GetHeight(14), 0.0f);
    EXPECT_EQ(reloaded->GetTextWidth(WString(u"abc"), 14), 0);
    EXPECT_FALSE(reloaded->GetTexture(14));
    Drop(reloaded);
}

TEST(Fonts, NativeWindowFontsHaveTheCellHeight)
{
    PostedNamesInPlace posted;
    auto font = Quietly(LiberationSans);
    ASSERT_TRUE(font);
    Platform::CanvasFont* twenty = font->GetGdiFont(20);
    ASSERT_NE(twenty, nullptr);
    // One native font is kept for each size, so asking again returns the same pointer.
    EXPECT_EQ(font->GetGdiFont(20), twenty);
    // The height may be off by one pixel, which leaves room for rounding in the native font.
    EXPECT_NEAR(Platform::GetFontMetrics(twenty).height, 20, 1);
    EXPECT_NE(font->GetGdiFont(40), twenty);
    EXPECT_NEAR(Platform::GetFontMetrics(font->GetGdiFont(40)).height, 40, 1);
    // Native fonts outlive a clear of the font's data.
    font->Clear();
    EXPECT_EQ(font->GetGdiFont(20), twenty);
    // Measuring goes through the pointer taken before the clear, so it must still refer to a live
    // font.
    EXPECT_GT(Platform::MeasureTextLine(twenty, "native"), 0);
    Drop(font);
}

namespace
{
    // An 8-pixel bitmap font in BDF text: FreeType hands its glyphs over as
    // 1-bit rows two bytes apart. The first code of a face's map is never
    // loaded, so the space leads. 'A' is 10 pixels wide (two bytes a row),
    // 'B' has rows but no columns, 'C' is empty.
    const std::string BitmapFont = R"(STARTFONT 2.1
FONT -veltrane-bits-medium-r-normal--8-80-75-75-c-100-iso10646-1
SIZE 8 75 75
FONTBOUNDINGBOX 10 8 0 -1
STARTPROPERTIES 3
FONT_ASCENT 7
FONT_DESCENT 1
PIXEL_SIZE 8
ENDPROPERTIES
CHARS 4
STARTCHAR space
ENCODING 32
SWIDTH 500 0
DWIDTH 4 0
BBX 0 0 0 0
BITMAP
ENDCHAR
STARTCHAR A
ENCODING 65
SWIDTH 1000 0
DWIDTH 10 0
BBX 10 3 0 0
BITMAP
FFC0
8040
AA80
ENDCHAR
STARTCHAR B
ENCODING 66
SWIDTH 500 0
DWIDTH 4 0
BBX 0 3 0 0
BITMAP



ENDCHAR
STARTCHAR C
ENCODING 67
SWIDTH 500 0
DWIDTH 5 0
BBX 0 0 0 0
BITMAP
ENDCHAR
ENDFONT
)";
}

TEST(Fonts, BitmapGlyphsAreCopiedByTheirPixelModeAndPitch)
{
    PostedNamesInPlace posted;
    TempFolder folder;
    // Saved under the name a game would give a TrueType font.
    auto font = Quietly(folder.Write("arial.ttf", BitmapFont));
    ASSERT_TRUE(font);
    // Size 8 is the pixel size the bitmap font declares. This call also prepares it for the
    // lookups below.
    auto atlas = font->GetTexture(8);
    ASSERT_TRUE(atlas);
    ASSERT_FALSE(atlas->mipchain.empty());
    const std::shared_ptr<Pixmap> pixels = atlas->mipchain[0];
    const Font::Glyph* a = font->FindGlyph(8, 'A');
    ASSERT_NE(a, nullptr);
    // Asserted, not just expected, because the loops below read exactly 10 by 3 pixels.
    ASSERT_EQ(a->width, 10);
    ASSERT_EQ(a->height, 3);
    // The first ten bits of each BITMAP row, highest bit first: 8040 is 10000000 01000000, giving
    // a mark at each end, and AA80 alternates. The last six bits are padding and must not show.
    const char* rows[3] = {"##########", "#........#", "#.#.#.#.#."};
    for (int r = 0; r < 3; ++r)
    {
        std::string seen;
        for (int c = 0; c < 10; ++c)
        {
            const uint32_t alpha = pixels->ReadPixel(a->x + c, a->y + r) >> 24;
            // Any partial alpha becomes '?', which matches no expected row, so 1-bit pixels must
            // come out fully on or fully off.
            seen += alpha == 255 ? '#' : alpha == 0 ? '.' : '?';
        }
        EXPECT_EQ(seen, rows[r]) << "row " << r;
    }
    // Glyphs without pixels keep their advance.
    for (const auto& [code, advance] : std::map<int, int>{{'B', 4}, {'C', 5}, {' ', 4}})
    {
        const Font::Glyph* glyph = font->FindGlyph(8, code);
        ASSERT_NE(glyph, nullptr) << char(code);
        EXPECT_EQ(glyph->width, 0) << char(code);
        EXPECT_EQ(glyph->advance, advance) << char(code);
    }
    // The sum of the advances, with B, C and the space counting although they have no pixels: 33.
    EXPECT_EQ(font->GetTextWidth(WString(u"ABC A"), 8), 10 + 4 + 5 + 4 + 10);
    Drop(font);
}

TEST(Fonts, CoverageOfEveryDepthBecomesBytes)
{
    struct Case
    {
        const char* name;
        int bits;
        int levels;
        int width;
        // Two rows of source bytes, `pitch` apart (negative: bottom row first).
        int pitch;
        std::vector<uint8_t> source;
        std::vector<uint8_t> expected;
    };
    // Values are scaled so that the highest level becomes 255, rounded to nearest. 0x1B holds the
    // 2-bit values 0, 1, 2, 3, giving 0, 85, 170, 255; the 4-bit value 8 gives 8 * 255 / 15 = 136;
    // 64 of 128 levels gives 64 * 255 / 127 = 128.5, so 129. The 0xEE and 9 bytes are row padding
    // that must be skipped.
    const Case cases[] = {
        {"1 bit, past a byte, padded", 1, 2, 9, 3, {0xA5, 0x80, 0xEE, 0x7F, 0x00, 0xEE},
         {255, 0, 255, 0, 0, 255, 0, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 0}},
        {"2 bits", 2, 4, 4, 1, {0x1B, 0xE4}, {0, 85, 170, 255, 255, 170, 85, 0}},
        {"4 bits", 4, 16, 3, 2, {0x0F, 0x80, 0xF0, 0x00}, {0, 255, 136, 255, 0, 0}},
        {"8 bits", 8, 256, 2, 3, {1, 2, 9, 3, 4, 9}, {1, 2, 3, 4}},
        {"8 bits of 128 levels", 8, 128, 2, 2, {127, 0, 64, 1}, {255, 0, 129, 2}},
        {"upward rows", 8, 256, 2, -2, {3, 4, 1, 2}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases)
    {
        Font::GlyphRows rows;
        // The buffer is the start of the memory even with a negative pitch: in the "upward rows"
        // case it points at 3, 4, the bottom row, and the output must still begin with 1, 2.
        rows.buffer = c.source.data();
        rows.width = c.width;
        rows.rows = 2;
        rows.pitch = c.pitch;
        rows.bits = c.bits;
        rows.levels = c.levels;
        // 77 appears in no expected result, so a byte left unwritten shows up as a mismatch.
        std::vector<uint8_t> out(size_t(c.width) * 2, 77);
        ASSERT_TRUE(Font::CopyCoverage(rows, out.data())) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
    // A depth of 32 bits must be refused before anything is written, since the output pointer
    // passed is null.
    Font::GlyphRows colour;
    colour.bits = 32;
    EXPECT_FALSE(Font::CopyCoverage(colour, nullptr));
}

TEST(Fonts, SizesAboveTheCapAreRefusedAtOnce)
{
    PostedNamesInPlace posted;
    auto font = Quietly(LiberationSans);
    ASSERT_TRUE(font);
    // The values just outside both ends of the range, and the extremes of int.
    for (int size : {INT32_MAX, Font::MaxSize + 1, -1, INT32_MIN})
    {
        const std::string line =
            "Error: Font size " + std::to_string(size) + " is outside 0 to " + std::to_string(Font::MaxSize) + ".\n";
        EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(font->GetHeight(size), 0.0f); }), line);
        // The whole output must be this one line, so a five-letter text reports the bad size once
        // and not once per character.
        EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(font->GetTextWidth(WString(u"Hello"), size), 0); }), line);
        EXPECT_FALSE(font->FindGlyph(size, 'H'));
    }
    // Refused sizes leave the font usable for a valid one.
    EXPECT_GT(font->GetHeight(14), 0.0f);
    Drop(font);
}

class FontScriptTest : public LuaTest
{
};

TEST_F(FontScriptTest, ScriptsLoadAndMeasure)
{
    PostedNamesInPlace posted;
    // Passed as a global, so the path needs no quoting inside the Lua source.
    lua_pushstring(L, LiberationSans.c_str());
    lua_setglobal(L, "fontpath");
    StdoutOf([&] { EXPECT_EQ(Run("font = LoadFont(fontpath, 1)"), ""); });
    EXPECT_GT(Eval<int>("font:GetTextWidth('Hello', 14)"), 0);
    EXPECT_GT(Eval<float>("font:GetHeight(14)"), 0.0f);
    // A font that fails to load reaches the script as nil, not as an error.
    StdoutOf([&] { EXPECT_TRUE(Eval<bool>("LoadFont('/no/such/font.ttf') == nil")); });
    // The size is capped before any glyph is rendered.
    EXPECT_NE(StdoutOf([&] { EXPECT_EQ(Eval<float>("font:GetHeight(2^31)"), 0.0f); }).find("Error: Font size "),
              std::string::npos);
    EXPECT_NE(StdoutOf([&] { EXPECT_EQ(Eval<int>("font:GetTextWidth('Hello', 2^31)"), 0); }).find("Error: Font size "),
              std::string::npos);
    // Clearing the global and forcing a collection releases the script's font while output is
    // still captured.
    StdoutOf([&] { EXPECT_EQ(Run("font = nil collectgarbage()"), ""); });
}
