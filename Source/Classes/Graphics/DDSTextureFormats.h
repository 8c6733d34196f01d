#pragma once

#include <cstdint>

#include "Graphics/TextureFormat.h"

namespace Veltrane::Core
{
    // The pieces of the DDS layout that the loader and the writer share.

    // "DDS " read as one little-endian integer.
    constexpr uint32_t DDSMagic = 0x20534444;

    constexpr uint32_t FourCC(const char (&code)[5])
    {
        return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
               static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
    }

    // Pixel-format flags.
    constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
    constexpr uint32_t DDPF_ALPHA = 0x2;
    constexpr uint32_t DDPF_FOURCC = 0x4;
    constexpr uint32_t DDPF_RGB = 0x40;
    constexpr uint32_t DDPF_LUMINANCE = 0x20000;

    // The 32-byte pixel-format block at header offset 72.
    struct DDSPixelFormat
    {
        uint32_t size = 32;
        uint32_t flags = 0;
        uint32_t fourcc = 0;
        uint32_t bitcount = 0;
        uint32_t masks[4] = {};
    };
    static_assert(sizeof(DDSPixelFormat) == 32);

    // The 20-byte header that follows when the code is "DX10".
    struct DDSExtensionHeader
    {
        uint32_t dxgiformat = 0;
        uint32_t dimension = 3;
        uint32_t miscflags = 0;
        uint32_t arraysize = 1;
        uint32_t miscflags2 = 0;
    };
    static_assert(sizeof(DDSExtensionHeader) == 20);

    // Codes for 24-bit files, which have no DXGI format: red first, blue first.
    constexpr int32_t DXGI_RGB24 = -101;
    constexpr int32_t DXGI_BGR24 = -102;

    // The DXGI code a pixel-format block without extension header stands
    // for; 0 for a layout the engine does not know.
    int32_t LegacyDxgiFormat(const DDSPixelFormat& pixelformat);

    struct DDSFormatInfo
    {
        TextureFormat format;
        // The layout of the bytes in the file; converted to `format` for textures.
        TextureFormat fileformat;
        // 1 linear, 0 nearest (integer formats).
        int filter;
    };
    // Null for a DXGI code the engine refuses.
    const DDSFormatInfo* FindDxgiFormat(int32_t dxgi);
}
