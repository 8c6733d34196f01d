/*
 * Decodes one 16-byte BC6H block into 4 x 4 pixels of three half-float channels. The mode found in
 * the first bits selects a table row that says how the endpoint bits are scattered; the fields are
 * gathered from it, deltas are resolved against the first endpoint, and the results are
 * unquantized. The per-pixel indices then blend two endpoints of the pixel's region. All reads go
 * through one bit reader, so header, partition and indices must be taken in exactly this order.
 */
#include <cstring>

#include "Graphics/BlockCodecs.h"
#include "Graphics/BptcTables.h"

namespace Veltrane
{
    namespace BC6HDetail
    {
        using namespace BptcTables;

        // Endpoint fields: channel * 4 + endpoint (W, X, Y, Z: the first and
        // second endpoint of region 0, then of region 1).
        enum Field : uint8_t
        {
            // The values index `fields` directly, so the order matters: GY is 1 * 4 + 2 = 6, the
            // first green endpoint of region 1.
            RW, RX, RY, RZ,
            GW, GX, GY, GZ,
            BW, BX, BY, BZ,
        };

        // A run of bits of one field, from `first` upwards (downwards when
        // `count` is negative).
        struct Run
        {
            uint8_t field;
            uint8_t first;
            int8_t count;
        };

        // One row per block layout. The mode bits, the run lengths, 5 partition bits when there
        // are two regions, and the index bits must add up to 128; for code 0x03 that is 5 + 60 +
        // 63.
        struct Mode
        {
            uint8_t code;       // the mode bits as a number, first bit lowest
            uint8_t codebits;   // 2 or 5
            uint8_t regions;
            bool transformed;   // endpoints after the first are deltas
            uint8_t precision;  // bits of the first endpoint
            uint8_t deltas[3];  // bits of the other endpoints per channel
            // In stream order. Unused entries are zero-initialised, and the first run with a count
            // of 0 ends the list, so a row needs fewer than 32 runs or must fill the array
            // exactly.
            Run runs[32];
        };

        // Fields are split where a row lists them more than once: in the first row bit 4 of GY
        // comes first in the stream and its bits 0 to 3 much later. Reordering runs within a row
        // changes what is decoded, while the rows themselves are found by code.
        constexpr Mode Modes[] = {
            {0x00, 2, 2, true, 10, {5, 5, 5},
             {{GY, 4, 1}, {BY, 4, 1}, {BZ, 4, 1}, {RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {GZ, 4, 1},
              {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
              {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}},
            {0x01, 2, 2, true, 7, {6, 6, 6},
             {{GY, 5, 1}, {GZ, 4, 1}, {GZ, 5, 1}, {RW, 0, 7}, {BZ, 0, 1}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 7},
              {BY, 5, 1}, {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 7}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 6},
              {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}}},
            {0x02, 5, 2, true, 11, {5, 4, 4},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {RW, 10, 1}, {GY, 0, 4}, {GX, 0, 4}, {GW, 10, 1},
              {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 4}, {BW, 10, 1}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1},
              {RZ, 0, 5}, {BZ, 3, 1}}},
            {0x06, 5, 2, true, 11, {4, 5, 4},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 1}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5},
              {GW, 10, 1}, {GZ, 0, 4}, {BX, 0, 4}, {BW, 10, 1}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 4}, {BZ, 0, 1},
              {BZ, 2, 1}, {RZ, 0, 4}, {GY, 4, 1}, {BZ, 3, 1}}},
            {0x0A, 5, 2, true, 11, {4, 4, 5},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 10, 1}, {BY, 4, 1}, {GY, 0, 4}, {GX, 0, 4},
              {GW, 10, 1}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BW, 10, 1}, {BY, 0, 4}, {RY, 0, 4}, {BZ, 1, 1},
              {BZ, 2, 1}, {RZ, 0, 4}, {BZ, 4, 1}, {BZ, 3, 1}}},
            {0x0E, 5, 2, true, 9, {5, 5, 5},
             {{RW, 0, 9}, {BY, 4, 1}, {GW, 0, 9}, {GY, 4, 1}, {BW, 0, 9}, {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1},
              {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},
              {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}},
            {0x12, 5, 2, true, 8, {6, 5, 5},
             {{RW, 0, 8}, {GZ, 4, 1}, {BY, 4, 1}, {GW, 0, 8}, {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 3, 1},
              {BZ, 4, 1}, {RX, 0, 6}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},
              {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}}},
            {0x16, 5, 2, true, 8, {5, 6, 5},
             {{RW, 0, 8}, {BZ, 0, 1}, {BY, 4, 1}, {GW, 0, 8}, {GY, 5, 1}, {GY, 4, 1}, {BW, 0, 8}, {GZ, 5, 1},
              {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1},
              {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}},
            {0x1A, 5, 2, true, 8, {5, 5, 6},
             {{RW, 0, 8}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 8}, {BY, 5, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 5, 1},
              {BZ, 4, 1}, {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1}, {GZ, 0, 4}, {BX, 0, 6},
              {BY, 0, 4}, {RY, 0, 5}, {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}}},
            {0x1E, 5, 2, false, 6, {6, 6, 6},
             {{RW, 0, 6}, {GZ, 4, 1}, {BZ, 0, 1}, {BZ, 1, 1}, {BY, 4, 1}, {GW, 0, 6}, {GY, 5, 1}, {BY, 5, 1},
              {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 6}, {GZ, 5, 1}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1}, {RX, 0, 6},
              {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 6}, {RZ, 0, 6}}},
            {0x03, 5, 1, false, 10, {10, 10, 10},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 10}, {GX, 0, 10}, {BX, 0, 10}}},
            {0x07, 5, 1, true, 11, {9, 9, 9},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 9}, {RW, 10, 1}, {GX, 0, 9}, {GW, 10, 1}, {BX, 0, 9},
              {BW, 10, 1}}},
            {0x0B, 5, 1, true, 12, {8, 8, 8},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 8}, {RW, 11, -2}, {GX, 0, 8}, {GW, 11, -2}, {BX, 0, 8},
              {BW, 11, -2}}},
            {0x0F, 5, 1, true, 16, {4, 4, 4},
             {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4}, {RW, 15, -6}, {GX, 0, 4}, {GW, 15, -6}, {BX, 0, 4},
              {BW, 15, -6}}},
        };

        // Keeps the low `bits` bits and reads them as two's complement. With 5 bits, 0x1F gives
        // (31 ^ 16) - 16 = -1 and 0x0F gives 31 - 16 = 15.
        inline int SignExtend(int value, int bits)
        {
            const int sign = 1 << (bits - 1);
            value &= (1 << bits) - 1;
            return (value ^ sign) - sign;
        }

        // Spreads a `bits` wide endpoint over the 16-bit range, with the lowest and highest codes
        // pinned to the exact ends. Unsigned with 10 bits, 0 stays 0, 1023 becomes 0xFFFF and 512
        // becomes ((512 << 16) + 0x8000) >> 10 = 32800.
        int Unquantize(int value, int bits, bool isSigned)
        {
            if (!isSigned)
            {
                if (bits >= 15) return value;
                if (value == 0) return 0;
                if (value == (1 << bits) - 1) return 0xFFFF;
                return ((value << 16) + 0x8000) >> bits;
            }
            if (bits >= 16) return value;
            // The magnitude is scaled and the sign put back, so the range is symmetric: with 10
            // bits both -512 and -511 reach the limit of 511 and give -0x7FFF.
            const bool negative = value < 0;
            if (negative) value = -value;
            int result;
            if (value == 0)
                result = 0;
            else if (value >= (1 << (bits - 1)) - 1)
                result = 0x7FFF;
            else
                result = ((value << 15) + 0x4000) >> (bits - 1);
            return negative ? -result : result;
        }

        // The interpolated value scaled into half-float range, as its bits.
        uint16_t FinishUnquantize(int value, bool isSigned)
        {
            // The factor 31/64, or 31/32 for signed values, keeps the result below the half-float
            // infinity 0x7C00: 0xFFFF * 31 >> 6 is 0x7BFF, the largest finite half. Signed results
            // are sign and magnitude, not two's complement, hence the 0x8000.
            if (!isSigned) return static_cast<uint16_t>((value * 31) >> 6);
            if (value < 0) return static_cast<uint16_t>(0x8000 | (((-value) * 31) >> 5));
            return static_cast<uint16_t>((value * 31) >> 5);
        }

        const Mode* FindMode(const uint8_t* block)
        {
            const int low = block[0] & 3;
            // Codes 0 and 1 take two bits; with 2 or 3 in the low bits the code is five bits long.
            // A five-bit code therefore can't be mistaken for 0 or 1.
            const int code = low < 2 ? low : block[0] & 31;
            for (const Mode& mode : Modes)
                if (mode.code == code) return &mode;
            return nullptr; // one of the four reserved codes
        }
    }

    void DecompressBC6HBlock(const uint8_t* block, uint16_t* destination, int pitch, bool isSigned)
    {
        using namespace BC6HDetail;
        const Mode* mode = FindMode(block);
        if (!mode)
        {
            // A reserved mode gives black. 12 values are four pixels of three channels, and
            // `pitch` counts uint16_t elements, not bytes; anything between the rows is left
            // alone.
            for (int row = 0; row < 4; ++row) std::memset(destination + row * pitch, 0, 12 * sizeof(uint16_t));
            return;
        }

        BitReader bits{block};
        // FindMode looked at the mode bits without the reader, so they are skipped here.
        bits.position = mode->codebits;
        int fields[12] = {};
        for (const Run& run : mode->runs)
        {
            if (run.count == 0) break;
            // A negative count stores the bits in reverse: {RW, 15, -6} puts the next six bits
            // into bits 15, 14, 13, 12, 11 and 10. The |= joins the pieces of a field, which is
            // why `fields` starts at zero.
            if (run.count > 0)
                fields[run.field] |= static_cast<int>(bits.Read(run.count)) << run.first;
            else
                for (int b = 0; b < -run.count; ++b) fields[run.field] |= static_cast<int>(bits.Read(1)) << (run.first - b);
        }
        const int regions = mode->regions;
        const int partition = regions == 2 ? static_cast<int>(bits.Read(5)) : 0;

        // endpoints[region * 2 + end][channel]
        int endpoints[4][3];
        const int precision = mode->precision;
        for (int c = 0; c < 3; ++c)
        {
            for (int e = 0; e < regions * 2; ++e)
            {
                int value = fields[c * 4 + e];
                const int width = e == 0 || !mode->transformed ? precision : mode->deltas[c];
                // Deltas are signed even in the unsigned format; the first endpoint is signed only
                // in the signed one.
                if ((e == 0 && isSigned) || (e > 0 && (isSigned || mode->transformed))) value = SignExtend(value, width);
                endpoints[e][c] = value;
            }
            if (mode->transformed)
                for (int e = 1; e < regions * 2; ++e)
                {
                    // The sum wraps at the endpoint precision: with 10 bits, 1020 plus a delta of
                    // 7 gives 1027 & 1023 = 3. This has to happen before unquantizing, which isn't
                    // linear at its ends.
                    int value = (endpoints[0][c] + endpoints[e][c]) & ((1 << precision) - 1);
                    endpoints[e][c] = isSigned ? SignExtend(value, precision) : value;
                }
            for (int e = 0; e < regions * 2; ++e) endpoints[e][c] = Unquantize(endpoints[e][c], precision, isSigned);
        }

        const int indexbits = regions == 2 ? 3 : 4;
        const uint8_t* weights = WeightsFor(indexbits);
        for (int i = 0; i < 16; ++i)
        {
            const int region = regions == 2 ? TwoSubsets[partition][i] - '0' : 0;
            // The first pixel of each region stores its index one bit short, the missing top bit
            // being 0. Miscounting an anchor would shift all later indices.
            const bool anchor = i == 0 || (regions == 2 && i == AnchorOfSecondOfTwo[partition]);
            const int weight = weights[bits.Read(indexbits - (anchor ? 1 : 0))];
            uint16_t* pixel = destination + (i / 4) * pitch + (i % 4) * 3;
            for (int c = 0; c < 3; ++c)
            {
                const int a = endpoints[region * 2][c], b = endpoints[region * 2 + 1][c];
                // Blending is done on the unquantized integers, and only the result becomes
                // half-float bits. Weights run up to 64, and 32 rounds the division.
                pixel[c] = FinishUnquantize((a * (64 - weight) + b * weight + 32) >> 6, isSigned);
            }
        }
    }
}
