/*
 * Opens a font through FreeType from bytes held in memory and renders whole pixel sizes of it on
 * demand. Load only opens the face; the first request for a size goes through LoadSize, which sets
 * the face's size, runs LoadGlyph over the character map and lets BuildAtlas place the bitmaps
 * with PackAtlas and write them into a texture. Fonts share one FreeType library through a weak
 * reference, and copies share one face and its bytes, so the release order of face, data and
 * library matters.
 */
#include "Loaders/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "Core/Print.h"
#include "Window/WindowDrawing.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"
#include "Models/Texture.h"
#include "Platform/Canvas.h"

namespace Veltrane
{
    class Font::FontLib
    {
    public:
        FT_Library handle = nullptr;
        FontLib() = default;
        FontLib(const FontLib&) = delete;
        FontLib& operator=(const FontLib&) = delete;
        ~FontLib()
        {
            if (handle) FT_Done_FreeType(handle);
        }
    };

    // Owns an opened face. The handle is closed only when loaded is set, which Load does after
    // FT_New_Memory_Face succeeds, so a face that failed to open is not passed to FT_Done_Face.
    class Font::FontFace
    {
    public:
        FT_Face handle = nullptr;
        bool loaded = false;
        FontFace() = default;
        FontFace(const FontFace&) = delete;
        FontFace& operator=(const FontFace&) = delete;
        ~FontFace()
        {
            if (loaded && handle) FT_Done_Face(handle);
        }
    };

    namespace FontDetail
    {
        // The library of the fonts alive; a load after all are gone starts a new one.
        std::weak_ptr<Font::FontLib> currentlibrary;

        // The sides tried are 256 times a power of two. This is the last one BuildAtlas accepts;
        // PackAtlas reports anything larger as 32768.
        constexpr int MaxAtlasSide = 16384;

        // FreeType's 26.6 fixed point to whole pixels, half away from zero.
        int Pixels(FT_Pos value)
        {
            // 64 units make a pixel: 96 is 1.5 and gives 2, and -96 gives -2.
            return Round(static_cast<float>(value) / 64.0f);
        }

        WString ShownFontPath(const WString& path)
        {
            return WString(u"\"") + path.Replace(AppDir() + u"/", WString()) + u"\"";
        }

        // Native windows draw a font's text with the font's own face.
        const bool providing = [] {
            // Runs while static objects are set up, so the provider is registered without an
            // explicit call; the bool only gives the lambda something to initialise.
            Core::SetFontFaceProvider([](Font* font, int height) { return font->GetGdiFont(height); });
            return true;
        }();
    }
    using namespace FontDetail;

    Font::~Font()
    {
        for (auto& [height, canvasfont] : gdifonts) Platform::DestroyCanvasFont(canvasfont);
        gdifonts.clear();
        if (!path.empty()) Print(WString(u"Deleting font ") + ShownFontPath(path));
        // FreeType reads the file bytes for as long as the face is open, so the face goes before
        // the data. The library goes last, because closing it takes its open faces with it. While
        // a copy lives, these resets only drop references.
        face.reset();
        data.reset();
        atlases.clear();
        glyphs.clear();
        lineheights.clear();
        library.reset();
    }

    void Font::Clear()
    {
        // Face before bytes, as in the destructor. The library reference stays, so when Reload
        // clears the only font alive, the Load that follows still finds the library through
        // currentlibrary.
        face.reset();
        data.reset();
        lineheights.clear();
        atlases.clear();
        glyphs.clear();
    }

    bool Font::Reload(LoadFlags flags)
    {
        if (path.empty()) return false;
        Clear();
        Print(WString(u"Loading font ") + ShownFontPath(path));
        auto stream = ReadFile(path, 0);
        if (!stream) return false;
        return Load(stream, flags);
    }

    // Takes the shared library or starts one, reads the rest of the stream into a buffer and opens
    // the face over it. Prepared sizes are not dropped here, so a font loaded again must be
    // cleared first, as Reload does.
    bool Font::Load(std::shared_ptr<Stream> stream, LoadFlags)
    {
        if (!stream) return false;
        std::shared_ptr<FontLib> shared = currentlibrary.lock();
        if (!shared)
        {
            shared = std::make_shared<FontLib>();
            const FT_Error error = FT_Init_FreeType(&shared->handle);
            if (error != 0)
            {
                // Nulling keeps the destructor from closing a library that did not start.
                // currentlibrary is not set yet, so the next load tries again.
                shared->handle = nullptr;
                Print("Error: failed to initialize FreeType (" + std::to_string(error) + ").");
                return false;
            }
            currentlibrary = shared;
        }
        library = shared;

        // Reading starts at the stream's position: 200 in a stream of 1000 bytes leaves 800. A
        // position past the end gives 0 instead of wrapping.
        const uint64_t position = stream->GetPosition(), end = stream->GetSize();
        const uint64_t size = end > position ? end - position : 0;
        auto bytes = CreateBuffer(size);
        if (!bytes) return false;
        Assert(size == 0 || stream->Read(bytes->Data(), size) == size);
        data = bytes;

        face = std::make_shared<FontFace>();
        const auto* memory = static_cast<const FT_Byte*>(size > 0 ? data->Data() : nullptr);
        // The size is tested first because FT_Long may be 32 bits wide and could not hold a larger
        // one. An empty stream passes null, which FreeType refuses, so it ends in this branch too.
        if (size > static_cast<uint64_t>(INT32_MAX) ||
            FT_New_Memory_Face(library->handle, memory, static_cast<FT_Long>(size), 0, &face->handle) != 0)
        {
            Print("Error: Failed to load font.");
            Clear();
            return false;
        }
        face->loaded = true;
        return true;
    }

    // The face is shared, so a size set through one font is in force for the other; LoadSize sets
    // it anew before rendering. The native fonts are left out, because each font destroys those in
    // its own map and a shared one would be freed twice.
    std::shared_ptr<Asset> Font::Copy()
    {
        auto copy = std::make_shared<Font>();
        copy->library = library;
        copy->data = data;
        copy->face = face;
        copy->lineheights = lineheights;
        copy->atlases = atlases;
        copy->glyphs = glyphs;
        return copy;
    }

    bool Font::CopyCoverage(const GlyphRows& from, uint8_t* to)
    {
        const int bits = from.bits;
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return false;
        if (from.width <= 0 || from.rows <= 0) return true;
        const int top = bits - 1;
        // The value of full coverage.
        const uint32_t most =
            bits < 8 ? (1u << bits) - 1 : from.levels >= 2 && from.levels <= 256 ? uint32_t(from.levels - 1) : 255u;
        // Upward rows start at the bottom one.
        const uint8_t* row = from.buffer;
        // With pitch -4 and 3 rows the top row is at buffer + 8, and adding the pitch after each
        // row walks back to buffer.
        if (from.pitch < 0) row -= static_cast<ptrdiff_t>(from.pitch) * (from.rows - 1);
        for (int r = 0; r < from.rows; ++r, row += from.pitch)
        {
            uint8_t* out = to + static_cast<size_t>(r) * static_cast<size_t>(from.width);
            if (bits == 8 && most == 255)
            {
                std::memcpy(out, row, static_cast<size_t>(from.width));
                continue;
            }
            for (int c = 0; c < from.width; ++c)
            {
                // Pixels fill each byte from its most significant bit down.
                const int bit = c * bits;
                // At 2 bits and c = 1, bit is 2 and the shift is 7 - 2 - 1 = 4, which moves the
                // second pair from the top to the low end. At 8 bits the shift is 0.
                const uint32_t value = (uint32_t(row[bit >> 3]) >> (7 - (bit & 7) - top)) & ((1u << bits) - 1);
                // Adding half of most rounds to nearest: at 2 bits, 1 gives (255 + 1) / 3 = 85 and
                // 3 gives 255. The min catches an 8-bit value above most.
                out[c] = static_cast<uint8_t>(std::min(255u, (value * 255 + most / 2) / most));
            }
        }
        return true;
    }

    // Renders at whatever size the face has now, so FT_Set_Pixel_Sizes must come first. The slot
    // belongs to the face and is overwritten by the next glyph, which is why its coverage is
    // copied into the glyph's own buffer.
    bool Font::LoadGlyph(unsigned code, Glyph& glyph)
    {
        if (!face || !face->loaded) return false;
        FT_Face handle = face->handle;
        const FT_UInt index = FT_Get_Char_Index(handle, code);
        if (index == 0) return false;
        if (FT_Load_Glyph(handle, index, FT_LOAD_DEFAULT) != 0) return false;
        FT_GlyphSlot slot = handle->glyph;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
        const FT_Bitmap& bitmap = slot->bitmap;
        GlyphRows rows;
        rows.buffer = bitmap.buffer;
        rows.width = static_cast<int>(bitmap.width);
        rows.rows = static_cast<int>(bitmap.rows);
        rows.pitch = bitmap.pitch;
        rows.levels = bitmap.num_grays;
        switch (bitmap.pixel_mode)
        {
        case FT_PIXEL_MODE_MONO: rows.bits = 1; break;
        case FT_PIXEL_MODE_GRAY2: rows.bits = 2; break;
        case FT_PIXEL_MODE_GRAY4: rows.bits = 4; break;
        case FT_PIXEL_MODE_GRAY: rows.bits = 8; break;
        // Colour and subpixel bitmaps hold no plain coverage.
        default: return false;
        }
        glyph.bearingx = Pixels(slot->metrics.horiBearingX);
        glyph.bearingy = Pixels(slot->metrics.horiBearingY);
        glyph.advance = Pixels(slot->metrics.horiAdvance);
        glyph.width = rows.width;
        glyph.height = rows.rows;
        glyph.code = static_cast<int>(code);
        glyph.bitmap.reset();
        // A space, or a bitmap glyph without columns, has no pixels to keep.
        if (rows.width == 0 || rows.rows == 0 || !rows.buffer) return true;
        glyph.bitmap = CreateBuffer(static_cast<uint64_t>(rows.width) * static_cast<uint64_t>(rows.rows));
        if (!glyph.bitmap) return false;
        return CopyCoverage(rows, static_cast<uint8_t*>(glyph.bitmap->Data()));
    }

    bool Font::LoadSize(int size)
    {
        // A stored atlas marks the size as prepared. A failure stores none, so a later request
        // goes through the work again.
        if (atlases.count(size)) return true;
        if (!face || !face->loaded) return false;
        // FreeType would take any size up to 65535 pixels and render every
        // glyph at it before the atlas could refuse them.
        if (size < 0 || size > MaxSize)
        {
            Print("Error: Font size " + std::to_string(size) + " is outside 0 to " + std::to_string(MaxSize) + ".");
            return false;
        }
        FT_Face handle = face->handle;
        if (FT_Set_Pixel_Sizes(handle, 0, static_cast<FT_UInt>(size)) != 0)
        {
            Print("Error: Error setting font size.");
            return false;
        }
        // Metrics are in 1/64 pixel, so dividing by 96 converts them and takes two thirds at once:
        // ascender 1280 and descender -256 give 1536 / 96 = 16, where the full distance is 24
        // pixels.
        lineheights[size] =
            static_cast<float>(handle->size->metrics.ascender - handle->size->metrics.descender) * (1.0f / 96.0f);

        auto& table = glyphs[size];
        // Glyphs whose padded area already exceeds the largest atlas cannot
        // be packed: rendering stops there instead of holding every bitmap
        // of a large face at a large size.
        const uint64_t room = uint64_t(MaxAtlasSide + 2) * uint64_t(MaxAtlasSide + 2);
        uint64_t area = 0;
        // True means carry on, also for a character without a usable glyph. The area includes two
        // pixels of spacing each way. Passing room proves that packing must fail; staying below it
        // does not prove a fit, so PackAtlas still decides.
        auto keep = [&](unsigned code) {
            Glyph glyph;
            if (!LoadGlyph(code, glyph)) return true;
            area += uint64_t(glyph.width + 2) * uint64_t(glyph.height + 2);
            table[static_cast<int>(code)] = std::move(glyph);
            return area <= room;
        };
        bool fits = true;
        FT_UInt index = 0;
        // The first code of the map is passed straight on, so it is never loaded.
        FT_ULong code = FT_Get_First_Char(handle, &index);
        code = FT_Get_Next_Char(handle, code, &index);
        while (index != 0 && fits)
        {
            fits = keep(static_cast<unsigned>(code));
            code = FT_Get_Next_Char(handle, code, &index);
        }
        // Space and tab are asked for by code, since the walk passes over the map's first code,
        // which may be one of them. One already loaded is replaced.
        for (unsigned extra : {32u, 9u})
            if (fits) fits = keep(extra);
        if (!fits)
        {
            // What packing would have reported: no side up to the largest holds them.
            Print("Font texture atlas size (" + std::to_string(2 * MaxAtlasSide) + ") is too big to create.");
            glyphs.erase(size);
            lineheights.erase(size);
            return false;
        }
        return BuildAtlas(size);
    }

    // Fills rows from left to right, each as high as its tallest glyph. At side 256, three glyphs
    // of 100 by 20 go to x 1 and x 103 in the first row; the third would need 205 + 100 + 1 = 306,
    // so it starts a new row at 21 + 2 = 23. An empty table gives 256.
    int Font::PackAtlas(std::map<int, Glyph>& table)
    {
        int side = 256;
        for (;;)
        {
            // Each attempt places all glyphs anew, since the texture coordinates are fractions of
            // the side.
            bool packed = true;
            int x = 1, rowtop = 1, rowbottom = 1;
            for (auto it = table.rbegin(); it != table.rend() && packed; ++it)
            {
                Glyph& glyph = it->second;
                const int w = glyph.width, h = glyph.height;
                if (x + w + 1 > side)
                {
                    rowtop = rowbottom + 2;
                    rowbottom = rowtop;
                    x = 1;
                }
                const int bottom = rowtop + h;
                // A glyph wider than a row doubles the side too, or it would
                // be written across the row's end.
                if (bottom > side || w + 2 > side)
                {
                    packed = false;
                    break;
                }
                glyph.x = x;
                glyph.y = rowtop;
                const float s = static_cast<float>(side);
                glyph.texcoords[0] = static_cast<float>(x) / s;
                glyph.texcoords[1] = static_cast<float>(rowtop) / s;
                glyph.texcoords[2] = static_cast<float>(x + w) / s;
                glyph.texcoords[3] = static_cast<float>(bottom) / s;
                rowbottom = std::max(rowbottom, bottom);
                x += w + 2;
            }
            // 32768 is the last side tried and is returned whether or not the glyphs fitted, so a
            // caller must compare the result with MaxAtlasSide before using the positions.
            if (packed || side > MaxAtlasSide) return side;
            side *= 2;
        }
    }

    // Needs the glyph bitmaps still in place and releases them as it draws, so it can draw a size
    // only once. LoadSize's check for a stored atlas keeps it from running again.
    bool Font::BuildAtlas(int size)
    {
        auto found = glyphs.find(size);
        if (found == glyphs.end()) return false;
        auto& table = found->second;
        const int side = PackAtlas(table);
        if (side > MaxAtlasSide)
        {
            Print("Font texture atlas size (" + std::to_string(side) + ") is too big to create.");
            return false;
        }

        auto pixels = CreatePixmap(side, side, TEXTURE_RGBA);
        Assert(pixels != nullptr);
        auto* to = static_cast<uint8_t*>(pixels->pixels->Data());
        // White everywhere; the glyphs write only alpha.
        std::fill_n(reinterpret_cast<uint32_t*>(to), static_cast<size_t>(side) * static_cast<size_t>(side),
                    Rgba(255, 255, 255, 0));
        for (auto it = table.rbegin(); it != table.rend(); ++it)
        {
            Glyph& glyph = it->second;
            if (glyph.width > 0 && glyph.bitmap)
            {
                const auto* from = static_cast<const uint8_t*>(glyph.bitmap->Data());
                // Four bytes a pixel, alpha last: at side 256 the first pixel of a glyph at (103,
                // 1) lands at 4 * (256 + 103) + 3 = 1439.
                for (int r = 0; r < glyph.height; ++r)
                    for (int c = 0; c < glyph.width; ++c)
                        to[4 * ((static_cast<size_t>(glyph.y) + r) * side + glyph.x + c) + 3] =
                            from[static_cast<size_t>(r) * glyph.width + c];
            }
            glyph.bitmap.reset();
        }
        // The atlas keeps the image it was made from in its mipchain.
        auto texture = CreateTexture(TEXTURE_2D, side, side, TEXTURE_RGBA, {pixels}, 1, 0, TEXTUREFILTER_LINEAR, 0);
        Assert(texture != nullptr);
        texture->SetFilter(TEXTUREFILTER_LINEAR);
        atlases[size] = texture;
        return true;
    }

    std::shared_ptr<Texture> Font::GetTexture(int size)
    {
        if (!LoadSize(size)) return nullptr;
        return atlases[size];
    }

    float Font::GetHeight(int size)
    {
        if (!LoadSize(size)) return 0.0f;
        return lineheights[size];
    }

    int Font::GetTextWidth(const WString& text, int size)
    {
        if (!LoadSize(size)) return 0;
        const auto& table = glyphs[size];
        int widest = 0;
        for (const WString& line : text.Split(u"\n"))
        {
            int sum = 0;
            for (char16_t unit : line)
            {
                auto glyph = table.find(static_cast<int>(unit));
                // Units without a glyph add nothing. With advances of 10, 12 and 15 for A, B and
                // C, a line AB above a line C gives max(22, 15) = 22.
                if (glyph != table.end()) sum += glyph->second.advance;
            }
            widest = std::max(widest, sum);
        }
        return widest;
    }

    // Does not prepare the size, unlike GetTexture. The pointer leads into the map and holds until
    // the size's table is dropped, as by Clear.
    const Font::Glyph* Font::FindGlyph(int size, int code) const
    {
        auto table = glyphs.find(size);
        if (table == glyphs.end()) return nullptr;
        auto glyph = table->second.find(code);
        return glyph == table->second.end() ? nullptr : &glyph->second;
    }

    Platform::CanvasFont* Font::GetGdiFont(int height)
    {
        auto found = gdifonts.find(height);
        if (found != gdifonts.end()) return found->second;
        if (!data || data->GetSize() == 0) return nullptr;
        Platform::CanvasFont* made = Platform::CreateMemoryFont(data->Data(), data->GetSize(), height);
        if (made) gdifonts[height] = made;
        return made;
    }

    std::shared_ptr<Font> LoadFont(const WString& path, LoadFlags flags)
    {
        const bool managed = !(flags & LOAD_UNMANAGED);
        // A cached asset of another kind under this path makes the cast, and so the result, null;
        // the file is then not read.
        if (managed)
            if (auto cached = FindCachedAsset(path)) return std::dynamic_pointer_cast<Font>(cached);
        auto font = std::make_shared<Font>();
        font->SetPath(path);
        if (!font->Reload(flags))
        {
            Print(WString(u"Error: Failed to load font ") + ShownFontPath(path));
            font->Clear();
            return nullptr;
        }
        // Only a font that loaded is cached, so a failed path is tried afresh next time.
        if (managed) font->AddToCache();
        return font;
    }
}
