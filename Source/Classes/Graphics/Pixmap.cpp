/*
 * Holds one two-dimensional image as a byte buffer plus a layout giving its format, size and block
 * geometry, and loads, saves, samples, draws and copies it. SetImage checks a buffer against the
 * format before it becomes the layout, and CreatePixmap, the raw height map branch of Load and the
 * plugin path go through it. The drawing methods build on the single-pixel ReadPixel, WritePixel
 * and Sample, while CopyRect and the zero fills work on the bytes directly. GetBitmap keeps a
 * converted copy of the image until ReleaseBitmap drops it, so code that changes pixels has to
 * mind that cache. The end of the code hands two functions to the plugin layer through a start-up
 * registration.
 */
#include "Graphics/Pixmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Core/Bitmap.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Files/TextureBlock.h"
#include "Graphics/DDSTextureReader.h"
#include "Graphics/TEXTextureReader.h"
#include "Graphics/DDSTextureWriter.h"
#include "Graphics/PixelValues.h"
#include "Graphics/TextureTypes.h"
#include "Math/MathFunctions.h"

namespace Veltrane
{
    namespace PixmapDetail
    {
        // The formats whose all-zero colour is all-zero bytes, so a fill
        // with it is one clear.
        bool ZeroFillable(int format)
        {
            switch (static_cast<int>(format))
            {
            case 9: case 13: case 14: case 16: case 20: case 21: case 23: case 27: case 28:
            case 37: case 41: case 42: case 70: case 74: case 75:
                return true;
            // A format absent from the list only loses the shortcut: Fill then goes through its
            // pixel loop.
            default:
                return false;
            }
        }

        // The path as progress lines show it: without the working folder.
        WString Shown(const WString& path)
        {
            return WString(u"\"") + path.Replace(CurrentDir() + u"/", WString()) + u"\"";
        }

        // Block geometry of an image; `refused` for a block-compressed side
        // that is neither below 4 nor a multiple of 4.
        struct Geometry
        {
            // Blocks per axis. An uncompressed pixel counts as a block of side 1, so the same
            // arithmetic serves both kinds of format.
            iVec2 blocks;
            int blocksize = 1;
            int bytesperblock = 4;
            bool refused = false;
        };

        Geometry GeometryOf(int width, int height, int format)
        {
            Geometry g;
            if (Core::IsBlockCompressed(format))
            {
                // The division rounds down, and the lower limit of 1 gives a side of 1, 2 or 3
                // pixels one whole block.
                g.blocks = iVec2(std::max(1, width / 4), std::max(1, height / 4));
                // Multiplying back shows whether the division lost anything. Width 8 gives 2
                // blocks and 8 == 8, so it passes; width 2 gives 1 block and max(2, 4) == 4, so it
                // passes; width 6 gives 1 block but 6 != 4, so it is refused.
                g.refused = std::max(width, 4) != 4 * g.blocks.x || std::max(height, 4) != 4 * g.blocks.y;
                g.bytesperblock = Core::BlockBytes(format);
                g.blocksize = 4;
            }
            else
            {
                g.blocks = iVec2(width, height);
                g.bytesperblock = Core::PixelBytes(format);
            }
            return g;
        }

        inline uint8_t ToByte(float c)
        {
            // Rounding comes before the clamp, so colours outside 0 to 1 saturate: 1.2 becomes 306
            // and then 255, and a negative value becomes 0.
            return static_cast<uint8_t>(std::clamp(Round(c * 255.0f), 0, 255));
        }
    }
    using namespace PixmapDetail;

    Pixmap::~Pixmap()
    {
        bitmap.reset();
        textures.clear();
    }

    // Each check comes before the first write to the layout, so a refused call leaves the previous
    // image in place. A null buffer is replaced by a zeroed one of the right size; a given buffer
    // must match that size exactly.
    bool Pixmap::SetImage(int width, int height, TextureFormat format, std::shared_ptr<Buffer> buffer)
    {
        if (width < 1 || height < 1 || !Core::IsKnownFormat(format)) return false;
        Geometry g = GeometryOf(width, height, format);
        if (g.refused) return false;
        uint64_t datasize = GetTextureDataSize(width, height, 1, format);
        if (!buffer) buffer = Core::CreateZeroedBuffer(datasize);
        // Covers both a failed allocation above and a caller's buffer of the wrong length. The
        // pixel offsets computed later rely on this match.
        if (!buffer || buffer->GetSize() != datasize) return false;
        layout.format = format;
        layout.size = iVec2(width, height);
        layout.blocks = g.blocks;
        layout.blocksize = g.blocksize;
        layout.bytesperblock = g.bytesperblock;
        // The buffer is kept, not copied: a caller that holds on to it shares its bytes with the
        // pixmap.
        layout.pixels = std::move(buffer);
        return true;
    }

    // A buffer of the wrong size raises an error here, while bad extents, too many pixels or a
    // refused block size give null. SetImage alone would report the wrong buffer size with false.
    std::shared_ptr<Pixmap> CreatePixmap(int width, int height, TextureFormat format, std::shared_ptr<Buffer> buffer)
    {
        if (width < 1 || height < 1) return nullptr;
        const uint64_t datasize = GetTextureDataSize(width, height, 1, format);
        if (buffer && buffer->GetSize() != datasize) RuntimeError(WString(u"Incorrect buffer size."));
        // Both factors are widened before the product. In 32 bits 65536 x 65536 would wrap to 0
        // and slip under the limit.
        if (uint64_t(width) * uint64_t(height) > Pixmap::MaxPixels)
        {
            Print(WString(u"Error: Pixmap size ") + WString(width) + u" x " + WString(height) + u" is above " +
                  WString(Pixmap::MaxPixels) + u" pixels.");
            return nullptr;
        }
        if (GeometryOf(width, height, format).refused) return nullptr;
        auto pixmap = std::make_shared<Pixmap>();
        if (!pixmap->SetImage(width, height, format, std::move(buffer))) return nullptr;
        return pixmap;
    }

    std::shared_ptr<Pixmap> CreatePixmap(const iVec2& size, TextureFormat format, std::shared_ptr<Buffer> buffer)
    {
        return CreatePixmap(size.x, size.y, format, std::move(buffer));
    }

    std::shared_ptr<Pixmap> LoadPixmap(const WString& path, LoadFlags flags)
    {
        return Core::LoadAsset<Pixmap>(RealPath(path), flags);
    }

    void Pixmap::Clear()
    {
        ReleaseBitmap();
        textures.clear();
    }

    void Pixmap::ReleaseBitmap()
    {
        bitmap.reset();
    }

    // A pixmap without a path has nothing to read again and fails without a message. Otherwise the
    // whole stream goes through Load, which tries the formats in turn.
    bool Pixmap::Reload(LoadFlags flags)
    {
        const bool quiet = flags & LOAD_QUIET;
        if (!quiet && !path.empty()) Print(WString(u"Loading pixmap ") + Shown(path));
        if (path.empty()) return false;
        auto stream = ReadFile(path, flags & LOAD_SKIP_PACKAGES);
        if (!stream)
        {
            if (!quiet) Print(WString(u"Error: Failed to load pixmap ") + Shown(path));
            return false;
        }
        return Load(stream, flags);
    }

    // Tries the DDS reader, the TEX reader, the raw height map and then the plugins, and stops at
    // the first that succeeds. The order matters, since a plugin sees the data only after the
    // built-in readers have declined it.
    bool Pixmap::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        if (!stream) return false;
        // The image may begin in the middle of a stream, so rewinds go to this position and not to
        // 0.
        const uint64_t start = stream->GetPosition();
        const uint64_t end = stream->GetSize();
        // The sizes are unsigned: without the test, a position beyond the end would wrap to a huge
        // length.
        const uint64_t available = end > start ? end - start : 0;
        // Drops the cached bitmap and the textures made from the old image. The layout itself is
        // not touched by Clear.
        Clear();

        if (Core::ReadDDSPixmap(*stream, *this, loadlevel, loadface, flags)) return true;
        // The failed reader may have consumed bytes, and the next one must see the data from its
        // beginning.
        stream->Seek(start);
        if (Core::ReadTEXPixmap(*stream, *this, loadlevel, loadface)) return true;
        stream->Seek(start);

        // A raw height map: 16-bit unsigned heights on a square whose side is
        // a power of two.
        if (ExtractExt(path).Lower() == u"r16" && available % 2 == 0)
        {
            const uint64_t count = available / 2;
            // The square root only proposes a side; the integer product below decides. 131072
            // bytes are 65536 heights, the side comes out as 256, and 256 x 256 matches. The
            // INT32_MAX limit is tested first, which keeps the product within 64 bits and the
            // casts to int exact.
            const auto side = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(count))));
            if (side >= 1 && side <= INT32_MAX && static_cast<uint64_t>(side * side) == count &&
                Pow2(static_cast<int>(side)) == side)
            {
                auto buffer = Core::CreateZeroedBuffer(available);
                if (buffer && stream->Read(buffer->Data(), available) == available &&
                    SetImage(static_cast<int>(side), static_cast<int>(side), TextureFormat(70), buffer))
                    return true;
                stream->Seek(start);
            }
        }

        // The plugins' texture import, in the order they were loaded.
        std::shared_ptr<Buffer> bytes;
        for (auto& plugin : Core::GetPlugins())
        {
            if (!plugin->LoadTextureFunc) continue;
            // The stream is read once, when the first plugin with a texture import turns up, and
            // later plugins get the same buffer. With no such plugin nothing is read.
            if (!bytes)
            {
                bytes = Core::CreateZeroedBuffer(available);
                if (!bytes) break;
                stream->Seek(start);
                // A short read ends the search, so no plugin is offered a partly filled buffer.
                if (available > 0 && stream->Read(bytes->Data(), available) != available) break;
            }
            auto loaded = plugin->LoadPixmap(bytes, path, loadlevel, loadface, flags, 0);
            if (!loaded) continue;
            // The layout is taken over with its pixel pointer, so the bytes are shared with the
            // plugin's pixmap and not copied.
            layout = loaded->layout;
            return true;
        }

        if (!(flags & LOAD_QUIET)) Print(WString(u"Error: Failed to load pixmap ") + Shown(path));
        return false;
    }

    // The copy gets its own pixel buffer, so later writes to one do not show in the other. The
    // cached bitmap and the textures are not carried over.
    std::shared_ptr<Asset> Pixmap::Copy()
    {
        if (!pixels) return nullptr;
        // CreatePixmap applies the MaxPixels limit, which SetImage does not, so an image set
        // directly above that limit yields null here.
        auto copy = CreatePixmap(size, format);
        if (!copy) return nullptr;
        Assert(copy->pixels->GetSize() == pixels->GetSize());
        if (pixels->GetSize() > 0) pixels->Copy(0, copy->layout.pixels, 0, pixels->GetSize());
        return copy;
    }

    bool Pixmap::Save(const WString& file, SaveFlags flags)
    {
        if (!pixels) return false;
        return SaveTexture(file, TEXTURE_2D, {std::static_pointer_cast<Pixmap>(Self())}, 1, flags);
    }

    bool Pixmap::Save(std::shared_ptr<Stream> stream, SaveFlags flags)
    {
        if (!pixels || !stream) return false;
        // Always DDS, whatever the stream's path says.
        auto memory = CreateBufferStream();
        // The file is built completely in memory first, so a failed encoding writes nothing to the
        // caller's stream.
        if (!SaveTexture(memory, TEXTURE_2D, {std::static_pointer_cast<Pixmap>(Self())}, 1, flags)) return false;
        const uint64_t bytes = memory->data->GetSize();
        // A partial write counts as failure, although the bytes already written stay in the
        // stream.
        return stream->Write(memory->data, 0, bytes) == bytes;
    }

    // ---- Pixel access ---------------------------------------------------

    uint64_t Pixmap::PixelOffset(int x, int y) const
    {
        // Rows lie one after another without padding. With 4 bytes per pixel and a width of 10,
        // pixel (3, 2) starts at 4 x (2 x 10 + 3) = 92. The caller must have checked the bounds,
        // and the formula holds only where a block is one pixel.
        return static_cast<uint64_t>(layout.bytesperblock) *
               (static_cast<uint64_t>(y) * static_cast<uint64_t>(size.x) + static_cast<uint64_t>(x));
    }

    // Gives the stored bits, not a converted colour: byte 0 of the pixel lands in the lowest eight
    // bits. Without pixels the answer is 0 even for coordinates that would otherwise raise the
    // bounds error.
    uint32_t Pixmap::ReadPixel(int x, int y)
    {
        if (!pixels) return 0;
        if (x < 0 || y < 0 || x >= size.x || y >= size.y) RuntimeError(WString(u"Read pixel out of bounds."));
        const int bpb = layout.bytesperblock;
        if (bpb > 4) RuntimeError(WString(u"Bytes per block must be four or less."));
        uint8_t bytes[4] = {0, 0, 0, 0};
        pixels->Peek(PixelOffset(x, y), bytes, static_cast<uint64_t>(bpb));
        switch (static_cast<int>(format))
        {
        case 70: case 71: case 74: case 75:
            return PixelValues::Read<uint16_t>(bytes);
        case 76:
            // The half is widened and returned as the bit pattern of a float, so a stored 0x3C00
            // (1.0) comes back as 0x3F800000.
            return FloatBitsToUint(HalfToFloat(PixelValues::Read<uint16_t>(bytes)));
        default:
        {
            // Bytes the format lacks read as 0, except the top one, which stays 0xFF. A one-byte
            // pixel 0x80 gives 0xFF000080; a four-byte pixel replaces the top byte as well.
            uint32_t value = 0xFF000000u;
            for (int i = 0; i < bpb; ++i)
                value = (value & ~(0xFFu << (8 * i))) | (static_cast<uint32_t>(bytes[i]) << (8 * i));
            return value;
        }
        }
    }

    void Pixmap::WritePixel(int x, int y, uint32_t color)
    {
        // The bounds are tested before anything else, so a bad coordinate raises an error even
        // where the write would be ignored.
        if (x < 0 || y < 0 || x >= size.x || y >= size.y) RuntimeError(WString(u"Write pixel out of bounds."));
        if (format >= 143 && format <= 146) return;
        if (!pixels) return;
        const int bpb = layout.bytesperblock;
        if (bpb > 4) RuntimeError(WString(u"Bytes per block must be four or less."));
        // The cached bitmap was made from the old pixels; dropping it makes the next GetBitmap
        // build a new one.
        ReleaseBitmap();
        uint8_t bytes[4];
        PixelValues::Write(bytes, color);
        const bool sixteen = format == 70 || format == 71 || format == 74 || format == 75 || format == 76;
        // Fewer bytes than four take the first bytes of the stored word, which on a little-endian
        // machine are its low ones: a 16-bit format given 0x12345678 stores 0x5678.
        pixels->Poke(PixelOffset(x, y), bytes, static_cast<uint64_t>(sixteen ? 2 : bpb));
    }

    // Converts a floating-point colour to the number type of the format. Byte formats are packed
    // and passed to the integer overload; block-compressed formats and the family Other are left
    // unchanged without an error.
    void Pixmap::WritePixel(int x, int y, const Vec4& color)
    {
        if (blocksize != 1) return;
        if (x < 0 || y < 0 || x >= size.x || y >= size.y) RuntimeError(WString(u"Write pixel out of bounds."));
        const Core::FormatClass kind = Core::ClassifyFormat(format);
        if (kind.family == Core::FormatFamily::Byte)
        {
            WritePixel(x, y, Rgba(ToByte(color.x), ToByte(color.y), ToByte(color.z), ToByte(color.w)));
            return;
        }
        if (!pixels || kind.family == Core::FormatFamily::Other) return;
        // Four channels are converted here whatever the format holds, and the Poke at the end
        // stores only the bytes the pixel has. A pixel of two 16-bit channels therefore keeps x
        // and y and drops z and w.
        uint8_t staging[16] = {};
        for (int c = 0; c < 4; ++c)
        {
            const float v = color[c];
            switch (kind.family)
            {
            case Core::FormatFamily::Unorm16:
                PixelValues::Write(staging + 2 * c, static_cast<uint16_t>(std::clamp(Round(v * 65535.0f), 0, 65535)));
                break;
            case Core::FormatFamily::Snorm16:
                // The limits are symmetric: 1.0 scales to 32767.5 and is held at 32767, and -1.0
                // ends at -32767, so -32768 is not written.
                PixelValues::Write(staging + 2 * c, static_cast<int16_t>(std::clamp(Round(v * 32767.5f), -32767, 32767)));
                break;
            case Core::FormatFamily::Uint16:
                PixelValues::Write(staging + 2 * c, static_cast<uint16_t>(std::clamp(Round(v), 0, 65535)));
                break;
            case Core::FormatFamily::Half:
                PixelValues::Write(staging + 2 * c, FloatToHalf(v));
                break;
            case Core::FormatFamily::Uint32:
            case Core::FormatFamily::Sint32:
                PixelValues::Write(staging + 4 * c, static_cast<int32_t>(Round(v)));
                break;
            case Core::FormatFamily::Float32:
                PixelValues::Write(staging + 4 * c, v);
                break;
            default:
                break;
            }
        }
        // The limit of 16 keeps the copy inside the staging array.
        pixels->Poke(PixelOffset(x, y), staging, static_cast<uint64_t>(std::min(layout.bytesperblock, 16)));
    }

    // Reads one pixel as floating-point channels. Positions outside the image take the nearest
    // edge pixel, where ReadPixel would raise an error.
    Vec4 Pixmap::Sample(const iVec2& position)
    {
        if (blocksize != 1) return Vec4(0.0f);
        // The inner max keeps the upper limit from falling to -1 for an empty image, since clamp
        // needs its limits in order.
        const int x = std::clamp(position.x, 0, std::max(size.x - 1, 0));
        const int y = std::clamp(position.y, 0, std::max(size.y - 1, 0));
        const Core::FormatClass kind = Core::ClassifyFormat(format);
        // The answer for channels the code below does not fill: black with full alpha.
        Vec4 result(0.0f, 0.0f, 0.0f, 1.0f);
        if (kind.family == Core::FormatFamily::Byte)
        {
            const uint32_t c = ReadPixel(x, y);
            // About 1/255, which maps bytes to 0 to 1.
            constexpr float scale = 0.003921569f;
            return Vec4(static_cast<float>(Red(c)) * scale, static_cast<float>(Green(c)) * scale,
                        static_cast<float>(Blue(c)) * scale, static_cast<float>(Alpha(c)) * scale);
        }
        if (!pixels || kind.family == Core::FormatFamily::Other) return result;

        const int bytes = std::min(layout.bytesperblock, 16);
        uint8_t staging[16] = {};
        // Presets the fourth channel, at bytes 6 and 7. A pixel of eight bytes overwrites it in
        // the Peek; a shorter one keeps 1.0 as its alpha.
        if (kind.family == Core::FormatFamily::Half) PixelValues::Write<uint16_t>(staging + 6, 0x3C00); // 1.0
        pixels->Peek(PixelOffset(x, y), staging, static_cast<uint64_t>(bytes));
        for (int c = 0; c < 4; ++c)
        {
            switch (kind.family)
            {
            case Core::FormatFamily::Unorm16:
                result[c] = static_cast<float>(PixelValues::Read<uint16_t>(staging + 2 * c)) * 1.5259022e-05f;
                break;
            case Core::FormatFamily::Snorm16:
                // The factor is 1/32767.5, the inverse of the scale WritePixel uses, so a stored
                // 32767 reads back as about 0.99998.
                result[c] = static_cast<float>(PixelValues::Read<int16_t>(staging + 2 * c)) * 3.0518044e-05f;
                break;
            case Core::FormatFamily::Uint16:
                result[c] = static_cast<float>(PixelValues::Read<uint16_t>(staging + 2 * c));
                break;
            case Core::FormatFamily::Half:
                result[c] = HalfToFloat(PixelValues::Read<uint16_t>(staging + 2 * c));
                break;
            case Core::FormatFamily::Uint32:
                result[c] = static_cast<float>(PixelValues::Read<uint32_t>(staging + 4 * c));
                break;
            case Core::FormatFamily::Sint32:
                result[c] = static_cast<float>(PixelValues::Read<int32_t>(staging + 4 * c));
                break;
            case Core::FormatFamily::Float32:
                // Only channels the pixel really holds are taken. With 8 bytes c = 0 and 1 pass,
                // while z and w keep the 0 and 1 set at the start.
                if (4 * c < bytes) result[c] = PixelValues::Read<float>(staging + 4 * c);
                break;
            default:
                break;
            }
        }
        return result;
    }

    // Takes coordinates from 0 to 1 across the image. Filter 0 reads a single pixel; any other
    // value blends the four pixels around the point.
    Vec4 Pixmap::Sample(float x, float y, int filter)
    {
        const float W = static_cast<float>(size.x), H = static_cast<float>(size.y);
        if (filter == 0) return Sample(iVec2(Round(W * x), Round(H * y)));
        if (blocksize != 1 || size.x < 1 || size.y < 1) return Vec4(0.0f);
        const float tx = 1.0f / W, ty = 1.0f / H;
        // Pixel centres lie at half positions, hence the 0.5. For W = 4 and x = 0.5 the point is
        // 1.5, between columns 1 and 2. At the border both columns clamp to the same pixel, so the
        // weight no longer matters there.
        const int x0 = std::clamp(Floor(W * x - 0.5f), 0, size.x - 1);
        const int x1 = std::clamp(Ceil(W * x - 0.5f), 0, size.x - 1);
        const int y0 = std::clamp(Floor(H * y - 0.5f), 0, size.y - 1);
        const int y1 = std::clamp(Ceil(H * y - 0.5f), 0, size.y - 1);
        const Vec4 s00 = Sample(iVec2(x0, y0)), s10 = Sample(iVec2(x1, y0));
        const Vec4 s01 = Sample(iVec2(x0, y1)), s11 = Sample(iVec2(x1, y1));
        // The share of the right-hand column, measured from the centre of the left one. For W = 4
        // and x = 0.5, tx is 0.25 and Mod(0.625, 0.25) / 0.25 gives 0.5, an even blend.
        const float fx = Mod(tx / 2.0f + x, tx) / tx;
        const float fy = Mod(ty / 2.0f + y, ty) / ty;
        const Vec4 top = s00 * Vec4(1.0f - fx) + s10 * Vec4(fx);
        const Vec4 bottom = s01 * Vec4(1.0f - fx) + s11 * Vec4(fx);
        return top * Vec4(1.0f - fy) + bottom * Vec4(fy);
    }

    Vec4 Pixmap::Sample(const Vec2& position, int filter)
    {
        return Sample(position.x, position.y, filter);
    }

    void Pixmap::Fill(const Vec4& color)
    {
        if (blocksize != 1 || !pixels) return;
        // Needed for the clear below, which changes the bytes without going through WritePixel.
        ReleaseBitmap();
        if (color == Vec4(0.0f) && ZeroFillable(format))
        {
            pixels->Clear();
            return;
        }
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y) WritePixel(x, y, color);
    }

    // The colour is a raw pixel value, as the integer WritePixel takes it. Apart from the formats
    // WritePixel ignores, more than four bytes per block raise its error unless the zero shortcut
    // applies.
    void Pixmap::Fill(uint32_t color)
    {
        if (!pixels) return;
        ReleaseBitmap();
        if (color == 0 && ZeroFillable(format))
        {
            pixels->Clear();
            return;
        }
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y) WritePixel(x, y, color);
    }

    // Draws a source rectangle scaled into a destination rectangle. It walks the destination
    // pixels and samples the source for each, so enlarging leaves no gaps. The result is false
    // when nothing remains after clipping.
    bool Pixmap::Blit(int x, int y, int width, int height, std::shared_ptr<Pixmap> destination, int dx, int dy,
                      int dwidth, int dheight, int filter)
    {
        if (!destination || blocksize > 1 || width <= 0 || height <= 0 || dwidth <= 0 || dheight <= 0) return false;
        const int W = size.x, H = size.y;
        const int DW = destination->size.x, DH = destination->size.y;
        // Destination columns and rows drawn: inside the destination, and
        // mapped onto a source position inside this pixmap. The mapping is
        // that of the whole rectangles, so clipping never changes the scale.
        auto sourceAt = [](int start, int extent, int i, int dextent) {
            // Maps destination step i back to the source: with start 0, extent 100 and dextent 50,
            // step 10 lies at 10 / 50 x 100 = 20.
            return static_cast<float>(start) + static_cast<float>(i) / static_cast<float>(dextent) * static_cast<float>(extent);
        };
        auto firstAndLast = [&](int start, int extent, int limit, int dstart, int dextent, int dlimit, int& first,
                                int& last) {
            // First the destination's own limits: a dstart of -5 begins at step 5. The loops then
            // drop steps that map outside the source; with start -10, extent 100 and dextent 50,
            // steps 0 to 4 map below 0 and go. Trimming from the ends is enough because the
            // mapping does not decrease.
            first = std::max(0, -dstart);
            last = std::min(dextent, dlimit - dstart) - 1;
            while (first <= last && sourceAt(start, extent, first, dextent) < 0.0f) ++first;
            while (first <= last && sourceAt(start, extent, last, dextent) >= static_cast<float>(limit)) --last;
        };
        int i0, i1, j0, j1;
        firstAndLast(x, width, W, dx, dwidth, DW, i0, i1);
        firstAndLast(y, height, H, dy, dheight, DH, j0, j1);
        if (i0 > i1 || j0 > j1) return false;
        for (int i = i0; i <= i1; ++i)
        {
            // Dividing by the full source size gives the 0 to 1 coordinate that Sample expects.
            const float u = sourceAt(x, width, i, dwidth) / static_cast<float>(W);
            for (int j = j0; j <= j1; ++j)
            {
                const float v = sourceAt(y, height, j, dheight) / static_cast<float>(H);
                destination->WritePixel(dx + i, dy + j, Sample(Vec2(u, v), filter));
            }
        }
        return true;
    }

    // Moves stored bytes without conversion, so both pixmaps must have the same format. Rectangles
    // reaching over an edge are clipped on both sides alike; one that misses either image
    // altogether gives false.
    bool Pixmap::CopyRect(int x, int y, int width, int height, std::shared_ptr<Pixmap> destination, int dx, int dy)
    {
        if (!destination || (format >= 143 && format <= 146) || destination->format != format) return false;
        if (!pixels || !destination->pixels) return false;
        // Compressed blocks can't be split, so starts and extents must be multiples of 4. This
        // holds for the whole-image copy below too.
        if (blocksize > 1 && (x % 4 || y % 4 || dx % 4 || dy % 4 || width % 4 || height % 4)) return false;
        const int W = size.x, H = size.y;
        const int DW = destination->size.x, DH = destination->size.y;
        if (!(x < W && y < H && x + width > 0 && y + height > 0 && dx < DW && dy < DH && dx + width > 0 &&
              dy + height > 0))
            return false;
        // Equal sizes in the same format mean equal buffers, so one copy replaces the row loop.
        if (x == 0 && y == 0 && dx == 0 && dy == 0 && width == W && height == H && W == DW && H == DH)
        {
            pixels->Copy(0, destination->layout.pixels, 0, pixels->GetSize());
            return true;
        }
        Assert(width >= 0, WString(u"Error: Rect out of bounds. (1)"));
        Assert(height >= 0, WString(u"Error: Rect out of bounds. (2)"));
        // A start before either pixmap skips as many columns or rows of both.
        auto clip = [](int& start, int& dstart, int& extent) {
            // The larger overhang decides for both. With x = -3, dx = 2 and width 10, three
            // columns go: x becomes 0, dx 5 and width 7. For compressed formats the starts are
            // multiples of 4, so the skip is too and alignment survives.
            const int skip = std::max({0, -start, -dstart});
            start += skip;
            dstart += skip;
            extent -= skip;
        };
        clip(x, dx, width);
        clip(y, dy, height);
        // Cuts the far end to what both images still have beyond their starts.
        const int cw = std::min({width, W - x, DW - dx});
        const int ch = std::min({height, H - y, DH - dy});
        if (cw <= 0 || ch <= 0) return false;

        const uint64_t bpb = static_cast<uint64_t>(layout.bytesperblock);
        // Extents turn into blocks by rounding up: 2 remaining pixels with a side of 4 give (2 +
        // 3) / 4 = 1 block, and with a side of 1 the count stays as it is.
        const int side = blocksize;
        // Whole blocks: a partial block at the image's edge is copied whole.
        const uint64_t columns = static_cast<uint64_t>((cw + side - 1) / side);
        const int rows = (ch + side - 1) / side;
        const uint64_t pitch = static_cast<uint64_t>(blocks.x), dpitch = static_cast<uint64_t>(destination->blocks.x);
        for (int r = 0; r < rows; ++r)
        {
            // Offsets count blocks, not pixels. With a side of 4, 8 bytes per block and 16 blocks
            // per row, the point (8, 4) lies at (1 x 16 + 2) x 8 = 144.
            const uint64_t from = (static_cast<uint64_t>(y / side + r) * pitch + static_cast<uint64_t>(x / side)) * bpb;
            const uint64_t to =
                (static_cast<uint64_t>(dy / side + r) * dpitch + static_cast<uint64_t>(dx / side)) * bpb;
            // One copy per row, because the two images may have different row lengths.
            pixels->Copy(from, destination->layout.pixels, to, columns * bpb);
        }
        return true;
    }

    std::shared_ptr<Pixmap> Pixmap::Extract(int x, int y, int width, int height)
    {
        // Nothing is clipped here, unlike in CopyRect: a piece that sticks out gives null.
        // Comparing with size.x - x avoids an overflow that x + width could have. Extents below 1
        // are refused by CreatePixmap.
        if (x < 0 || y < 0 || width > size.x - x || height > size.y - y) return nullptr;
        if (blocksize >= 2 && (x % blocksize || y % blocksize || width % blocksize || height % blocksize))
            return nullptr;
        auto piece = CreatePixmap(width, height, format);
        if (!piece || !CopyRect(x, y, width, height, piece, 0, 0)) return nullptr;
        return piece;
    }

    // Recomputes blue from red and green, read as the x and y of a unit vector. Red and green are
    // written back unchanged, and alpha becomes 255.
    bool Pixmap::RebuildNormalZ()
    {
        if (blocksize != 1) return false;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
            {
                const uint32_t c = ReadPixel(x, y);
                const uint32_t r = Red(c), g = Green(c);
                const float X = 2.0f * static_cast<float>(r) / 255.0f - 1.0f;
                const float Y = 2.0f * static_cast<float>(g) / 255.0f - 1.0f;
                // Rounded or blended pixels can have X and Y longer than 1 together; the max keeps
                // the square root from returning NaN. For r = g = 128 both are about 0.004, Z is
                // nearly 1 and blue becomes 255.
                const float Z = std::sqrt(std::max(0.0f, 1.0f - X * X - Y * Y));
                const Vec3 n = Vec3(X, Y, Z).Normalize();
                const uint32_t b = static_cast<uint32_t>(std::clamp(Round((n.z / 2.0f + 0.5f) * 255.0f), 0, 255));
                WritePixel(x, y, Rgba(r, g, b, 255));
            }
        return true;
    }

    // ---- Mipmaps, commands, exports ---------------------------------------

    std::vector<std::shared_ptr<Pixmap>> Pixmap::BuildMipchain()
    {
        // The first entry is this pixmap itself, not a copy. A block-compressed image gives an
        // empty chain.
        std::vector<std::shared_ptr<Pixmap>> chain;
        if (blocksize != 1) return chain;
        auto current = std::static_pointer_cast<Pixmap>(Self());
        chain.push_back(current);
        while (current && (current->size.x > 1 || current->size.y > 1))
        {
            // Each level is made from the one before, with halves rounded down but not below 1: 5
            // x 3, 2 x 1, 1 x 1. If Resize gives null the loop ends, and the chain holds the
            // levels made so far.
            current = current->Resize(std::max(1, current->size.x / 2), std::max(1, current->size.y / 2), 1);
            if (current) chain.push_back(current);
        }
        return chain;
    }

    bool Pixmap::ProcessCommand(const WString& name, const nlohmann::json& arguments)
    {
        if (name != WString(u"Colorize")) return false;
        if (!arguments.is_object()) return false;
        auto found = arguments.find("color");
        if (found == arguments.end() || !found->is_array() || found->size() != 4) return false;
        // The four numbers are all checked before the first pixel changes, so bad arguments leave
        // the image as it was.
        float color[4];
        for (int i = 0; i < 4; ++i)
        {
            if (!(*found)[i].is_number()) return false;
            color[i] = (*found)[i].get<float>();
        }
        const bool redfirst = format == 23 || format == 37;
        const bool bluefirst = format == 30 || format == 44;
        if ((!redfirst && !bluefirst) || !pixels) return false;
        // Byte 0 is red for RGB orders and blue for BGR orders.
        const float factors[4] = {redfirst ? color[0] : color[2], color[1], redfirst ? color[2] : color[0], color[3]};
        bool wrote = false;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y)
            {
                const uint32_t c = ReadPixel(x, y);
                uint32_t bytes[4];
                for (int i = 0; i < 4; ++i)
                {
                    // Takes byte i out of the pixel and multiplies it: 100 x 1.5 gives 150, while
                    // 200 x 1.5 gives 300 and is held at 255.
                    const float scaled = static_cast<float>((c >> (8 * i)) & 255) * factors[i];
                    bytes[i] = static_cast<uint32_t>(std::clamp(Round(scaled), 0, 255));
                }
                WritePixel(x, y, Rgba(bytes[0], bytes[1], bytes[2], bytes[3]));
                wrote = true;
            }
        return wrote;
    }

    // Builds the bitmap on first use and then returns the same object, which callers therefore
    // share. BGR and BGRA are read directly; other formats go through a BGRA conversion first.
    std::shared_ptr<Core::Bitmap> Pixmap::GetBitmap()
    {
        if (bitmap) return bitmap;
        std::shared_ptr<Pixmap> source = std::static_pointer_cast<Pixmap>(Self());
        Core::Bitmap::Layout kind = Core::Bitmap::ARGB32;
        if (format == TEXTURE_BGR)
            kind = Core::Bitmap::RGB24;
        else if (format != TEXTURE_BGRA)
            source = Convert(TEXTURE_BGRA);
        // A failed conversion is not remembered, so the next call tries again.
        if (!source || !source->pixels) return nullptr;
        auto made = std::make_shared<Core::Bitmap>(size.x, size.y, kind);
        // BGR and BGRA bytes read as 0xAARRGGBB.
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y) made->SetPixel(x, y, source->ReadPixel(x, y));
        bitmap = made;
        return bitmap;
    }

    // ---- What the plugin layer borrows ------------------------------------

    namespace PixmapDetail
    {
        uint64_t PluginDataSize(int width, int height, int depth, int format)
        {
            // Plugin output is outside input: an unknown format or a negative
            // extent matches no record rather than raising.
            if (width < 0 || height < 0 || depth < 0 || !Core::IsKnownFormat(format)) return UINT64_MAX;
            // The casts to unsigned are sound only after the test above, as a negative extent
            // would turn into a huge one.
            return GetTextureDataSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                      static_cast<uint64_t>(depth), TextureFormat(format));
        }

        // Goes through SetImage and not CreatePixmap, so data of the wrong length gives null where
        // CreatePixmap would raise an error.
        std::shared_ptr<Pixmap> PluginPixmap(const Core::TextureBlockImage& image)
        {
            auto pixmap = std::make_shared<Pixmap>();
            if (!pixmap->SetImage(image.width, image.height, TextureFormat(image.header.format), image.data))
                return nullptr;
            // These come from the file's header and not from the image chosen. The third component
            // holds the number of faces, not a depth.
            pixmap->sourcesize = iVec3(image.header.width, image.header.height, image.header.faces);
            pixmap->sourcetype = image.header.type;
            return pixmap;
        }
    }

    void Core::InstallPixmapImageServices()
    {
        static std::once_flag once;
        // Later calls do nothing, and a thread that arrives during the first call waits until the
        // services are set.
        std::call_once(once, [] {
            PluginImageServices services;
            services.textureDataSize = &PixmapDetail::PluginDataSize;
            services.createPixmap = &PixmapDetail::PluginPixmap;
            SetPluginImageServices(services);
        });
    }

    namespace PixmapDetail
    {
        // Before main, so that the engine's start never replaces services a
        // caller installed in the meantime.
        const bool servicesInstalled = (Core::InstallPixmapImageServices(), true);
    }
}
