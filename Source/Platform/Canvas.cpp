/*
 * Draws shapes, images and text with cairo into 32-bit pixels that lie in memory or in an SDL
 * window's own surface. The drawing functions check their arguments, let Begin save the cairo
 * state and apply the canvas's clip, draw, and let End restore it, so colour, clip and scale do
 * not leak into the next call. Drawing alone shows nothing on screen; CopyCanvasToWindow or
 * ShowWindowPixels does that. Fonts are scaled once when made, and measuring and drawing walk the
 * text through the same function, so they agree on positions.
 */
#include "Platform/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include <SDL.h>
#include <cairo.h>
#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace Veltrane::Platform
{
    // A cairo font fixed at one size, with line metrics worked out once in ScaledFont. It holds
    // one reference to the scaled font, given back in DestroyCanvasFont.
    struct CanvasFont
    {
        cairo_scaled_font_t* scaled = nullptr;
        FontMetrics metrics;
    };

    // Owns its cairo surface and context, while the window and its surface are borrowed from SDL
    // and not freed here. A canvas that draws directly points into SDL's pixels, so it must not be
    // used once SDL has replaced them; WindowCanvasCurrent tells.
    struct Canvas
    {
        cairo_surface_t* surface = nullptr;
        cairo_t* cr = nullptr;
        int width = 0, height = 0;
        bool hasClip = false;
        CanvasRect clip;
        // Window canvases: the window and the pixels shown in it. When the
        // window's pixel format is not ours, the canvas draws in memory and
        // its pixels are converted into the window's when shown.
        SDL_Window* window = nullptr;
        // Kept for comparison with the window's present surface, since SDL makes a new one after a
        // resize.
        SDL_Surface* windowSurface = nullptr;
        bool direct = false;
    };

    namespace CanvasDetail
    {
        // Our pixels: 32 bits, blue in the lowest byte, the top byte unused.
        constexpr Uint32 PixelFormat = SDL_PIXELFORMAT_RGB888;

        // Takes over the surface in every case: on failure it is destroyed here and null comes
        // back, so the caller has nothing to clean up. cairo reports failure by the status of a
        // non-null object, so the status is tested and not the pointer.
        Canvas* Wrap(cairo_surface_t* surface)
        {
            if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            {
                cairo_surface_destroy(surface);
                return nullptr;
            }
            auto canvas = std::make_unique<Canvas>();
            canvas->surface = surface;
            canvas->cr = cairo_create(surface);
            canvas->width = cairo_image_surface_get_width(surface);
            canvas->height = cairo_image_surface_get_height(surface);
            if (cairo_status(canvas->cr) != CAIRO_STATUS_SUCCESS)
            {
                // Frees the failed context, the surface and the canvas together.
                DestroyCanvas(canvas.release());
                return nullptr;
            }
            return canvas.release();
        }

        // Saves the drawing state and applies the clip; pair with End.
        cairo_t* Begin(Canvas* canvas)
        {
            cairo_t* cr = canvas->cr;
            cairo_save(cr);
            if (canvas->hasClip)
            {
                const CanvasRect& c = canvas->clip;
                // Negative sizes count as 0. An empty clip rectangle hides all drawing, whereas a
                // canvas without a clip lets everything through.
                cairo_rectangle(cr, c.x, c.y, std::max(c.width, 0), std::max(c.height, 0));
                // cairo_clip can only narrow the region, so the clip stays until End restores the
                // state. It also clears the path, so the rectangle does not become part of the
                // next shape.
                cairo_clip(cr);
            }
            return cr;
        }

        // Undoes the clip, source, line width and transform set since Begin. Each return after
        // Begin has to pass through here, or the saved states pile up.
        void End(Canvas* canvas)
        {
            cairo_restore(canvas->cr);
        }

        // cairo takes channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
        void SetColor(cairo_t* cr, CanvasColor color)
        {
            cairo_set_source_rgba(cr, color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0);
        }

        // The rounded outline: four quarter circles of diameter 2r whose
        // boxes sit in the corners of the pixel centres x to x + width - 1.
        void RoundedPath(cairo_t* cr, const CanvasRect& rect, int radius)
        {
            double r = radius, d = 2.0 * radius;
            double left = rect.x + 0.5, top = rect.y + 0.5;
            // Example: x 10, width 20 and radius 4 give left 10.5 and right 21.5. The right-hand
            // arcs are centred at 25.5 and reach 29.5, the centre of the last pixel, 29.
            double right = rect.x + rect.width - 1 - d + 0.5, bottom = rect.y + rect.height - 1 - d + 0.5;
            cairo_new_path(cr);
            constexpr double pi = std::numbers::pi;
            // With y pointing down, angles grow clockwise, so this arc runs from the top to the
            // right. cairo joins each arc to the one before with a straight line, which makes the
            // sides.
            cairo_arc(cr, right + r, top + r, r, 1.5 * pi, 2.0 * pi);
            cairo_arc(cr, right + r, bottom + r, r, 0.0, 0.5 * pi);
            cairo_arc(cr, left + r, bottom + r, r, 0.5 * pi, pi);
            cairo_arc(cr, left + r, top + r, r, pi, 1.5 * pi);
            cairo_close_path(cr);
        }

        // The colours' alpha is ignored, so the gradient is opaque. The caller chooses what
        // happens past the two ends and destroys the pattern.
        cairo_pattern_t* VerticalGradient(double top, double bottom, CanvasColor from, CanvasColor to)
        {
            cairo_pattern_t* pattern = cairo_pattern_create_linear(0, top, 0, bottom);
            cairo_pattern_add_color_stop_rgb(pattern, 0, from.r / 255.0, from.g / 255.0, from.b / 255.0);
            cairo_pattern_add_color_stop_rgb(pattern, 1, to.r / 255.0, to.g / 255.0, to.b / 255.0);
            return pattern;
        }

        // Pen positions through the text, each tab moving to the next stop.
        template <class Piece>
        int WalkTabs(CanvasFont* font, const std::string& text, Piece piece)
        {
            // Hands each non-empty piece between tabs to the callback with its offset from the
            // start, and returns the width of the whole text. Empty text gives 0.
            int pen = 0;
            size_t start = 0;
            for (;;)
            {
                size_t tab = text.find('\t', start);
                std::string part = text.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
                if (!part.empty())
                {
                    cairo_text_extents_t extents;
                    cairo_scaled_font_text_extents(font->scaled, part.c_str(), &extents);
                    piece(part, pen);
                    // Rounded after each piece, so each piece starts on a whole pixel.
                    pen += static_cast<int>(std::lround(extents.x_advance));
                }
                if (tab == std::string::npos) return pen;
                int stop = std::max(font->metrics.tabWidth, 1);
                // A tab always moves on, even from a stop. With stops every 56 pixels, a pen at 40
                // goes to 56 and a pen at 56 goes to 112.
                pen = (pen / stop + 1) * stop;
                start = tab + 1;
            }
        }
    }
    using namespace CanvasDetail;

    namespace CanvasDetail
    {
        // A font of the face at an em size in pixels, with its line metrics;
        // null when cairo cannot scale the face. The caller keeps its own
        // reference to the face.
        CanvasFont* ScaledFont(cairo_font_face_t* face, double em)
        {
            // The first matrix sets the em size; the identity matrix makes one unit one pixel.
            cairo_matrix_t size, device;
            cairo_matrix_init_scale(&size, em, em);
            cairo_matrix_init_identity(&device);
            cairo_font_options_t* options = cairo_font_options_create();
            // Whole-pixel advances, so measured widths add up.
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
            cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &size, &device, options);
            cairo_font_options_destroy(options);
            if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS)
            {
                // A font in an error state is still an object that has to be released.
                cairo_scaled_font_destroy(scaled);
                return nullptr;
            }
            auto font = new CanvasFont;
            font->scaled = scaled;
            cairo_font_extents_t extents;
            cairo_scaled_font_extents(scaled, &extents);
            // Ascent and descent are rounded up separately so that neither loses part of a pixel:
            // 12.3 and 3.2 give 13 and 4, a height of 17.
            font->metrics.ascent = static_cast<int>(std::ceil(extents.ascent));
            font->metrics.height = font->metrics.ascent + static_cast<int>(std::ceil(extents.descent));
            // With a height of 17, a cairo line height of 19 leaves 2 pixels of leading; a line
            // height below 17 gives 0 and not a negative gap.
            font->metrics.externalLeading =
                std::max(0, static_cast<int>(std::lround(extents.height)) - font->metrics.height);
            cairo_text_extents_t x;
            cairo_scaled_font_text_extents(scaled, "x", &x);
            // Tab stops lie eight widths of "x" apart: an "x" of 7 pixels gives 56. The lower
            // limit of 1 keeps the width above 0.
            font->metrics.tabWidth = 8 * std::max(1, static_cast<int>(std::lround(x.x_advance)));
            return font;
        }
    }

    // The height is used as the em size here, whereas CreateMemoryFont takes a cell height, so the
    // same number can give different line heights.
    CanvasFont* CreateUiFont(int pixelHeight, bool bold)
    {
        if (pixelHeight < 1) pixelHeight = 1;
        cairo_font_face_t* face = cairo_toy_font_face_create(
            "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        CanvasFont* font = ScaledFont(face, pixelHeight);
        // The scaled font holds its own reference to the face, so this one is released whether
        // scaling worked or not.
        cairo_font_face_destroy(face);
        return font;
    }

    namespace CanvasDetail
    {
        // What a face made from memory needs for as long as cairo uses it.
        struct MemoryFace
        {
            // FreeType reads from these bytes for as long as the face exists and makes no copy, so
            // they have to live as long as it does.
            std::vector<uint8_t> bytes;
            FT_Library library = nullptr;
            FT_Face face = nullptr;
            ~MemoryFace()
            {
                // The face goes before its library. The bytes go last, because members are
                // destroyed after this body has run.
                if (face) FT_Done_Face(face);
                if (library) FT_Done_FreeType(library);
            }
        };
        // cairo compares only the address of the key, so this one object has to serve all uses.
        const cairo_user_data_key_t MemoryFaceKey{};
    }

    // Works on its own copy of the data, so the caller may free the original as soon as this
    // returns. Null comes back for empty or oversized data and for a font that FreeType or cairo
    // cannot use.
    CanvasFont* CreateMemoryFont(const void* data, uint64_t size, int cellHeight)
    {
        // FreeType takes the size as FT_Long, which has only 32 bits on some platforms.
        if (!data || size == 0 || size > static_cast<uint64_t>(INT32_MAX)) return nullptr;
        if (cellHeight < 1) cellHeight = 1;
        auto holder = std::make_unique<MemoryFace>();
        holder->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        if (FT_Init_FreeType(&holder->library) != 0) return nullptr;
        // Index 0 takes the first face of the data. On failure the holder frees whatever was made
        // so far.
        if (FT_New_Memory_Face(holder->library, holder->bytes.data(), static_cast<FT_Long>(size), 0, &holder->face) != 0)
            return nullptr;
        // A cell height counts the Windows ascent and descent where the font has them.
        FT_Face face = holder->face;
        // The descender is normally negative, so subtracting it adds the depth below the baseline.
        double cell = static_cast<double>(face->ascender - face->descender);
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)))
            if (os2->usWinAscent + os2->usWinDescent > 0) cell = os2->usWinAscent + os2->usWinDescent;
        // Example: 2048 units per em and a cell of 1900 + 500 = 2400 units turn a cell height of
        // 24 into an em of 24 * 2048 / 2400 = 20.48 pixels. Without usable font sizes the cell
        // height itself is the em.
        const double em = face->units_per_EM > 0 && cell > 0 ? cellHeight * face->units_per_EM / cell : cellHeight;

        cairo_font_face_t* fontface = cairo_ft_font_face_create_for_ft_face(face, 0);
        if (cairo_font_face_status(fontface) != CAIRO_STATUS_SUCCESS)
        {
            cairo_font_face_destroy(fontface);
            return nullptr;
        }
        // cairo may keep the face past this font: the holder goes with its last use.
        MemoryFace* released = holder.release();
        if (cairo_font_face_set_user_data(fontface, &MemoryFaceKey, released,
                                          [](void* p) { delete static_cast<MemoryFace*>(p); }) != CAIRO_STATUS_SUCCESS)
        {
            // cairo does not run the callback when attaching fails, so the holder is deleted by
            // hand, after the cairo face that refers to it.
            cairo_font_face_destroy(fontface);
            delete released;
            return nullptr;
        }
        CanvasFont* font = ScaledFont(fontface, em);
        // The scaled font keeps the face alive, and with it the holder. If scaling failed, letting
        // go here allows cairo to free both.
        cairo_font_face_destroy(fontface);
        return font;
    }

    void DestroyCanvasFont(CanvasFont* font)
    {
        if (!font) return;
        cairo_scaled_font_destroy(font->scaled);
        delete font;
    }

    FontMetrics GetFontMetrics(CanvasFont* font)
    {
        return font ? font->metrics : FontMetrics();
    }

    // The same walk as in DrawTextLine with a callback that draws nothing, so tabs and rounding
    // count here exactly as they do when drawing.
    int MeasureTextLine(CanvasFont* font, const std::string& text)
    {
        if (!font) return 0;
        return WalkTabs(font, text, [](const std::string&, int) {});
    }

    Canvas* CreateMemoryCanvas(int width, int height)
    {
        if (width < 1 || height < 1) return nullptr;
        Canvas* canvas = Wrap(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        if (canvas)
        {
            cairo_set_source_rgb(canvas->cr, 0, 0, 0);
            cairo_paint(canvas->cr);
        }
        return canvas;
    }

    Canvas* CreateWindowCanvas(NativeWindow* window)
    {
        auto* sdl = reinterpret_cast<SDL_Window*>(window);
        SDL_Surface* pixels = sdl ? SDL_GetWindowSurface(sdl) : nullptr;
        if (!pixels || pixels->w < 1 || pixels->h < 1) return nullptr;
        // cairo can write straight into the window only when the pixels have its own layout and
        // need no locking. ARGB8888 differs only in the top byte, which cairo's RGB24 leaves
        // unused.
        bool direct = (pixels->format->format == PixelFormat || pixels->format->format == SDL_PIXELFORMAT_ARGB8888) &&
                      !SDL_MUSTLOCK(pixels);
        // The row length comes from SDL, as rows may be longer than width * 4. If cairo rejects
        // it, Wrap returns null.
        Canvas* canvas = direct ? Wrap(cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels->pixels),
                                                                             CAIRO_FORMAT_RGB24, pixels->w, pixels->h,
                                                                             pixels->pitch))
                                : CreateMemoryCanvas(pixels->w, pixels->h);
        if (!canvas) return nullptr;
        canvas->window = sdl;
        canvas->windowSurface = pixels;
        canvas->direct = direct;
        return canvas;
    }

    // False means the canvas no longer fits and has to be made again: another window, or a surface
    // that SDL has replaced or resized.
    bool WindowCanvasCurrent(Canvas* canvas, NativeWindow* window)
    {
        auto* sdl = reinterpret_cast<SDL_Window*>(window);
        if (!canvas || !sdl || canvas->window != sdl) return false;
        SDL_Surface* pixels = SDL_GetWindowSurface(sdl);
        // A window canvas has a non-null windowSurface, so a null from SDL fails the first
        // comparison and is not read through.
        return pixels == canvas->windowSurface && pixels->w == canvas->width && pixels->h == canvas->height;
    }

    // Also takes the half-built canvas that Wrap gives up on. The pixels of a direct canvas stay
    // SDL's and are not freed.
    void DestroyCanvas(Canvas* canvas)
    {
        if (!canvas) return;
        if (canvas->cr) cairo_destroy(canvas->cr);
        if (canvas->surface) cairo_surface_destroy(canvas->surface);
        delete canvas;
    }

    int CanvasWidth(Canvas* canvas)
    {
        return canvas ? canvas->width : 0;
    }

    int CanvasHeight(Canvas* canvas)
    {
        return canvas ? canvas->height : 0;
    }

    uint32_t GetCanvasPixel(Canvas* canvas, int x, int y)
    {
        if (!canvas || x < 0 || y < 0 || x >= canvas->width || y >= canvas->height) return 0;
        // cairo may hold drawing back; the flush brings the bytes up to date before they are read
        // directly.
        cairo_surface_flush(canvas->surface);
        const unsigned char* row = cairo_image_surface_get_data(canvas->surface) +
                                   static_cast<size_t>(y) * static_cast<size_t>(cairo_image_surface_get_stride(canvas->surface));
        uint32_t pixel;
        std::memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
        // The top byte has no defined value and is masked off, leaving red, green, blue from high
        // to low: pure red reads 0xFF0000. A point outside the canvas reads 0, the same as black.
        return pixel & 0xFFFFFFu;
    }

    namespace CanvasDetail
    {
        // Converts a rectangle of the canvas's pixels into the window's.
        void Blit(Canvas* canvas, SDL_Surface* target, const CanvasRect& rect)
        {
            cairo_surface_flush(canvas->surface);
            // Only a view of the canvas's pixels: freeing it below leaves them in place.
            SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
                cairo_image_surface_get_data(canvas->surface), canvas->width, canvas->height, 32,
                cairo_image_surface_get_stride(canvas->surface), PixelFormat);
            if (!source) return;
            SDL_Rect from{rect.x, rect.y, rect.width, rect.height};
            // The same place in both surfaces; SDL cuts off what lies outside either of them.
            SDL_Rect to = from;
            SDL_BlitSurface(source, &from, target, &to);
            SDL_FreeSurface(source);
        }

        // SDL accepts this only while the window has a valid surface, which SDL_GetWindowSurface
        // provides.
        void Present(SDL_Window* window, const CanvasRect& rect)
        {
            SDL_Rect area{rect.x, rect.y, rect.width, rect.height};
            SDL_UpdateWindowSurfaceRects(window, &area, 1);
        }
    }

    void CopyCanvasToWindow(Canvas* canvas, NativeWindow* window, const CanvasRect& rect)
    {
        auto* sdl = reinterpret_cast<SDL_Window*>(window);
        if (!canvas || !sdl || rect.Empty()) return;
        // Asked for on each copy, because a resize replaces the surface.
        SDL_Surface* pixels = SDL_GetWindowSurface(sdl);
        if (!pixels) return;
        Blit(canvas, pixels, rect);
        Present(sdl, rect);
    }

    // Shows what already lies in the window's surface without copying a canvas, as suits one that
    // draws directly into it.
    void ShowWindowPixels(NativeWindow* window, const CanvasRect& rect)
    {
        auto* sdl = reinterpret_cast<SDL_Window*>(window);
        if (!sdl || rect.Empty()) return;
        Present(sdl, rect);
    }

    // Null lifts the clip. The rectangle is copied and takes effect from the next drawing call.
    void SetCanvasClip(Canvas* canvas, const CanvasRect* clip)
    {
        if (!canvas) return;
        canvas->hasClip = clip != nullptr;
        if (clip) canvas->clip = *clip;
    }

    // Blends by the colour's alpha, unlike StrokeCanvasRect and DrawTextLine, which force it to
    // opaque.
    void FillCanvasRect(Canvas* canvas, const CanvasRect& rect, CanvasColor color)
    {
        if (!canvas || rect.Empty()) return;
        cairo_t* cr = Begin(canvas);
        SetColor(cr, color);
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_fill(cr);
        End(canvas);
    }

    void StrokeCanvasRect(Canvas* canvas, const CanvasRect& rect, CanvasColor color)
    {
        // A width or height of 0 is let through and draws a straight line.
        if (!canvas || rect.width < 0 || rect.height < 0) return;
        cairo_t* cr = Begin(canvas);
        color.a = 255;
        SetColor(cr, color);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(cr, 1.0);
        // The half pixel puts the line on pixel centres. The far sides lie on x + width and y +
        // height: x 10 and width 5 mark columns 10 and 15, while a fill of the same rectangle
        // covers 10 to 14.
        cairo_rectangle(cr, rect.x + 0.5, rect.y + 0.5, rect.width, rect.height);
        cairo_stroke(cr);
        End(canvas);
    }

    // With 4 rows the shares of the bottom colour are 0, 1/4, 1/2 and 3/4, so the last row stops
    // short of it.
    void FillCanvasGradient(Canvas* canvas, const CanvasRect& rect, CanvasColor top, CanvasColor bottom)
    {
        if (!canvas || rect.Empty()) return;
        cairo_t* cr = Begin(canvas);
        // Row i of n takes i / n of the way: the first row is the top colour.
        cairo_pattern_t* pattern = VerticalGradient(rect.y + 0.5, rect.y + rect.height + 0.5, top, bottom);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(cr, pattern);
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_fill(cr);
        // The context keeps its own reference as long as the pattern is its source.
        cairo_pattern_destroy(pattern);
        End(canvas);
    }

    void FillRoundedRect(Canvas* canvas, const CanvasRect& rect, int radius, CanvasColor color)
    {
        if (!canvas || rect.Empty()) return;
        cairo_t* cr = Begin(canvas);
        SetColor(cr, color);
        // The outline runs through pixel centres, so the fill covers the border pixels only in
        // part and blends them with what is below.
        RoundedPath(cr, rect, radius);
        cairo_fill(cr);
        End(canvas);
    }

    // Uses the same outline as FillRoundedRect, so a border drawn after a fill lies on its edge.
    // The line stays within the rectangle and keeps the colour's alpha.
    void StrokeRoundedRect(Canvas* canvas, const CanvasRect& rect, int radius, CanvasColor color)
    {
        if (!canvas || rect.Empty()) return;
        cairo_t* cr = Begin(canvas);
        SetColor(cr, color);
        cairo_set_line_width(cr, 1.0);
        RoundedPath(cr, rect, radius);
        cairo_stroke(cr);
        End(canvas);
    }

    void FillRoundedGradient(Canvas* canvas, const CanvasRect& rect, int radius, CanvasColor top, CanvasColor bottom)
    {
        if (!canvas || rect.Empty()) return;
        cairo_t* cr = Begin(canvas);
        cairo_pattern_t* pattern = VerticalGradient(rect.y + 0.5, rect.y + rect.height + 0.5, top, bottom);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REFLECT);
        cairo_set_source(cr, pattern);
        RoundedPath(cr, rect, radius);
        cairo_fill(cr);
        cairo_pattern_destroy(pattern);
        End(canvas);
    }

    void DrawCanvasLines(Canvas* canvas, const std::vector<std::pair<int, int>>& points, CanvasColor color, float width)
    {
        // Written as a negation so that a NaN width is turned away too.
        if (!canvas || points.size() < 2 || !(width > 0)) return;
        cairo_t* cr = Begin(canvas);
        SetColor(cr, color);
        cairo_set_line_width(cr, width);
        // Pixel centres again: a level line of width 1 fills exactly one row. The points form an
        // open line, and the last is not joined to the first.
        cairo_move_to(cr, points[0].first + 0.5, points[0].second + 0.5);
        for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, points[i].first + 0.5, points[i].second + 0.5);
        cairo_stroke(cr);
        End(canvas);
    }

    // Makes a tinted copy of the whole image on each call and then paints that copy stretched over
    // the rectangle, so the cost grows with the image's size even when it is drawn small.
    void DrawCanvasImage(Canvas* canvas, const CanvasImage& image, const CanvasRect& rect, const float tint[4],
                         bool nearest, int radius)
    {
        if (!canvas || !image.pixels || image.width < 1 || image.height < 1 || rect.Empty()) return;
        cairo_surface_t* tinted = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
        if (cairo_surface_status(tinted) != CAIRO_STATUS_SUCCESS)
        {
            cairo_surface_destroy(tinted);
            return;
        }
        // A tint factor above 1 brightens until the channel is full: 200 * 1.5 = 300 becomes 255.
        // A negative factor gives 0.
        auto channel = [](uint8_t value, float factor) {
            return std::clamp(static_cast<float>(value) * factor, 0.0f, 255.0f);
        };
        unsigned char* data = cairo_image_surface_get_data(tinted);
        int stride = cairo_image_surface_get_stride(tinted);
        const size_t pixelbytes = image.layout == CanvasPixels::RGB24 ? 3 : 4;
        for (int y = 0; y < image.height; ++y)
        {
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
            // Input rows follow one another without padding: row 2 of an RGB24 image 10 pixels
            // wide starts at byte 2 * 10 * 3 = 60. The cairo rows use cairo's own stride.
            const uint8_t* in = image.pixels + static_cast<size_t>(y) * static_cast<size_t>(image.width) * pixelbytes;
            for (int x = 0; x < image.width; ++x, in += pixelbytes)
            {
                uint8_t r = in[0], g = in[1], b = in[2], alpha = 255;
                if (image.layout == CanvasPixels::RGBA)
                    alpha = in[3];
                else if (image.layout == CanvasPixels::ARGB32)
                {
                    // This layout is one word in the machine's byte order, so it is taken apart by
                    // shifts. memcpy is used because the input need not be aligned.
                    uint32_t word;
                    std::memcpy(&word, in, sizeof word);
                    alpha = static_cast<uint8_t>(word >> 24);
                    r = static_cast<uint8_t>(word >> 16);
                    g = static_cast<uint8_t>(word >> 8);
                    b = static_cast<uint8_t>(word);
                }
                float a = channel(alpha, tint[3]);
                // cairo's ARGB32 holds colours already multiplied by alpha: 200 at alpha 128 is
                // stored as 100. A colour above its alpha would be invalid there.
                auto premultiplied = [a](float c) { return static_cast<uint32_t>(std::lround(c * a / 255.0f)); };
                row[x] = (static_cast<uint32_t>(std::lround(a)) << 24) | (premultiplied(channel(r, tint[0])) << 16) |
                         (premultiplied(channel(g, tint[1])) << 8) | premultiplied(channel(b, tint[2]));
            }
        }
        // The pixels were written without cairo's knowledge, so it has to be told before it uses
        // them.
        cairo_surface_mark_dirty(tinted);

        cairo_t* cr = Begin(canvas);
        if (radius > 0)
        {
            // Limited to half the shorter side: a radius of 8 on a 40 by 10 rectangle becomes 5.
            RoundedPath(cr, rect, std::min({radius, rect.width / 2, rect.height / 2}));
            cairo_clip(cr);
        }
        // Clips add up, so the canvas's clip and the rounded corners still hold. Without this one,
        // the paint below would spread the image's edge colours over the rest of the clip.
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_clip(cr);
        cairo_translate(cr, rect.x, rect.y);
        // From here one unit is one image pixel: an image 32 wide on a rectangle 64 wide is scaled
        // by 2. The move comes first, so that the offset itself is not scaled.
        cairo_scale(cr, static_cast<double>(rect.width) / image.width, static_cast<double>(rect.height) / image.height);
        cairo_set_source_surface(cr, tinted, 0, 0);
        cairo_pattern_t* source = cairo_get_source(cr);
        cairo_pattern_set_filter(source, nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        // Repeats the edge pixels outward, so smoothing at the border does not mix in
        // transparency.
        cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        End(canvas);
        cairo_surface_destroy(tinted);
    }

    // The text has to be valid UTF-8: cairo's errors stick to the context, and later drawing on
    // the same canvas would then do nothing.
    void DrawTextLine(Canvas* canvas, CanvasFont* font, const std::string& text, int x, int y, CanvasColor color)
    {
        if (!canvas || !font || text.empty()) return;
        cairo_t* cr = Begin(canvas);
        color.a = 255;
        SetColor(cr, color);
        cairo_set_scaled_font(cr, font->scaled);
        WalkTabs(font, text, [&](const std::string& piece, int pen) {
            // y is the top of the line, but cairo places text by its baseline: y 20 and an ascent
            // of 13 put the baseline at 33.
            cairo_move_to(cr, x + pen, y + font->metrics.ascent);
            cairo_show_text(cr, piece.c_str());
        });
        End(canvas);
    }
}
