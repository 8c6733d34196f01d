/*
 * Checks the block codecs in four ways: hand-built blocks with known pixels, comparison with
 * libsquish, compress-then-decompress error limits, and repeated runs on several threads. Inputs
 * come from fixed-seed generators, so a failure repeats exactly. Decoders of differing signatures
 * are put in tables of function pointers, with OneImage dropping the image count and result where
 * a table has no place for them. Output buffers are often filled with 0xEE first, so that a byte
 * left unwritten or written out of bounds shows up. Argument order varies: encoders and
 * DecompressBC7 take the destination first, the other image decoders take the blocks first.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BlockCodecTestSupport.h"
#include <squish.h>

#include "Graphics/BlockCodecs.h"

using namespace Veltrane;
using VeltraneTest::OneImage;

namespace BlockCodecTestDetail
{
    using Bytes = std::vector<uint8_t>;

    // 48 index bits of a BC3 alpha, BC4 or BC5 channel with every index the same.
    void FillChannelIndices(uint8_t* channel, unsigned index)
    {
        // The indices are packed three bits each from the lowest bit up, then stored low byte
        // first after the two endpoint bytes. Index 2 gives bytes 0x92, 0x24, 0x49, repeated. The
        // index must be 0 to 7, since a larger one would spill into its neighbour. The 64-bit type
        // is needed because the last shift is 45.
        uint64_t bits = 0;
        for (int i = 0; i < 16; ++i) bits |= uint64_t(index) << (3 * i);
        for (int i = 0; i < 6; ++i) channel[2 + i] = uint8_t(bits >> (8 * i));
    }

    Bytes Decoded(void (*decode)(const uint8_t*, uint8_t*, int, int), const Bytes& block, int width = 4, int height = 4)
    {
        // The fill differs from the expected values in the tests, so a decoder that skips a pixel
        // cannot pass by finding a zeroed buffer.
        Bytes pixels(size_t(width) * height * 4, 0xEE);
        decode(block.data(), pixels.data(), width, height);
        return pixels;
    }

    // A smooth image with some detail: what textures look like.
    Bytes TestImage(int width, int height)
    {
        // The generator is local and its seed fixed, so two calls with the same size return the
        // same image.
        std::mt19937 random(7);
        Bytes rgba(size_t(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                // The wave stays within 28 to 228 and the noise adds 0 to 8, so the sum fits a
                // byte and never wraps.
                p[0] = uint8_t(128 + 100 * std::sin(x * 0.11) + random() % 9);
                p[1] = uint8_t(128 + 100 * std::cos(y * 0.07) + random() % 9);
                // Unlike the waves, this ramp wraps: x = 63, y = 14 gives 259, stored as 3. The
                // jump puts a hard edge inside some blocks, which is harder to encode than a
                // gradient.
                p[2] = uint8_t((x * 3 + y * 5) & 255);
                // The product is masked before the subtraction. At 64 x 64 the largest x + y is
                // 126, so alpha falls from 255 to 3 without wrapping.
                p[3] = uint8_t(255 - ((x + y) * 2 & 255));
            }
        return rgba;
    }

    // Root mean square difference of the channels (every `stride` bytes from `first`).
    double Rmse(const Bytes& a, const Bytes& b, int stride, std::initializer_list<int> channels)
    {
        // Squared differences of the listed channels are pooled into one mean, not averaged per
        // channel. A needs at least one whole pixel and the list one channel, or the division is 0
        // / 0; b must be at least as long as a.
        double sum = 0;
        size_t n = 0;
        for (size_t i = 0; i + stride <= a.size(); i += stride)
            for (int c : channels)
            {
                double d = double(a[i + c]) - double(b[i + c]);
                sum += d * d;
                ++n;
            }
        return std::sqrt(sum / double(n));
    }

    Bytes RandomBlocks(size_t count, size_t bytes, uint32_t seed)
    {
        // Each byte is the low eight bits of one draw, so every bit pattern can occur, including
        // endpoint orders and modes an encoder might not produce.
        std::mt19937 random(seed);
        Bytes blocks(count * bytes);
        for (auto& b : blocks) b = uint8_t(random());
        return blocks;
    }
}
using namespace BlockCodecTestDetail;

TEST(BlockCodecs, PublishedBlockVectorsDecodeWithTheEngineRounding)
{
    // BC1: endpoints 0x0000 < 0xFFFF is the three-colour mode; index 3 is opaque black.
    Bytes black = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto pixels = Decoded(DecompressBC1, black);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Bytes(&pixels[i * 4], &pixels[i * 4 + 4]), Bytes({0, 0, 0, 255}));

    // Red 0xF800 > blue 0x001F: index 2 is (2 red + blue) / 3, truncated.
    Bytes thirds = {0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
    // Endpoints are stored low byte first, so 0x00, 0xF8 is 0xF800. 0xAA is four 2-bit indices of
    // 2, which gives red 2 * 255 / 3 = 170 and blue 255 / 3 = 85 in each pixel.
    pixels = Decoded(DecompressBC1, thirds);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), Bytes({170, 0, 85, 255}));
    EXPECT_EQ(Bytes(pixels.end() - 4, pixels.end()), Bytes({170, 0, 85, 255}));

    // BC2: 4-bit alpha times 17; the output is BGRA.
    Bytes bc2(16, 0);
    // The low nibble belongs to the first pixel: 15 * 17 = 255, then 1 * 17 = 17.
    bc2[0] = 0x1F; // pixel 0 alpha 15, pixel 1 alpha 1
    bc2[8] = 0x00, bc2[9] = 0xF8; // colour 0 red, indices 0
    pixels = Decoded(DecompressBC2, bc2);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 8), Bytes({0, 0, 255, 255, 0, 0, 255, 17}));

    // BC4: palette in floats, floor(6/7 * 255) = 218.
    Bytes bc4 = {255, 0, 0, 0, 0, 0, 0, 0};
    // 255 > 0 selects the eight-value palette, where index 2 is (6 * 255 + 0) / 7 = 218.57.
    // Rounding to nearest would give 219, so this case pins the truncation.
    FillChannelIndices(bc4.data(), 2);
    pixels = Decoded(OneImage<DecompressBC4>, bc4);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), Bytes({218, 218, 218, 255}));

    // Signed BC4: +1 is 255, -1 (endpoint -127) is 0.
    Bytes signedBc4 = {127, 0x81, 0, 0, 0, 0, 0, 0};
    FillChannelIndices(signedBc4.data(), 0);
    EXPECT_EQ(Decoded(OneImage<DecompressBC4Signed>, signedBc4)[0], 255);
    FillChannelIndices(signedBc4.data(), 1);
    EXPECT_EQ(Decoded(OneImage<DecompressBC4Signed>, signedBc4)[0], 0);
    // -128 reads as -127.
    signedBc4[1] = 0x80;
    // The indices still select the second endpoint, as set for the check before, so only the
    // endpoint byte changes.
    EXPECT_EQ(Decoded(OneImage<DecompressBC4Signed>, signedBc4)[0], 0);

    // BC5: red and green from the two channels, blue 0, alpha 255.
    Bytes bc5(16, 0);
    // The green channel starts at byte 8 with its endpoints the other way round from red. Red
    // takes index 0 and green index 1, so both reach 255 only if each channel uses its own
    // endpoints and indices.
    bc5[0] = 255, bc5[8] = 0, bc5[9] = 255;
    FillChannelIndices(bc5.data(), 0);
    FillChannelIndices(bc5.data() + 8, 1);
    pixels = Decoded(OneImage<DecompressBC5>, bc5);
    EXPECT_EQ(Bytes(pixels.begin(), pixels.begin() + 4), Bytes({255, 255, 0, 255}));

    // BC6H: a reserved mode (0b10011) gives 48 zero halves, in both variants.
    for (bool isSigned : {false, true})
    {
        // The mode is read from the low five bits of the first byte, and 0x13 is 0b10011.
        uint8_t reserved[16] = {0x13, 0xFF, 0xFF, 0xFF};
        std::array<uint16_t, 48> halves;
        // Starting from nonzero halves proves that the decoder writes the zeros itself.
        halves.fill(0xFFFF);
        // A row is four pixels of three halves, hence 12; four rows fill the 48.
        DecompressBC6HBlock(reserved, halves.data(), 12, isSigned);
        for (uint16_t h : halves) EXPECT_EQ(h, 0);
    }
}

TEST(BlockCodecs, BC7RefusesBadSizesAndBlocksWithItsOwnLines)
{
    struct Case
    {
        int width, height;
        Bytes block;
        const char* printed;
    };
    // A BC7 mode is the position of the lowest set bit. 0x40 sets bit 6, a valid mode; 0x01 in the
    // second byte sets bit 8, one past the last mode.
    Bytes mode6(16, 0);
    mode6[0] = 0x40;
    Bytes mode8(16, 0);
    mode8[1] = 0x01;
    const Case cases[] = {
        {8, 6, mode6, "The height of the image must be a multiple of 4!\n"},
        {6, 8, mode6, "The width of the image must be a multiple of 4!\n"},
        {4, 4, Bytes(16, 0),
         "bc7_get_bits: Requesting too many bits (bit index: 128, num bits: 1), buffer size is '16' bytes!\n"},
        {4, 4, mode8, "Invalid mode '8'! Must be 0 - 7.\n"},
        {4, 4, mode6, ""},
    };
    for (const Case& c : cases)
    {
        Bytes blocks = c.block;
        // Block counts round up, so 8 x 6 gets 2 * 2 * 16 = 64 bytes and the refused sizes still
        // have a full set of blocks. The added bytes of 0x40 are mode 6 blocks too, leaving the
        // size as the only thing to refuse.
        blocks.resize(size_t((c.width + 3) / 4) * ((c.height + 3) / 4) * 16, 0x40);
        Bytes pixels(size_t(c.width) * c.height * 4);
        // The capture has to be ended by GetCapturedStdout before the next case starts another
        // one.
        testing::internal::CaptureStdout();
        bool decoded = DecompressBC7(pixels.data(), blocks.data(), c.width, c.height);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.width << " x " << c.height;
        // Success and silence go together: the result is true exactly for the case that prints
        // nothing.
        EXPECT_EQ(decoded, std::string(c.printed).empty());
    }
}

TEST(BlockCodecs, DecodersWriteOnlyThePixelsInsideTheImage)
{
    // Each decoder on a 2 x 3 image: 24 bytes, then guard bytes that must stay.
    struct Case
    {
        const char* name;
        void (*decode)(const uint8_t*, uint8_t*, int, int);
        size_t blockbytes;
    };
    const Case cases[] = {{"BC1", DecompressBC1, 8},
                          {"BC2", DecompressBC2, 16},
                          {"BC3", DecompressBC3, 16},
                          {"BC4", OneImage<DecompressBC4>, 8},
                          {"BC4 signed", OneImage<DecompressBC4Signed>, 8},
                          {"BC5", OneImage<DecompressBC5>, 16},
                          {"BC5 signed", OneImage<DecompressBC5Signed>, 16}};
    for (const Case& c : cases)
    {
        Bytes block = RandomBlocks(1, c.blockbytes, 3);
        Bytes whole = Decoded(c.decode, block);
        // A decoder writing a full 4 x 4 tile at this image's 8-byte row pitch would end at 3 * 8
        // + 16 = 40, the exact end of the guard, so such an overrun is caught without leaving the
        // buffer.
        Bytes small(2 * 3 * 4 + 16, 0xEE);
        c.decode(block.data(), small.data(), 2, 3);
        // Rows are 8 bytes apart in the small image and 16 in the whole one; the first two pixels
        // of each must agree.
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(Bytes(&small[y * 8], &small[y * 8 + 8]), Bytes(&whole[y * 16], &whole[y * 16 + 8]))
                << c.name << " row " << y;
        EXPECT_EQ(Bytes(small.end() - 16, small.end()), Bytes(16, 0xEE)) << c.name;
    }
}

TEST(BlockCodecs, GreyAndRedGreenDecodersTakeAnImageCount)
{
    struct Case
    {
        const char* name;
        bool (*decode)(const uint8_t*, uint8_t*, int, int, int);
        size_t blockbytes;
    };
    const Case cases[] = {{"BC4", DecompressBC4, 8},
                          {"BC4 signed", DecompressBC4Signed, 8},
                          {"BC5", DecompressBC5, 16},
                          {"BC5 signed", DecompressBC5Signed, 16}};
    for (const Case& c : cases)
    {
        // Two 8 x 4 images of two blocks each, one after the other, then
        // guard bytes that must stay.
        const Bytes blocks = RandomBlocks(4, c.blockbytes, 7);
        const size_t imagebytes = 8 * 4 * 4;
        Bytes both(2 * imagebytes + 16, 0xEE);
        EXPECT_TRUE(c.decode(blocks.data(), both.data(), 8, 4, 2)) << c.name;
        for (size_t image = 0; image < 2; ++image)
        {
            Bytes one(imagebytes);
            // Each image takes two blocks, so the second starts 2 * blockbytes in. Decoding it
            // alone must match its half of the joint result, which shows that images are laid end
            // to end in blocks and in pixels.
            EXPECT_TRUE(c.decode(blocks.data() + image * 2 * c.blockbytes, one.data(), 8, 4, 1)) << c.name;
            EXPECT_EQ(Bytes(both.begin() + image * imagebytes, both.begin() + (image + 1) * imagebytes), one)
                << c.name << " image " << image;
        }
        EXPECT_EQ(Bytes(both.end() - 16, both.end()), Bytes(16, 0xEE)) << c.name;
        // No image, nothing written.
        Bytes untouched(imagebytes, 0xEE);
        EXPECT_TRUE(c.decode(blocks.data(), untouched.data(), 8, 4, 0)) << c.name;
        EXPECT_EQ(untouched, Bytes(imagebytes, 0xEE)) << c.name;
    }
}

TEST(BlockCodecs, EncodeThenDecodeStaysWithinQualityFloors)
{
    const int W = 64, H = 64;
    Bytes image = TestImage(W, H);
    // CompressBC4 reads one byte per pixel, so red is pulled out of the RGBA image; CompressBC5 is
    // given the RGBA image itself.
    Bytes red(size_t(W) * H);
    for (size_t i = 0; i < red.size(); ++i) red[i] = image[i * 4];

    Bytes bc1(size_t(W / 4) * (H / 4) * 8), bc3(size_t(W / 4) * (H / 4) * 16);
    Bytes bc4(bc1.size()), bc5(bc3.size());
    CompressBC1(bc1.data(), image.data(), W, H);
    CompressBC3(bc3.data(), image.data(), W, H);
    CompressBC4(bc4.data(), red.data(), W, H);
    CompressBC5(bc5.data(), image.data(), W, H);

    Bytes out(image.size());
    DecompressBC1(bc1.data(), out.data(), W, H);
    EXPECT_LT(Rmse(image, out, 4, {0, 1, 2}), 6.0);
    EXPECT_EQ(out[3], 255) << "BC1 stores no alpha";
    DecompressBC3(bc3.data(), out.data(), W, H);
    EXPECT_LT(Rmse(image, out, 4, {0, 1, 2}), 6.0);
    EXPECT_LT(Rmse(image, out, 4, {3}), 1.5);
    // The output buffer is reused, and the grey decoder repeats its value in red, so channel 0 is
    // compared with the source red.
    DecompressBC4(bc4.data(), out.data(), W, H, 1);
    EXPECT_LT(Rmse(image, out, 4, {0}), 2.5);
    DecompressBC5(bc5.data(), out.data(), W, H, 1);
    EXPECT_LT(Rmse(image, out, 4, {0, 1}), 2.5);

    // No BC1 block relies on the three-colour mode: first endpoint >= second.
    for (size_t b = 0; b < bc1.size(); b += 8)
        EXPECT_GE(bc1[b] | bc1[b + 1] << 8, bc1[b + 2] | bc1[b + 3] << 8) << "block " << b / 8;
}

TEST(BlockCodecs, ImagesBelowOneBlockKeepTheirPixels)
{
    // 2 x 2 images: the pixels inside are encoded, those outside count as zero.
    const Bytes rgba = {200, 40, 10, 255, 200, 40, 10, 255, 200, 40, 10, 255, 200, 40, 10, 255};
    Bytes block(8), pixels(16);
    CompressBC1(block.data(), rgba.data(), 2, 2);
    DecompressBC1(block.data(), pixels.data(), 2, 2);
    for (int i = 0; i < 4; ++i)
    {
        // Five-bit endpoints lie about 8 apart, so the nearest is up to about 4 away. A larger
        // miss would mean that the zeros outside the image had pulled the visible pixels towards
        // black.
        EXPECT_NEAR(pixels[i * 4], 200, 4);
        EXPECT_NEAR(pixels[i * 4 + 1], 40, 4);
        EXPECT_NEAR(pixels[i * 4 + 2], 10, 4);
    }

    // BC4 of a 1 x 2 image reads its two bytes only (the sanitizer build
    // checks that nothing past them is read).
    const Bytes red = {255, 0};
    Bytes bc4(8), grey(8);
    CompressBC4(bc4.data(), red.data(), 1, 2);
    DecompressBC4(bc4.data(), grey.data(), 1, 2, 1);
    // With one pixel per row, the second row starts at byte 4. 255 and 0 can both be stored as
    // endpoints, so no tolerance is needed.
    EXPECT_EQ(grey[0], 255);
    EXPECT_EQ(grey[4], 0);
}

TEST(BlockCodecs, BC1ToBC3DecodeLikeLibsquish)
{
    // The two differ only in rounding: libsquish expands and interpolates
    // its own way, and BC1's fourth three-colour entry is transparent there.
    struct Case
    {
        const char* name;
        void (*decode)(const uint8_t*, uint8_t*, int, int);
        int flags;
        size_t blockbytes;
        bool bgra;
        bool alpha;
    };
    const Case cases[] = {{"BC1", DecompressBC1, squish::kDxt1, 8, false, false},
                          {"BC2", DecompressBC2, squish::kDxt3, 16, true, true},
                          {"BC3", DecompressBC3, squish::kDxt5, 16, false, true}};
    const int W = 64, H = 64;
    for (const Case& c : cases)
    {
        // The 256 random blocks cover both endpoint orders, and so both BC1 colour modes.
        Bytes blocks = RandomBlocks(size_t(W / 4) * (H / 4), c.blockbytes, 11);
        Bytes ours(size_t(W) * H * 4), theirs(ours.size());
        c.decode(blocks.data(), ours.data(), W, H);
        squish::DecompressImage(theirs.data(), W, H, blocks.data(), c.flags);
        int worst = 0;
        for (size_t i = 0; i < ours.size(); i += 4)
        {
            for (int ch = 0; ch < 3; ++ch)
            {
                // For BGRA output the index is mirrored: red, channel 0, is read from byte 2, and
                // green stays at 1.
                int mine = ours[i + (c.bgra ? 2 - ch : ch)];
                worst = std::max(worst, std::abs(mine - int(theirs[i + ch])));
            }
            // BC1 is left out because its fourth three-colour entry is opaque here but transparent
            // in libsquish, a difference of 255.
            if (c.alpha) worst = std::max(worst, std::abs(int(ours[i + 3]) - int(theirs[i + 3])));
        }
        EXPECT_LE(worst, 1) << c.name;
    }
}

TEST(BlockCodecs, ManyThreadsCodeAtOnce)
{
    // No codec keeps state between calls: threads started together get what
    // one thread alone gets (the thread sanitizer build checks for races).
    const int W = 32, H = 32;
    Bytes image = TestImage(W, H);
    // The shared image is only read and the other buffers are local, so a race could only come
    // from the codecs.
    auto work = [&] {
        Bytes bc1(size_t(W / 4) * (H / 4) * 8), bc3(size_t(W / 4) * (H / 4) * 16), out(image.size());
        CompressBC1(bc1.data(), image.data(), W, H);
        CompressBC3(bc3.data(), image.data(), W, H);
        // BC3 blocks serve as BC2 input since both are 16 bytes with colour in the second half.
        // The alpha is meaningless then, but the bytes must still be the same on each run.
        DecompressBC2(bc3.data(), out.data(), W, H);
        bc1.insert(bc1.end(), bc3.begin(), bc3.end());
        bc1.insert(bc1.end(), out.begin(), out.end());
        return bc1;
    };
    // The vector has its final size before the threads start, because each thread writes through a
    // reference to its element.
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = work(); });
    // Joining comes before the single-threaded run and the comparisons, so the results are
    // complete and the reference run has no competing thread.
    for (auto& thread : threads) thread.join();
    const Bytes alone = work();
    for (const auto& result : results) EXPECT_EQ(result, alone);
}
