#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Canvas.h"

namespace Veltrane::Core
{
    // A picture for drawing on native windows (a pixmap's export): a size, a
    // 24-bit RGB or 32-bit ARGB layout, and pixels set one at a time as
    // straight (not premultiplied) 0xAARRGGBB colours. Drawing premultiplies
    // them; nothing reads them back but the canvas and tests.
    class Bitmap
    {
    public:
        enum Layout
        {
            RGB24,  // alpha dropped: always opaque
            ARGB32,
        };

        // An all-zero picture; sizes below 0 count as 0.
        Bitmap(int width, int height, Layout layout);

        int GetWidth() const { return width; }
        int GetHeight() const { return height; }
        Layout GetLayout() const { return layout; }
        // Pixels outside the picture are ignored.
        void SetPixel(int x, int y, uint32_t argb);
        // 0xAARRGGBB (alpha 255 for RGB24); 0 outside the picture.
        uint32_t GetPixel(int x, int y) const;
        // What the canvas draws; valid while the bitmap lives.
        Platform::CanvasImage Image() const;

    private:
        int width = 0;
        int height = 0;
        Layout layout = ARGB32;
        std::vector<uint8_t> pixels;

        int PixelBytes() const { return layout == RGB24 ? 3 : 4; }
    };
}
