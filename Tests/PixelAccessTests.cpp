/*
 * Checks reading, writing, sampling, filling and copying of pixmap pixels against exact bytes.
 * Most tests build a small image from known bytes, run one operation and compare the stored bytes
 * or the value read back. Packed access moves up to four raw bytes in a uint32_t, while colour
 * access converts through Vec4 according to the format. Block-compressed pixmaps are largely left
 * alone by pixel operations and are copied only in whole blocks. Depending on the operation, a
 * request that cannot be met raises, returns false or null, or does nothing, and the tests pin
 * down which.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "PixmapTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Graphics/BlockCodecs.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace PixelAccessTestDetail
{
    // An R8 image whose pixel (x, y) holds x + 10 y.
    std::shared_ptr<Pixmap> Numbered(int width, int height)
    {
        // Each value names its own place: 23 is column 3, row 2. This holds for widths up to 10,
        // and a 4 by 4 image ends at 33.
        Bytes bytes(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) bytes[size_t(y) * width + x] = uint8_t(x + 10 * y);
        return PixmapOf(width, height, TEXTURE_RED, bytes);
    }

    int RedAt(const std::shared_ptr<Pixmap>& pixmap, int x, int y) { return int(Red(pixmap->ReadPixel(x, y))); }

    void ExpectVec4(const Vec4& actual, const Vec4& expected, const std::string& label)
    {
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << label << " component " << i;
    }
}
using namespace PixelAccessTestDetail;

TEST(PixelAccess, ReadPixelPacksBytesInMemoryOrder)
{
    struct Case
    {
        int format;
        Bytes bytes;
        uint32_t packed;
    };
    // The first byte in memory becomes the lowest byte, also for BGRA, whose channels are not
    // swapped. The byte formats with fewer than four channels get 0xFF on top, but formats 70 and
    // 71 leave the upper half zero. A half is widened to a float first: 0x3E00 is 1.5, and the
    // bits of 1.5f are returned.
    const Case cases[] = {
        {TEXTURE_RED, {0x40}, 0xFF000040u},
        {TEXTURE_RGB, {1, 2, 3}, 0xFF030201u},
        {16, {1, 2}, 0xFF000201u},
        {TEXTURE_RGBA, {1, 2, 3, 4}, 0x04030201u},
        {TEXTURE_BGRA, {1, 2, 3, 4}, 0x04030201u},
        {70, {0x34, 0x12}, 0x1234u},
        {71, {0xFF, 0xFF}, 0xFFFFu},
        {TEXTURE_R16, BytesOfValues<uint16_t>({0x3E00}), FloatBitsToUint(1.5f)},
        {100, BytesOfValues<float>({0.25f}), FloatBitsToUint(0.25f)},
        {77, {1, 2, 3, 4}, 0x04030201u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PixmapOf(1, 1, c.format, c.bytes)->ReadPixel(0, 0), c.packed) << "format " << c.format;
    EXPECT_EQ(std::make_shared<Pixmap>()->ReadPixel(0, 0), 0u) << "no buffer";

    // Writing packed values stores the pixel's own bytes only.
    struct Write
    {
        int format;
        uint32_t packed;
        Bytes bytes;
    };
    // Surplus high bytes are dropped: a three-byte pixel loses the 0xFF, and format 70 keeps
    // 0x1234 of 0xABCD1234, low byte first.
    const Write writes[] = {
        {TEXTURE_RGB, 0xFF030201u, {1, 2, 3}},
        {70, 0xABCD1234u, {0x34, 0x12}},
        {100, FloatBitsToUint(2.0f), BytesOfValues<float>({2.0f})},
    };
    for (const Write& w : writes)
    {
        auto pixmap = CreatePixmap(1, 1, TextureFormat(w.format));
        pixmap->WritePixel(0, 0, w.packed);
        EXPECT_EQ(BytesOf(pixmap), w.bytes) << "format " << w.format;
    }
    // One 4 by 4 block takes 16 bytes. The write raises nothing and leaves them all zero.
    auto bc7 = CreatePixmap(4, 4, TEXTURE_BC7);
    bc7->WritePixel(0, 0, 0xFFFFFFFFu);
    EXPECT_EQ(BytesOf(bc7), Bytes(16, 0)) << "BC6H and BC7 pixmaps are not written";
}

TEST(PixelAccess, OutOfBoundsAndWidePixelsRaise)
{
    auto pixmap = CreatePixmap(4, 3);
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    // Four halves make 8 bytes per pixel, more than a packed uint32_t can carry, so even a
    // position inside the image raises.
    auto wide = CreatePixmap(2, 2, TEXTURE_RGBA16);
    // Valid positions are 0 to 3 across and 0 to 2 down, so 4 and 3 are the first ones outside.
    // The last entry shows that a packed fill raises on a block format, unlike a colour fill,
    // which skips it.
    const Case cases[] = {
        {"read left", [&] { pixmap->ReadPixel(-1, 0); }, "Read pixel out of bounds."},
        {"read right", [&] { pixmap->ReadPixel(4, 0); }, "Read pixel out of bounds."},
        {"read below", [&] { pixmap->ReadPixel(0, 3); }, "Read pixel out of bounds."},
        {"write above", [&] { pixmap->WritePixel(0, -1, 0u); }, "Write pixel out of bounds."},
        {"colour write below", [&] { pixmap->WritePixel(0, 3, Vec4(0)); }, "Write pixel out of bounds."},
        {"wide read", [&] { wide->ReadPixel(0, 0); }, "Bytes per block must be four or less."},
        {"wide write", [&] { wide->WritePixel(0, 0, 0u); }, "Bytes per block must be four or less."},
        {"wide fill", [&] { wide->Fill(5u); }, "Bytes per block must be four or less."},
        {"block fill", [&] { CreatePixmap(4, 4, TEXTURE_BC1)->Fill(0u); }, "Bytes per block must be four or less."},
    };
    for (const Case& c : cases) EXPECT_EQ(RuntimeErrorOf(c.call), c.message) << c.name;

    // The colour form writes wide pixels: four halves.
    wide->WritePixel(1, 1, Vec4(1.0f, 0.5f, -2.0f, 0.0f));
    Bytes bytes = BytesOf(wide);
    // Pixel (1, 1) is the fourth of the 2 by 2 image, so at 8 bytes each it begins at byte 24.
    EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.end()), BytesOfValues<uint16_t>({0x3C00, 0x3800, 0xC000, 0x0000}));
}

TEST(PixelAccess, ColourWritesRoundAndClampPerFamily)
{
    struct Case
    {
        int format;
        Vec4 color;
        Bytes bytes;
    };
    // Normalized formats clamp to their range, scale and round: 0.25 * 65535 = 16383.75 is stored
    // as 16384. The signed ones scale by 32767.5, so 0.5 gives 16384, and 1.0 is clamped to 32767.
    // Integer formats take the value unscaled, with halves rounded away from zero: 5.5 becomes 6
    // and -2.5 becomes -3. Float formats keep the value as it is.
    const Case cases[] = {
        {TEXTURE_RGBA, Vec4(1.0f, 0.5f, 0.0f, 2.0f), {255, 128, 0, 255}}, // 127.5 rounds up
        {TEXTURE_BGRA, Vec4(1.0f, 0.5f, 0.0f, -1.0f), {255, 128, 0, 0}},  // channels in memory order
        {TEXTURE_RGB, Vec4(0.2f, 0.4f, 0.6f, 0.8f), {51, 102, 153}},
        {70, Vec4(0.5f), BytesOfValues<uint16_t>({32768})},
        {84, Vec4(1.5f, -1.0f, 0.25f, 9.0f), BytesOfValues<uint16_t>({65535, 0, 16384})},
        {71, Vec4(-1.0f), BytesOfValues<int16_t>({-32767})}, // 32767.5 scale, clamped to -32767
        {78, Vec4(0.5f, 1.0f, 0, 0), BytesOfValues<int16_t>({16384, 32767})},
        {74, Vec4(300.4f), BytesOfValues<uint16_t>({300})},
        {81, Vec4(-3.0f, 70000.0f, 0, 0), BytesOfValues<uint16_t>({0, 65535})},
        {TEXTURE_R16, Vec4(0.5f), BytesOfValues<uint16_t>({0x3800})},
        {98, Vec4(5.5f), BytesOfValues<int32_t>({6})},
        {102, Vec4(-2.5f, 7.0f, 0, 0), BytesOfValues<int32_t>({-3, 7})},
        {103, Vec4(0.1f, -4.0f, 0, 0), BytesOfValues<float>({0.1f, -4.0f})},
        {64, Vec4(1.0f), {0, 0, 0, 0}}, // a packed format the colour form does not write
    };
    for (const Case& c : cases)
    {
        auto pixmap = CreatePixmap(1, 1, TextureFormat(c.format));
        pixmap->WritePixel(0, 0, c.color);
        EXPECT_EQ(BytesOf(pixmap), c.bytes) << "format " << c.format;
    }
    auto bc1 = CreatePixmap(4, 4, TEXTURE_BC1);
    // The block format is recognised before the position is checked; in the other order (9, 9)
    // would raise as out of bounds.
    bc1->WritePixel(9, 9, Vec4(1.0f));
    EXPECT_EQ(BytesOf(bc1), Bytes(8, 0)) << "block pixmaps are not written, not even out of bounds";
}

TEST(PixelAccess, SamplesReadEachFamily)
{
    struct Case
    {
        int format;
        Bytes bytes;
        Vec4 color;
    };
    // Channels a format lacks read as 0, but the alpha depends on the format: 1 for red, RGB and
    // the float formats here, 0 for 70, 71, 74, 98 and 99. The signed case comes out near -0.99998
    // rather than -1, because its scale is about 1 / 32767.5.
    const Case cases[] = {
        {TEXTURE_RED, {255}, Vec4(1, 0, 0, 1)},
        {TEXTURE_RGB, {0, 51, 255}, Vec4(0, 0.2f, 1, 1)},
        {TEXTURE_BGRA, {255, 0, 0, 51}, Vec4(1, 0, 0, 0.2f)}, // x is blue here
        {TEXTURE_R16, BytesOfValues<uint16_t>({0x3800}), Vec4(0.5f, 0, 0, 1)},
        {70, BytesOfValues<uint16_t>({65535}), Vec4(1, 0, 0, 0)}, // absent alpha 0
        {71, BytesOfValues<int16_t>({-32767}), Vec4(-32767 * 3.0518044e-05f, 0, 0, 0)},
        {74, BytesOfValues<uint16_t>({7}), Vec4(7, 0, 0, 0)},
        {TEXTURE_RGBA16, BytesOfValues<uint16_t>({0x3C00, 0x4000, 0xBC00, 0x3800}), Vec4(1, 2, -1, 0.5f)},
        {98, BytesOfValues<uint32_t>({9}), Vec4(9, 0, 0, 0)},
        {99, BytesOfValues<int32_t>({-9}), Vec4(-9, 0, 0, 0)},
        {100, BytesOfValues<float>({0.25f}), Vec4(0.25f, 0, 0, 1)},
        {106, BytesOfValues<float>({1, 2, 3}), Vec4(1, 2, 3, 1)},
        {64, {1, 2, 3, 4}, Vec4(0, 0, 0, 1)},
    };
    for (const Case& c : cases)
        ExpectVec4(PixmapOf(1, 1, c.format, c.bytes)->Sample(iVec2(0, 0)), c.color, "format " + std::to_string(c.format));
    // Blocks are not decoded: the sample is zero in all four components, alpha included, with and
    // without filtering.
    ExpectVec4(CreatePixmap(4, 4, TEXTURE_BC1)->Sample(iVec2(0, 0)), Vec4(0), "block");
    ExpectVec4(CreatePixmap(4, 4, TEXTURE_BC1)->Sample(0.5f, 0.5f, 1), Vec4(0), "block, bilinear");

    // Positions clamp into the image; the bilinear centre of 2 x 2 is the mean.
    auto numbered = Numbered(4, 4);
    // (-5, 99) clamps to (0, 3), which holds 30.
    ExpectVec4(numbered->Sample(iVec2(-5, 99)), Vec4(30 / 255.0f, 0, 0, 1), "clamped");
    // The rows are 0, 100 and 200, 40, so the mean is 340 / 4 = 85. Nearest sampling at 0.5
    // computes 0.5 * 2 = 1 and takes the 40.
    auto square = PixmapOf(2, 2, TEXTURE_RED, {0, 100, 200, 40});
    EXPECT_NEAR(square->Sample(0.5f, 0.5f, 1).x, 85 / 255.0f, 1e-6);
    EXPECT_NEAR(square->Sample(Vec2(0.5f, 0.5f), 1).x, 85 / 255.0f, 1e-6);
    EXPECT_NEAR(square->Sample(0.5f, 0.5f, 0).x, 40 / 255.0f, 1e-6) << "nearest takes pixel (1, 1)";
    EXPECT_NEAR(square->Sample(1.0f, 1.0f, 0).x, 40 / 255.0f, 1e-6) << "1.0 clamps to the last pixel";
    // A quarter of the way: the left column exactly.
    EXPECT_NEAR(square->Sample(0.25f, 0.25f, 1).x, 0.0f, 1e-6);
}

TEST(PixelAccess, FillsClearOrWriteEveryPixel)
{
    // The image starts out non-zero so that a fill with zero leaves a visible change.
    auto bgra = PixmapOf(2, 2, TEXTURE_BGRA, Bytes(16, 7));
    bgra->Fill(Vec4(0));
    EXPECT_EQ(BytesOf(bgra), Bytes(16, 0));
    bgra->Fill(Vec4(1, 0, 0, 1));
    EXPECT_EQ(BytesOf(bgra), Bytes({255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
    auto heights = PixmapOf(2, 1, 70, Bytes(4, 9));
    heights->Fill(0u);
    EXPECT_EQ(BytesOf(heights), Bytes(4, 0));
    // A two-byte pixel takes the low half, 0x0203, stored as 3, 2.
    heights->Fill(0x00010203u);
    EXPECT_EQ(BytesOf(heights), Bytes({3, 2, 3, 2}));
    auto half = CreatePixmap(1, 2, TEXTURE_R16);
    half->Fill(Vec4(0.5f));
    EXPECT_EQ(BytesOf(half), BytesOfValues<uint16_t>({0x3800, 0x3800}));
    auto block = CreatePixmap(4, 4, TEXTURE_BC3);
    // No error is raised here, although the packed fill refuses block formats.
    block->Fill(Vec4(1));
    EXPECT_EQ(BytesOf(block), Bytes(16, 0)) << "colour fills skip block pixmaps";
}

TEST(PixelAccess, BlitScalesAndClipsExactly)
{
    // Nearest 4 -> 8: columns 0, 1, 1, 2, 2, 3, 3, 3 (halves round away
    // from zero, 4 clamps to 3), rows alike.
    auto source = Numbered(4, 4);
    auto big = CreatePixmap(8, 8, TEXTURE_RED);
    ASSERT_TRUE(source->Blit(0, 0, 4, 4, big, 0, 0, 8, 8, 0));
    // Destination column i reads source column i * 4 / 8, rounded: 3 gives 1.5 and so 2, while 7
    // gives 3.5, rounds to 4 and is clamped to 3.
    const int taken[8] = {0, 1, 1, 2, 2, 3, 3, 3};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(RedAt(big, i, j), taken[i] + 10 * taken[j]) << i << ", " << j;

    // Into another format: through colours.
    auto rgba = CreatePixmap(4, 4, TEXTURE_RGBA);
    ASSERT_TRUE(source->Blit(0, 0, 4, 4, rgba, 0, 0, 4, 4, 0));
    // Red 23 passes through a colour as 23 / 255 and comes back unchanged; the channels red lacks
    // arrive as 0, 0 and full alpha.
    EXPECT_EQ(rgba->ReadPixel(3, 2), Rgba(23, 0, 0, 255));

    // Parts outside either pixmap are left out; the scale stays that of the
    // whole rectangles. 99 marks pixels nothing may touch.
    struct Case
    {
        const char* name;
        int x, y, width, height, dx, dy, dwidth, dheight;
        bool drawn;
        int expected[4][4]; // -1: untouched
    };
    // Clipping drops pixels without shifting the others. With the destination at -2, its visible
    // column 0 is the third of the rectangle and shows source column 2. In the enlarging case
    // column 3 is one step into 8 columns for 4, so it reads 0.5, rounded to 1.
    const Case cases[] = {
        {"destination left of the image", 0, 0, 4, 4, -2, 0, 4, 4, true,
         {{2, 3, -1, -1}, {12, 13, -1, -1}, {22, 23, -1, -1}, {32, 33, -1, -1}}},
        {"source left of the image", -2, 0, 4, 4, 0, 0, 4, 4, true,
         {{-1, -1, 0, 1}, {-1, -1, 10, 11}, {-1, -1, 20, 21}, {-1, -1, 30, 31}}},
        {"source above, destination left", 0, -2, 4, 4, -1, 0, 4, 4, true,
         {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {1, 2, 3, -1}, {11, 12, 13, -1}}},
        {"past the right and bottom edges, scale kept", 0, 0, 4, 4, 2, 2, 8, 8, true,
         {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, 0, 1}, {-1, -1, 10, 11}}},
        {"nowhere near", 0, 0, 4, 4, 4, 0, 4, 4, false, {}},
        {"source past its image", 4, 0, 4, 4, 0, 0, 4, 4, false, {}},
        {"empty rectangle", 0, 0, 0, 4, 0, 0, 4, 4, false, {}},
    };
    for (const Case& c : cases)
    {
        // The source holds nothing above 33, so a 99 found afterwards was not written by the blit.
        auto destination = PixmapOf(4, 4, TEXTURE_RED, Bytes(16, 99));
        EXPECT_EQ(source->Blit(c.x, c.y, c.width, c.height, destination, c.dx, c.dy, c.dwidth, c.dheight, 0), c.drawn)
            << c.name;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                // The undrawn cases leave their table empty, which fills it with zeros, not -1.
                // Without this step they would demand a written 0 in each pixel.
                int expected = c.drawn ? c.expected[y][x] : -1;
                EXPECT_EQ(RedAt(destination, x, y), expected < 0 ? 99 : expected) << c.name << " at " << x << ", " << y;
            }
    }
    EXPECT_FALSE(CreatePixmap(4, 4, TEXTURE_BC1)->Blit(0, 0, 4, 4, big, 0, 0, 4, 4, 0)) << "block sources";
}

TEST(PixelAccess, CopyRectCopiesRawBytesInsideBothPixmaps)
{
    auto source = Numbered(4, 4);
    // Mismatched formats, a missing buffer and rectangles wholly outside are ordinary refusals
    // that return false. Negative sizes raise instead, with a separate message for width and
    // height.
    EXPECT_FALSE(source->CopyRect(0, 0, 2, 2, CreatePixmap(4, 4, TEXTURE_RGBA), 0, 0)) << "formats differ";
    EXPECT_FALSE(source->CopyRect(0, 0, 2, 2, std::make_shared<Pixmap>(), 0, 0)) << "no destination pixels";
    EXPECT_FALSE(source->CopyRect(4, 0, 2, 2, CreatePixmap(4, 4, TEXTURE_RED), 0, 0));
    EXPECT_FALSE(source->CopyRect(0, 0, 2, 2, CreatePixmap(4, 4, TEXTURE_RED), 0, 4));
    EXPECT_FALSE(source->CopyRect(0, 0, 2, 2, CreatePixmap(4, 4, TEXTURE_RED), -2, 0));
    EXPECT_EQ(RuntimeErrorOf([&] { source->CopyRect(3, 0, -2, 1, CreatePixmap(4, 4, TEXTURE_RED), 3, 0); }),
              "Error: Rect out of bounds. (1)");
    EXPECT_EQ(RuntimeErrorOf([&] { source->CopyRect(0, 3, 1, -2, CreatePixmap(4, 4, TEXTURE_RED), 0, 3); }),
              "Error: Rect out of bounds. (2)");

    struct Case
    {
        const char* name;
        int x, y, width, height, dx, dy;
        int expected[4][4]; // -1: untouched
    };
    // Nothing is scaled, so clipping either side trims both by the same amount. In the last case
    // destination (1, 0) is one column and one row into the rectangle, which is source (0, 1),
    // value 10.
    const Case cases[] = {
        {"inside", 1, 1, 2, 2, 0, 2, {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {11, 12, -1, -1}, {21, 22, -1, -1}}},
        {"clipped right and below", 2, 2, 4, 4, 1, 1, {{-1, -1, -1, -1}, {-1, 22, 23, -1}, {-1, 32, 33, -1}, {-1, -1, -1, -1}}},
        {"source before its image", -1, -1, 3, 3, 0, 0, {{-1, -1, -1, -1}, {-1, 0, 1, -1}, {-1, 10, 11, -1}, {-1, -1, -1, -1}}},
        {"destination before its image", 0, 0, 3, 3, -1, -1, {{11, 12, -1, -1}, {21, 22, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}},
        {"source left, destination above", -1, 0, 3, 3, 0, -1, {{-1, 10, 11, -1}, {-1, 20, 21, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}},
    };
    for (const Case& c : cases)
    {
        auto destination = PixmapOf(4, 4, TEXTURE_RED, Bytes(16, 99));
        EXPECT_TRUE(source->CopyRect(c.x, c.y, c.width, c.height, destination, c.dx, c.dy)) << c.name;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(RedAt(destination, x, y), c.expected[y][x] < 0 ? 99 : c.expected[y][x])
                    << c.name << " at " << x << ", " << y;
    }

    // Block pixmaps copy whole blocks at multiples of 4.
    Bytes blocks(16 * 16 * 16 / 16);
    // Since 7 is odd, i * 7 modulo 256 takes each byte value once over the 256 bytes, so a
    // misplaced block cannot match by chance.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 7);
    auto bc3 = PixmapOf(16, 16, TEXTURE_BC3, blocks);
    auto whole = CreatePixmap(16, 16, TEXTURE_BC3);
    EXPECT_TRUE(bc3->CopyRect(0, 0, 16, 16, whole, 0, 0));
    EXPECT_EQ(BytesOf(whole), blocks) << "a whole-image copy of 256 bytes";
    auto part = CreatePixmap(8, 4, TEXTURE_BC3);
    EXPECT_TRUE(bc3->CopyRect(4, 8, 8, 4, part, 0, 0));
    // Position (4, 8) is block column 1 of block row 2. With 4 blocks to a row that is block 9,
    // and a width of 8 takes blocks 9 and 10, bytes 144 up to 176.
    EXPECT_EQ(BytesOf(part), Bytes(blocks.begin() + (2 * 4 + 1) * 16, blocks.begin() + (2 * 4 + 3) * 16));
    // x = 2 falls inside a block, so nothing can be copied whole.
    EXPECT_FALSE(CreatePixmap(8, 8, TEXTURE_BC1)->CopyRect(2, 0, 4, 4, CreatePixmap(8, 8, TEXTURE_BC1), 0, 0));
    EXPECT_FALSE(CreatePixmap(8, 8, TEXTURE_BC7)->CopyRect(0, 0, 4, 4, CreatePixmap(8, 8, TEXTURE_BC7), 0, 0))
        << "BC6H and BC7 are not copied";
}

TEST(PixelAccess, ExtractTakesWholePixelsOrBlocksInside)
{
    // An 8 by 8 image has four blocks of 8 bytes. The one at (4, 4) is the last and begins at byte
    // 24.
    Bytes blocks(8 * 4);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i);
    auto bc1 = PixmapOf(8, 8, TEXTURE_BC1, blocks);
    auto first = bc1->Extract(0, 0, 4, 4);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->format, TEXTURE_BC1);
    EXPECT_EQ(BytesOf(first), Bytes(blocks.begin(), blocks.begin() + 8));
    EXPECT_EQ(BytesOf(bc1->Extract(4, 4, 4, 4)), Bytes(blocks.begin() + 24, blocks.end()));
    // Extraction does not clip as CopyRect does. An offset within a block gives null, and so does
    // a rectangle reaching x = 12 in an image 8 wide.
    EXPECT_EQ(bc1->Extract(2, 0, 4, 4), nullptr);
    EXPECT_EQ(bc1->Extract(4, 4, 8, 4), nullptr);

    auto numbered = Numbered(4, 4);
    auto piece = numbered->Extract(1, 2, 3, 2);
    ASSERT_TRUE(piece);
    // Rows follow each other without gaps: columns 1 to 3 of row 2, then of row 3.
    EXPECT_EQ(BytesOf(piece), Bytes({21, 22, 23, 31, 32, 33}));
    EXPECT_EQ(numbered->Extract(-1, 0, 2, 2), nullptr);
    EXPECT_EQ(numbered->Extract(0, 0, 0, 2), nullptr);
}

TEST(PixelAccess, RebuildNormalZFromRedAndGreen)
{
    // Blue and alpha hold junk that must be overwritten, alpha with 255. Red and green at 128 are
    // almost 0 as components, which leaves z near 1, stored as 255. Red at 255 is already 1, so
    // nothing remains for z, and 0 is stored as 127.5 rounded up to 128.
    auto normals = PixmapOf(2, 1, TEXTURE_RGBA, {128, 128, 0, 0, 255, 128, 9, 9});
    EXPECT_TRUE(normals->RebuildNormalZ());
    EXPECT_EQ(BytesOf(normals), Bytes({128, 128, 255, 255, 255, 128, 128, 255}));
    // A block format is refused with false, even one with just the red and green channels.
    EXPECT_FALSE(CreatePixmap(4, 4, TEXTURE_BC5)->RebuildNormalZ());
}
