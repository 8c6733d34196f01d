// Pixmap format conversion, resizing, box-filter halving and normal maps.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/EngineLists.h"
#include "Files/Plugin.h"
#include "Graphics/BlockCodecs.h"
#include "Graphics/PixelValues.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"

namespace Veltrane
{
    namespace PixmapConversionDetail
    {
        // The buffer's bytes when it holds at least `needed`; otherwise the
        // buffer's own "Illegal buffer offset." (a script may have resized
        // a pixmap's buffer).
        uint8_t* Bytes(Buffer& buffer, uint64_t needed)
        {
            if (buffer.GetSize() < needed)
            {
                uint8_t last;
                // `needed` must be at least 1, since `needed - 1` would wrap for 0. `last` only
                // gives Peek somewhere to write; its value is not used.
                buffer.Peek(needed - 1, &last, 1);
            }
            return static_cast<uint8_t*>(buffer.Data());
        }

        // The size that the dimensions and format call for, not the size the buffer has. Callers
        // pass it to Bytes, which compares the two before handing out a raw pointer.
        uint64_t ImageBytes(const Pixmap& pixmap)
        {
            return GetTextureDataSize(static_cast<uint64_t>(pixmap.size.x), static_cast<uint64_t>(pixmap.size.y), 1,
                                      pixmap.format);
        }

        inline uint8_t UnitToByte(float value)
        {
            // Clamping comes before scaling, so out-of-range values saturate instead of wrapping
            // in the cast: 0.2 gives 51, 1.5 gives 255 and -0.2 gives 0.
            return static_cast<uint8_t>(Round(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }

        bool In(int value, std::initializer_list<int> set)
        {
            return std::find(set.begin(), set.end(), value) != set.end();
        }

        // Calls `visit(x, y, halves)` with the red, green and blue halves of
        // every pixel of a BC6H image; a block at an edge gives only its
        // pixels inside the image.
        template <class Visit>
        void ForEachBC6HPixel(const uint8_t* blocks, int width, int height, bool isSigned, Visit visit)
        {
            // 16 pixels of three halves each. The 12 passed to the decoder is the row pitch in
            // halves, so the pixel at row 1, column 2 starts at 12 + 6 = 18.
            uint16_t decoded[48];
            for (int by = 0; by < height; by += 4)
                for (int bx = 0; bx < width; bx += 4, blocks += 16)
                {
                    DecompressBC6HBlock(blocks, decoded, 12, isSigned);
                    // The bounds on `by + r` and `bx + c` keep a small image's surplus pixels from
                    // the visitor: a 2 x 2 image still has one whole block, of which four pixels
                    // are visited. `blocks` moves on by 16 bytes per block either way.
                    for (int r = 0; r < 4 && by + r < height; ++r)
                        for (int c = 0; c < 4 && bx + c < width; ++c) visit(bx + c, by + r, decoded + r * 12 + c * 3);
                }
        }
    }
    using namespace PixmapConversionDetail;

    // Tries the paths in a fixed order, and the first that takes the pair of formats decides.
    // Callers must use the returned pixmap, not the destination they passed, because several paths
    // make a new one.
    std::shared_ptr<Pixmap> Pixmap::Convert(TextureFormat target, std::shared_ptr<Pixmap> destination)
    {
        if (!pixels) return nullptr;
        if (destination && (destination->size != size || destination->format != target))
            RuntimeError(WString(u"Destination pixmap does not match source pixmap size or destination format."));
        // An equal format gives a copy even when a destination was passed; the destination is then
        // left untouched.
        if (target == format) return std::static_pointer_cast<Pixmap>(Copy());
        if (auto converted = ConvertThroughPlugins(target, destination)) return converted;
        // `handled` separates two kinds of null: with true, the direct path knew the pair and
        // failed, and the conversion ends there; with false, no direct path exists and the
        // per-pixel conversion gets its turn.
        bool handled = false;
        auto converted = ConvertDirect(target, destination, handled);
        if (handled) return converted;
        return ConvertGeneric(target);
    }

    std::shared_ptr<Pixmap> Pixmap::ConvertThroughPlugins(TextureFormat target, const std::shared_ptr<Pixmap>& destination)
    {
        // Made at most once and offered to one plugin after another, so several plugins that
        // decline cost a single allocation. It stays unmade when no plugin has a conversion
        // function.
        std::shared_ptr<Pixmap> made;
        for (auto& plugin : Core::GetPlugins())
        {
            if (!plugin->ConvertPixmapFunc) continue;
            std::shared_ptr<Pixmap> into = destination;
            if (!into)
            {
                if (!made) made = CreatePixmap(size, target);
                if (!made) return nullptr;
                into = made;
            }
            Core::PluginImage source{size.x, size.y, format, pixels};
            Core::PluginImage result{size.x, size.y, target, into->pixels};
            // The first plugin to report success ends the search. When all decline, the null below
            // sends Convert on to the engine's own paths.
            if (plugin->ConvertPixmap(source, target, result)) return into;
        }
        return nullptr;
    }

    // A chain of format pairs in which the first match returns, so special cases must stay above
    // the broader tests that would also catch them. `handled` is true from the start and becomes
    // false only at the very end, when nothing matched.
    std::shared_ptr<Pixmap> Pixmap::ConvertDirect(TextureFormat target, const std::shared_ptr<Pixmap>& destination,
                                                  bool& handled)
    {
        const int S = format, T = target;
        // Widened before multiplying, so the pixel count is not limited to the range of int.
        const uint64_t count = static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y);
        const int sb = GetBytesPerBlock();
        const Core::FormatClass source = Core::ClassifyFormat(S);
        handled = true;

        // The destination given, or a new pixmap of the target format.
        auto used = [&]() { return destination ? destination : CreatePixmap(size, target); };
        // For paths that ignore the destination and return a new pixmap.
        auto made = [&]() { return CreatePixmap(size, target); };
        // Runs `write(from, to, target bytes)` on every pixel, from this
        // pixmap's bytes to the other's, which drops its bitmap as a written
        // pixmap does.
        auto perPixel = [&](const std::shared_ptr<Pixmap>& into, auto write) -> std::shared_ptr<Pixmap> {
            if (!into) return nullptr;
            const uint8_t* from = Bytes(*pixels, ImageBytes(*this));
            uint8_t* to = Bytes(*into->pixels, ImageBytes(*into));
            const int tb = into->GetBytesPerBlock();
            // The raw writes below bypass WritePixel, so a cached bitmap has to be dropped here or
            // it would go on showing the old pixels.
            into->ReleaseBitmap();
            for (uint64_t i = 0; i < count; ++i) write(from + i * sb, to + i * tb, tb);
            return into;
        };
        // Two steps, through another format.
        auto through = [&](TextureFormat middle) -> std::shared_ptr<Pixmap> {
            // Both steps are full conversions, so plugins are asked again at each. The destination
            // is not passed on: the result is a new pixmap, or null as soon as one step fails.
            auto first = Convert(middle);
            return first ? first->Convert(target) : nullptr;
        };

        // ---- 8-bit targets from 8-bit sources
        if (T == 9 && In(S, {16, 23, 37, 44}))
        {
            // Format 44 keeps blue at byte 0 and red at byte 2; the other sources accepted here
            // start with red.
            const int red = S == 44 ? 2 : 0;
            return perPixel(used(), [red](const uint8_t* from, uint8_t* to, int) { to[0] = from[red]; });
        }
        if (T == 16 && In(S, {23, 37}))
            return perPixel(used(), [](const uint8_t* from, uint8_t* to, int) { std::memcpy(to, from, 2); });
        if (T == 23 && In(S, {16, 37}))
        {
            // A two-channel source's red and green land on bytes 0 and 1.
            const bool two = S == 16;
            return perPixel(used(), [two](const uint8_t* from, uint8_t* to, int) {
                to[0] = from[0];
                to[1] = from[1];
                to[2] = two ? 0 : from[2];
            });
        }
        if (In(T, {30, 44, 37, 38}) && In(S, {9, 16, 23, 37, 30, 44}))
        {
            // Red stays red whatever the byte orders; absent channels read 0
            // and an absent alpha 255.
            const bool swap = (S == 30 || S == 44) != (T == 30 || T == 44);
            // Fetched once for both branches below. It may be null, which the fast path tests for
            // and perPixel turns into a null result.
            auto into = used();
            if (into && sb == 4 && into->GetBytesPerBlock() == 4)
            {
                // Four bytes to four, the hot case (BGRA for native drawing):
                // whole words, which the compiler vectorises.
                const uint8_t* from = Bytes(*pixels, ImageBytes(*this));
                uint8_t* to = Bytes(*into->pixels, ImageBytes(*into));
                into->ReleaseBitmap();
                for (uint64_t i = 0; i < count; ++i)
                {
                    uint32_t v = PixelValues::Read<uint32_t>(from + i * 4);
                    // Keeps bytes 1 and 3 and exchanges bytes 0 and 2: 0x44332211 becomes
                    // 0x44112233, so the bytes 11 22 33 44 end up as 33 22 11 44.
                    if (swap) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                    PixelValues::Write(to + i * 4, v);
                }
                return into;
            }
            const int channels = source.channels;
            return perPixel(into, [=](const uint8_t* from, uint8_t* to, int tb) {
                // Absent channels are filled in before the swap, so a lone red value moves
                // correctly: from format 9 to 44, {r, 0, 0, 255} becomes {0, 0, r, 255}.
                uint8_t rgba[4] = {from[0], channels > 1 ? from[1] : uint8_t(0), channels > 2 ? from[2] : uint8_t(0),
                                   channels > 3 ? from[3] : uint8_t(255)};
                if (swap) std::swap(rgba[0], rgba[2]);
                to[0] = rgba[0];
                to[1] = rgba[1];
                to[2] = rgba[2];
                // A three-byte target has no fourth byte. Writing one would hit the next pixel
                // and, at the last pixel, run past the image.
                if (tb == 4) to[3] = rgba[3];
            });
        }

        // ---- Block-compressed sources
        if (In(T, {30, 44}) && In(S, {131, 133, 137, 141, 145})) return through(TEXTURE_RGBA);
        if (In(T, {30, 44}) && In(S, {135, 136}))
        {
            // The decoder's output for 135 and 136 is taken as BGRA, so it can go straight into a
            // destination of that format. For the three-byte target it goes into a temporary
            // pixmap, which is then converted.
            auto decoded = DecodeBlocks(TEXTURE_BGRA, destination && destination->format == TEXTURE_BGRA ? destination
                                                                                                        : nullptr);
            if (!decoded || T == TEXTURE_BGRA) return decoded;
            return decoded->Convert(target);
        }
        // Must stay above the general block-compressed line: decoding 135 or 136 directly into an
        // RGBA pixmap would leave red and blue exchanged. Going through BGRA lets the swap above
        // put them right.
        if (In(T, {37, 38}) && In(S, {135, 136})) return through(TEXTURE_BGRA);
        // Also has to come before the general line, because DecodeBlocks has no case for 143 and
        // 144 and would return null.
        if (In(T, {37, 38}) && In(S, {143, 144})) return through(TEXTURE_RGBA16);
        if (In(T, {37, 38}) && Core::IsBlockCompressed(S)) return DecodeBlocks(target, destination);
        if (In(T, {30, 44, 97}) && In(S, {143, 144}))
        {
            auto into = made();
            if (!into) return nullptr;
            const uint8_t* blocks = Bytes(*pixels, ImageBytes(*this));
            uint8_t* to = Bytes(*into->pixels, ImageBytes(*into));
            const int tb = into->GetBytesPerBlock();
            const uint64_t pitch = static_cast<uint64_t>(size.x);
            ForEachBC6HPixel(blocks, size.x, size.y, S == 144, [&](int x, int y, const uint16_t* rgb) {
                // Pixels arrive block by block, not row by row, so each address is worked out from
                // x and y; `pitch` counts pixels, and `tb` turns the result into bytes.
                uint8_t* pixel = to + (static_cast<uint64_t>(y) * pitch + static_cast<uint64_t>(x)) * tb;
                if (T == 97)
                {
                    // 0x3C00 is 1.0 as a half float: the block holds no alpha, so the pixel
                    // becomes opaque. The colour halves are copied unchanged, which keeps values
                    // above 1.
                    const uint16_t rgba[4] = {rgb[0], rgb[1], rgb[2], 0x3C00};
                    std::memcpy(pixel, rgba, sizeof rgba);
                    return;
                }
                auto byte = [](uint16_t half) {
                    // Values above 1 saturate here: a half of 2.0 scales to 510 and is stored as
                    // 255.
                    return static_cast<uint8_t>(std::clamp(Round(HalfToFloat(half) * 255.0f), 0, 255));
                };
                const uint8_t bgra[4] = {byte(rgb[2]), byte(rgb[1]), byte(rgb[0]), 255};
                // Copies `tb` bytes, so a three-byte target gets blue, green and red and leaves
                // the alpha out.
                std::memcpy(pixel, bgra, static_cast<size_t>(tb));
            });
            return into;
        }

        // ---- RGBA8 from wider channels
        if (In(T, {37, 38}) && In(S, {70, 74}))
            return perPixel(used(), [](const uint8_t* from, uint8_t* to, int) {
                // Integer division rounds down: 65535 gives 255 and 32768 gives 127. The largest
                // product, 65535 * 255, still fits in 32 bits.
                const uint8_t v = static_cast<uint8_t>(std::min<uint32_t>(PixelValues::Read<uint16_t>(from) * 255u / 65535u, 255u));
                to[0] = to[1] = to[2] = v;
                to[3] = 255;
            });
        if (In(T, {37, 38}) && In(S, {84, 91}))
        {
            const int channels = source.channels;
            return perPixel(used(), [channels](const uint8_t* from, uint8_t* to, int) {
                // Set before the loop, so that a source with a fourth channel overwrites it and
                // one without stays opaque.
                to[3] = 255;
                for (int c = 0; c < channels; ++c)
                {
                    // The factor is 255 / 65535, so 65535 becomes 255 and 257 becomes 1. Unlike
                    // the single-channel path above, the result is rounded.
                    const float scaled = static_cast<float>(PixelValues::Read<uint16_t>(from + 2 * c)) * 0.0038910506f;
                    to[c] = static_cast<uint8_t>(std::clamp(Round(scaled), 0, 255));
                }
            });
        }
        if (In(T, {37, 38}) && In(S, {100, 103, 106, 109}))
        {
            const int channels = source.channels;
            return perPixel(used(), [channels](const uint8_t* from, uint8_t* to, int) {
                // A single float is spread over red, green and blue as grey. Sources with more
                // channels fill only the ones they have, over the black, opaque default below.
                if (channels == 1)
                {
                    to[0] = to[1] = to[2] = UnitToByte(PixelValues::Read<float>(from));
                    to[3] = 255;
                    return;
                }
                const uint8_t rgba[4] = {0, 0, 0, 255};
                std::memcpy(to, rgba, 4);
                for (int c = 0; c < channels; ++c) to[c] = UnitToByte(PixelValues::Read<float>(from + 4 * c));
            });
        }
        if (T == 70 && In(S, {9, 16, 37}))
            return perPixel(used(), [](const uint8_t* from, uint8_t* to, int) {
                // Multiplying by 257 repeats the byte in both halves of the word, so the full
                // range is reached exactly: 255 becomes 65535 and 128 becomes 32896 (0x8080).
                PixelValues::Write<uint16_t>(to, static_cast<uint16_t>(from[0] * 257));
            });

        // ---- Between the float formats, and to half floats: absent
        // channels 0, an absent alpha 1
        if (source.family == Core::FormatFamily::Float32 &&
            ((In(T, {90, 97}) && In(S, {100, 103, 106})) || (In(T, {100, 103, 106, 109}) && In(S, {100, 103, 106, 109}))))
        {
            const Core::FormatClass wanted = Core::ClassifyFormat(T);
            const bool half = wanted.family == Core::FormatFamily::Half;
            const int channels = source.channels;
            return perPixel(made(), [=](const uint8_t* from, uint8_t* to, int) {
                float values[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                for (int c = 0; c < channels; ++c) values[c] = PixelValues::Read<float>(from + 4 * c);
                // Runs over the target's channels, not the source's: surplus source channels are
                // dropped and missing ones come from the defaults. The two channels (0.5, 0.25)
                // become (0.5, 0.25, 0, 1) in a four-channel target.
                for (int c = 0; c < wanted.channels; ++c)
                {
                    if (half)
                        PixelValues::Write(to + 2 * c, FloatToHalf(values[c]));
                    else
                        PixelValues::Write(to + 4 * c, values[c]);
                }
            });
        }

        // ---- Block-compressed targets
        if ((T >= 131 && T <= 134) || T == 137 || T == 138)
            return S == TEXTURE_RGBA ? EncodeBlocks(target, destination) : nullptr;
        // Takes any source format, as EncodeBlocks reduces it to one byte per pixel itself. The
        // targets above instead need TEXTURE_RGBA and give a final null for anything else.
        if (T == 139 || T == 140) return EncodeBlocks(target, destination);
        if ((T == 141 || T == 142) && S == TEXTURE_RGBA) return EncodeBlocks(target, destination);
        // The encoder is fed four-byte pixels, so a two-channel image is widened first, and the
        // second step arrives at the line above.
        if ((T == 141 || T == 142) && S == 16) return through(TEXTURE_RGBA);

        handled = false;
        return nullptr;
    }

    // Expands every block into four-byte pixels, so the target must be such a format. Channels
    // stay in the order the decoder writes them; ConvertDirect picks the target to match.
    std::shared_ptr<Pixmap> Pixmap::DecodeBlocks(TextureFormat target, const std::shared_ptr<Pixmap>& destination)
    {
        auto into = destination ? destination : CreatePixmap(size, target);
        if (!into) return nullptr;
        const int W = size.x, H = size.y;
        const uint8_t* blocks = Bytes(*pixels, ImageBytes(*this));
        uint8_t* to = Bytes(*into->pixels, ImageBytes(*into));
        into->ReleaseBitmap();
        switch (static_cast<int>(format))
        {
        case 131: case 132: case 133: case 134: DecompressBC1(blocks, to, W, H); break;
        case 135: case 136: DecompressBC2(blocks, to, W, H); break;
        case 137: case 138: DecompressBC3(blocks, to, W, H); break;
        case 139: DecompressBC4(blocks, to, W, H, 1); break;
        case 140: DecompressBC4Signed(blocks, to, W, H, 1); break;
        case 141: DecompressBC5(blocks, to, W, H, 1); break;
        case 142: DecompressBC5Signed(blocks, to, W, H, 1); break;
        case 145: case 146:
        {
            // With whole blocks on both sides the decoder can write straight into the result. This
            // decoder takes its output first, unlike the others here, and can report failure.
            if (W % 4 == 0 && H % 4 == 0)
            {
                if (!DecompressBC7(to, blocks, W, H)) return nullptr;
                break;
            }
            // The one row or column of blocks of a small image, decoded
            // whole; its top-left W x H pixels are kept.
            const int PW = (W + 3) / 4 * 4, PH = (H + 3) / 4 * 4;
            // Sides are rounded up to whole blocks: 2 x 2 becomes 4 x 4, which takes 64 bytes.
            // Decoding such an image straight into its own 16 bytes would overrun them.
            std::vector<uint8_t> padded(static_cast<size_t>(PW) * static_cast<size_t>(PH) * 4);
            if (!DecompressBC7(padded.data(), blocks, PW, PH)) return nullptr;
            // The two images have different row lengths, so rows are copied one at a time: for W =
            // 2, the first 8 bytes of each 16-byte padded row.
            for (int y = 0; y < H; ++y)
                std::memcpy(to + static_cast<size_t>(y) * W * 4, padded.data() + static_cast<size_t>(y) * PW * 4,
                            static_cast<size_t>(W) * 4);
            break;
        }
        default:
            return nullptr;
        }
        return into;
    }

    // Except for BC4, the encoders read four-byte RGBA pixels without checking, so callers must
    // have made sure that this pixmap is TEXTURE_RGBA. The BC4 targets are prepared here.
    std::shared_ptr<Pixmap> Pixmap::EncodeBlocks(TextureFormat target, const std::shared_ptr<Pixmap>& destination)
    {
        // Held as a shared pointer so that it can stand for this pixmap or for the temporary red
        // one, which must live until encoding is done.
        std::shared_ptr<Pixmap> source = std::static_pointer_cast<Pixmap>(Self());
        // BC4 encodes one byte per pixel.
        if ((target == 139 || target == 140) && format != TEXTURE_RED)
        {
            source = Convert(TEXTURE_RED);
            if (!source) return nullptr;
        }
        auto into = destination ? destination : CreatePixmap(size, target);
        if (!into) return nullptr;
        const int W = size.x, H = size.y;
        // Pointer and size both come from `source`, since the converted red image has fewer bytes
        // per pixel than this one may have.
        const uint8_t* from = Bytes(*source->pixels, ImageBytes(*source));
        uint8_t* to = Bytes(*into->pixels, ImageBytes(*into));
        into->ReleaseBitmap();
        if (target >= 131 && target <= 134)
            CompressBC1(to, from, W, H);
        else if (target == 137 || target == 138)
            CompressBC3(to, from, W, H);
        else if (target == 139 || target == 140)
            CompressBC4(to, from, W, H);
        else
            CompressBC5(to, from, W, H);
        return into;
    }

    // The last resort: each pixel is read as a colour vector and written back through the target's
    // own encoding. Slower than the direct paths, but it needs no code per pair of formats.
    std::shared_ptr<Pixmap> Pixmap::ConvertGeneric(TextureFormat target)
    {
        // Block formats are neither read nor written colour by colour: null
        // rather than a zeroed image.
        if (blocksize != 1 || Core::IsBlockCompressed(target)) return nullptr;
        auto result = CreatePixmap(size, target);
        if (!result) return nullptr;
        for (int x = 0; x < size.x; ++x)
            for (int y = 0; y < size.y; ++y) result->WritePixel(x, y, Sample(iVec2(x, y)));
        return result;
    }

    std::shared_ptr<Pixmap> Pixmap::Resize(int width, int height, int filter)
    {
        if (!pixels) return nullptr;
        auto result = CreatePixmap(width, height, format);
        if (!result) return nullptr;
        if (width == size.x && height == size.y)
        {
            // Equal sizes need no filtering, so raw bytes are copied, which also serves block
            // formats. The smaller of the two buffer sizes limits the copy in case this pixmap's
            // buffer was resized.
            pixels->Copy(0, result->pixels, 0, std::min(pixels->GetSize(), result->pixels->GetSize()));
            return result;
        }
        // An exact half on both sides, such as 256 x 128 to 128 x 64, uses the box filter whatever
        // `filter` says. Widening to 64 bits keeps the doubling from overflowing. Block formats
        // give null here, because Downsample refuses them.
        if (int64_t(width) * 2 == size.x && int64_t(height) * 2 == size.y) return Downsample(result) ? result : nullptr;
        // Block formats are not drawn: the new pixmap stays zero.
        Blit(0, 0, size.x, size.y, result, 0, 0, width, height, filter);
        return result;
    }

    // Averages each 2 x 2 group into one destination pixel. The destination must already have the
    // halved size and, as packed bytes are written unconverted for 8-bit formats, the same byte
    // layout; Resize passes one made with this format.
    bool Pixmap::Downsample(std::shared_ptr<Pixmap> destination)
    {
        if (blocksize != 1) return false;
        Assert(destination != nullptr);
        const int W = size.x, H = size.y;
        if ((W != 1 && W % 2 != 0) || (H != 1 && H % 2 != 0) || (W == 1 && H == 1)) return false;
        // Formats averaged byte by byte on packed pixels; the rest go through colour vectors, as
        // their channels are not single bytes.
        const bool bytes = In(format, {9, 10, 13, 14, 16, 17, 20, 21, 23, 24, 27, 28, 30, 31, 34, 35, 37, 38, 41, 42,
                                       44, 45, 48, 49});
        // A side of 1 stays 1: its one column or row is taken twice.
        for (int i = 0; i < std::max(1, W / 2); ++i)
        {
            // For W = 8, i = 3 reads columns 6 and 7. For W = 1 both indices clamp to 0, so the
            // single column counts twice and the division by four still holds.
            const int x0 = std::min(2 * i, W - 1), x1 = std::min(2 * i + 1, W - 1);
            for (int j = 0; j < std::max(1, H / 2); ++j)
            {
                const int y0 = std::min(2 * j, H - 1), y1 = std::min(2 * j + 1, H - 1);
                if (bytes)
                {
                    const uint32_t a = ReadPixel(x0, y0), b = ReadPixel(x1, y0), c = ReadPixel(x1, y1),
                                   d = ReadPixel(x0, y1);
                    uint32_t mean = 0;
                    for (int k = 0; k < 32; k += 8)
                    {
                        const uint32_t sum = ((a >> k) & 255) + ((b >> k) & 255) + ((c >> k) & 255) + ((d >> k) & 255);
                        // Each byte is averaged separately: 10, 20, 30 and 40 sum to 100 and give
                        // 25. A mean cannot exceed 255, so nothing spills into the neighbouring
                        // byte.
                        mean |= static_cast<uint32_t>(Round(static_cast<float>(sum) * 0.25f)) << k;
                    }
                    destination->WritePixel(i, j, mean);
                }
                else
                {
                    const Vec4 sum = Sample(iVec2(x0, y0)) + Sample(iVec2(x1, y0)) + Sample(iVec2(x1, y1)) +
                                     Sample(iVec2(x0, y1));
                    destination->WritePixel(i, j, sum * Vec4(0.25f));
                }
            }
        }
        return true;
    }

    // Treats the image as a surface with x along columns, y as height and z along rows, and
    // averages the normals of the four faces meeting at each pixel. `strength` scales every
    // height, so 0 gives a flat map.
    std::shared_ptr<Pixmap> Pixmap::BuildNormalMap(float strength, TextureFormat target,
                                                   std::shared_ptr<Pixmap> destination)
    {
        if ((format != TEXTURE_RED && format != TEXTURE_R16) || !In(target, {16, 23, 37})) return nullptr;
        if (!destination) destination = CreatePixmap(size, target);
        if (!destination || !pixels) return nullptr;
        const int W = size.x, H = size.y;
        // Heights at clamped positions: 8-bit heights scale by 1/255, half
        // floats give their value.
        auto height = [&](int x, int y) {
            // Pixels on the border use themselves as the missing neighbour, so the surface runs
            // flat beyond the edge.
            x = std::clamp(x, 0, W - 1);
            y = std::clamp(y, 0, H - 1);
            const uint32_t c = ReadPixel(x, y);
            const float value = format == TEXTURE_RED ? static_cast<float>(Red(c)) / 255.0f : UintBitsToFloat(c);
            return value * strength;
        };
        // Shifts -1 to 1 onto 0 to 254, with 0 at exactly 127; the value 255 does not occur.
        auto encode = [](float v) { return static_cast<uint32_t>(std::clamp(Round(v * 127.0f), -127, 127) + 127); };
        // Keeps the sign as a two's complement byte instead of shifting: 1 gives 127, 0 gives 0
        // and -1 gives 129.
        auto low = [](float v) { return static_cast<uint32_t>(std::clamp(Round(v * 127.0f), -127, 127)) & 255u; };
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y)
            {
                const Vec3 L(-1.0f, height(x - 1, y), 0.0f), R(1.0f, height(x + 1, y), 0.0f);
                const Vec3 C(0.0f, height(x, y), 0.0f);
                const Vec3 U(0.0f, height(x, y - 1), -1.0f), D(0.0f, height(x, y + 1), 1.0f);
                // `a` and `b` both point towards +x, `u` and `d` both towards -z. The order of
                // subtraction matters: it makes all four cross products below point upwards, so
                // they add up rather than cancel.
                const Vec3 a = C - L, b = R - C, u = U - C, d = C - D;
                // Each cross product has y = 1 before normalising, so none has zero length and n.y
                // stays positive. Flat ground gives (0, 1, 0); a rise of 1 per column gives about
                // (-0.707, 0.707, 0).
                const Vec3 n = (a.Cross(u).Normalize() + b.Cross(u).Normalize() + a.Cross(d).Normalize() +
                                b.Cross(d).Normalize())
                                   .Normalize();
                // The direction of the surface along a row, averaged over the left and right
                // slopes; only the four-channel target stores it.
                const Vec3 t = (a.Normalize() + b.Normalize()).Normalize();
                uint32_t packed;
                if (target == 16)
                    packed = Rgba(encode(n.x), encode(n.y), 0, 0);
                else if (target == 23)
                    packed = Rgba(encode(n.x), encode(n.y), encode(n.z), 0);
                else
                    packed = Rgba(encode(n.x), static_cast<uint32_t>(std::clamp(Round(n.y * 255.0f), 0, 255)),
                                  low(t.x), low(t.z));
                destination->WritePixel(x, y, packed);
            }
        return destination;
    }
}
