/*
 * Reads TEX textures in two stages: ReadTEXLayout checks the header and walks the level records,
 * noting where each level's bytes lie, and the image calls then seek back to those offsets.
 * ReadTEXBytes fetches one face of one level, ReadTEXImage wraps it in a pixmap and converts it
 * where the file's format is not the one to load, and ReadTEXPixmap runs the whole path for one
 * image. The calls share the stream's position, so a stream must not be read by two of them at
 * once.
 */
#include "Graphics/TEXTextureReader.h"

#include <algorithm>
#include <string>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureTypes.h"

namespace Veltrane::Core
{
    namespace TEXReaderDetail
    {
        constexpr uint32_t Magic = 0x584554;
        constexpr int MaxSide = 16384;
        constexpr int HeaderWords = 13;

        // Ties a file's format code to the format its bytes are in and the format callers receive.
        // Where the two differ, as for codes 7 and 20, ReadTEXImage converts.
        struct FormatCode
        {
            int code;
            TextureFormat stored;
            TextureFormat loaded;
        };
        constexpr FormatCode Codes[] = {
            {1, TextureFormat(37), TextureFormat(37)},   {4, TextureFormat(133), TextureFormat(133)},
            {5, TextureFormat(135), TextureFormat(135)}, {6, TextureFormat(137), TextureFormat(137)},
            {7, TextureFormat(23), TextureFormat(37)},   {8, TextureFormat(131), TextureFormat(131)},
            {20, TextureFormat(137), TextureFormat(141)},
        };

        // Counts the halvings down to 1, the full size included: 256 gives 9, and 5 gives 3 (5, 2,
        // 1).
        int MaxLevels(int side)
        {
            int levels = 1;
            while (side > 1)
            {
                side >>= 1;
                ++levels;
            }
            return levels;
        }

        uint64_t Remaining(Stream& stream)
        {
            // The values are unsigned, so a position past the end must give 0 here; a plain
            // subtraction would wrap to a huge count and pass the length checks.
            const uint64_t size = stream.GetSize(), position = stream.GetPosition();
            return position < size ? size - position : 0;
        }

        // A normal map's x travels in a BC3 image's alpha and y in its green;
        // BC5 keeps x in its first channel and y in its second.
        std::shared_ptr<Pixmap> NormalMapToBC5(const std::shared_ptr<Pixmap>& stored)
        {
            auto rgba = stored->Convert(TEXTURE_RGBA);
            if (!rgba) return nullptr;
            for (int y = 0; y < rgba->size.y; ++y)
                for (int x = 0; x < rgba->size.x; ++x)
                {
                    const uint32_t color = rgba->ReadPixel(x, y);
                    // Red and alpha trade places; green already sits where y belongs.
                    rgba->WritePixel(x, y, Rgba(Alpha(color), Green(color), Blue(color), Red(color)));
                }
            return rgba->Convert(TEXTURE_BC5);
        }
    }
    using namespace TEXReaderDetail;

    bool ReadTEXLayout(Stream& stream, TEXLayout& layout)
    {
        // A stream too short for the first two words, or with other values in them, is refused
        // without a message, unlike the failures further down.
        if (Remaining(stream) < 8) return false;
        uint32_t words[HeaderWords] = {};
        stream.Read(words, 8);
        if (words[0] != Magic || words[1] != 1) return false;
        // The header is 13 words or 52 bytes, of which 8 are already read, so 44 must remain.
        if (Remaining(stream) < sizeof(words) - 8)
        {
            Print("Error: TEX file is too short for its header.");
            return false;
        }
        stream.Read(&words[2], sizeof(words) - 8);

        // Both refusals name themselves even for quiet loads: the file is a
        // texture the engine cannot show.
        const FormatCode* code = nullptr;
        for (const FormatCode& known : Codes)
            if (static_cast<uint32_t>(known.code) == words[2]) code = &known;
        if (!code)
        {
            Print("Error: Unknown texture format");
            return false;
        }
        int type = 0, faces = 1;
        switch (words[3])
        {
        case 1:
        case 2: type = TEXTURE_2D; break;
        case 3: type = TEXTURE_3D; break;
        case 4:
            type = TEXTURE_CUBE;
            faces = 6;
            break;
        default: Print("Error: Unknown texture target"); return false;
        }

        // Sizes from the file bound every allocation and loop that follows.
        const uint32_t width = words[4], height = words[5], levelcount = words[12];
        if (width < 1 || height < 1 || width > MaxSide || height > MaxSide)
        {
            Print("Error: TEX image size " + std::to_string(width) + " x " + std::to_string(height) +
                  " is out of range.");
            return false;
        }
        // The longer side sets the limit: 256 x 64 may have up to 9 levels, the short side staying
        // at 1 once it gets there.
        const int levelsallowed = MaxLevels(static_cast<int>(std::max(width, height)));
        if (levelcount < 1 || levelcount > static_cast<uint32_t>(levelsallowed))
        {
            Print("Error: TEX file claims " + std::to_string(levelcount) + " mipmap levels, 1 to " +
                  std::to_string(levelsallowed) + " fit its size.");
            return false;
        }

        // From here on the caller's layout is overwritten, so after a failure in the level loop it
        // is partly filled and must not be used.
        layout = TEXLayout();
        layout.code = code->code;
        layout.type = type;
        layout.width = static_cast<int>(width);
        layout.height = static_cast<int>(height);
        layout.faces = faces;
        layout.fileformat = code->stored;
        layout.format = code->loaded;
        if (words[8]) layout.flags |= TEXTURE_CLAMP_U;
        if (words[9]) layout.flags |= TEXTURE_CLAMP_V;
        if (words[10]) layout.flags |= TEXTURE_CLAMP_W;

        const bool compressed = IsBlockCompressed(layout.fileformat);
        layout.texturelevels = 1;
        for (int index = 0; index < static_cast<int>(levelcount); ++index)
        {
            TEXLevel level;
            // The shift can reach 0, hence the floor of 1: level 3 of a 16 x 4 image is 2 x 1.
            const int expectedwidth = std::max(1, layout.width >> index);
            const int expectedheight = std::max(1, layout.height >> index);
            // Block-compressed levels count while both sides are at least 4. A 16 x 16 image with
            // 5 levels gets 3 texture levels (16, 8, 4), while layout.levels still lists all 5.
            // Sides never grow from level to level, so the counted levels are the first ones.
            if (index > 0 && (!compressed || (expectedwidth >= 4 && expectedheight >= 4))) ++layout.texturelevels;
            int32_t record[3] = {};
            if (Remaining(stream) < sizeof(record))
            {
                Print("Error: TEX file is truncated in level " + std::to_string(index) + ".");
                return false;
            }
            stream.Read(record, sizeof(record));
            if (record[0] != expectedwidth || record[1] != expectedheight)
            {
                Print("Error: TEX level " + std::to_string(index) + " is " + std::to_string(record[0]) + " x " +
                      std::to_string(record[1]) + ", not " + std::to_string(expectedwidth) + " x " +
                      std::to_string(expectedheight) + ".");
                return false;
            }
            const uint64_t imagebytes = GetTextureDataSize(expectedwidth, expectedheight, 1, layout.fileformat);
            // Read as unsigned, so a negative count turns into a large one and fails the check
            // below.
            const uint64_t bytes = static_cast<uint32_t>(record[2]);
            if (bytes > imagebytes)
            {
                Print("Error: TEX level " + std::to_string(index) + " holds " + std::to_string(bytes) +
                      " bytes, more than the " + std::to_string(imagebytes) + " of its image.");
                return false;
            }
            // The record's count is for one face, and a cube's six faces follow each other: 128
            // bytes a face take 768. With bytes already bounded by the image size, the product
            // cannot overflow.
            const uint64_t facesbytes = bytes * static_cast<uint64_t>(faces);
            if (Remaining(stream) < facesbytes)
            {
                Print("Error: TEX file is truncated in level " + std::to_string(index) + ".");
                return false;
            }
            level.width = expectedwidth;
            level.height = expectedheight;
            level.bytes = bytes;
            // Where face 0 starts; later faces are found from it by multiples of bytes.
            level.offset = stream.GetPosition();
            layout.levels.push_back(level);
            // Steps over the pixel data to the next level's record, which the loop reads from the
            // current position.
            stream.Seek(level.offset + facesbytes);
        }
        if (layout.texturelevels > 1) layout.flags |= TEXTURE_MIPMAPS;
        return true;
    }

    // Gets one face's stored bytes, unconverted, in a buffer sized for the full image. A level
    // outside the layout throws from at(); face is not checked here, so it must be from 0 to
    // layout.faces - 1.
    std::shared_ptr<Buffer> ReadTEXBytes(Stream& stream, const TEXLayout& layout, int level, int face)
    {
        const TEXLevel& record = layout.levels.at(size_t(level));
        // A short record leaves the rest of its image zero.
        auto buffer = CreateZeroedBuffer(GetTextureDataSize(record.width, record.height, 1, layout.fileformat));
        if (!buffer) return nullptr;
        // With 128 bytes a face, face 2 starts 256 bytes after the level's offset.
        stream.Seek(record.offset + record.bytes * static_cast<uint64_t>(face));
        // A record of 0 bytes is valid and yields an all-zero image; a read that comes up short
        // yields null.
        if (record.bytes > 0 && stream.Read(buffer->Data(), record.bytes) != record.bytes) return nullptr;
        return buffer;
    }

    std::shared_ptr<Pixmap> ReadTEXImage(Stream& stream, const TEXLayout& layout, int level, int face)
    {
        const TEXLevel& record = layout.levels.at(size_t(level));
        auto buffer = ReadTEXBytes(stream, layout, level, face);
        if (!buffer) return nullptr;
        auto stored = std::make_shared<Pixmap>();
        if (!stored->SetImage(record.width, record.height, layout.fileformat, buffer))
        {
            Print("Error: TEX level " + std::to_string(level) + " of " + std::to_string(record.width) + " x " +
                  std::to_string(record.height) + " cannot hold whole blocks.");
            return nullptr;
        }
        if (layout.format == layout.fileformat) return stored;
        // Code 20 needs its channels moved before compression, which a plain Convert to the loaded
        // format would not do.
        auto loaded = layout.code == 20 ? NormalMapToBC5(stored) : stored->Convert(layout.format);
        if (!loaded) Print("Error: TEX level " + std::to_string(level) + " could not be converted.");
        return loaded;
    }

    bool ReadTEXPixmap(Stream& stream, Pixmap& pixmap, int level, int face)
    {
        TEXLayout layout;
        if (!ReadTEXLayout(stream, layout)) return false;
        // Set before any pixels are read, so the source's size and type are known even when the
        // image then fails. The third component is the face count, 6 for a cube and otherwise 1.
        pixmap.sourcesize = iVec3(layout.width, layout.height, layout.faces);
        pixmap.sourcetype = layout.type;
        // A level or face outside the file is no failure: the call succeeds with the source fields
        // set and the pixels untouched, so level -1 asks for the size and type alone.
        if (level < 0 || level >= static_cast<int>(layout.levels.size()) || face < 0 || face >= layout.faces)
            return true;
        auto image = ReadTEXImage(stream, layout, level, face);
        if (!image) return false;
        return pixmap.SetImage(image->size.x, image->size.y, image->format, image->pixels);
    }
}
