#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Files/Asset.h"

namespace Veltrane
{
    class Buffer;
    class Texture;

    namespace Platform
    {
        struct CanvasFont;
    }

    // A font file (TrueType and whatever else FreeType opens) that renders
    // text one pixel size at a time. The first request for a size renders
    // every character of the face's character map, keeps the metrics and
    // packs the bitmaps into one square RGBA atlas, white everywhere with the
    // coverage in alpha. Main thread only.
    class Font : public Asset
    {
    public:
        // The largest pixel size prepared; a larger one (or a negative one)
        // prints an "Error: " line and is not prepared. Every glyph of the
        // face is rendered at a size's first use, and at this size a glyph
        // already takes a sixteenth of the largest atlas (16384 pixels a side).
        static constexpr int MaxSize = 4096;

        // The FreeType library, shared by every font alive; the last font
        // to go closes it.
        class FontLib;
        // One opened face over the font's file data.
        class FontFace;

        // One character at one size, in pixels.
        struct Glyph
        {
            // u0, v0, u1, v1 in the atlas, top-left first.
            float texcoords[4] = {};
            int code = 0;
            int advance = 0;
            int bearingx = 0;
            // Top of the glyph above the baseline.
            int bearingy = 0;
            int width = 0;
            int height = 0;
            // The atlas position of the bitmap's top-left pixel.
            int x = 0;
            int y = 0;
            // Coverage rows without padding; released once the atlas is built.
            std::shared_ptr<Buffer> bitmap;
        };

        Font() = default;
        Font(const Font&) = delete;
        Font& operator=(const Font&) = delete;
        // Frees the native fonts, prints "Deleting font " for a font with a
        // path, and closes the face before its data.
        ~Font() override;

        // Closes the face and drops the data and every prepared size; the
        // library and the native fonts stay.
        void Clear() override;
        // Prints "Loading font " (even for quiet loads) and reads the path.
        bool Reload(LoadFlags flags) override;
        // Reads the whole stream and opens the face; nothing is rendered yet.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // A font sharing this one's face, data, library and prepared sizes;
        // without path, so it cannot be reloaded.
        std::shared_ptr<Asset> Copy() override;

        // Packs the glyphs of a size into its atlas and uploads it. False,
        // with a message, for an atlas side above 16384.
        virtual bool BuildAtlas(int size);
        // Places the glyphs in descending code order on rows of a square
        // side, from 256 doubling until they fit, and returns the side
        // (possibly above 16384). Every glyph keeps one free pixel from the
        // left and top edges and two from its neighbours.
        static int PackAtlas(std::map<int, Glyph>& glyphs);
        // Renders the character at the face's current size (false when the
        // face has no glyph for it).
        virtual bool LoadGlyph(unsigned code, Glyph& glyph);
        // Prepares a pixel size once; false when it cannot be prepared: a
        // size outside 0 to MaxSize, or glyphs that no atlas up to 16384
        // pixels a side holds (rendering stops as soon as they cannot fit).
        virtual bool LoadSize(int size);
        // The atlas of a size; null when the size cannot be prepared.
        virtual std::shared_ptr<Texture> GetTexture(int size);
        // The native-window font at a cell height (ascent plus descent, in
        // pixels), made once per height over this font's data; null when it
        // cannot be made. The font frees it.
        virtual Platform::CanvasFont* GetGdiFont(int height);
        // Two thirds of the ascender-to-descender distance of a size, so that
        // text sprites' default line spacing of 1.5 steps by the full
        // distance; 0 when the size cannot be prepared.
        virtual float GetHeight(int size);
        // The widest line's advance sum (lines split at line feeds, no
        // kerning); 0 when the size cannot be prepared.
        virtual int GetTextWidth(const WString& text, int size);

        // A rendered glyph bitmap as the rasteriser hands it over.
        struct GlyphRows
        {
            const uint8_t* buffer = nullptr;
            int width = 0;
            int rows = 0;
            // Bytes from the start of one row to the next one down. Negative
            // when the rows run upward in memory: the buffer then starts with
            // the bottom row.
            int pitch = 0;
            // Bits per pixel: 1 (most significant bit first), 2, 4 or 8.
            int bits = 8;
            // Levels of an 8-bit pixel; 256 is full coverage.
            int levels = 256;
        };
        // The coverage of the rows as bytes from 0 to 255, width bytes a row,
        // top row first. False for a depth other than 1, 2, 4 or 8.
        static bool CopyCoverage(const GlyphRows& rows, uint8_t* to);

        // The glyph of a character at a prepared size; null when there is none.
        const Glyph* FindGlyph(int size, int code) const;

    private:
        std::shared_ptr<FontLib> library;
        std::shared_ptr<Buffer> data;
        std::shared_ptr<FontFace> face;
        std::map<int, std::shared_ptr<Texture>> atlases;
        std::map<int, std::map<int, Glyph>> glyphs;
        std::map<int, float> lineheights;
        std::map<int, Platform::CanvasFont*> gdifonts;
    };

    // The cached font of the path (the key ignores letter case), or one read
    // from the file and cached (neither with LOAD_UNMANAGED). Null, with an
    // "Error: " line, when the file cannot be read as a font.
    std::shared_ptr<Font> LoadFont(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
