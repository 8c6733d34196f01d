/*
 * Checks how a pixmap's Convert, Resize, Downsample and BuildNormalMap turn bytes of one layout
 * into another. Most tests build a small source with PixmapOf, run one operation and compare the
 * result through BytesOf with literal bytes, or with bytes that a block codec called directly
 * gives for the same input. Random input comes from fixed seeds, so a failure repeats. Formats
 * appear mostly as plain numbers and are cast at the call. The plugin test loads a plugin that
 * changes what Convert answers, so it takes the engine's own result first and releases the plugin
 * at its end.
 */
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "BlockCodecTestSupport.h"

#include "PixmapTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Files/Plugin.h"
#include "Graphics/BlockCodecs.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace PixmapConversionTestDetail
{
    // The standard fixes the output of mt19937 for a given seed, so the same count and seed give
    // the same bytes on any platform. A shorter request with the same seed is a prefix of a longer
    // one.
    Bytes RandomBytes(size_t count, uint32_t seed)
    {
        std::mt19937 random(seed);
        Bytes bytes(count);
        for (auto& b : bytes) b = uint8_t(random());
        return bytes;
    }

    // What a decoder gives for the blocks of a width x height image.
    Bytes Decoded(void (*decode)(const uint8_t*, uint8_t*, int, int), const Bytes& blocks, int width, int height)
    {
        // Four bytes per pixel. The cast comes first so that the product is formed in size_t and
        // not in int.
        Bytes pixels(size_t(width) * height * 4);
        decode(blocks.data(), pixels.data(), width, height);
        return pixels;
    }

    // One pixel in one format, and the bytes it becomes in another.
    struct Conversion
    {
        // A plain int, so that the tables can also use formats by number; the loops cast it to
        // TextureFormat.
        int from;
        Bytes in;
        int to;
        Bytes out;
    };

    // Takes its argument by value, so the caller's bytes stay as they were. It serves both RGBA to
    // BGRA and the way back, as swapping bytes 0 and 2 twice restores them.
    Bytes SwapRedAndBlue(Bytes pixels)
    {
        // Testing i + 3 against the size, and not i against size - 3, keeps an empty vector from
        // wrapping the unsigned subtraction.
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
        return pixels;
    }
}
using namespace PixmapConversionTestDetail;

// Walks a table of single pixels, where the expected bytes also fix the rules for channels the
// source lacks: missing colours become 0 and a missing alpha becomes full.
TEST(PixmapConversion, DirectPathsMoveBytes)
{
    // The rounding differs by source. One 16-bit channel of 32768 is 127.5 on the 8-bit scale and
    // gives 127, while the same value in a three- or four-channel source gives 128. Floats are
    // clamped and rounded: 0.25 * 255 = 63.75 gives 64, -3 gives 0 and 7 gives 255. Widening
    // multiplies by 257, so 10 becomes 2570. A single 8-bit channel stays in red, but a single
    // 16-bit or float channel is spread over red, green and blue.
    const Conversion cases[] = {
        {37, {10, 20, 30, 40}, 9, {10}},
        {44, {30, 20, 10, 40}, 9, {10}},
        {16, {7, 9}, 9, {7}},
        {23, {1, 2, 3}, 9, {1}},
        {37, {10, 20, 30, 40}, 16, {10, 20}},
        {23, {1, 2, 3}, 16, {1, 2}},
        {37, {10, 20, 30, 40}, 23, {10, 20, 30}},
        {16, {7, 9}, 23, {7, 9, 0}}, // red and green stay on bytes 0 and 1
        {37, {10, 20, 30, 40}, 44, {30, 20, 10, 40}},
        {9, {5}, 44, {0, 0, 5, 255}},
        {16, {7, 9}, 44, {0, 9, 7, 255}},
        {23, {1, 2, 3}, 30, {3, 2, 1}},
        {37, {10, 20, 30, 40}, 30, {30, 20, 10}},
        {30, {1, 2, 3}, 44, {1, 2, 3, 255}},
        {44, {1, 2, 3, 4}, 30, {1, 2, 3}},
        {9, {5}, 37, {5, 0, 0, 255}},
        {16, {7, 9}, 37, {7, 9, 0, 255}},
        {23, {1, 2, 3}, 37, {1, 2, 3, 255}},
        {30, {1, 2, 3}, 37, {3, 2, 1, 255}},
        {44, {30, 20, 10, 40}, 37, {10, 20, 30, 40}},
        {44, {30, 20, 10, 40}, 38, {10, 20, 30, 40}},
        {70, BytesOfValues<uint16_t>({65535}), 37, {255, 255, 255, 255}},
        {70, BytesOfValues<uint16_t>({32768}), 37, {127, 127, 127, 255}},
        {74, BytesOfValues<uint16_t>({257}), 37, {1, 1, 1, 255}},
        {84, BytesOfValues<uint16_t>({65535, 32768, 0}), 37, {255, 128, 0, 255}},
        {91, BytesOfValues<uint16_t>({0, 65535, 13107, 32768}), 37, {0, 255, 51, 128}},
        {100, BytesOfValues<float>({0.5f}), 37, {128, 128, 128, 255}},
        {100, BytesOfValues<float>({-3.0f}), 37, {0, 0, 0, 255}},
        {103, BytesOfValues<float>({0.25f, 7.0f}), 37, {64, 255, 0, 255}},
        {106, BytesOfValues<float>({0, 0.5f, 1}), 37, {0, 128, 255, 255}},
        {109, BytesOfValues<float>({1, 0, 0, 0.5f}), 37, {255, 0, 0, 128}},
        {9, {255}, 70, BytesOfValues<uint16_t>({65535})},
        {16, {7, 9}, 70, BytesOfValues<uint16_t>({7 * 257})},
        {37, {10, 20, 30, 40}, 70, BytesOfValues<uint16_t>({2570})},
        {100, BytesOfValues<float>({0.25f}), 90, BytesOfValues<uint16_t>({0x3400, 0, 0})},
        {100, BytesOfValues<float>({0.25f}), 97, BytesOfValues<uint16_t>({0x3400, 0, 0, 0x3C00})},
        {103, BytesOfValues<float>({0.5f, 2}), 97, BytesOfValues<uint16_t>({0x3800, 0x4000, 0, 0x3C00})},
        {106, BytesOfValues<float>({1, 2, 3}), 100, BytesOfValues<float>({1})},
        {100, BytesOfValues<float>({3}), 103, BytesOfValues<float>({3, 0})},
        {109, BytesOfValues<float>({1, 2, 3, 4}), 106, BytesOfValues<float>({1, 2, 3})},
        {100, BytesOfValues<float>({5}), 109, BytesOfValues<float>({5, 0, 0, 1})},
        {106, BytesOfValues<float>({1, 2, 3}), 109, BytesOfValues<float>({1, 2, 3, 1})},
    };
    for (const Conversion& c : cases)
    {
        auto source = PixmapOf(1, 1, c.from, c.in);
        // Stops the test on null, as the next line dereferences the source.
        ASSERT_TRUE(source) << c.from;
        auto converted = source->Convert(TextureFormat(c.to));
        ASSERT_TRUE(converted) << c.from << " to " << c.to;
        EXPECT_EQ(converted->format, c.to);
        // Comparing whole vectors checks the length too, so a result with the right leading bytes
        // but a wrong pixel size fails.
        EXPECT_EQ(BytesOf(converted), c.out) << c.from << " to " << c.to;
    }
}

// Covers pairs whose result is built from sampled colours rather than by moving bytes. A format
// that cannot be read comes out as colour 0 with alpha 255, and one that cannot be written leaves
// the new pixmap's zeros; neither case gives null.
TEST(PixmapConversion, TheGenericPathGoesThroughColours)
{
    // 0.003921569 is 1 / 255, so the half-float row repeats the scaling a sampled byte goes
    // through before it is stored. In the row from 37 to 77, 10 and 20 become 10 * 257 = 2570 and
    // 20 * 257 = 5140.
    const Conversion cases[] = {
        {37, {10, 20, 30, 40}, 97,
         BytesOfValues<uint16_t>({FloatToHalf(10 * 0.003921569f), FloatToHalf(20 * 0.003921569f),
                                  FloatToHalf(30 * 0.003921569f), FloatToHalf(40 * 0.003921569f)})},
        {37, {10, 20, 30, 40}, 77, BytesOfValues<uint16_t>({2570, 5140})},
        {9, {200}, 16, {200, 0}},
        {30, {1, 2, 3}, 9, {1}}, // byte 0, as the channels are in memory order
        {64, {1, 2, 3, 4}, 37, {0, 0, 0, 255}}, // a format Sample does not read
        {97, BytesOfValues<uint16_t>({0x3C00, 0x3800, 0, 0x3C00}), 37, {255, 128, 0, 255}},
        {97, BytesOfValues<uint16_t>({0x3C00, 0x3800, 0, 0x3C00}), 64, {0, 0, 0, 0}}, // nor writes
    };
    for (const Conversion& c : cases)
    {
        // The source is a temporary that is gone after this statement, so the result is read when
        // nothing else holds the source.
        auto converted = PixmapOf(1, 1, c.from, c.in)->Convert(TextureFormat(c.to));
        ASSERT_TRUE(converted) << c.from << " to " << c.to;
        EXPECT_EQ(BytesOf(converted), c.out) << c.from << " to " << c.to;
    }
    // Wide pixels are converted without raising: nothing is read packed.
    auto wide = PixmapOf(1, 1, 97, BytesOfValues<uint16_t>({0x3C00, 0, 0, 0x3C00}));
    // Half-float 1.0 (0x3C00) must arrive as float 1.0 in both red and alpha, with no trip through
    // 8 bits.
    EXPECT_EQ(BytesOf(wide->Convert(TextureFormat(109))), BytesOfValues<float>({1, 0, 0, 1}));
}

// Separates three outcomes that callers have to tell apart: a destination that is used or ignored,
// a null result for a conversion that cannot be done, and a raised error for a destination that
// does not match or a format number that is unknown.
TEST(PixmapConversion, DestinationsAndRefusals)
{
    auto rgba = PixmapOf(2, 1, TEXTURE_RGBA, {10, 20, 30, 40, 50, 60, 70, 80});

    // The same format: a copy, whatever destination is given.
    auto given = CreatePixmap(2, 1, TEXTURE_RGBA);
    // Passing a destination of the right size and format shows that the copy ignores it: the
    // result is a third pixmap, and the given one keeps its eight zero bytes.
    auto copy = rgba->Convert(TEXTURE_RGBA, given);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, rgba);
    EXPECT_NE(copy, given);
    EXPECT_EQ(BytesOf(copy), BytesOf(rgba));
    EXPECT_EQ(BytesOf(given), Bytes(8, 0));

    // A direct path writes into the destination and returns it.
    auto bgra = CreatePixmap(2, 1, TEXTURE_BGRA);
    // The returned pointer must be the destination itself, which shows that no second pixmap was
    // made.
    EXPECT_EQ(rgba->Convert(TEXTURE_BGRA, bgra), bgra);
    EXPECT_EQ(BytesOf(bgra), Bytes({30, 20, 10, 40, 70, 60, 50, 80}));
    // One that always makes its pixmap leaves it alone.
    auto floats = PixmapOf(1, 1, 100, BytesOfValues<float>({0.5f}));
    auto halves = CreatePixmap(1, 1, TEXTURE_RGBA16);
    // The caller has to use the returned pixmap here, because the matching destination it passed
    // in stays zero.
    auto made = floats->Convert(TEXTURE_RGBA16, halves);
    EXPECT_NE(made, halves);
    EXPECT_EQ(BytesOf(halves), Bytes(8, 0));

    const char* mismatch = "Destination pixmap does not match source pixmap size or destination format.";
    // The first call has the right format and the wrong width, the second the right width and the
    // wrong format, so both halves of the check are exercised.
    EXPECT_EQ(RuntimeErrorOf([&] { rgba->Convert(TEXTURE_BGRA, CreatePixmap(1, 1, TEXTURE_BGRA)); }), mismatch);
    EXPECT_EQ(RuntimeErrorOf([&] { rgba->Convert(TEXTURE_BGRA, CreatePixmap(2, 1, TEXTURE_RGBA)); }), mismatch);

    // Conversions that cannot be done give null.
    struct Refused
    {
        // Printed when a row fails, as the format numbers alone would not tell the rows apart at a
        // glance.
        const char* name;
        std::shared_ptr<Pixmap> source;
        int to;
    };
    // The sources are fresh pixmaps of zeros, since the refusals are about format and size. The 6
    // x 6 row fails because a block format needs sides below 4 or multiples of 4; the last row has
    // no pixel buffer at all.
    const Refused refused[] = {
        {"BC1 from BGRA", CreatePixmap(4, 4, TEXTURE_BGRA), TEXTURE_BC1},
        {"BC1 from 6 x 6 RGBA", CreatePixmap(6, 6, TEXTURE_RGBA), TEXTURE_BC1},
        {"BC3 from RGB", CreatePixmap(4, 4, TEXTURE_RGB), TEXTURE_BC3},
        {"BC7 from RGBA", CreatePixmap(4, 4, TEXTURE_RGBA), TEXTURE_BC7},
        {"BC5 from BGRA, which the colour path cannot write", CreatePixmap(4, 4, TEXTURE_BGRA), TEXTURE_BC5},
        {"BC6H from half floats", CreatePixmap(4, 4, TEXTURE_RGBA16), 143},
        {"an sRGB BC1 source the colour path cannot read", CreatePixmap(4, 4, TextureFormat(132)), TEXTURE_BGRA},
        {"a pixmap without pixels", std::make_shared<Pixmap>(), TEXTURE_BGRA},
    };
    for (const Refused& r : refused) EXPECT_EQ(r.source->Convert(TextureFormat(r.to)), nullptr) << r.name;
    // Format 11 is not in the format tables, so this raises where the refused rows return null.
    EXPECT_EQ(RuntimeErrorOf([&] { rgba->Convert(TextureFormat(11)); }), "Unknown texture format");

    // A buffer cut short behind the pixmap's back (scripts reach it) is
    // never read past: the buffer's own error instead.
    auto cut = PixmapOf(4, 4, TEXTURE_RGBA, Bytes(64, 1));
    // Sixteen RGBA pixels need 64 bytes; at 60 the last pixel, bytes 60 to 63, is gone while the
    // pixmap still claims 4 x 4. Both the byte-moving path and the block encoder below must
    // notice.
    cut->pixels->Resize(60);
    EXPECT_EQ(RuntimeErrorOf([&] { cut->Convert(TEXTURE_BGRA); }), "Illegal buffer offset.");
    EXPECT_EQ(RuntimeErrorOf([&] { cut->Convert(TEXTURE_BC1); }), "Illegal buffer offset.");
}

// Compares Convert with the block decoders called directly. Images smaller than their blocks
// matter most: the decoder works on whole blocks, and the result must be cropped to the image's
// corner rather than squeezed or read with the wrong row length.
TEST(PixmapConversion, BlockSourcesDecodeAndSmallOnesKeepTheirCorner)
{
    struct Case
    {
        const char* name;
        int format;
        // Size of one 4 x 4 block, 8 or 16 bytes, from which the loop works out how much input an
        // image needs.
        size_t blockbytes;
        void (*decode)(const uint8_t*, uint8_t*, int, int);
        int to;
        bool bgra; // the decoder's order is blue first
    };
    // Random bytes serve as input because these formats have no invalid blocks. BC2 is the one
    // whose decoder writes blue first, so it is tested towards both byte orders.
    const Case cases[] = {
        {"BC1", 131, 8, DecompressBC1, 37, false},      {"BC1 with alpha", 133, 8, DecompressBC1, 37, false},
        {"BC1 to BGRA", 131, 8, DecompressBC1, 44, false}, {"BC2 to BGRA", 135, 16, DecompressBC2, 44, true},
        {"BC2", 135, 16, DecompressBC2, 37, true},       {"BC3", 137, 16, DecompressBC3, 37, false},
        {"BC3 sRGB", 138, 16, DecompressBC3, 37, false},
        {"BC4", 139, 8, OneImage<DecompressBC4>, 37, false},
        {"BC4 signed", 140, 8, OneImage<DecompressBC4Signed>, 37, false},
        {"BC5", 141, 16, OneImage<DecompressBC5>, 37, false},
        {"BC5 signed", 142, 16, OneImage<DecompressBC5Signed>, 38, false},
    };
    // 8 x 8 fills four blocks exactly, 2 x 2 uses a corner of one block, and 4 x 1 uses one full
    // row of a block.
    for (const Case& c : cases)
        for (auto [width, height] : {std::pair{8, 8}, std::pair{2, 2}, std::pair{4, 1}})
        {
            // Rounds up to whole blocks: a side of 8 gives 11 / 4 = 2 and a side of 2 gives 5 / 4
            // = 1.
            const int bw = (width + 3) / 4, bh = (height + 3) / 4;
            // Seeding with the format gives each format its own blocks, with the smaller images
            // using a prefix of the same bytes.
            Bytes blocks = RandomBytes(size_t(bw) * bh * c.blockbytes, uint32_t(c.format));
            auto converted = PixmapOf(width, height, c.format, blocks)->Convert(TextureFormat(c.to));
            ASSERT_TRUE(converted) << c.name;
            EXPECT_EQ(converted->size, iVec2(width, height));
            // The whole blocks decoded, then the top-left width x height.
            Bytes whole = Decoded(c.decode, blocks, bw * 4, bh * 4);
            Bytes expected;
            // A decoded row is bw * 4 pixels, or bw * 16 bytes, however narrow the image is. For 2
            // x 2 the rows start at bytes 0 and 16, and 8 bytes are taken from each.
            for (int y = 0; y < height; ++y)
                expected.insert(expected.end(), whole.begin() + y * bw * 16, whole.begin() + y * bw * 16 + width * 4);
            // Swap only when the decoder's order and the target's differ: BC1 to BGRA swaps, BC2
            // to BGRA does not, and BC2 to RGBA does.
            const bool swap = c.bgra != (c.to == 44);
            EXPECT_EQ(BytesOf(converted), swap ? SwapRedAndBlue(expected) : expected)
                << c.name << " " << width << " x " << height;
        }

    // BC7: valid blocks decode, small images too; an invalid block gives null.
    Bytes bc7(4 * 16, 0);
    // The lowest set bit of a BC7 block selects its mode, so 0x40 means mode 6. Byte 5 becomes 0,
    // 17, 34 and 51, which makes the blocks differ, so that a wrong block order would show.
    for (size_t b = 0; b < 4; ++b) bc7[b * 16] = 0x40, bc7[b * 16 + 5] = uint8_t(17 * b);
    Bytes whole(16 * 4 * 4);
    // The reference is decoded straight from the blocks; if the decoder refused them, the
    // comparison below would mean nothing.
    ASSERT_TRUE(DecompressBC7(whole.data(), bc7.data(), 8, 8));
    EXPECT_EQ(BytesOf(PixmapOf(8, 8, TEXTURE_BC7, bc7)->Convert(TEXTURE_RGBA)), whole);
    auto small = PixmapOf(2, 1, TEXTURE_BC7, Bytes(bc7.begin(), bc7.begin() + 16))->Convert(TEXTURE_RGBA);
    ASSERT_TRUE(small);
    Bytes block(64);
    DecompressBC7Block(bc7.data(), block.data());
    // A 2 x 1 image is the first two pixels of the block's top row, which is 8 bytes.
    EXPECT_EQ(BytesOf(small), Bytes(block.begin(), block.begin() + 8));
    // The decoder reports the bad block on standard output; capturing keeps the test log quiet and
    // lets the message be checked.
    testing::internal::CaptureStdout();
    // A block of sixteen zero bytes has no mode bit set, which makes it invalid.
    EXPECT_EQ(PixmapOf(4, 4, TEXTURE_BC7, Bytes(16, 0))->Convert(TEXTURE_RGBA), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("bc7_get_bits"), std::string::npos);

    // BC6H: half floats with alpha 1, or 8-bit BGRA rounded and clamped.
    Bytes bc6h = RandomBytes(4 * 16, 6);
    // Forces a known valid mode, as random bytes could pick a reserved one. Just this first block
    // is compared pixel by pixel below.
    bc6h[0] = 0x03; // mode 11 (10-bit endpoints) in the first block
    auto halves = PixmapOf(8, 8, 143, bc6h)->Convert(TEXTURE_RGBA16);
    auto bytes = PixmapOf(8, 8, 143, bc6h)->Convert(TEXTURE_BGRA);
    ASSERT_TRUE(halves && bytes);
    // Sixteen pixels of three half floats each.
    uint16_t decoded[48];
    // The 12 is the row length in half floats, four pixels of three channels, and matches the y *
    // 12 + x * 3 indexing below.
    DecompressBC6HBlock(bc6h.data(), decoded, 12, false);
    for (int i = 0; i < 16; ++i)
    {
        const int x = i % 4, y = i / 4;
        const uint16_t* rgb = decoded + y * 12 + x * 3;
        Bytes pixel = BytesOfValues<uint16_t>({rgb[0], rgb[1], rgb[2], 0x3C00});
        Bytes stored = BytesOf(halves);
        // The converted image is 8 pixels wide with 8 bytes per pixel, so the pixel at (x, y)
        // starts at (y * 8 + x) * 8; the decoded block has rows of 4.
        EXPECT_EQ(Bytes(stored.begin() + (y * 8 + x) * 8, stored.begin() + (y * 8 + x) * 8 + 8), pixel);
        // Half floats reach far beyond 0 to 1, so the scaled value is rounded and clamped before
        // it is narrowed to a byte; otherwise 2.0 would become 510 and wrap to 254.
        auto byte = [](uint16_t h) { return uint8_t(std::clamp(Round(HalfToFloat(h) * 255.0f), 0, 255)); };
        // ReadPixel packs bytes in memory order, so for BGRA the first argument of Rgba is blue.
        EXPECT_EQ(bytes->ReadPixel(x, y), Rgba(byte(rgb[2]), byte(rgb[1]), byte(rgb[0]), 255));
    }
    auto rgba = PixmapOf(8, 8, 144, bc6h)->Convert(TEXTURE_RGBA);
    ASSERT_TRUE(rgba) << "signed BC6H to RGBA8 through half floats";
    EXPECT_EQ(rgba->size, iVec2(8, 8));
}

// Compares Convert to block formats with the encoders called directly on the same pixels, and pins
// what each encoder is fed: RGBA for BC1, BC3 and BC5, and a tight plane of red bytes for BC4.
TEST(PixmapConversion, EncodersTakeRGBAAndBC4TakesAnything)
{
    const int W = 8, H = 8;
    Bytes rgba = RandomBytes(size_t(W) * H * 4, 8);
    auto source = PixmapOf(W, H, TEXTURE_RGBA, rgba);
    struct Case
    {
        int to;
        void (*encode)(uint8_t*, const uint8_t*, int, int);
        // An 8 x 8 image has four blocks, hence 4 * 8 = 32 or 4 * 16 = 64 bytes.
        size_t bytes;
    };
    const Case cases[] = {{131, CompressBC1, 32}, {134, CompressBC1, 32}, {137, CompressBC3, 64},
                          {141, CompressBC5, 64}, {142, CompressBC5, 64}};
    for (const Case& c : cases)
    {
        Bytes expected(c.bytes);
        c.encode(expected.data(), rgba.data(), W, H);
        auto encoded = source->Convert(TextureFormat(c.to));
        ASSERT_TRUE(encoded) << c.to;
        // The encoded bytes must be identical, not just close, so Convert has to pass the pixels
        // on unchanged.
        EXPECT_EQ(BytesOf(encoded), expected) << c.to;
    }
    // The destination is used.
    auto into = CreatePixmap(W, H, TEXTURE_BC1);
    // The same pointer coming back shows that an encoder path honours the destination, as the
    // byte-moving paths do.
    EXPECT_EQ(source->Convert(TEXTURE_BC1, into), into);

    // BC4 goes through red bytes from any source; BC5 from two channels through RGBA.
    Bytes red(size_t(W) * H);
    // Takes byte 0 of each RGBA pixel into one tight byte per pixel, the input CompressBC4 gets
    // here.
    for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[i * 4];
    Bytes bc4(32);
    CompressBC4(bc4.data(), red.data(), W, H);
    EXPECT_EQ(BytesOf(source->Convert(TextureFormat(139))), bc4);
    // In the BGRA source red is byte 2. Getting the same blocks as from RGBA shows that red is
    // picked by channel and not by position.
    EXPECT_EQ(BytesOf(source->Convert(TEXTURE_BGRA)->Convert(TextureFormat(140))), bc4);
    Bytes rg(size_t(W) * H * 2);
    for (size_t i = 0; i < red.size(); ++i) rg[i * 2] = rgba[i * 4], rg[i * 2 + 1] = rgba[i * 4 + 1];
    Bytes widened(size_t(W) * H * 4), bc5(64);
    // Builds by hand the RGBA image that a red and green source stands for: blue stays at the
    // vector's 0 and alpha is 255.
    for (size_t i = 0; i < red.size(); ++i)
        widened[i * 4] = rg[i * 2], widened[i * 4 + 1] = rg[i * 2 + 1], widened[i * 4 + 3] = 255;
    CompressBC5(bc5.data(), widened.data(), W, H);
    EXPECT_EQ(BytesOf(PixmapOf(W, H, 16, rg)->Convert(TEXTURE_BC5)), bc5);

    // A 2 x 2 image keeps its size and its colour.
    auto tiny = PixmapOf(2, 2, TEXTURE_RGBA, Bytes({200, 40, 10, 255, 200, 40, 10, 255, 200, 40, 10, 255, 200, 40, 10, 255}));
    auto bc1 = tiny->Convert(TEXTURE_BC1);
    ASSERT_TRUE(bc1);
    EXPECT_EQ(bc1->size, iVec2(2, 2));
    auto back = bc1->Convert(TEXTURE_RGBA);
    // BC1 keeps red in 5 bits: the nearest step to 200 is 24 of 31, which comes back as about 197,
    // so an exact match cannot be asked for.
    EXPECT_NEAR(Red(back->ReadPixel(1, 1)), 200, 4);
    auto tinyRed = tiny->Convert(TextureFormat(139));
    ASSERT_TRUE(tinyRed);
    EXPECT_EQ(tinyRed->size, iVec2(2, 2));
}

// Runs the same conversion before and after the plugin is loaded. The plugin repeats red in green
// where the engine leaves 0, so the bytes tell who answered.
TEST(PixmapConversion, PluginsAreAskedFirst)
{
    auto heights = PixmapOf(2, 1, TEXTURE_RED, {3, 200});
    // Has to run before the plugin is loaded, since it records the engine's answer.
    EXPECT_EQ(BytesOf(heights->Convert(TextureFormat(16))), Bytes({3, 0, 200, 0})) << "the engine's colour path";
    std::shared_ptr<Plugin> plugin;
    StdoutOf([&] { plugin = LoadPlugin(WString(std::string(VELTRANE_TEST_PLUGIN_DIR) + "/format_plugin")); });
    ASSERT_TRUE(plugin);
    EXPECT_EQ(BytesOf(heights->Convert(TextureFormat(16))), Bytes({3, 3, 200, 200})) << "the plugin's";
    auto into = CreatePixmap(2, 1, TextureFormat(16));
    // A destination given to Convert must also reach the plugin and come back as the result.
    EXPECT_EQ(heights->Convert(TextureFormat(16), into), into);
    EXPECT_EQ(BytesOf(into), Bytes({3, 3, 200, 200}));
    // What the plugin declines goes on to the engine's paths.
    EXPECT_EQ(BytesOf(heights->Convert(TEXTURE_RGBA)), Bytes({3, 0, 0, 255, 200, 0, 0, 255}));
    // The generic path test expects the engine's {200, 0} for the same pair of formats, so the
    // plugin must not still be answering once this test is over.
    StdoutOf([&] { plugin.reset(); });
}

// Resize takes different routes by size: an exact halving averages, the same size copies, and
// other sizes are sampled with a filter, where 1 is bilinear and 0 is nearest. Downsample, which
// writes into a given pixmap and returns false when it refuses, is checked directly at the end.
TEST(PixmapConversion, ResizeHalvesBlitsOrCopies)
{
    // An exact halving is the rounded 2 x 2 mean.
    Bytes ramp(16 * 16);
    // The remainder stays within 0 to 250 and so fits a byte, while neighbours differ enough for a
    // wrongly chosen 2 x 2 group to show.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t((i * 37) % 251);
    auto source = PixmapOf(16, 16, TEXTURE_RED, ramp);
    auto half = source->Resize(8, 8, 1);
    ASSERT_TRUE(half);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            int sum = ramp[size_t(2 * y) * 16 + 2 * x] + ramp[size_t(2 * y) * 16 + 2 * x + 1] +
                      ramp[size_t(2 * y + 1) * 16 + 2 * x] + ramp[size_t(2 * y + 1) * 16 + 2 * x + 1];
            // For the first pixel the four values are 0, 37, 90 and 127, with the sum 254; a
            // quarter of it is 63.5, which rounds to 64.
            EXPECT_EQ(Red(half->ReadPixel(x, y)), uint32_t(Round(sum * 0.25f))) << x << ", " << y;
        }

    // 8 -> 7 on a ramp of ten per column: bilinear interpolates at 8i/7 - 0.5,
    // nearest takes round(8i/7).
    Bytes columns(8 * 8);
    // Each row is 0, 10, 20 up to 70, so a result value divided by ten is the source column it was
    // read from.
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = uint8_t(10 * (i % 8));
    auto ramp8 = PixmapOf(8, 8, TEXTURE_RED, columns);
    auto bilinear = ramp8->Resize(7, 7, 1);
    auto nearest = ramp8->Resize(7, 7, 0);
    ASSERT_TRUE(bilinear && nearest);
    // Column 0 lands at -0.5 and is held at the edge, giving 0. Column 1 lands at 8 / 7 - 0.5 =
    // 0.643 and gives 6, and column 6 at 6.357 gives 64.
    const int smooth[7] = {0, 6, 18, 29, 41, 52, 64};
    // Column 3 takes round(3.43) = 3 and column 4 takes round(4.57) = 5, so source column 4 is
    // skipped.
    const int picked[7] = {0, 10, 20, 30, 50, 60, 70};
    for (int x = 0; x < 7; ++x)
    {
        EXPECT_EQ(int(Red(bilinear->ReadPixel(x, 3))), smooth[x]) << x;
        EXPECT_EQ(int(Red(nearest->ReadPixel(x, 3))), picked[x]) << x;
    }

    auto same = ramp8->Resize(8, 8, 1);
    // The same size still gives a new pixmap, so writing to the result cannot change the source.
    EXPECT_NE(same, ramp8);
    EXPECT_EQ(BytesOf(same), columns);
    EXPECT_EQ(ramp8->Resize(0, 5, 1), nullptr);
    // Block pixmaps: the halving refuses them, other sizes stay zero.
    auto bc3 = PixmapOf(4, 4, TEXTURE_BC3, RandomBytes(16, 3));
    EXPECT_EQ(bc3->Resize(2, 2, 1), nullptr);
    // Neither a halving nor a copy: the result has the right size and format, four blocks of 16
    // bytes, but no picture in it.
    auto bigger = bc3->Resize(8, 8, 1);
    ASSERT_TRUE(bigger);
    EXPECT_EQ(bigger->format, TEXTURE_BC3);
    EXPECT_EQ(BytesOf(bigger), Bytes(64, 0));
    // Null because a 6 x 6 block pixmap cannot be created, not because of the resampling.
    EXPECT_EQ(bc3->Resize(6, 6, 1), nullptr);

    // A side of 1 halves the other side alone.
    auto column = PixmapOf(1, 4, TEXTURE_RED, {10, 20, 30, 41});
    auto shorter = CreatePixmap(1, 2, TEXTURE_RED);
    EXPECT_TRUE(column->Downsample(shorter));
    // With a width of 1 the mean is over two pixels: (10 + 20) / 2 = 15, and (30 + 41) / 2 = 35.5
    // rounds to 36.
    EXPECT_EQ(BytesOf(shorter), Bytes({15, 36}));
    // A width of 3 is not twice 1, so this is no halving; a 1 x 1 source has no side left to
    // halve.
    EXPECT_FALSE(PixmapOf(3, 2, TEXTURE_RED, Bytes(6))->Downsample(CreatePixmap(1, 1, TEXTURE_RED)));
    EXPECT_FALSE(PixmapOf(1, 1, TEXTURE_RED, Bytes(1))->Downsample(CreatePixmap(1, 1, TEXTURE_RED)));
    // Wider formats average colours.
    auto floats = PixmapOf(2, 2, 100, BytesOfValues<float>({1, 2, 3, 6}));
    auto one = CreatePixmap(1, 1, TextureFormat(100));
    EXPECT_TRUE(floats->Downsample(one));
    // (1 + 2 + 3 + 6) / 4 = 3, above 1, so the average is not clamped to the range of colours.
    EXPECT_EQ(BytesOf(one), BytesOfValues<float>({3}));
}

// Builds normal maps from height fields whose answer is known: a flat field first, then the same
// ramp stored as bytes and as half floats. The up axis is green, and its full value is stored as
// 254 or 255 depending on the target format.
TEST(PixmapConversion, NormalMapsFromHeights)
{
    // A flat field points straight up: y = 1.
    auto flat = PixmapOf(4, 4, TEXTURE_RED, Bytes(16, 100));
    // A zero slope is stored as 127 in red and blue, the middle of the byte range.
    EXPECT_EQ(BytesOf(flat->BuildNormalMap(1.0f, TEXTURE_RGB)), [] {
        Bytes b;
        for (int i = 0; i < 16; ++i) b.insert(b.end(), {127, 254, 127});
        return b;
    }());
    EXPECT_EQ(BytesOf(flat->BuildNormalMap(1.0f, TextureFormat(16))).size(), 32u);
    // Packed in memory order: red 0x7F, green 0xFE, and for the channels the format lacks, blue 0
    // and alpha 0xFF.
    EXPECT_EQ(flat->BuildNormalMap(1.0f, TextureFormat(16))->ReadPixel(2, 2), 0xFF00FE7Fu);
    // For RGBA the expected green is 255 and not 254, and alpha is 0.
    EXPECT_EQ(flat->BuildNormalMap(1.0f, TEXTURE_RGBA)->ReadPixel(1, 1), Rgba(127, 255, 127, 0));
    auto into = CreatePixmap(4, 4, TEXTURE_RGB);
    EXPECT_EQ(flat->BuildNormalMap(1.0f, TEXTURE_RGB, into), into);

    // Half-float heights give their value times the strength, as 8-bit
    // heights give theirs / 255: the same slope makes the same normals.
    Bytes steps(16);
    Bytes halfSteps;
    for (int i = 0; i < 16; ++i)
    {
        // Gives 0, 51, 102 and 153, which over 255 are 0, 0.2, 0.4 and 0.6, the heights the half
        // floats hold.
        steps[i] = uint8_t(51 * (i % 4));
        const uint16_t h = FloatToHalf(0.2f * float(i % 4));
        // Low byte first, the order in which a little-endian machine reads a 16-bit value.
        halfSteps.push_back(uint8_t(h));
        halfSteps.push_back(uint8_t(h >> 8));
    }
    auto fromBytes = PixmapOf(4, 4, TEXTURE_RED, steps)->BuildNormalMap(3.0f, TEXTURE_RGB);
    auto fromHalves = PixmapOf(4, 4, TEXTURE_R16, halfSteps)->BuildNormalMap(3.0f, TEXTURE_RGB);
    ASSERT_TRUE(fromBytes && fromHalves);
    const Bytes a = BytesOf(fromBytes), b = BytesOf(fromHalves);
    // A difference of 1 is allowed because a half float holds 0.2 only approximately.
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1) << i;
    // Index 15 is the red byte of pixel (1, 1), whose left and right neighbours differ in height.
    // Without this check two equally flat maps would pass the loop above.
    EXPECT_NE(a[3 * 5], 127) << "a slope tilts the normal";

    EXPECT_EQ(PixmapOf(1, 1, TEXTURE_RGBA, Bytes(4))->BuildNormalMap(1.0f, TEXTURE_RGB), nullptr);
    EXPECT_EQ(flat->BuildNormalMap(1.0f, TEXTURE_BGRA), nullptr);
}
