#pragma once

#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "Math/iVec4.h"
#include "Platform/Canvas.h"

namespace Veltrane
{
    class Font;

    // Bits of Window::DrawText's flags. TEXT_BOTTOM and other bits are
    // ignored: text without TEXT_MIDDLE sits at the top of its box.
    enum TextFlags
    {
        TEXT_LEFT = 0,
        TEXT_TOP = 0,
        TEXT_CENTER = 1,
        TEXT_RIGHT = 2,
        TEXT_MIDDLE = 4,
        TEXT_WRAP = 16, // breaks lines between words to fit the box's width
        TEXT_BOTTOM = 64,
    };

    namespace Core
    {
        // The native font of a Font object at a pixel height, which the
        // font keeps and frees itself. The font layer installs the provider;
        // without one (or without an answer) text uses the interface font.
        using FontFaceProvider = Platform::CanvasFont* (*)(Font* font, int height);
        void SetFontFaceProvider(FontFaceProvider provider);

        // What a window draws with: colours, clip, fonts, measured widths and
        // the canvases. Fonts and canvases belong to it.
        struct WindowDrawingState
        {
            Platform::CanvasColor foreground{255, 255, 255, 255}; // its alpha is used only by square fills
            Platform::CanvasColor background{0, 0, 0, 255};
            bool clipping = false;
            iVec4 clipregion;

            // Interface fonts by (size, bold); the selected font is the one
            // text is drawn and measured with.
            std::map<std::pair<float, int>, Platform::CanvasFont*> fonts;
            Platform::CanvasFont* selected = nullptr;
            // Measured widths by (font identity, size, bold): a Font object's
            // own face never answers for the interface font of that size.
            using WidthKey = std::tuple<const void*, float, int>;
            std::map<WidthKey, std::unordered_map<std::u16string, int>> widths;

            bool doublebuffered = false;
            Platform::Canvas* back = nullptr;          // the back buffer while double buffered
            Platform::Canvas* windowcanvas = nullptr;  // the window's own pixels, made on first use
            bool painting = false;
            iVec4 paintrect;
            bool drewonwindow = false;
            bool repaintrequested = false;

            WindowDrawingState() = default;
            WindowDrawingState(const WindowDrawingState&) = delete;
            WindowDrawingState& operator=(const WindowDrawingState&) = delete;
            ~WindowDrawingState();

            void FreeFonts();
        };
    }
}
