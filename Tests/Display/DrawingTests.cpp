#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"

#include "Window/Display.h"
#include "Window/Events.h"
#include "Window/Window.h"
#include "Window/WindowDrawing.h"
#include "Platform/Canvas.h"

using namespace Veltrane;

namespace drawingtests
{
    struct Rgb
    {
        int r, g, b;
    };

    Rgb Split(uint32_t pixel)
    {
        return {static_cast<int>(pixel >> 16 & 255), static_cast<int>(pixel >> 8 & 255), static_cast<int>(pixel & 255)};
    }

    // Where the ink of a given brightness lies in a rectangle of pixels.
    struct Ink
    {
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
        int count = 0;
        bool Any() const { return count > 0; }
    };
}
using namespace drawingtests;

// A hidden window of 200 x 160 whose paints run the drawing the test gives;
// the pixels are read back from what the window shows.
class Drawing : public ::testing::Test
{
protected:
    std::shared_ptr<Window> window;
    std::function<void(Window&)> painter;
    VeltraneTest::ListenerHandle listener;
    int paints = 0;

    void SetUp() override
    {
        window = CreateWindow("Drawing", 0, 0, 200, 160, std::shared_ptr<Display>(), WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->ClientSize(), iVec2(200, 160));
        listener = VeltraneTest::Listen(EVENT_WINDOWPAINT, window, [this](const Event&, std::shared_ptr<Object>) {
            ++paints;
            if (painter) painter(*window);
            return true;
        });
    }
    void TearDown() override
    {
        listener.reset();
        window.reset();
        VeltraneTest::DrainEvents();
    }

    // Paints the whole window: black first, then the test's drawing.
    void PaintWith(const std::function<void(Window&)>& draw)
    {
        painter = [draw](Window& w) {
            w.SetClipping(false);
            w.SetColor(0, 0, 0);
            w.SetForegroundAlpha(255);
            w.DrawRect(0, 0, 200, 160);
            w.SetColor(255, 255, 255);
            draw(w);
        };
        window->Paint(0, 0, 200, 160);
        painter = nullptr;
    }

    uint32_t Pixel(int x, int y)
    {
        SDL_Surface* surface = SDL_GetWindowSurface(reinterpret_cast<SDL_Window*>(window->GetHandle()));
        EXPECT_NE(surface, nullptr);
        if (!surface || x < 0 || y < 0 || x >= surface->w || y >= surface->h) return 0;
        uint32_t pixel = 0;
        std::memcpy(&pixel, static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
        Uint8 r, g, b;
        SDL_GetRGB(pixel, surface->format, &r, &g, &b);
        return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
    }

    Ink InkIn(int x, int y, int width, int height, int threshold = 128)
    {
        Ink ink;
        for (int j = y; j < y + height; ++j)
            for (int i = x; i < x + width; ++i)
                if (Split(Pixel(i, j)).g >= threshold)
                {
                    ++ink.count;
                    ink.left = std::min(ink.left, i);
                    ink.right = std::max(ink.right, i);
                    ink.top = std::min(ink.top, j);
                    ink.bottom = std::max(ink.bottom, j);
                }
        return ink;
    }

    bool SamePixels(int x1, int y1, int x2, int y2, int width, int height)
    {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i)
                if (Pixel(x1 + i, y1 + j) != Pixel(x2 + i, y2 + j)) return false;
        return true;
    }
};

TEST_F(Drawing, RoundedRectanglesLeaveTheirCornersOutAndClampTheRadius)
{
    window->SetDoubleBuffered(true);
    PaintWith([](Window& w) {
        w.DrawRect(10, 10, 40, 30, 0, 8);
        w.DrawRect(60, 10, 12, 40, 0, 10); // clamped to 6
        w.DrawRect(80, 10, 12, 40, 0, 6);
        w.DrawRect(100, 10, 12, 40, 0, 3);
    });
    EXPECT_EQ(Pixel(10, 10), 0x000000u); // outside the rounded corner
    EXPECT_EQ(Pixel(49, 39), 0x000000u);
    EXPECT_EQ(Pixel(30, 25), 0xFFFFFFu);
    // The outline runs through pixel centres: the edge pixels are half covered.
    EXPECT_NEAR(Split(Pixel(30, 10)).r, 128, 16);
    EXPECT_NEAR(Split(Pixel(30, 39)).r, 128, 16);
    EXPECT_EQ(Pixel(50, 25), 0x000000u);      // the box ends at x + width - 1
    EXPECT_TRUE(SamePixels(60, 10, 80, 10, 12, 40));
    EXPECT_FALSE(SamePixels(80, 10, 100, 10, 12, 40));
}

TEST_F(Drawing, OnlySquareFillsBlendWithTheForegroundAlpha)
{
    window->SetDoubleBuffered(true);
    PaintWith([](Window& w) {
        w.SetForegroundAlpha(128);
        w.DrawRect(10, 10, 20, 20, 0, 0);
        w.DrawRect(40, 10, 20, 20, 0, 4);
        w.DrawRect(70, 10, 20, 20, 2, 0); // gradients are opaque too
    });
    EXPECT_NEAR(Split(Pixel(20, 20)).g, 128, 2);
    EXPECT_EQ(Pixel(50, 20), 0xFFFFFFu);
    EXPECT_EQ(Pixel(80, 10), 0xFFFFFFu);
}

TEST_F(Drawing, OutlinesAndGradients)
{
    window->SetDoubleBuffered(true);
    PaintWith([](Window& w) {
        w.DrawRect(10, 10, 20, 10, 1, 0);
        w.SetColor(255, 0, 0);
        w.SetColor(0, 0, 255, 1);
        w.DrawRect(40, 10, 10, 50, 2, 0);
        w.DrawRect(60, 10, 30, 50, 2, 5);
        w.SetColor(9, 9, 9, 2); // neither colour: nothing changes
        w.DrawRect(100, 10, 10, 50, 2, 0);
    });
    // The outline runs through the first and last pixel of each side.
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(Pixel(29, 19), 0xFFFFFFu);
    EXPECT_EQ(Pixel(20, 19), 0xFFFFFFu);
    EXPECT_EQ(Pixel(30, 10), 0x000000u);
    EXPECT_EQ(Pixel(20, 15), 0x000000u);

    // The square gradient starts at the foreground and ends near the background.
    EXPECT_EQ(Pixel(45, 10), 0xFF0000u);
    Rgb bottom = Split(Pixel(45, 59));
    EXPECT_LE(bottom.r, 8);
    EXPECT_GE(bottom.b, 247);
    Rgb middle = Split(Pixel(45, 35));
    EXPECT_NEAR(middle.r, 128, 8);
    EXPECT_NEAR(middle.b, 128, 8);
    // The rounded one runs the same way.
    EXPECT_GT(Split(Pixel(75, 12)).r, 200);
    EXPECT_GT(Split(Pixel(75, 57)).b, 200);
    EXPECT_EQ(Pixel(105, 10), 0xFF0000u);
}

TEST_F(Drawing, EmptyAndNegativeBoxesDrawNothing)
{
    window->SetDoubleBuffered(true);
    PaintWith([](Window& w) {
        for (int kind = 0; kind < 3; ++kind)
        {
            w.DrawRect(10, 10, -5, 20, kind, 0);
            w.DrawRect(10, 10, 20, -5, kind, 3);
            w.DrawRect(10, 10, 0, 20, kind, 0);
        }
        w.DrawText(WString("Hidden"), 10, 10, 0, 20);
        w.DrawText(WString("Hidden"), 10, 10, 80, -1);
    });
    EXPECT_FALSE(InkIn(0, 0, 120, 60, 1).Any());
}

TEST_F(Drawing, TextStaysInItsBoxWithTheAlignmentItAsks)
{
    window->SetDoubleBuffered(true);
    ASSERT_TRUE(window->SelectFont(1.5f, 0));
    const WString text("Hello");
    int width = window->GetTextWidth(nullptr, 1.5f, 0, text);
    int height = window->GetFontHeight(nullptr, 1.5f, 0);
    ASSERT_GT(width, 10);
    ASSERT_GT(height, 10);
    EXPECT_GE(window->GetLineHeight(nullptr, 1.5f, 0), height);

    struct Case
    {
        int flags;
    } cases[] = {{TEXT_LEFT}, {TEXT_CENTER | TEXT_MIDDLE}, {TEXT_RIGHT}, {TEXT_BOTTOM}};
    Ink inks[4];
    for (int i = 0; i < 4; ++i)
    {
        PaintWith([&](Window& w) {
            w.SelectFont(1.5f, 0);
            w.DrawText(text, 20, 20, 120, 60, cases[i].flags);
        });
        inks[i] = InkIn(0, 0, 200, 160);
        ASSERT_TRUE(inks[i].Any()) << cases[i].flags;
        EXPECT_GE(inks[i].left, 20);
        EXPECT_LE(inks[i].right, 139);
        EXPECT_GE(inks[i].top, 20);
        EXPECT_LE(inks[i].bottom, 79);
    }
    // Left and top.
    EXPECT_LE(inks[0].left, 22);
    EXPECT_LE(inks[0].top, 20 + height / 2);
    // Centred both ways: the ink's middle is near the box's middle.
    EXPECT_NEAR((inks[1].left + inks[1].right) / 2.0, 79.5, 2.0);
    EXPECT_NEAR((inks[1].top + inks[1].bottom) / 2.0, 49.5, height / 4.0);
    // Right: the ink ends near the box's right edge.
    EXPECT_GE(inks[2].right, 136);
    // TEXT_BOTTOM is ignored: the text sits at the top as without flags.
    EXPECT_EQ(inks[3].top, inks[0].top);
    EXPECT_EQ(inks[3].left, inks[0].left);
}

TEST_F(Drawing, TextWrapsBetweenWordsAndIsClippedToItsBox)
{
    window->SetDoubleBuffered(true);
    const WString words("alpha beta gamma delta");
    PaintWith([&](Window& w) { w.DrawText(words, 10, 10, 60, 100, 0); });
    Ink single = InkIn(0, 0, 200, 160);
    PaintWith([&](Window& w) { w.DrawText(words, 10, 10, 60, 100, TEXT_WRAP); });
    Ink wrapped = InkIn(0, 0, 200, 160);
    ASSERT_TRUE(single.Any() && wrapped.Any());
    // Unwrapped, the line is cut at the box's right edge.
    EXPECT_LE(single.right, 69);
    EXPECT_LE(single.bottom - single.top, window->GetFontHeight(nullptr, 1, 0));
    // Wrapped, it takes several lines inside the box.
    EXPECT_LE(wrapped.right, 69);
    EXPECT_GT(wrapped.bottom - wrapped.top, 2 * window->GetFontHeight(nullptr, 1, 0));

    // Line breaks start new lines; a tab moves to the next tab stop.
    EXPECT_EQ(window->GetTextWidth(nullptr, 1, 0, WString("ab\nabcdef")), window->GetTextWidth(nullptr, 1, 0, WString("abcdef")));
    EXPECT_GT(window->GetTextWidth(nullptr, 1, 0, WString("a\tb")), window->GetTextWidth(nullptr, 1, 0, WString("a b")));
}

namespace drawingtests
{
    Platform::CanvasFont* largeFace = nullptr;
    int faceRequests = 0;

    Platform::CanvasFont* LargeFace(Font*, int height)
    {
        ++faceRequests;
        if (!largeFace) largeFace = Platform::CreateUiFont(height * 30, false);
        return largeFace;
    }
}

TEST_F(Drawing, MeasuredWidthsAreKeptPerFont)
{
    // A stand-in for a Font object: only its identity matters here.
    int token = 0;
    std::shared_ptr<Font> font(reinterpret_cast<Font*>(&token), [](Font*) {});
    Core::SetFontFaceProvider(&LargeFace);
    // The same size and boldness: the interface font at twice its size
    // (24 pixels) and the font's own face at 2 pixels (made 60 here).
    const WString text("Width");
    int plain = window->GetTextWidth(nullptr, 2, 0, text);
    int own = window->GetTextWidth(font, 2, 0, text);
    EXPECT_GT(own, 2 * plain);                                  // not the interface font's width
    EXPECT_EQ(window->GetTextWidth(nullptr, 2, 0, text), plain); // nor the other way round
    EXPECT_EQ(window->GetTextWidth(font, 2, 0, text), own);
    EXPECT_GT(window->GetFontHeight(font, 2, 0), window->GetFontHeight(nullptr, 2, 0));
    EXPECT_GT(faceRequests, 0);
    EXPECT_GT(window->GetTextWidth(nullptr, 2, 1, text), plain); // bold has its own entry
    window->FreeFonts();
    EXPECT_EQ(window->GetTextWidth(nullptr, 2, 0, text), plain);
    Core::SetFontFaceProvider(nullptr);
    Platform::DestroyCanvasFont(largeFace);
    largeFace = nullptr;
}

TEST_F(Drawing, TheClipRegionHoldsWhileClippingIsOn)
{
    window->SetDoubleBuffered(true);
    window->SetClipRegion(iVec4(5, 5, 20, 20));
    EXPECT_FALSE(window->GetClipping());
    EXPECT_EQ(window->GetClipRegion(), iVec4(5, 5, 20, 20));
    PaintWith([](Window& w) {
        w.SetClipping(true);
        w.DrawRect(0, 0, 100, 100);
        w.SetClipRegion(40, 40, 10, 10);
        w.DrawText(WString("Clipped text"), 30, 30, 150, 40);
        w.SetClipping(false);
    });
    EXPECT_EQ(Pixel(5, 5), 0xFFFFFFu);
    EXPECT_EQ(Pixel(24, 24), 0xFFFFFFu);
    EXPECT_EQ(Pixel(25, 25), 0x000000u);
    EXPECT_EQ(Pixel(60, 60), 0x000000u);
    Ink text = InkIn(26, 26, 170, 60, 1);
    EXPECT_GE(text.left, 40);
    EXPECT_LE(text.right, 49);
}

TEST_F(Drawing, APaintShowsOnlyItsRectangleAndDrawingWorksWithoutABackBuffer)
{
    window->SetDoubleBuffered(true);
    PaintWith([](Window&) {});
    painter = [](Window& w) { w.DrawRect(0, 0, 200, 160); };
    window->Paint(0, 0, 50, 50);
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFu);
    EXPECT_EQ(Pixel(60, 60), 0x000000u);

    // Switching the back buffer off and on again still paints.
    window->SetDoubleBuffered(false);
    window->SetDoubleBuffered(true);
    PaintWith([](Window& w) { w.DrawRect(100, 100, 10, 10); });
    EXPECT_EQ(Pixel(105, 105), 0xFFFFFFu);
    EXPECT_EQ(Pixel(10, 10), 0x000000u);

    // Without one, drawing goes to the window itself, in a paint or not.
    window->SetDoubleBuffered(false);
    PaintWith([](Window& w) { w.DrawRect(20, 20, 10, 10); });
    EXPECT_EQ(Pixel(25, 25), 0xFFFFFFu);
    window->SetColor(0, 255, 0);
    window->DrawRect(150, 100, 10, 10);
    EXPECT_EQ(Pixel(155, 105), 0x00FF00u);
}

TEST_F(Drawing, InvalidateAsksForOneRepaint)
{
    VeltraneTest::DrainEvents();
    paints = 0;
    window->Invalidate(0, 0, 10, 10);
    window->Invalidate(20, 20, 10, 10);
    EXPECT_EQ(paints, 0);
    VeltraneTest::DrainEvents();
    EXPECT_EQ(paints, 1);
}

TEST(Canvas, ImagesAreTintedScaledAndCut)
{
    Platform::Canvas* canvas = Platform::CreateMemoryCanvas(64, 64);
    ASSERT_NE(canvas, nullptr);
    // Red, green / blue, white.
    const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Platform::CanvasImage image{pixels, 2, 2};
    const float plain[4] = {1, 1, 1, 1};
    Platform::DrawCanvasImage(canvas, image, {0, 0, 20, 20}, plain, true, 0);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 0, 0), 0xFF0000u);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 9, 9), 0xFF0000u);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 10, 0), 0x00FF00u);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 0, 19), 0x0000FFu);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 19, 19), 0xFFFFFFu);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 20, 20), 0x000000u); // nothing past the rectangle

    // Each channel is multiplied by the tint, alpha included.
    const float tint[4] = {1, 0.5f, 1, 0.5f};
    Platform::DrawCanvasImage(canvas, image, {32, 0, 20, 20}, tint, true, 0);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 32, 0), 0x800000u);
    Rgb white = Split(Platform::GetCanvasPixel(canvas, 51, 19));
    EXPECT_NEAR(white.r, 128, 1);
    EXPECT_NEAR(white.g, 64, 1);
    EXPECT_NEAR(white.b, 128, 1);

    // Smooth scaling blends neighbours; a radius cuts the corners away.
    Platform::DrawCanvasImage(canvas, image, {0, 32, 20, 20}, plain, false, 8);
    Rgb blended = Split(Platform::GetCanvasPixel(canvas, 10, 42));
    EXPECT_GT(blended.r, 40);
    EXPECT_GT(blended.g, 40);
    EXPECT_GT(blended.b, 40);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 0, 32), 0x000000u);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 3, 35), 0xFF0000u);

    // Lines follow pixel centres.
    Platform::DrawCanvasLines(canvas, {{30, 60}, {60, 60}}, {0, 255, 0, 255}, 1.0f);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 45, 60), 0x00FF00u);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 45, 59), 0x000000u);
    Platform::DestroyCanvas(canvas);
}
