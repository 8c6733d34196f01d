/*
 * Computes how many bytes an image takes from its extents and format number. Two lookups sort the
 * formats: one gives bytes per pixel, the other bytes per 4 x 4 block, and each answers 0 for a
 * format it does not cover. The size function tries the pixel lookup first, then the block lookup,
 * and raises an error when both give 0.
 */
#include "Loaders/TextureFormat.h"

#include <algorithm>

#include "Core/Print.h"

namespace Veltrane
{
    namespace TextureFormatDetail
    {
        // Bytes per pixel of the uncompressed formats the engine knows; 0 for
        // the others.
        uint64_t PixelSize(int32_t format)
        {
            switch (format)
            {
            case 9: case 10: case 13: case 14: case 15:
                return 1;
            case 2: case 4: case 8:
            case 16: case 17: case 20: case 21: case 22:
            case 70: case 71: case 74: case 75: case 76:
            case 124:
                return 2;
            case 23: case 24: case 29: case 30: case 31: case 36:
                return 3;
            case 37: case 38: case 41: case 42: case 43:
            case 44: case 45: case 50:
            case 64: case 68:
            case 77: case 78: case 81: case 82: case 83:
            case 98: case 99: case 100:
            case 126: case 129:
            case TEXTURE_SURFACE: case TEXTURE_DEPTH:
                return 4;
            case 130:
                return 5;
            default:
                break;
            }
            if (format >= 84 && format <= 90) return 6;
            // Formats 98 to 100 lie between these two ranges but were already answered above with
            // 4 bytes.
            if ((format >= 91 && format <= 97) || (format >= 101 && format <= 103)) return 8;
            if (format >= 104 && format <= 106) return 12;
            if (format >= 107 && format <= 109) return 16;
            if (format >= 116 && format <= 118) return 24;
            if (format >= 119 && format <= 121) return 32;
            return 0;
        }

        // Bytes per 4 x 4 block of the block-compressed formats; 0 for the others.
        uint64_t BlockSize(int32_t format)
        {
            // Tested before the wider range below, which also spans 139 and 140: those two take 8
            // bytes and would otherwise get 16.
            if ((format >= 131 && format <= 134) || format == 139 || format == 140) return 8;
            if (format >= 135 && format <= 146) return 16;
            return 0;
        }
    }

    uint64_t GetTextureDataSize(uint64_t width, uint64_t height, uint64_t depth, int32_t format)
    {
        using namespace TextureFormatDetail;
        if (uint64_t pixel = PixelSize(format)) return width * height * depth * pixel;
        if (uint64_t block = BlockSize(format))
        {
            // Rounds up to whole blocks: a width of 5 gives (5 + 3) / 4 = 2 columns. The max
            // matters only for an extent of 0, which then counts as one block instead of none.
            uint64_t columns = (std::max<uint64_t>(width, 4) + 3) / 4;
            uint64_t rows = (std::max<uint64_t>(height, 4) + 3) / 4;
            return columns * rows * depth * block;
        }
        RuntimeError(WString("Unknown texture format"));
    }
}
