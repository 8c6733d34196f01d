#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::Platform
{
    struct NativeWindow;

    // Two-dimensional drawing on windows without the renderer: canvases of
    // pixels (a back buffer in memory, or the window's own pixels), shapes,
    // text and images. Coordinates are pixels from the top-left corner.
    // Main thread only.
    struct Canvas;
    struct CanvasFont;

    struct CanvasColor
    {
        uint8_t r = 0, g = 0, b = 0, a = 255;
    };

    struct CanvasRect
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool Empty() const { return width <= 0 || height <= 0; }
    };

    // ---- Fonts -------------------------------------------------------

    // The system's interface font (DejaVu Sans) with an em height in pixels;
    // null when it cannot be made.
    CanvasFont* CreateUiFont(int pixelHeight, bool bold);
    // A font file's first face from memory (the bytes are copied), sized
    // so that ascent plus descent make the cell height in pixels; null when
    // the bytes are no font.
    CanvasFont* CreateMemoryFont(const void* data, uint64_t size, int cellHeight);
    void DestroyCanvasFont(CanvasFont* font);

    struct FontMetrics
    {
        int ascent = 0;
        int height = 0;           // ascent and descent: the height of one line of text
        int externalLeading = 0;  // the space the font wants between lines
        int tabWidth = 0;         // tab stops are this far apart
    };
    FontMetrics GetFontMetrics(CanvasFont* font);

    // The width of one line of text (UTF-8, no line breaks); each tab moves
    // on to the next tab stop.
    int MeasureTextLine(CanvasFont* font, const std::string& text);

    // ---- Canvases ----------------------------------------------------

    // A canvas in memory, cleared to black; null on failure.
    Canvas* CreateMemoryCanvas(int width, int height);
    // A canvas over the window's own pixels (its client area); null when the
    // window offers none. It is valid until the window's size changes.
    Canvas* CreateWindowCanvas(NativeWindow* window);
    // Whether a window canvas still covers the window's current pixels.
    bool WindowCanvasCurrent(Canvas* canvas, NativeWindow* window);
    void DestroyCanvas(Canvas* canvas);
    int CanvasWidth(Canvas* canvas);
    int CanvasHeight(Canvas* canvas);
    // The colour of a pixel as 0xRRGGBB (0 outside the canvas).
    uint32_t GetCanvasPixel(Canvas* canvas, int x, int y);

    // Copies a rectangle of a canvas onto the window's pixels at the same
    // place and shows it.
    void CopyCanvasToWindow(Canvas* canvas, NativeWindow* window, const CanvasRect& rect);
    // Shows what was drawn on the window's own pixels in the rectangle.
    void ShowWindowPixels(NativeWindow* window, const CanvasRect& rect);

    // ---- Drawing -----------------------------------------------------
    // Every call below draws only inside the clip rectangle (none: the
    // whole canvas). Shape outlines follow pixel centres: a rectangle at
    // (x, y) of width w spans the pixels x to x + w - 1.

    void SetCanvasClip(Canvas* canvas, const CanvasRect* clip);

    // A plain rectangle, blended by the colour's alpha.
    void FillCanvasRect(Canvas* canvas, const CanvasRect& rect, CanvasColor color);
    // A one-pixel outline through the pixels x to x + width and y to y + height.
    void StrokeCanvasRect(Canvas* canvas, const CanvasRect& rect, CanvasColor color);
    // A vertical two-colour gradient from the top edge to the bottom edge.
    void FillCanvasGradient(Canvas* canvas, const CanvasRect& rect, CanvasColor top, CanvasColor bottom);

    // Rounded shapes, anti-aliased: four quarter circles of the radius in
    // the corners of the pixels x to x + width - 1 and y to y + height - 1.
    void FillRoundedRect(Canvas* canvas, const CanvasRect& rect, int radius, CanvasColor color);
    void StrokeRoundedRect(Canvas* canvas, const CanvasRect& rect, int radius, CanvasColor color);
    void FillRoundedGradient(Canvas* canvas, const CanvasRect& rect, int radius, CanvasColor top, CanvasColor bottom);

    // An anti-aliased line through the points.
    void DrawCanvasLines(Canvas* canvas, const std::vector<std::pair<int, int>>& points, CanvasColor color,
                         float width);

    // An image of straight (not premultiplied) colours, each channel
    // multiplied by the tint (red, green, blue, alpha), scaled into the
    // rectangle with nearest-neighbour or smooth filtering, its edges
    // clamped; with a radius, cut to that rounded rectangle.
    enum class CanvasPixels
    {
        RGBA,   // bytes red, green, blue, alpha
        ARGB32, // 32-bit words 0xAARRGGBB in the machine's byte order
        RGB24,  // bytes red, green, blue; opaque
    };
    struct CanvasImage
    {
        const uint8_t* pixels = nullptr;
        int width = 0, height = 0;
        CanvasPixels layout = CanvasPixels::RGBA;
    };
    void DrawCanvasImage(Canvas* canvas, const CanvasImage& image, const CanvasRect& rect, const float tint[4],
                         bool nearest, int radius);

    // One line of text (UTF-8) with its top at y, in an opaque colour.
    void DrawTextLine(Canvas* canvas, CanvasFont* font, const std::string& text, int x, int y, CanvasColor color);
}
