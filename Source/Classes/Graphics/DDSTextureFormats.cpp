/*
 * Translates the ways a DDS file can name its pixel layout into the engine's texture formats, in
 * two steps. LegacyDxgiFormat turns an old-style pixel-format block into a DXGI code, and
 * FindDxgiFormat looks such a code up in a table of engine formats. An unknown layout gives 0,
 * which has no table entry, so the second step answers null for it as well. Both tables are built
 * on first use and not changed afterwards.
 */
#include "Graphics/DDSTextureFormats.h"

#include <map>

namespace Veltrane::Core
{
    int32_t LegacyDxgiFormat(const DDSPixelFormat& pf)
    {
        // A layout matches only if the bit count and all four masks are equal. A 32-bit, red-first
        // block whose alpha mask is 0 therefore matches nothing below and gives 0.
        auto masks = [&](uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
            return pf.bitcount == bits && pf.masks[0] == r && pf.masks[1] == g && pf.masks[2] == b && pf.masks[3] == a;
        };
        // The first of the four flags found set, in the order tested here, decides alone: a block
        // marked as RGB with unknown masks gives 0 even if it also carries a four-character code.
        // DDPF_ALPHAPIXELS is not consulted; alpha is told by its mask.
        if (pf.flags & DDPF_RGB)
        {
            if (masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;
            if (masks(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;
            if (masks(32, 0xFF0000, 0xFF00, 0xFF, 0)) return 88;
            if (masks(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;
            if (masks(32, 0xFFFF, 0xFFFF0000, 0, 0)) return 35;
            if (masks(32, 0xFFFFFFFF, 0, 0, 0)) return 41;
            if (masks(24, 0xFF, 0xFF00, 0xFF0000, 0)) return DXGI_RGB24;
            if (masks(24, 0xFF0000, 0xFF00, 0xFF, 0)) return DXGI_BGR24;
            if (masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000)) return 86;
            if (masks(16, 0xF800, 0x7E0, 0x1F, 0)) return 85;
            if (masks(16, 0xF00, 0xF0, 0xF, 0xF000)) return 115;
            return 0;
        }
        // Luminance sits in the first mask. Sixteen bits can be one wide channel or 8 bits of
        // luminance with 8 of alpha, and only the masks tell them apart.
        if (pf.flags & DDPF_LUMINANCE)
        {
            if (masks(8, 0xFF, 0, 0, 0)) return 61;
            if (masks(16, 0xFFFF, 0, 0, 0)) return 56;
            if (masks(16, 0xFF, 0, 0, 0xFF00)) return 49;
            return 0;
        }
        // Only the bit count is checked here, not the masks.
        if (pf.flags & DDPF_ALPHA) return pf.bitcount == 8 ? 65 : 0;
        if (pf.flags & DDPF_FOURCC)
        {
            // The field is compared as one integer, so four-letter codes and the plain numbers at
            // the end share a map. DXT2 and DXT3 give the same result, as do DXT4 and DXT5, so the
            // premultiplied alpha that DXT2 and DXT4 stand for is not passed on.
            static const std::map<uint32_t, int32_t> codes = {
                {FourCC("DXT1"), 71}, {FourCC("DXT2"), 74}, {FourCC("DXT3"), 74}, {FourCC("DXT4"), 77},
                {FourCC("DXT5"), 77}, {FourCC("ATI1"), 80}, {FourCC("BC4U"), 80}, {FourCC("BC4S"), 81},
                {FourCC("ATI2"), 83}, {FourCC("BC5U"), 83}, {FourCC("BC5S"), 84}, {FourCC("RGBG"), 68},
                {FourCC("GRGB"), 69}, {FourCC("YUY2"), 107}, {36, 11}, {110, 13}, {111, 54}, {112, 34},
                {113, 10},  {114, 41}, {115, 16}, {116, 2},
            };
            auto found = codes.find(pf.fourcc);
            return found == codes.end() ? 0 : found->second;
        }
        return 0;
    }

    const DDSFormatInfo* FindDxgiFormat(int32_t dxgi)
    {
        using F = TextureFormat;
        // Filled once by the lambda, on the first call. The map is static and never changed later,
        // so the returned pointers stay valid and callers need not copy the entry.
        static const std::map<int32_t, DDSFormatInfo> formats = [] {
            std::map<int32_t, DDSFormatInfo> table;
            // Gives every code in the list the same entry. A fileformat of 0 means the file's
            // bytes already have the texture's layout. A code added twice would keep the later
            // entry.
            auto add = [&](std::initializer_list<int32_t> codes, int format, int fileformat, int filter) {
                for (int32_t code : codes) table[code] = {F(format), F(fileformat ? fileformat : format), filter};
            };
            add({2}, 109, 0, 1);
            add({1, 3}, 107, 0, 0);
            add({4}, 108, 0, 0);
            // Here the two layouts differ: the file holds format 106 and the texture is made as
            // 109, so the data has to be converted. The 24-bit codes at the end of the table work
            // the same way.
            add({6}, 109, 106, 1);
            add({5, 7}, 104, 0, 0);
            add({8}, 105, 0, 0);
            add({9, 11}, 91, 0, 1);
            add({10}, 97, 0, 1);
            add({12}, 95, 0, 0);
            add({13}, 92, 0, 1);
            add({14}, 96, 0, 0);
            add({16}, 103, 0, 1);
            add({15, 17}, 101, 0, 0);
            add({18}, 102, 0, 0);
            add({23, 24}, 64, 0, 1);
            add({25}, 68, 0, 0);
            add({27, 28}, 37, 0, 1);
            add({30}, 41, 0, 0);
            add({33, 35}, 77, 0, 1);
            add({34}, 83, 0, 1);
            add({36}, 81, 0, 0);
            add({37}, 78, 0, 1);
            add({38}, 82, 0, 0);
            add({39, 42}, 98, 0, 0);
            add({41}, 100, 0, 1);
            add({43}, 99, 0, 0);
            add({48, 50}, 20, 0, 0);
            add({49}, 16, 0, 1);
            add({52}, 21, 0, 0);
            add({53, 56}, 70, 0, 1);
            add({54}, 76, 0, 1);
            add({57}, 74, 0, 0);
            add({58}, 71, 0, 1);
            add({59}, 75, 0, 0);
            add({60, 62}, 13, 0, 0);
            add({61}, 9, 0, 1);
            add({64}, 14, 0, 0);
            add({70, 71}, 133, 0, 1);
            add({72}, 134, 0, 1);
            add({73, 74}, 135, 0, 1);
            add({75}, 136, 0, 1);
            add({76, 77}, 137, 0, 1);
            add({78}, 138, 0, 1);
            add({79, 80}, 139, 0, 1);
            add({81}, 140, 0, 1);
            add({82, 83}, 141, 0, 1);
            add({84}, 142, 0, 1);
            add({85}, 4, 0, 1);
            add({86}, 8, 0, 1);
            // 87 and 88 differ in LegacyDxgiFormat only by the alpha mask. Sharing an entry, they
            // can no longer be told apart by the result.
            add({87, 88, 90}, 44, 0, 1);
            add({94, 95}, 143, 0, 1);
            add({96}, 144, 0, 1);
            add({97, 98}, 145, 0, 1);
            add({99}, 146, 0, 1);
            // These two codes are negative, so they cannot collide with the positive codes above.
            // Both end as texture format 37 and differ only in the file's byte order.
            add({DXGI_RGB24}, 37, 23, 1);
            add({DXGI_BGR24}, 37, 30, 1);
            return table;
        }();
        // LegacyDxgiFormat can also return 65, 68, 69, 107 and 115, which have no entry, so a
        // recognised old layout may still give null. Callers must test the pointer even after a
        // non-zero code.
        auto found = formats.find(dxgi);
        return found == formats.end() ? nullptr : &found->second;
    }
}
