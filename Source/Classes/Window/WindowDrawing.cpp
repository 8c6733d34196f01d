/*
 * Draws rectangles and text for a window and measures its fonts, keeping colours, clip, canvases
 * and fonts in the shared state behind `drawing`. DrawRect and DrawText get a canvas from
 * DrawingTarget, set its clip, draw, and finish with ShowDrawn. Between BeginPainting and
 * EndPainting, ShowDrawn does nothing and EndPainting brings the result to the window in one step;
 * outside such a pair, ShowDrawn does so after the call. The measuring functions select a font in
 * the same state DrawText reads, so the order of selecting, measuring and drawing matters.
 */
#include "Window/WindowDrawing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "Core/String.h"
#include "Window/Window.h"
#include "Platform/NativeWindow.h"

namespace Veltrane
{
    namespace WindowDrawingDetail
    {
        // Null until SetFontFaceProvider stores one; SelectFontOf then falls back to the interface
        // font. Being atomic, it can be replaced while another thread reads it.
        std::atomic<Core::FontFaceProvider> fontFaceProvider{nullptr};

        // The interface font: the system menu font is 12 pixels high at 96
        // DPI, and fonts are scaled from it without regard to the DPI (the
        // caller's size carries the scale).
        constexpr float MenuFontPixels = 12.0f;

        // Clamps before narrowing, since a plain cast would wrap: 300 becomes 255 rather than 44,
        // and -1 becomes 0 rather than 255.
        uint8_t Channel(int value)
        {
            return static_cast<uint8_t>(std::clamp(value, 0, 255));
        }

        // Takes x, y, width, height. Window's `outerrect` holds edges (right and bottom in z and
        // w) and would come out wrong here.
        Platform::CanvasRect Rect(const iVec4& r)
        {
            return {r.x, r.y, r.z, r.w};
        }

        // Both rectangles are x, y, width, height. (0, 0, 100, 50) with (80, 40, 50, 50) gives
        // (80, 40, 20, 10). Rectangles that do not meet give a width or height of 0, never a
        // negative one.
        iVec4 Intersect(const iVec4& a, const iVec4& b)
        {
            int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
            int right = std::min(a.x + a.z, b.x + b.z), bottom = std::min(a.y + a.w, b.y + b.w);
            return iVec4(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
        }

        // The text split at line breaks (CR LF, LF or a lone CR).
        std::vector<std::string> Paragraphs(const std::string& text)
        {
            // Starting with one line means empty text still yields one empty line, and a trailing
            // break adds an empty last line: "a\n" gives "a" and "".
            std::vector<std::string> lines(1);
            for (size_t i = 0; i < text.size(); ++i)
            {
                char c = text[i];
                if (c == '\r' || c == '\n')
                {
                    // Steps over the LF of a CR LF pair so that the pair counts as one break.
                    // Going byte by byte is fine in UTF-8, where these two values never occur
                    // inside a longer character.
                    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                    lines.emplace_back();
                }
                else
                    lines.back() += c;
            }
            return lines;
        }

        // Breaks a paragraph between words so each line fits the width; a
        // word wider than the width keeps a line of its own.
        void WrapParagraph(Platform::CanvasFont* font, const std::string& paragraph, int width,
                           std::vector<std::string>& lines)
        {
            std::string line;
            size_t i = 0;
            bool any = false;
            while (i < paragraph.size())
            {
                size_t wordStart = paragraph.find_first_not_of(' ', i);
                if (wordStart == std::string::npos) break;
                size_t wordEnd = paragraph.find(' ', wordStart);
                if (wordEnd == std::string::npos) wordEnd = paragraph.size();
                // The word together with the spaces before it, so runs of spaces inside a line and
                // at the start of the paragraph keep their width.
                std::string spacedWord = paragraph.substr(i, wordEnd - i);
                std::string candidate = line + spacedWord;
                // An empty line takes the word unmeasured, which is how an overlong word gets
                // placed and why no empty line precedes it. For "aa bb" with room only for "aa",
                // the second candidate "aa bb" is too wide, so "aa" is pushed and "bb" starts the
                // next line.
                if (!line.empty() && Platform::MeasureTextLine(font, candidate) > width)
                {
                    lines.push_back(line);
                    any = true;
                    // Without the leading spaces, so a wrapped line starts flush with the word.
                    line = paragraph.substr(wordStart, wordEnd - wordStart);
                }
                else
                    line = candidate;
                i = wordEnd;
            }
            // A paragraph that is empty or only spaces still gives one empty line, which keeps
            // blank lines their height in DrawText.
            if (!line.empty() || !any) lines.push_back(line);
        }

        // `width` matters only with TEXT_WRAP. Wrapping is done per paragraph, so a line break in
        // the text always starts a new line.
        std::vector<std::string> Lines(Platform::CanvasFont* font, const WString& text, int flags, int width)
        {
            std::vector<std::string> lines;
            for (const std::string& paragraph : Paragraphs(text.ToUtf8()))
            {
                if (flags & TEXT_WRAP)
                    WrapParagraph(font, paragraph, width, lines);
                else
                    lines.push_back(paragraph);
            }
            return lines;
        }
    }

    namespace Core
    {
        void SetFontFaceProvider(FontFaceProvider provider)
        {
            WindowDrawingDetail::fontFaceProvider.store(provider);
        }

        WindowDrawingState::~WindowDrawingState()
        {
            FreeFonts();
            Platform::DestroyCanvas(back);
            Platform::DestroyCanvas(windowcanvas);
        }

        // Destroys only the fonts SelectFont made. A face from the provider is never in `fonts`,
        // so it is merely deselected. The selection must go because it may point at a destroyed
        // font, and the widths because they were measured with the old ones.
        void WindowDrawingState::FreeFonts()
        {
            for (auto& [key, font] : fonts) Platform::DestroyCanvasFont(font);
            fonts.clear();
            selected = nullptr;
            widths.clear();
        }
    }

    // ---- Painting ----------------------------------------------------

    void Window::BeginPainting(int x, int y, int width, int height)
    {
        Core::WindowDrawingState& d = *drawing;
        d.painting = true;
        d.paintrect = iVec4(x, y, width, height);
        d.drewonwindow = false;
        // Cleared before the paint is dispatched, so an Invalidate made while painting asks for a
        // further repaint instead of being dropped.
        d.repaintrequested = false;
        if (!d.doublebuffered) return;
        iVec2 client = ClientSize();
        // The back buffer is reused while it covers the client area and is not shrunk. An 800 by
        // 600 buffer serves a 640 by 480 client, but a 640 by 700 client replaces it because 600
        // is less than 700.
        if (d.back && (Platform::CanvasWidth(d.back) < client.x || Platform::CanvasHeight(d.back) < client.y))
        {
            Platform::DestroyCanvas(d.back);
            d.back = nullptr;
        }
        if (!d.back) d.back = Platform::CreateMemoryCanvas(client.x, client.y);
    }

    void Window::EndPainting()
    {
        Core::WindowDrawingState& d = *drawing;
        // Reset before the handle check, so the painting state ends even when there is no native
        // window left to show the result on.
        d.painting = false;
        if (!handle) return;
        // Limited to the current client area, as the paint rectangle comes from the caller and the
        // back buffer can be larger than the window.
        iVec4 area = WindowDrawingDetail::Intersect(d.paintrect, iVec4(0, 0, ClientSize().x, ClientSize().y));
        if (d.doublebuffered && d.back)
            Platform::CopyCanvasToWindow(d.back, handle, WindowDrawingDetail::Rect(area));
        else if (d.drewonwindow)
            Platform::ShowWindowPixels(handle, WindowDrawingDetail::Rect(area));
    }

    // During a double-buffered paint this is the back buffer, which may be null, and callers then
    // draw nothing. Otherwise it is the window's own canvas, made on first use and replaced once
    // it is no longer current for the handle.
    Platform::Canvas* Window::DrawingTarget()
    {
        Core::WindowDrawingState& d = *drawing;
        if (d.painting && d.doublebuffered) return d.back;
        if (!handle) return nullptr;
        if (!Platform::WindowCanvasCurrent(d.windowcanvas, handle))
        {
            Platform::DestroyCanvas(d.windowcanvas);
            d.windowcanvas = Platform::CreateWindowCanvas(handle);
        }
        // Set when the canvas is handed out, not when something is drawn. ShowDrawn and
        // EndPainting read it to decide whether window pixels need showing.
        d.drewonwindow = d.windowcanvas != nullptr;
        return d.windowcanvas;
    }

    void Window::ShowDrawn(int x, int y, int width, int height)
    {
        if (drawing->painting || !drawing->drewonwindow || !handle) return;
        iVec4 area = WindowDrawingDetail::Intersect(iVec4(x, y, width, height), iVec4(0, 0, ClientSize().x, ClientSize().y));
        if (area.z > 0 && area.w > 0) Platform::ShowWindowPixels(handle, WindowDrawingDetail::Rect(area));
    }

    // With clipping on, the clip region alone bounds shapes; the paint rectangle counts only while
    // clipping is off. `clip` is left untouched when this returns false.
    bool Window::ShapeClip(iVec4& clip)
    {
        const Core::WindowDrawingState& d = *drawing;
        if (d.clipping)
            clip = d.clipregion;
        else if (d.painting)
            clip = d.paintrect;
        else
            return false;
        return true;
    }

    void Window::Invalidate(int x, int y, int width, int height)
    {
        // The whole client area is painted when the request comes round;
        // requests made before then are one repaint.
        if (!handle || drawing->repaintrequested) return;
        drawing->repaintrequested = true;
        Platform::InvalidateNativeWindow(handle);
    }

    // The old buffer is dropped on either change; when buffering is turned on, the next
    // BeginPainting creates a new one.
    void Window::SetDoubleBuffered(bool doublebuffered)
    {
        Core::WindowDrawingState& d = *drawing;
        if (d.doublebuffered == doublebuffered) return;
        d.doublebuffered = doublebuffered;
        Platform::DestroyCanvas(d.back);
        d.back = nullptr;
    }

    // ---- Colours and clipping ----------------------------------------

    void Window::SetColor(int red, int green, int blue, int which)
    {
        using WindowDrawingDetail::Channel;
        // Any other `which` changes nothing. The alpha is left alone here; SetForegroundAlpha sets
        // it.
        Platform::CanvasColor* target = which == 0 ? &drawing->foreground : which == 1 ? &drawing->background : nullptr;
        if (!target) return;
        target->r = Channel(red);
        target->g = Channel(green);
        target->b = Channel(blue);
    }

    void Window::SetForegroundAlpha(int alpha)
    {
        drawing->foreground.a = WindowDrawingDetail::Channel(alpha);
    }

    void Window::SetClipping(bool clipping)
    {
        drawing->clipping = clipping;
    }

    bool Window::GetClipping()
    {
        return drawing->clipping;
    }

    iVec4 Window::GetClipRegion()
    {
        return drawing->clipregion;
    }

    void Window::SetClipRegion(int x, int y, int width, int height)
    {
        drawing->clipregion = iVec4(x, y, width, height);
    }

    void Window::SetClipRegion(const iVec4& region)
    {
        SetClipRegion(region.x, region.y, region.z, region.w);
    }

    // ---- Fonts -------------------------------------------------------

    bool Window::SelectFont(float size, int bold)
    {
        Core::WindowDrawingState& d = *drawing;
        // Reduced to 0 or 1 so that every non-zero value shares one cache entry.
        bold = bold != 0 ? 1 : 0;
        auto key = std::make_pair(size, bold);
        auto found = d.fonts.find(key);
        if (found == d.fonts.end())
        {
            // Rounded to the nearest pixel: size 1.3 gives 15.6, so a 16-pixel font.
            int pixels = static_cast<int>(std::lround(WindowDrawingDetail::MenuFontPixels * size));
            Platform::CanvasFont* font = Platform::CreateUiFont(pixels, bold != 0);
            // On failure nothing is cached and the earlier selection stays, so a later call tries
            // again.
            if (!font) return false;
            found = d.fonts.emplace(key, font).first;
        }
        d.selected = found->second;
        return true;
    }

    Platform::CanvasFont* Window::SelectedFont()
    {
        // Text drawn before any font was selected uses the interface font.
        if (!drawing->selected) SelectFont(1.0f, 0);
        return drawing->selected;
    }

    // Prefers the provider's face for a Font object, in which case `bold` has no effect. With no
    // font, no provider or no face returned, the interface font is selected at the same size.
    bool Window::SelectFontOf(const std::shared_ptr<Font>& font, float size, int bold)
    {
        if (font)
        {
            if (auto provider = WindowDrawingDetail::fontFaceProvider.load())
            {
                if (Platform::CanvasFont* face = provider(font.get(), static_cast<int>(size)))
                {
                    drawing->selected = face;
                    return true;
                }
            }
        }
        return SelectFont(size, bold);
    }

    // Leaves the measured font selected, so DrawText uses it until another is chosen.
    // GetLineHeight and GetTextWidth do the same.
    int Window::GetFontHeight(std::shared_ptr<Font> font, float size, int bold)
    {
        SelectFontOf(font, size, bold);
        return Platform::GetFontMetrics(SelectedFont()).height;
    }

    int Window::GetLineHeight(std::shared_ptr<Font> font, float size, int bold)
    {
        SelectFontOf(font, size, bold);
        Platform::FontMetrics metrics = Platform::GetFontMetrics(SelectedFont());
        return metrics.height + metrics.externalLeading;
    }

    int Window::GetTextWidth(std::shared_ptr<Font> font, float size, int bold, const WString& text)
    {
        Core::WindowDrawingState& d = *drawing;
        // Done before the cache lookup, so the selection changes even when the width is already
        // known.
        SelectFontOf(font, size, bold);
        auto& widths = d.widths[{font.get(), size, bold != 0 ? 1 : 0}];
        auto found = widths.find(text);
        if (found != widths.end()) return found->second;
        Platform::CanvasFont* face = SelectedFont();
        int width = 0;
        // Lines are split as in DrawText but not wrapped, so the result is the width the text
        // needs without TEXT_WRAP.
        for (const std::string& line : WindowDrawingDetail::Paragraphs(text.ToUtf8()))
            width = std::max(width, Platform::MeasureTextLine(face, line));
        widths.emplace(text, width);
        return width;
    }

    void Window::FreeFonts()
    {
        drawing->FreeFonts();
    }

    // ---- Shapes and text ---------------------------------------------

    void Window::DrawRect(int x, int y, int width, int height, int kind, int radius)
    {
        if (width <= 0 || height <= 0) return;
        Platform::Canvas* canvas = DrawingTarget();
        if (!canvas) return;
        const Core::WindowDrawingState& d = *drawing;
        iVec4 clip;
        bool clipped = ShapeClip(clip);
        Platform::CanvasRect clipRect = WindowDrawingDetail::Rect(clip);
        // Set on every call, as the canvas is reused and would otherwise keep the clip of an
        // earlier one; null when ShapeClip gave none.
        Platform::SetCanvasClip(canvas, clipped ? &clipRect : nullptr);

        // A 30 by 9 box with radius 8 gets min(8, 15, 4) = 4. A result of 0 or less takes the
        // square branches below.
        int r = std::min({radius, width / 2, height / 2});
        Platform::CanvasRect box{x, y, width, height};
        // Copies with full alpha for everything except the square fill, which passes
        // `d.foreground` with its own alpha.
        Platform::CanvasColor opaque = d.foreground, far = d.background;
        opaque.a = 255;
        far.a = 255;
        switch (kind)
        {
        case 0:
            if (r > 0)
                Platform::FillRoundedRect(canvas, box, r, opaque);
            else
                Platform::FillCanvasRect(canvas, box, d.foreground);
            break;
        case 1:
            if (r > 0)
                Platform::StrokeRoundedRect(canvas, box, r, opaque);
            else
                Platform::StrokeCanvasRect(canvas, {x, y, width - 1, height - 1}, opaque);
            break;
        case 2:
            if (r > 0)
                Platform::FillRoundedGradient(canvas, box, r, opaque, far);
            else
                Platform::FillCanvasGradient(canvas, box, opaque, far);
            break;
        default: break;
        }
        ShowDrawn(x, y, width, height);
    }

    void Window::DrawText(const WString& text, int x, int y, int width, int height, int flags)
    {
        if (width <= 0 || height <= 0) return;
        Platform::Canvas* canvas = DrawingTarget();
        if (!canvas) return;
        const Core::WindowDrawingState& d = *drawing;
        Platform::CanvasFont* font = SelectedFont();
        std::vector<std::string> lines = WindowDrawingDetail::Lines(font, text, flags, width);
        int lineHeight = Platform::GetFontMetrics(font).height;

        int top = y;
        if (flags & TEXT_MIDDLE)
        {
            int measured = lineHeight * static_cast<int>(lines.size());
            // Two 15-pixel lines in a box 40 high start 5 pixels down. Text taller than the box
            // gives a negative offset, so it overhangs the top and bottom about equally.
            top += (height - measured) / 2;
        }

        // Clipped to the clip region while clipping is on, else to the box;
        // a paint's own rectangle bounds both.
        iVec4 clip = d.clipping ? d.clipregion : iVec4(x, y, width, height);
        if (d.painting) clip = WindowDrawingDetail::Intersect(clip, d.paintrect);
        Platform::CanvasRect clipRect = WindowDrawingDetail::Rect(clip);
        Platform::SetCanvasClip(canvas, &clipRect);

        Platform::CanvasColor color = d.foreground;
        color.a = 255;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            int left = x;
            if (flags & (TEXT_CENTER | TEXT_RIGHT))
            {
                int lineWidth = Platform::MeasureTextLine(font, lines[i]);
                // TEXT_CENTER wins when both flags are set. A 40-pixel line in a box 100 wide
                // starts at x + 30 centred, or x + 60 right-aligned.
                left = (flags & TEXT_CENTER) ? x + (width - lineWidth) / 2 : x + width - lineWidth;
            }
            Platform::DrawTextLine(canvas, font, lines[i], left, top + static_cast<int>(i) * lineHeight, color);
        }
        // Shows the clip rather than the box, because with clipping on the text may reach outside
        // the box.
        ShowDrawn(clip.x, clip.y, clip.z, clip.w);
    }
}
