#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Files/Asset.h"
#include "Graphics/TextureFormat.h"
#include "Math/Vec2.h"
#include "Math/Vec4.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"

namespace Veltrane
{
    class Buffer;
    class Texture;

    namespace Core
    {
        class Bitmap;
    }

    // One two-dimensional image in main memory, in any TextureFormat: rows of
    // pixels (or of 4 x 4 blocks) without padding, multi-byte channels
    // little-endian. Texture loads, font atlases, captures and saved textures
    // pass through pixmaps. Packed colours (the `unsigned` forms) hold the
    // pixel's bytes in memory order, byte 0 least significant; colour
    // vectors hold its channels in memory order too (x is blue for BGRA).
    // Main thread only, like other assets; pixmaps made around one buffer
    // see each other's writes.
    class Pixmap : public Asset
    {
    private:
        struct Layout
        {
            TextureFormat format = TEXTURE_RGBA;
            iVec2 size;
            // (max(1, width / 4), max(1, height / 4)) for block formats, else size.
            iVec2 blocks;
            // 4 for block formats, else 1.
            int blocksize = 1;
            // Bytes of one pixel, or of one block.
            int bytesperblock = 4;
            std::shared_ptr<Buffer> pixels;
        } layout;
        std::shared_ptr<Core::Bitmap> bitmap;
        std::map<int, std::weak_ptr<Texture>> textures;

    public:
        // The most pixels CreatePixmap makes: a texture at the largest side
        // (16384 x 16384). A script asking for more would otherwise have
        // gigabytes zeroed for an image no texture can take.
        static constexpr uint64_t MaxPixels = uint64_t(16384) * 16384;

        const TextureFormat& format = layout.format;
        const iVec2& size = layout.size;
        const iVec2& blocks = layout.blocks;
        const int& blocksize = layout.blocksize;
        const std::shared_ptr<Buffer>& pixels = layout.pixels;

        // The face (layer) and mipmap level that Load takes out of a file
        // holding several; file loaders and plugins read them.
        int loadface = 0;
        int loadlevel = 0;
        // Width, height and layer count, and texture type, of the texture
        // file the image was taken from, where a loader knows them.
        iVec3 sourcesize;
        int sourcetype = 0;

        Pixmap() = default;
        Pixmap(const Pixmap&) = delete;
        Pixmap& operator=(const Pixmap&) = delete;
        ~Pixmap() override;

        // Sets format, size and block geometry as CreatePixmap does and holds
        // the buffer (shared), for loaders that fill a pixmap. False, with
        // nothing changed, for a size below 1, a block size neither below 4
        // nor a multiple of 4, an unknown format, or a buffer that is not the
        // image's size.
        bool SetImage(int width, int height, TextureFormat format, std::shared_ptr<Buffer> buffer);
        // Bytes of one pixel, or of one block.
        int GetBytesPerBlock() const { return layout.bytesperblock; }

        // Drops the caches (bitmap, textures); the image stays.
        void Clear() override;
        bool Reload(LoadFlags flags = LOAD_DEFAULT) override;
        // Reads the image at loadlevel and loadface from the stream: a DDS
        // file, an "r16" height map (by the path's extension), else the
        // plugins' texture import.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags = LOAD_DEFAULT) override;
        // A new pixmap with a copy of the image, without path; null without pixels.
        std::shared_ptr<Asset> Copy() override;
        // Writes the image as a one-level 2D texture: a DDS file, or through
        // a plugin for another extension. False without pixels.
        bool Save(const WString& path, SaveFlags flags = SAVE_DEFAULT) override;
        // Writes the image as a one-level 2D DDS file into the stream.
        virtual bool Save(std::shared_ptr<Stream> stream, SaveFlags flags = SAVE_DEFAULT);

        // 2 x 2 box filter into a pixmap of half the size (a side of 1
        // stays 1). False for block formats, odd sides above 1 and 1 x 1.
        virtual bool Downsample(std::shared_ptr<Pixmap> destination);
        // Recomputes blue from red and green of an 8-bit two-channel normal
        // map; alpha becomes 255.
        virtual bool RebuildNormalZ();
        // This pixmap, then each level halved (bilinear) down to 1 x 1;
        // empty for block formats.
        virtual std::vector<std::shared_ptr<Pixmap>> BuildMipchain();
        // A 2D texture of the image, clamped in u and v, one per filter while
        // it lives; null for formats textures do not take.
        virtual std::shared_ptr<Texture> GetTexture(int filter = 1);
        // Drops the cached bitmap.
        virtual void ReleaseBitmap();
        // A new pixmap of the rectangle, which must lie inside (and on whole
        // blocks); null otherwise.
        virtual std::shared_ptr<Pixmap> Extract(int x, int y, int width, int height);
        // Colour at normalised coordinates (0 to 1 across the image); filter 0
        // nearest, any other bilinear with pixel centres at half-pixel offsets.
        virtual Vec4 Sample(float x, float y, int filter = 1);
        // Colour of the pixel, coordinates clamped into the image.
        virtual Vec4 Sample(const iVec2& position);
        virtual Vec4 Sample(const Vec2& position, int filter = 1);
        // "Colorize" with {"color": [r, g, b, a]} multiplies the bytes of an
        // RGB, BGR, RGBA or BGRA image by the colour; any other command is
        // refused (false).
        virtual bool ProcessCommand(const WString& name, const nlohmann::json& arguments);
        // A normal map from the heights of an R8 (9) or half-float red (76)
        // image, into format 16, 23 or 37; null for other formats.
        virtual std::shared_ptr<Pixmap> BuildNormalMap(float strength, TextureFormat format,
                                                       std::shared_ptr<Pixmap> destination = nullptr);
        // A new pixmap of the size; filter 0 nearest, any other bilinear.
        // Null for a size CreatePixmap refuses.
        virtual std::shared_ptr<Pixmap> Resize(int width, int height, int filter = 1);
        // The image in another format: plugins first, then the engine's
        // direct paths and codecs, then per-pixel colour conversion. A given
        // destination must have this size and the format; some paths write
        // into it and return it, the others return a new pixmap. Null when
        // the conversion cannot be done.
        virtual std::shared_ptr<Pixmap> Convert(TextureFormat format, std::shared_ptr<Pixmap> destination = nullptr);
        // Copies raw bytes of a rectangle into a pixmap of the same format at
        // (dx, dy); parts outside either pixmap are left out. Block formats
        // copy whole blocks (every value a multiple of 4).
        virtual bool CopyRect(int x, int y, int width, int height, std::shared_ptr<Pixmap> destination, int dx, int dy);
        // The packed pixel. Raises "Read pixel out of bounds." and, for more
        // than 4 bytes per pixel, "Bytes per block must be four or less.".
        virtual uint32_t ReadPixel(int x, int y);
        virtual void WritePixel(int x, int y, const Vec4& color);
        virtual void WritePixel(int x, int y, uint32_t color);
        virtual void Fill(const Vec4& color);
        virtual void Fill(uint32_t color);
        // Draws the rectangle scaled onto the destination's rectangle through
        // colours (any formats with one-pixel blocks). Parts of either
        // rectangle outside its pixmap are left out without changing the
        // scale. False when nothing could be drawn.
        virtual bool Blit(int x, int y, int width, int height, std::shared_ptr<Pixmap> destination, int dx, int dy,
                          int dwidth, int dheight, int filter = 1);

        // The picture for native-window drawing: BGR stays 24-bit, every
        // other format goes through Convert(TEXTURE_BGRA). Kept until the
        // image is cleared, loaded, filled or written as a packed colour;
        // null when the conversion fails.
        std::shared_ptr<Core::Bitmap> GetBitmap();

    private:
        uint64_t PixelOffset(int x, int y) const;
        std::shared_ptr<Pixmap> ConvertDirect(TextureFormat target, const std::shared_ptr<Pixmap>& destination,
                                              bool& handled);
        std::shared_ptr<Pixmap> ConvertGeneric(TextureFormat target);
        std::shared_ptr<Pixmap> ConvertThroughPlugins(TextureFormat target, const std::shared_ptr<Pixmap>& destination);
        std::shared_ptr<Pixmap> DecodeBlocks(TextureFormat target, const std::shared_ptr<Pixmap>& destination);
        std::shared_ptr<Pixmap> EncodeBlocks(TextureFormat target, const std::shared_ptr<Pixmap>& destination);
    };

    // A new pixmap, zero-filled or around the buffer (shared; its size must
    // be the image's, else "Incorrect buffer size."). Null for a side below
    // 1, a block-compressed side neither below 4 nor a multiple of 4, and an
    // image too large to allocate; null with an "Error: " line for more
    // than Pixmap::MaxPixels pixels. An unknown format raises "Unknown
    // texture format".
    std::shared_ptr<Pixmap> CreatePixmap(int width, int height, TextureFormat format = TEXTURE_RGBA,
                                         std::shared_ptr<Buffer> buffer = nullptr);
    std::shared_ptr<Pixmap> CreatePixmap(const iVec2& size, TextureFormat format = TEXTURE_RGBA,
                                         std::shared_ptr<Buffer> buffer = nullptr);
    // The cached pixmap of the path, or one read from the file and cached
    // (neither with LOAD_UNMANAGED). Null when the file cannot be read, and
    // when another kind of asset is cached under the path.
    std::shared_ptr<Pixmap> LoadPixmap(const WString& path, LoadFlags flags = LOAD_DEFAULT);

    // Packed colours: r | g << 8 | b << 16 | a << 24 from the low 8 bits of each.
    constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
    {
        return (r & 255) | ((g & 255) << 8) | ((b & 255) << 16) | ((a & 255) << 24);
    }
    constexpr uint32_t Red(uint32_t color) { return color & 255; }
    constexpr uint32_t Green(uint32_t color) { return (color >> 8) & 255; }
    constexpr uint32_t Blue(uint32_t color) { return (color >> 16) & 255; }
    constexpr uint32_t Alpha(uint32_t color) { return color >> 24; }

    namespace Core
    {
        // Lends the plugin layer the image sizes and the pixmaps its texture
        // import makes, once per process: before main, and at the latest when
        // the engine starts.
        void InstallPixmapImageServices();
    }
}
