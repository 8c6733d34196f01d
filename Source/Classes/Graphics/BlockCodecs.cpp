/*
 * Splits an image into 4 x 4 pixel blocks and codes or decodes them one at a time through a small
 * scratch array. The encoders go through EncodeImage, which gathers each block and hands it to a
 * lambda that calls stb_dxt. The decoders go through DecodeImage, where a lambda fills 16
 * four-byte pixels and the loop copies out those inside the image; the BC4 and BC5 decoders repeat
 * this for each image via DecodeImages. The lambdas differ only in which half-block helpers they
 * combine and how they fill the remaining channels. Apart from the constant expansion tables,
 * nothing is shared between calls.
 */
#include "Graphics/BlockCodecs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <stb/stb_dxt.h>

namespace Veltrane
{
    namespace BlockCodecsDetail
    {
        // 5- and 6-bit endpoint channels expanded to 8 bits, rounded to the
        // nearest: (t + (t >> n)) >> n with t = 255x + 2^(n-1) is 255x / (2^n - 1).
        template <int Bits>
        constexpr std::array<uint8_t, (1 << Bits)> ExpansionTable()
        {
            // With 5 bits, x = 16 gives t = 4080 + 16 = 4096, then (4096 + 128) >> 5 = 132, and
            // 255 * 16 / 31 is 131.6. The ends stay exact: 0 gives 0 and 31 gives 255.
            std::array<uint8_t, (1 << Bits)> table{};
            for (unsigned x = 0; x < table.size(); ++x)
            {
                unsigned t = 255 * x + (1u << (Bits - 1));
                table[x] = static_cast<uint8_t>((t + (t >> Bits)) >> Bits);
            }
            return table;
        }
        constexpr auto Expand5 = ExpansionTable<5>();
        constexpr auto Expand6 = ExpansionTable<6>();

        // Builds the value from single bytes, low byte first, so neither the host's byte order nor
        // the pointer's alignment matters. The two readers below work the same way.
        inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
        inline uint32_t Read32(const uint8_t* p)
        {
            // Each byte is widened before its shift: left as an int, a top byte of 128 or more
            // would be shifted into the sign bit.
            return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        }
        inline uint64_t Read48(const uint8_t* p)
        {
            uint64_t v = 0;
            // Goes from the last byte to the first, so p[0] ends up in the lowest bits and the
            // first pixel's index can be taken with a plain mask. The 48 bits are 16 indices of 3
            // bits each.
            for (int i = 5; i >= 0; --i) v = (v << 8) | p[i];
            return v;
        }

        // The colour half of BC1, BC2 and BC3 into 16 four-byte pixels, red
        // at byte `red` and blue at byte 2 - red; alpha is left alone.
        // BC2 and BC3 always use four colours.
        void DecodeColour(const uint8_t* block, uint8_t* pixels, bool alwaysFour, int red)
        {
            uint16_t c0 = Read16(block), c1 = Read16(block + 2);
            uint8_t palette[4][3];
            palette[0][0] = Expand5[c0 >> 11];
            palette[0][1] = Expand6[(c0 >> 5) & 63];
            palette[0][2] = Expand5[c0 & 31];
            palette[1][0] = Expand5[c1 >> 11];
            palette[1][1] = Expand6[(c1 >> 5) & 63];
            palette[1][2] = Expand5[c1 & 31];
            // The order of the two raw 16-bit endpoints is itself the mode bit of BC1. Equal
            // endpoints count as the three-colour mode. Swapping the endpoints of a block
            // therefore changes its meaning unless alwaysFour is set.
            const bool four = alwaysFour || c0 > c1;
            for (int c = 0; c < 3; ++c)
            {
                int a = palette[0][c], b = palette[1][c];
                if (four)
                {
                    // The divisions truncate: endpoints 255 and 0 give 170 and 85 here, and 127
                    // for the midpoint of the three-colour mode.
                    palette[2][c] = static_cast<uint8_t>((2 * a + b) / 3);
                    palette[3][c] = static_cast<uint8_t>((a + 2 * b) / 3);
                }
                else
                {
                    palette[2][c] = static_cast<uint8_t>((a + b) / 2);
                    palette[3][c] = 0;
                }
            }
            uint32_t indices = Read32(block + 4);
            // Two bits per pixel, lowest bits first, running left to right and then down the rows.
            for (int i = 0; i < 16; ++i, indices >>= 2)
            {
                const uint8_t* entry = palette[indices & 3];
                uint8_t* pixel = pixels + i * 4;
                // With red = 0 the bytes come out as red, green, blue; with red = 2 they come out
                // as blue, green, red. Green stays at byte 1 either way, so other values of red
                // are not meant to be passed.
                pixel[red] = entry[0];
                pixel[1] = entry[1];
                pixel[2 - red] = entry[2];
            }
        }

        // BC3's alpha half: the palette with truncating division.
        void DecodeAlpha(const uint8_t* block, uint8_t* pixels, int stride)
        {
            // Kept as int because the weighted sums below reach 7 * 255 = 1785, beyond a byte. The
            // order of a0 and a1 selects the palette, and equal values take the second branch.
            int a0 = block[0], a1 = block[1];
            int palette[8] = {a0, a1};
            if (a0 > a1)
            {
                // Six steps between the endpoints. For 255 and 0, entry 2 is 1530 / 7 = 218 and
                // entry 7 is 255 / 7 = 36.
                for (int i = 2; i < 8; ++i) palette[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
            }
            else
            {
                // Four steps between the endpoints, leaving two entries for exact 0 and 255. For
                // a0 = 0 and a1 = 255, entries 2 to 5 are 51, 102, 153 and 204.
                for (int i = 2; i < 6; ++i) palette[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
                palette[6] = 0;
                palette[7] = 255;
            }
            uint64_t indices = Read48(block + 2);
            // Only every stride-th byte is written, so the caller picks the channel by offsetting
            // `pixels` and the other channels keep their contents.
            for (int i = 0; i < 16; ++i, indices >>= 3) pixels[i * stride] = static_cast<uint8_t>(palette[indices & 7]);
        }

        // One channel of BC4 or BC5, the palette in single precision and each
        // value stored as floor(v * 255) (unsigned) or floor((v + 1) * 127.5)
        // (signed, so -1 is 0 and +1 is 255).
        void DecodeChannel(const uint8_t* block, uint8_t* pixels, int stride, bool isSigned)
        {
            float e0, e1;
            bool eight;
            if (isSigned)
            {
                // -128 and -127 both stand for -1. The clamp comes before the comparison, so the
                // pair (-127, -128) counts as equal and takes the six-value palette, not the
                // eight-value one.
                int s0 = std::max<int>(static_cast<int8_t>(block[0]), -127);
                int s1 = std::max<int>(static_cast<int8_t>(block[1]), -127);
                e0 = static_cast<float>(s0) / 127.0f;
                e1 = static_cast<float>(s1) / 127.0f;
                eight = s0 > s1;
            }
            else
            {
                e0 = static_cast<float>(block[0]) / 255.0f;
                e1 = static_cast<float>(block[1]) / 255.0f;
                eight = block[0] > block[1];
            }
            float palette[8] = {e0, e1};
            if (eight)
            {
                for (int i = 2; i < 8; ++i)
                    palette[i] = (static_cast<float>(8 - i) * e0 + static_cast<float>(i - 1) * e1) / 7.0f;
            }
            else
            {
                for (int i = 2; i < 6; ++i)
                    palette[i] = (static_cast<float>(6 - i) * e0 + static_cast<float>(i - 1) * e1) / 5.0f;
                palette[6] = isSigned ? -1.0f : 0.0f;
                palette[7] = 1.0f;
            }
            // The eight palette entries are turned into bytes once, so the 16 pixels need only a
            // lookup. Signed 0 becomes floor(127.5) = 127.
            uint8_t bytes[8];
            for (int i = 0; i < 8; ++i)
            {
                float v = isSigned ? std::floor((palette[i] + 1.0f) * 127.5f) : std::floor(palette[i] * 255.0f);
                // The clamp must come before the cast, because converting a float outside the
                // byte's range is undefined.
                bytes[i] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            uint64_t indices = Read48(block + 2);
            for (int i = 0; i < 16; ++i, indices >>= 3) pixels[i * stride] = bytes[indices & 7];
        }

        // Decodes every block into a 4 x 4 scratch of four-byte pixels and
        // copies the part inside the image into place.
        template <class DecodeBlock>
        void DecodeImage(const uint8_t* blocks, uint8_t* pixels, int width, int height, int blockbytes,
                         DecodeBlock decode)
        {
            // Null arrays and empty sizes are a quiet no-op, and `decode` is then never called.
            if (!blocks || !pixels || width < 1 || height < 1) return;
            // Reused from block to block and not cleared, so `decode` has to fill all 64 bytes,
            // alpha included. Otherwise pixels of an earlier block would show through.
            uint8_t scratch[64];
            const size_t rowbytes = static_cast<size_t>(width) * 4;
            for (int by = 0; by < height; by += 4)
            {
                const int rows = std::min(4, height - by);
                // `blocks` moves on by a whole block even when only part of it lies inside the
                // image. A width of 5 uses two blocks per row, the second giving one column.
                for (int bx = 0; bx < width; bx += 4, blocks += blockbytes)
                {
                    decode(blocks, scratch);
                    const size_t columns = static_cast<size_t>(std::min(4, width - bx)) * 4;
                    uint8_t* target = pixels + static_cast<size_t>(by) * rowbytes + static_cast<size_t>(bx) * 4;
                    // Scratch rows are 16 bytes apart, image rows `rowbytes` apart. Copying only
                    // `columns` bytes keeps the right edge from running into the start of the next
                    // row.
                    for (int r = 0; r < rows; ++r) std::memcpy(target + r * rowbytes, scratch + r * 16, columns);
                }
            }
        }

        // The 4 x 4 window at (x, y) of an image of `pixelbytes`-byte pixels;
        // pixels outside the image are zero, and nothing outside is read.
        void GatherBlock(const uint8_t* source, int width, int height, int pixelbytes, int x, int y, uint8_t* block)
        {
            const int columns = std::min(4, width - x), rows = std::min(4, height - y);
            const size_t rowbytes = static_cast<size_t>(width) * static_cast<size_t>(pixelbytes);
            // The block array is reused, so a partial window would otherwise keep pixels of the
            // previous block. A full window overwrites all 16 pixels and skips this.
            if (columns < 4 || rows < 4) std::memset(block, 0, static_cast<size_t>(16 * pixelbytes));
            // For a width of 6 and four-byte pixels, the window at x = 4 copies 8 bytes into each
            // row and leaves the other 8 zero.
            for (int r = 0; r < rows; ++r)
                std::memcpy(block + r * 4 * pixelbytes,
                            source + static_cast<size_t>(y + r) * rowbytes + static_cast<size_t>(x) * pixelbytes,
                            static_cast<size_t>(columns * pixelbytes));
        }

        // Walks the windows left to right, then top to bottom, writing `blockbytes` per window,
        // which is the order DecodeImage reads. `block` holds 16 pixels of at most four bytes. It
        // is filled afresh for each window, so `encode` may change it.
        template <class EncodeBlock>
        void EncodeImage(uint8_t* destination, const uint8_t* source, int width, int height, int pixelbytes,
                         int blockbytes, EncodeBlock encode)
        {
            if (!destination || !source || width < 1 || height < 1) return;
            uint8_t block[64];
            for (int y = 0; y < height; y += 4)
                for (int x = 0; x < width; x += 4, destination += blockbytes)
                {
                    GatherBlock(source, width, height, pixelbytes, x, y, block);
                    encode(block, destination);
                }
        }

        // stb_dxt's single-channel compressor on every fourth byte from `offset`.
        void EncodeChannel(const uint8_t* rgba, int offset, uint8_t* destination)
        {
            uint8_t channel[16];
            for (int i = 0; i < 16; ++i) channel[i] = rgba[i * 4 + offset];
            stb_compress_bc4_block(destination, channel);
        }
    }
    using namespace BlockCodecsDetail;

    void CompressBC1(uint8_t* destination, const uint8_t* rgba, int width, int height)
    {
        EncodeImage(destination, rgba, width, height, 4, 8, [](uint8_t* block, uint8_t* out) {
            // The 0 asks stb_dxt for the colour block alone, which is the 8 bytes EncodeImage
            // steps by.
            stb_compress_dxt_block(out, block, 0, STB_DXT_HIGHQUAL);
        });
    }

    void CompressBC3(uint8_t* destination, const uint8_t* rgba, int width, int height)
    {
        EncodeImage(destination, rgba, width, height, 4, 16, [](uint8_t* block, uint8_t* out) {
            // Alpha has to be compressed first, since the next line overwrites it.
            EncodeChannel(block, 3, out);
            // stb_dxt compares whole four-byte pixels to spot a block of a single colour. Varying
            // alpha would hide such a block, so it is made constant.
            for (int i = 0; i < 16; ++i) block[i * 4 + 3] = 255;
            stb_compress_dxt_block(out + 8, block, 0, STB_DXT_HIGHQUAL);
        });
    }

    void CompressBC4(uint8_t* destination, const uint8_t* red, int width, int height)
    {
        // The source has one byte per pixel, so the gathered block is already the 16 consecutive
        // bytes stb_dxt expects and needs no EncodeChannel.
        EncodeImage(destination, red, width, height, 1, 8,
                    [](uint8_t* block, uint8_t* out) { stb_compress_bc4_block(out, block); });
    }

    void CompressBC5(uint8_t* destination, const uint8_t* rgba, int width, int height)
    {
        EncodeImage(destination, rgba, width, height, 4, 16, [](uint8_t* block, uint8_t* out) {
            EncodeChannel(block, 0, out);
            EncodeChannel(block, 1, out + 8);
        });
    }

    void DecompressBC1(const uint8_t* blocks, uint8_t* rgba, int width, int height)
    {
        DecodeImage(blocks, rgba, width, height, 8, [](const uint8_t* block, uint8_t* pixels) {
            DecodeColour(block, pixels, false, 0);
            // DecodeColour leaves alpha untouched, so it is filled here for all four palette
            // entries alike.
            for (int i = 0; i < 16; ++i) pixels[i * 4 + 3] = 255;
        });
    }

    void DecompressBC2(const uint8_t* blocks, uint8_t* bgra, int width, int height)
    {
        DecodeImage(blocks, bgra, width, height, 16, [](const uint8_t* block, uint8_t* pixels) {
            for (int i = 0; i < 16; ++i)
            {
                // Two pixels share a byte, the even one in the low four bits. Multiplying by 17
                // repeats the nibble in both halves: 8 becomes 136 and 15 becomes 255.
                int nibble = (block[i / 2] >> ((i & 1) * 4)) & 15;
                pixels[i * 4 + 3] = static_cast<uint8_t>(nibble * 17);
            }
            DecodeColour(block + 8, pixels, true, 2);
        });
    }

    void DecompressBC3(const uint8_t* blocks, uint8_t* rgba, int width, int height)
    {
        DecodeImage(blocks, rgba, width, height, 16, [](const uint8_t* block, uint8_t* pixels) {
            // The first 8 bytes go to byte 3 of each pixel and the last 8 to the colour bytes. The
            // two never overlap, so their order is free.
            DecodeAlpha(block, pixels + 3, 4);
            DecodeColour(block + 8, pixels, true, 0);
        });
    }

    namespace BlockCodecsDetail
    {
        // Decodes the single channel into the red byte, then copies it to green and blue. The copy
        // relies on byte 0 being written first.
        void DecodeGrey(const uint8_t* block, uint8_t* pixels, bool isSigned)
        {
            DecodeChannel(block, pixels, 4, isSigned);
            for (int i = 0; i < 16; ++i)
            {
                uint8_t* pixel = pixels + i * 4;
                pixel[1] = pixel[2] = pixel[0];
                pixel[3] = 255;
            }
        }

        // Two independent channel blocks of 8 bytes, the first landing at byte 0 and the second at
        // byte 1 of each pixel. Each chooses its own palette mode.
        void DecodeRedGreen(const uint8_t* block, uint8_t* pixels, bool isSigned)
        {
            DecodeChannel(block, pixels, 4, isSigned);
            DecodeChannel(block + 8, pixels + 1, 4, isSigned);
            for (int i = 0; i < 16; ++i)
            {
                pixels[i * 4 + 2] = 0;
                pixels[i * 4 + 3] = 255;
            }
        }
    }

    namespace BlockCodecsDetail
    {
        // Decodes `images` images of one size that follow one another in
        // both arrays.
        template <class DecodeBlock>
        bool DecodeImages(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images, int blockbytes,
                          DecodeBlock decode)
        {
            // Checked before the strides are computed, since a negative side turned into size_t
            // would give a huge stride.
            if (!blocks || !rgba || width < 1 || height < 1) return true;
            // Sides are rounded up to whole blocks, while pixels are packed without padding. A 5 x
            // 5 image with 8-byte blocks takes 2 * 2 * 8 = 32 bytes of blocks and 100 bytes of
            // pixels.
            const size_t blockstride = static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) *
                                       static_cast<size_t>(blockbytes);
            const size_t pixelstride = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
            for (int image = 0; image < images; ++image)
                DecodeImage(blocks + blockstride * static_cast<size_t>(image),
                            rgba + pixelstride * static_cast<size_t>(image), width, height, blockbytes, decode);
            return true;
        }
    }

    bool DecompressBC4(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images)
    {
        return DecodeImages(blocks, rgba, width, height, images, 8,
                            [](const uint8_t* b, uint8_t* p) { DecodeGrey(b, p, false); });
    }

    bool DecompressBC4Signed(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images)
    {
        return DecodeImages(blocks, rgba, width, height, images, 8,
                            [](const uint8_t* b, uint8_t* p) { DecodeGrey(b, p, true); });
    }

    bool DecompressBC5(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images)
    {
        return DecodeImages(blocks, rgba, width, height, images, 16,
                            [](const uint8_t* b, uint8_t* p) { DecodeRedGreen(b, p, false); });
    }

    bool DecompressBC5Signed(const uint8_t* blocks, uint8_t* rgba, int width, int height, int images)
    {
        return DecodeImages(blocks, rgba, width, height, images, 16,
                            [](const uint8_t* b, uint8_t* p) { DecodeRedGreen(b, p, true); });
    }

    bool DecompressBC7(uint8_t* rgba, const uint8_t* blocks, int width, int height)
    {
        // Unlike the other decoders, this one refuses partial blocks before touching the output. A
        // side of 0 passes both tests and ends in true with nothing written.
        if (width % 4 != 0)
        {
            std::printf("The width of the image must be a multiple of 4!\n");
            std::fflush(stdout);
            return false;
        }
        if (height % 4 != 0)
        {
            std::printf("The height of the image must be a multiple of 4!\n");
            std::fflush(stdout);
            return false;
        }
        bool valid = true;
        // DecodeImage has no result of its own, so the lambda reports failure through the captured
        // flag.
        DecodeImage(blocks, rgba, width, height, 16, [&valid](const uint8_t* block, uint8_t* pixels) {
            // After the first bad block nothing more is decoded or printed.
            if (valid) valid = DecompressBC7Block(block, pixels);
        });
        return valid;
    }
}
