/*
 * Answers questions about pixel formats given as Vulkan format numbers: bytes per pixel, channel
 * layout and the size of a whole image. The answers come from constant tables, so no state is kept
 * and calls may come in any order. GetTextureDataSize separates block-compressed formats, which it
 * counts in 4 x 4 blocks, from the rest, which it sizes through PixelBytes. ClassifyFormat has a
 * table of its own, so adding a format means looking at both switches.
 */
#include "Graphics/TextureFormat.h"

#include <algorithm>

#include "Core/Print.h"

namespace Veltrane
{
    namespace Core
    {
        // The result 0 covers both block-compressed and unlisted numbers, so a caller has to ask
        // IsBlockCompressed first to tell them apart.
        int PixelBytes(int32_t format)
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
            // These two are the engine's own negative values, not Vulkan numbers; they count as 4
            // bytes whichever real format the device picked.
            case TEXTURE_SURFACE: case TEXTURE_DEPTH:
                return 4;
            case 130:
                return 5;
            case 84: case 85: case 86: case 87: case 88: case 89: case 90:
                return 6;
            case 91: case 92: case 93: case 94: case 95: case 96: case 97:
            case 101: case 102: case 103:
                return 8;
            case 104: case 105: case 106:
                return 12;
            case 107: case 108: case 109:
                return 16;
            case 116: case 117: case 118:
                return 24;
            case 119: case 120: case 121:
                return 32;
            default:
                return 0;
            }
        }

        bool IsKnownFormat(int32_t format)
        {
            return IsBlockCompressed(format) || PixelBytes(format) > 0;
        }

        FormatClass ClassifyFormat(int32_t format)
        {
            switch (format)
            {
            // The channel order is lost here: 23 (RGB) and 30 (BGR) both give Byte with 3
            // channels, so code that needs the order must look at the format itself.
            case 9: case 13: return {FormatFamily::Byte, 1};
            case 16: case 20: return {FormatFamily::Byte, 2};
            case 23: case 27: case 30: case 34: return {FormatFamily::Byte, 3};
            case 37: case 41: case 44: case 48: return {FormatFamily::Byte, 4};
            case 70: return {FormatFamily::Unorm16, 1};
            case 77: return {FormatFamily::Unorm16, 2};
            case 84: return {FormatFamily::Unorm16, 3};
            case 91: return {FormatFamily::Unorm16, 4};
            case 71: return {FormatFamily::Snorm16, 1};
            case 78: return {FormatFamily::Snorm16, 2};
            case 85: return {FormatFamily::Snorm16, 3};
            case 92: return {FormatFamily::Snorm16, 4};
            case 74: return {FormatFamily::Uint16, 1};
            case 81: return {FormatFamily::Uint16, 2};
            case 88: return {FormatFamily::Uint16, 3};
            case 95: return {FormatFamily::Uint16, 4};
            case 76: return {FormatFamily::Half, 1};
            case 83: return {FormatFamily::Half, 2};
            case 90: return {FormatFamily::Half, 3};
            case 97: return {FormatFamily::Half, 4};
            case 98: return {FormatFamily::Uint32, 1};
            case 101: return {FormatFamily::Uint32, 2};
            case 104: return {FormatFamily::Uint32, 3};
            case 107: return {FormatFamily::Uint32, 4};
            case 99: return {FormatFamily::Sint32, 1};
            case 102: return {FormatFamily::Sint32, 2};
            case 105: return {FormatFamily::Sint32, 3};
            case 108: return {FormatFamily::Sint32, 4};
            case 100: return {FormatFamily::Float32, 1};
            case 103: return {FormatFamily::Float32, 2};
            case 106: return {FormatFamily::Float32, 3};
            case 109: return {FormatFamily::Float32, 4};
            default: return {IsBlockCompressed(format) ? FormatFamily::Block : FormatFamily::Other, 0};
            }
        }
    }

    // Unlike PixelBytes this cannot report an unknown format, which gets 4 like many real ones.
    int GetFormatBlockSize(TextureFormat format)
    {
        if (format == 9) return 1;
        if (format == 16) return 2;
        if (format == 23 || format == 30) return 3;
        if (format >= 91 && format <= 97) return 8;
        if (format >= 107 && format <= 109) return 16;
        if (Core::IsBlockCompressed(format)) return Core::BlockBytes(format);
        // 16-bit single-channel and 32-bit two-channel formats count 4 here.
        return 4;
    }

    uint64_t GetTextureDataSize(uint64_t width, uint64_t height, uint64_t depth, TextureFormat format)
    {
        uint64_t unit;
        if (Core::IsBlockCompressed(format))
        {
            // Every extent below 4 still takes one block.
            width = (std::max<uint64_t>(width, 4) - 1) / 4 + 1;
            // Taking 1 off before dividing rounds up without a sum that could wrap: 4 gives 3 / 4
            // + 1 = 1 block, 5 gives 4 / 4 + 1 = 2. A 10 x 3 BC1 image is 3 x 1 blocks of 8 bytes,
            // 24 in all.
            height = (std::max<uint64_t>(height, 4) - 1) / 4 + 1;
            unit = static_cast<uint64_t>(Core::BlockBytes(format));
        }
        else
        {
            int bytes = Core::PixelBytes(format);
            // Without this stop a unit of 0 would make an image of an unknown format 0 bytes
            // large.
            if (bytes == 0) RuntimeError(WString("Unknown texture format"));
            unit = static_cast<uint64_t>(bytes);
        }
        uint64_t size = 0;
        // Each product is checked before the next uses it. A width times height that overflows
        // gives UINT64_MAX even with depth 0.
        if (__builtin_mul_overflow(width, height, &size) || __builtin_mul_overflow(size, depth, &size) ||
            __builtin_mul_overflow(size, unit, &size))
            return UINT64_MAX;
        return size;
    }
}
