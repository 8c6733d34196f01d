/*
 * Decodes one 16-byte BC7 block into 64 bytes of RGBA. The mode picks a row of field widths, and
 * the rest of the block is read strictly in sequence: partition, rotation, selection, endpoints,
 * p-bits, indices. Endpoints are widened to 8 bits before the pixels are blended from them. A
 * block without a valid mode prints a message, yields zeroed pixels and returns false.
 */
#include <cstdio>
#include <cstring>
#include <utility>

#include "Graphics/BlockCodecs.h"
#include "Graphics/BptcTables.h"

namespace Veltrane
{
    namespace BC7Detail
    {
        using namespace BptcTables;

        // Field widths of one mode; 0 means the block has no such field. With the mode bits they
        // fill the 128 bits: mode 6 takes 7 + 56 + 2 + 63.
        struct Mode
        {
            int subsets;
            int partitionbits;
            int rotationbits;
            int selectionbits;
            int colourbits;
            int alphabits;
            int endpointpbits; // one per endpoint
            int sharedpbits;   // one per subset
            int indexbits;
            int index2bits;
        };

        constexpr Mode Modes[8] = {
            {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
            {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
            {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
        };

        // A value of `bits` bits widened to 8 by repeating its top bits.
        inline int Widen(int value, int bits)
        {
            // Five bits 10110 (22) become (22 << 3) | (22 >> 2) = 181, so 0 maps to 0 and 31 to
            // 255. Needs at least 4 bits, or the right shift turns negative; the modes give 5 or
            // more.
            return bits >= 8 ? value : (value << (8 - bits)) | (value >> (2 * bits - 8));
        }

        inline int Interpolate(int a, int b, int weight)
        {
            return ((64 - weight) * a + weight * b + 32) >> 6;
        }

        void Fail(uint8_t* rgba)
        {
            // Pushes out the message the caller has just printed before decoding goes on.
            std::fflush(stdout);
            std::memset(rgba, 0, 64);
        }
    }

    bool DecompressBC7Block(const uint8_t* block, uint8_t* rgba)
    {
        using namespace BC7Detail;
        BitReader bits{block};

        // The mode is the number of zero bits below the lowest set bit.
        unsigned mode = 0;
        for (;;)
        {
            // Stops the scan on a block of 128 zero bits, which has no lowest set bit to find.
            if (bits.position >= 128)
            {
                std::printf("bc7_get_bits: Requesting too many bits (bit index: %u, num bits: %u), buffer size is "
                            "'%u' bytes!\n",
                            128u, 1u, 16u);
                Fail(rgba);
                return false;
            }
            if (bits.Read(1)) break;
            ++mode;
        }
        // Modes 0 to 7 have their set bit in the first byte. A zero first byte leads here, and the
        // check also guards the table lookup.
        if (mode > 7)
        {
            std::printf("Invalid mode '%u'! Must be 0 - %u.\n", mode, 7u);
            Fail(rgba);
            return false;
        }
        const Mode& m = Modes[mode];
        // Widths may be 0, so this counts on an empty read giving 0 and not moving the position.
        const int partition = static_cast<int>(bits.Read(m.partitionbits));
        const int rotation = static_cast<int>(bits.Read(m.rotationbits));
        const int selection = static_cast<int>(bits.Read(m.selectionbits));

        // endpoints[subset][end][channel], channels red, green, blue, alpha.
        int endpoints[3][2][4] = {};
        // The stream holds all reds, then all greens, then all blues, so the channel must be the
        // outer loop.
        for (int c = 0; c < 3; ++c)
            for (int s = 0; s < m.subsets; ++s)
                for (int e = 0; e < 2; ++e) endpoints[s][e][c] = static_cast<int>(bits.Read(m.colourbits));
        if (m.alphabits > 0)
            for (int s = 0; s < m.subsets; ++s)
                for (int e = 0; e < 2; ++e) endpoints[s][e][3] = static_cast<int>(bits.Read(m.alphabits));

        int pbits[3][2] = {};
        const bool haspbits = m.endpointpbits || m.sharedpbits;
        if (m.endpointpbits)
            for (int s = 0; s < m.subsets; ++s)
                for (int e = 0; e < 2; ++e) pbits[s][e] = static_cast<int>(bits.Read(1));
        // Both ends of a subset share the single bit.
        if (m.sharedpbits)
            for (int s = 0; s < m.subsets; ++s) pbits[s][0] = pbits[s][1] = static_cast<int>(bits.Read(1));

        for (int s = 0; s < m.subsets; ++s)
            for (int e = 0; e < 2; ++e)
            {
                int* point = endpoints[s][e];
                // The p-bit becomes a new lowest bit of each stored channel, alpha included, and
                // widening starts from one bit more: in mode 0 a 4-bit 1011 with p-bit 0 is
                // widened as 10110.
                const int extra = haspbits ? 1 : 0;
                for (int c = 0; c < 3; ++c)
                    point[c] = Widen(haspbits ? (point[c] << 1) | pbits[s][e] : point[c], m.colourbits + extra);
                point[3] = m.alphabits > 0
                               ? Widen(haspbits ? (point[3] << 1) | pbits[s][e] : point[3], m.alphabits + extra)
                               : 255;
            }

        auto subsetOf = [&](int pixel) {
            if (m.subsets == 2) return TwoSubsets[partition][pixel] - '0';
            if (m.subsets == 3) return ThreeSubsets[partition][pixel] - '0';
            return 0;
        };
        // Anchor pixels, one per subset, store their index without its top bit, which is 0.
        auto isAnchor = [&](int pixel) {
            if (pixel == 0) return true;
            if (m.subsets == 2) return pixel == AnchorOfSecondOfTwo[partition];
            if (m.subsets == 3)
                return pixel == AnchorOfSecondOfThree[partition] || pixel == AnchorOfThirdOfThree[partition];
            return false;
        };

        int indices[16], indices2[16] = {};
        for (int i = 0; i < 16; ++i) indices[i] = static_cast<int>(bits.Read(m.indexbits - (isAnchor(i) ? 1 : 0)));
        // Modes with a second index set have one subset, so pixel 0 is its only anchor.
        if (m.index2bits > 0)
            for (int i = 0; i < 16; ++i) indices2[i] = static_cast<int>(bits.Read(m.index2bits - (i == 0 ? 1 : 0)));

        const uint8_t* colourweights = WeightsFor(m.indexbits);
        const uint8_t* alphaweights = colourweights;
        const int* colourindices = indices;
        const int* alphaindices = indices;
        // With two index sets, colour and alpha use different ones. Selection 0 gives the second
        // set to alpha, 1 gives it to colour; the weight table must follow the index width, in
        // mode 4 two bits against three.
        if (m.index2bits > 0)
        {
            if (selection == 0)
            {
                alphaindices = indices2;
                alphaweights = WeightsFor(m.index2bits);
            }
            else
            {
                colourindices = indices2;
                colourweights = WeightsFor(m.index2bits);
                alphaweights = WeightsFor(m.indexbits);
            }
        }

        for (int i = 0; i < 16; ++i)
        {
            const int s = subsetOf(i);
            int pixel[4];
            for (int c = 0; c < 3; ++c)
                pixel[c] = Interpolate(endpoints[s][0][c], endpoints[s][1][c], colourweights[colourindices[i]]);
            pixel[3] = Interpolate(endpoints[s][0][3], endpoints[s][1][3], alphaweights[alphaindices[i]]);
            // Rotation 1, 2 or 3 swaps alpha with red, green or blue. It comes after blending,
            // because the endpoints and index sets refer to the channels as stored.
            if (rotation > 0) std::swap(pixel[3], pixel[rotation - 1]);
            for (int c = 0; c < 4; ++c) rgba[i * 4 + c] = static_cast<uint8_t>(pixel[c]);
        }
        return true;
    }
}
