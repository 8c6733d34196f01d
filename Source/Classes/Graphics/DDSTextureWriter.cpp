/*
 * Checks a chain of pixmaps and writes it as a DDS file, or hands it to plugins when the stream's
 * path has another extension. If mipmaps are to be built, SaveTexture makes a longer chain from
 * the top images and calls itself with that flag cleared, so generated chains pass the same checks
 * as supplied ones. On the DDS path all checks come before the first write, so a refusal leaves
 * the stream as it was. The overload taking a path writes to a memory buffer first and saves that
 * only on success. Images are written in chain order, so the order of the chain is the order in
 * the file.
 */
#include "Graphics/DDSTextureWriter.h"

#include <cstring>
#include <string>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Graphics/DDSTextureFormats.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"
#include "Graphics/TextureTypes.h"

namespace Veltrane
{
    namespace DDSWriterDetail
    {
        using Chain = std::vector<std::shared_ptr<Pixmap>>;

        // Selects what goes into the header's pitch word: Width stores the bytes of one row,
        // DataSize the bytes of the whole first image.
        enum class Pitch
        {
            Width,
            DataSize
        };

        // How each savable format is written: pixel-format flags, code (or
        // the extension header's DXGI format), bit count, masks and pitch.
        struct WrittenFormat
        {
            int format;
            uint32_t flags;
            uint32_t fourcc;
            uint32_t dxgi;
            uint32_t bitcount;
            uint32_t masks[4];
            Pitch pitch;
            int pitchbytes;
        };

        // Marks codes that are plain numbers rather than four characters; the value is written
        // unchanged.
        constexpr uint32_t Numeric(uint32_t code) { return code; }

        const WrittenFormat* FindWrittenFormat(int format)
        {
            using Core::FourCC;
            // Entries with this code make SaveTexture write the extension header, and their dxgi
            // column is used only there. In the other entries that column is 0 and ignored.
            static const uint32_t DX10 = FourCC("DX10");
            static const WrittenFormat table[] = {
                {9, 0x20000, 0, 0, 8, {0xFF, 0, 0, 0}, Pitch::Width, 1},
                {23, 0x40, 0, 0, 24, {0xFF, 0xFF00, 0xFF0000, 0}, Pitch::Width, 3},
                {37, 0x41, 0, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, Pitch::Width, 4},
                {44, 0x41, 0, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, Pitch::Width, 4},
                {41, 0x4, DX10, 30, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, Pitch::Width, 4},
                {70, 0x20000, 0, 0, 16, {0xFFFF, 0, 0, 0}, Pitch::Width, 2},
                {74, 0x20000, 0, 0, 16, {0xFFFF, 0, 0, 0}, Pitch::Width, 2},
                {76, 0x4, DX10, 54, 0, {}, Pitch::DataSize, 0},
                {97, 0x4, Numeric(113), 0, 0, {}, Pitch::DataSize, 0},
                {100, 0x4, Numeric(114), 0, 0, {}, Pitch::DataSize, 0},
                {109, 0x4, Numeric(116), 0, 0, {}, Pitch::DataSize, 0},
                {131, 0x4, FourCC("DXT1"), 0, 0, {}, Pitch::DataSize, 0},
                {133, 0x5, FourCC("DXT1"), 0, 0, {}, Pitch::DataSize, 0},
                {135, 0x4, FourCC("DXT3"), 0, 0, {}, Pitch::DataSize, 0},
                {136, 0x4, FourCC("DXT3"), 0, 0, {}, Pitch::DataSize, 0},
                {137, 0x4, FourCC("DXT5"), 0, 0, {}, Pitch::DataSize, 0},
                {139, 0x4, DX10, 80, 0, {}, Pitch::DataSize, 0},
                {140, 0x4, DX10, 81, 0, {}, Pitch::DataSize, 0},
                {141, 0x4, DX10, 83, 0, {}, Pitch::DataSize, 0},
                {142, 0x4, DX10, 84, 0, {}, Pitch::DataSize, 0},
                {143, 0x4, DX10, 95, 0, {}, Pitch::DataSize, 0},
                {144, 0x4, DX10, 96, 0, {}, Pitch::DataSize, 0},
                {145, 0x4, DX10, 98, 0, {}, Pitch::DataSize, 0},
                {146, 0x4, DX10, 99, 0, {}, Pitch::DataSize, 0},
            };
            // Null means the format has no DDS form here, and SaveTexture refuses the image. A new
            // format needs only a table row, but the pitch kind must fit it: pitchbytes is read
            // only for Pitch::Width.
            for (const auto& entry : table)
                if (entry.format == format) return &entry;
            return nullptr;
        }

        void Error(const std::string& text) { Print("Error: " + text); }

        // Halves (each side at least 1) from the first image until a side
        // reaches the stop size: 1 for plain images, 4 for blocks.
        bool AppendLevels(const std::shared_ptr<Pixmap>& top, Chain& out, int stop)
        {
            // The top image goes in as the same shared object, not as a copy.
            out.push_back(top);
            std::shared_ptr<Pixmap> previous = top;
            int w = top->size.x, h = top->size.y;
            // Both sides must be above the stop size. With a stop of 1, 16 x 4 gives 8 x 2 and 4 x
            // 1 and then ends, although the width could still be halved.
            while (w > stop && h > stop)
            {
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
                // Each level is made from the one before it, so the scaling is always a halving
                // and not one large step from the top image.
                auto next = previous->Resize(w, h, 1);
                if (!next)
                {
                    Error("Failed tp resize image");
                    return false;
                }
                out.push_back(next);
                previous = next;
            }
            return true;
        }

        // Block formats are decoded to RGBA, reduced down to 4 x 4 and
        // encoded back, so the chain stays in one format the writer accepts.
        bool AppendBlockLevels(const std::shared_ptr<Pixmap>& top, Chain& out)
        {
            // Kept because the reduced levels must return to exactly this format; SaveTexture
            // refuses a chain of mixed formats.
            const TextureFormat format = top->format;
            auto decoded = top->Convert(TEXTURE_RGBA);
            if (!decoded)
            {
                Error("Failed to convert compressed image for mipmap generation");
                return false;
            }
            Chain levels;
            if (!AppendLevels(decoded, levels, 4)) return false;
            // The original image is kept for level 0, so it does not lose quality by being decoded
            // and encoded again. For that reason the loop starts at 1 and skips the decoded copy.
            out.push_back(top);
            for (size_t i = 1; i < levels.size(); ++i)
            {
                auto encoded = levels[i]->Convert(format);
                if (!encoded)
                {
                    Error("Failed to compress image for mipmap generation");
                    return false;
                }
                out.push_back(encoded);
            }
            return true;
        }

        // Adds one face's levels behind whatever out already holds. Calling it face by face
        // therefore gives the layer-after-layer order that the file needs. After a failure out may
        // hold part of a chain, and the caller drops it.
        bool AppendFaceLevels(const std::shared_ptr<Pixmap>& top, Chain& out)
        {
            return Core::IsBlockCompressed(top->format) ? AppendBlockLevels(top, out) : AppendLevels(top, out, 1);
        }

        // Builds the levels of a volume by halving width, height and depth together. It needs at
        // least one slice and a depth equal to the number of slices, which SaveTexture checks
        // before the call.
        bool BuildVolumeLevels(const Chain& slices, int depth, Chain& out)
        {
            const TextureFormat format = slices[0]->format;
            // Refused because neighbouring slices are merged pixel by pixel below, and no decoding
            // step is made for volumes.
            if (Core::IsBlockCompressed(format))
            {
                Error("Failed to compress image for mipmap generation");
                return false;
            }
            Chain level;
            for (const auto& slice : slices)
            {
                if (slice->format == format)
                {
                    level.push_back(slice);
                    continue;
                }
                auto converted = slice->Convert(format);
                if (!converted)
                {
                    Error("Failed to convert mipmap image");
                    return false;
                }
                level.push_back(converted);
            }
            out.insert(out.end(), level.begin(), level.end());
            int w = level[0]->size.x, h = level[0]->size.y, d = depth;
            // Runs until all three sides are 1. An 8 x 8 x 4 volume yields 4, 2, 1 and 1 slices, 8
            // images in all.
            while (w > 1 || h > 1 || d > 1)
            {
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
                Chain next;
                // With a single slice left there is no partner to average with, so the slice is
                // only resized.
                if (d == 1)
                {
                    auto resized = level[0]->Resize(w, h, 1);
                    if (!resized)
                    {
                        Error("Failed tp resize image");
                        return false;
                    }
                    next.push_back(resized);
                }
                else
                {
                    // Slices are taken in pairs, each pair giving one slice of the next level. The
                    // depth is a power of two here, so no slice is left over.
                    for (size_t i = 0; i + 1 < level.size(); i += 2)
                    {
                        auto a = level[i]->Resize(w, h, 1), b = level[i + 1]->Resize(w, h, 1);
                        if (!a || !b)
                        {
                            Error("Failed tp resize image");
                            return false;
                        }
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                            {
                                // The average is taken per channel in whole numbers and rounded
                                // down: 10 and 13 give 11. The result is stored in a, which
                                // becomes the merged slice, while b is dropped.
                                const uint32_t p = a->ReadPixel(x, y), q = b->ReadPixel(x, y);
                                a->WritePixel(x, y,
                                              Rgba((Red(p) + Red(q)) / 2, (Green(p) + Green(q)) / 2,
                                                   (Blue(p) + Blue(q)) / 2, (Alpha(p) + Alpha(q)) / 2));
                            }
                        next.push_back(a);
                    }
                }
                // Halved only after the branch above, which needs the depth of the level being
                // reduced, not of the one being made.
                d = std::max(1, d / 2);
                out.insert(out.end(), next.begin(), next.end());
                // The new slices are the source of the next round. They were added to out first,
                // because the move empties next.
                level = std::move(next);
            }
            return true;
        }

        // Offers the images to the plugins in list order and stops at the first that reports
        // success. The chain must not be empty, as its first image supplies the size and format.
        bool SaveThroughPlugins(const std::shared_ptr<Stream>& stream, int type, const Chain& mipchain, int layers,
                                int flags)
        {
            const Pixmap& first = *mipchain[0];
            for (auto& plugin : Core::GetPlugins())
                if (plugin->SaveTexture(stream, type, first.size.x, first.size.y, first.format, mipchain, layers,
                                        flags))
                    return true;
            return false;
        }

        // Counts the levels of a volume and, through slices, the images in all of them when the
        // depth halves too. For 8 x 8 x 4 and a block of 1 the slices add up as 4, 6, 7, 8 over 4
        // levels.
        int VolumeLevelCount(int width, int height, int depth, int block, int& slices)
        {
            int levels = 1;
            slices = depth;
            int w = width, h = height, d = depth;
            // The body runs before the test, so the result is at least 2 levels. A volume with
            // only its top level is recognised by the caller from its image count instead.
            do
            {
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
                d = std::max(1, d / 2);
                ++levels;
                slices += d;
            } while (w > block || h > block);
            return levels;
        }
    }
    using namespace DDSWriterDetail;

    bool SaveTexture(std::shared_ptr<Stream> stream, int type, const std::vector<std::shared_ptr<Pixmap>>& mipchain,
                     int layers, SaveFlags flags)
    {
        if (!stream) return false;
        if (mipchain.empty())
        {
            Error("Mipchain must contain at least one pixmap.");
            return false;
        }
        // Has to come before anything below looks at sizes or bytes, since every image is then
        // known to exist, to hold pixels and to share the first one's format. One format matters
        // because the header can name only one.
        for (size_t i = 0; i < mipchain.size(); ++i)
        {
            if (!mipchain[i] || !mipchain[i]->pixels)
            {
                Error("Cannot save virtual pixmap");
                return false;
            }
            if (i > 0 && mipchain[i]->format != mipchain[0]->format)
            {
                Error("All pixmaps in mipchain must use the same pixel format");
                return false;
            }
        }
        // A layer count below 1 would divide by zero further on.
        if (type < TEXTURE_2D || type > TEXTURE_CUBE)
        {
            Error("SaveTexture type must be TEXTURE_2D, TEXTURE_3D or TEXTURE_CUBE, not " + std::to_string(type) + ".");
            return false;
        }
        if (layers < 1)
        {
            Error("SaveTexture requires at least one layer, not " + std::to_string(layers) + ".");
            return false;
        }
        const Pixmap& first = *mipchain[0];
        const int W = first.size.x, H = first.size.y;
        const bool buildmipmaps = flags & SAVE_BUILD_MIPMAPS;
        // Power-of-two sides halve without a remainder down to 1. The layer count is tested only
        // for volumes, where it is the depth; a cube's 6 faces would fail the test for no reason.
        if (buildmipmaps && (Pow2(W) != W || Pow2(H) != H || (type == TEXTURE_3D && Pow2(layers) != layers)))
        {
            Error("SAVE_GENMIPMAPS requires power-of-two sized images");
            return false;
        }
        if (type == TEXTURE_2D && layers != 1)
        {
            Print("SaveTexture with type TEXTURE_2D requires layers be set to 1");
            return false;
        }
        if (type == TEXTURE_CUBE && layers != 6)
        {
            Print("SaveTexture with type TEXTURE_CUBE requires layers be set to 6");
            return false;
        }

        const WString extension = ExtractExt(stream->path).Lower();
        // Decided before any mipmaps are built, so plugins receive the chain as it was passed in,
        // with the build flag still set. A stream without an extension is written as DDS.
        if (!extension.empty() && extension != u"dds") return SaveThroughPlugins(stream, type, mipchain, layers, flags);

        if (buildmipmaps)
        {
            Chain generated;
            // Only the first image is used for a 2D texture; further images in the chain are
            // ignored when levels are built.
            if (type == TEXTURE_2D)
            {
                if (!AppendFaceLevels(mipchain[0], generated)) return false;
            }
            else
            {
                // One top image per face or slice is expected, not a chain that already has
                // levels.
                if (static_cast<int>(mipchain.size()) != layers)
                {
                    Error("SaveTexture with SAVE_GENMIPMAPS expects " + std::to_string(layers) + " images in mipchain");
                    return false;
                }
                if (type == TEXTURE_CUBE)
                {
                    for (const auto& face : mipchain)
                        if (!AppendFaceLevels(face, generated)) return false;
                }
                else if (!BuildVolumeLevels(mipchain, layers, generated))
                    return false;
            }
            // The flag must be cleared here, or the call would build levels from the generated
            // chain again and never reach the writing below.
            return SaveTexture(stream, type, generated, layers, SaveFlags(flags & ~SAVE_BUILD_MIPMAPS));
        }

        // A block format cannot store an image smaller than one block. With a block size of 4, a
        // chain ending in 4 x 4 is accepted and one going on to 2 x 2 is refused.
        const int block = first.blocksize;
        for (const auto& pixmap : mipchain)
            if (pixmap->size.x < block || pixmap->size.y < block)
            {
                Error("Mipchain contains mipmaps with dimensoins smaller than the format's block size.");
                return false;
            }

        const int count = static_cast<int>(mipchain.size());
        int mipcount = 1;
        if (type == TEXTURE_3D)
        {
            int fullchain = 0;
            const int levels = VolumeLevelCount(W, H, layers, block, fullchain);
            // Two counts stand for a volume with levels. For 8 x 8 x 4 with a block size of 1
            // these are 8, with the depth halving, and 4 levels x 4 layers = 16. Exactly 4 images
            // mean the top level alone.
            if (count == fullchain || count == levels * layers)
                mipcount = levels;
            else if (count == layers)
                mipcount = 1;
            else
            {
                Error("Incorrect numbers of images in mipchain");
                return false;
            }
        }
        else
        {
            // The level count follows from the chain: 12 images for a cube's 6 faces are 2 levels
            // each. A chain with fewer images than layers leaves a remainder and is refused too.
            if (count % layers != 0) return false;
            mipcount = count / layers;
            for (int layer = 0; layer < layers; ++layer)
                for (int level = 0; level < mipcount; ++level)
                {
                    // Levels of one layer lie next to each other, so with 3 levels, layer 2 level
                    // 1 is image 7. Comparing with the halved top size catches a chain sorted
                    // level by level, which would have the right count but the wrong order.
                    const Pixmap& pixmap = *mipchain[layer * mipcount + level];
                    if (pixmap.size.x != std::max(1, W >> level) || pixmap.size.y != std::max(1, H >> level))
                    {
                        Error("Incorrect mipmap size at layer " + std::to_string(layer) + ", level " +
                              std::to_string(level));
                        return false;
                    }
                }
        }

        // Looking up the first image's format is enough, since all images share it. This is the
        // last check before the output is assembled.
        const WrittenFormat* written = FindWrittenFormat(first.format);
        if (!written)
        {
            Error("Unsupported pixel format " + std::to_string(first.format) + " can't be saved to DDS.");
            return false;
        }

        // Words are indexed by byte offset / 4, the layout ReadDDSLayout expects. Words not set
        // below stay 0.
        uint32_t header[31] = {};
        header[0] = 124;
        // Mip count valid, plus caps, height, width and pixel format, which
        // other readers require.
        header[1] = 0x21007 | (type == TEXTURE_3D ? 0x800000u : 0u);
        header[2] = static_cast<uint32_t>(H);
        // For a row pitch, a 100-pixel-wide image with 3 bytes per pixel gives 300.
        header[3] = static_cast<uint32_t>(W);
        header[4] = written->pitch == Pitch::Width ? static_cast<uint32_t>(W * written->pitchbytes)
                                                   : static_cast<uint32_t>(first.pixels->GetSize());
        header[5] = static_cast<uint32_t>(layers);
        header[6] = static_cast<uint32_t>(mipcount);
        Core::DDSPixelFormat pixelformat;
        pixelformat.flags = written->flags;
        pixelformat.fourcc = written->fourcc;
        pixelformat.bitcount = written->bitcount;
        std::memcpy(pixelformat.masks, written->masks, sizeof(pixelformat.masks));
        std::memcpy(&header[72 / 4], &pixelformat, sizeof(pixelformat));
        // Contains the bit 0x8 for a file of more than one image. ReadDDSLayout needs it before it
        // accepts the volume bit below, and to set a cube's layers to 6.
        header[104 / 4] = 0x401008;
        // For a cube this is the cube bit 0x200 together with the six face bits 0x400 to 0x8000,
        // stating that every face is present. For a volume it is the volume bit.
        header[108 / 4] = type == TEXTURE_CUBE ? 0xFE00u : type == TEXTURE_3D ? 0x200000u : 0u;

        stream->WriteInt(static_cast<int32_t>(Core::DDSMagic));
        stream->Write(header, sizeof(header));
        // The extension must follow the header directly, before any image bytes, because readers
        // look for it there when the code is DX10.
        if (written->fourcc == Core::FourCC("DX10"))
        {
            Core::DDSExtensionHeader extension;
            extension.dxgiformat = written->dxgi;
            // A cube is stored as dimension 3, a two-dimensional texture, and told apart by the
            // flag 0x4.
            extension.dimension = type == TEXTURE_3D ? 4 : 3;
            extension.miscflags = type == TEXTURE_CUBE ? 0x4 : 0;
            stream->Write(&extension, sizeof(extension));
        }
        // The images follow each other without padding. Readers find them by adding up computed
        // sizes, so nothing may be inserted between them.
        for (const auto& pixmap : mipchain)
            if (pixmap->pixels->GetSize() > 0) stream->Write(pixmap->pixels, 0, pixmap->pixels->GetSize());
        return true;
    }

    bool SaveTexture(const WString& path, int type, const std::vector<std::shared_ptr<Pixmap>>& mipchain, int layers,
                     SaveFlags flags)
    {
        // Silences only the two lines printed by this function; messages from the checks in the
        // other overload still appear.
        const bool quiet = flags & SAVE_QUIET;
        const WString shown = WString(u"\"") + RealPath(path).Replace(CurrentDir() + u"/", WString()) + u"\"";
        if (!quiet) Print(WString(u"Saving texture ") + shown);
        auto buffer = CreateBuffer(0);
        // The stream carries the path although it writes to memory, because the other overload
        // picks DDS or plugins by the path's extension.
        auto stream = CreateBufferStream(buffer, path);
        // The buffer is saved only if the first call succeeds, so a refused chain leaves an
        // existing file at the path as it was.
        if (!SaveTexture(stream, type, mipchain, layers, flags) || !buffer->Save(path))
        {
            if (!quiet) Print(WString(u"Error: Failed to save texture ") + shown + u".");
            return false;
        }
        return true;
    }
}
