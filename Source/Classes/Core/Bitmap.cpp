/*
 * Stores a picture as tightly packed rows of 3 or 4 bytes a pixel and hands the canvas a view of
 * them. SetPixel and GetPixel share one bounds test and one offset formula, so they must change
 * together.
 */
#include "Core/Bitmap.h"

#include <cstring>

namespace Veltrane::Core
{
    Bitmap::Bitmap(int width, int height, Layout layout)
        : width(width > 0 ? width : 0), height(height > 0 ? height : 0), layout(layout)
    {
        // Uses the clamped members, not the parameters of the same name: a negative size cast to
        // size_t would be enormous.
        pixels.assign(static_cast<size_t>(this->width) * static_cast<size_t>(this->height) * PixelBytes(), 0);
    }

    void Bitmap::SetPixel(int x, int y, uint32_t argb)
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        // In an RGB24 picture 10 wide, pixel (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
        uint8_t* pixel = pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * PixelBytes();
        if (layout == ARGB32)
        {
            std::memcpy(pixel, &argb, sizeof argb);
            return;
        }
        // 0x80FF4020 is stored as FF 40 20 and reads back as 0xFFFF4020.
        pixel[0] = static_cast<uint8_t>(argb >> 16);
        pixel[1] = static_cast<uint8_t>(argb >> 8);
        pixel[2] = static_cast<uint8_t>(argb);
    }

    uint32_t Bitmap::GetPixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        const uint8_t* pixel =
            pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * PixelBytes();
        if (layout == ARGB32)
        {
            uint32_t argb;
            std::memcpy(&argb, pixel, sizeof argb);
            return argb;
        }
        return 0xFF000000u | (uint32_t(pixel[0]) << 16) | (uint32_t(pixel[1]) << 8) | pixel[2];
    }

    Platform::CanvasImage Bitmap::Image() const
    {
        return {pixels.data(), width, height,
                layout == ARGB32 ? Platform::CanvasPixels::ARGB32 : Platform::CanvasPixels::RGB24};
    }
}
