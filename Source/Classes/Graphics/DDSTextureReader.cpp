/*
 * Reads DDS files in two stages: a layout is taken from the header, then turned into a list of
 * images with sizes in bytes, which drives the reading. ReadDDSPixmap shows the full order:
 * ReadDDSLayout leaves the stream at the first image, ListDDSImages works out what must follow,
 * HasDDSImages compares that with the bytes left, and ReadIntoPixmap walks the list to the one
 * image asked for. The functions share the stream position, so another read or seek between the
 * steps would shift every image.
 */
#include "Graphics/DDSTextureReader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/Stream.h"
#include "Graphics/DDSTextureFormats.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureTypes.h"

namespace Veltrane::Core
{
    namespace DDSReaderDetail
    {
        constexpr uint32_t HeaderMipCount = 0x20000;
        constexpr uint32_t CapsComplex = 0x8;
        constexpr uint32_t Caps2Cube = 0x200;
        constexpr uint32_t Caps2Volume = 0x200000;
        constexpr int MaxSide = 16384;

        // Header words by their byte offset in the 124-byte header.
        struct Header
        {
            uint32_t words[31] = {};
            // The offset is in bytes and must be a multiple of 4 below 124: At(104) reads word 26.
            // Offsets count from after the 4-byte signature.
            uint32_t At(int offset) const { return words[offset / 4]; }
        };

        // Counts halvings, rounding down, until the side is 1: 5 gives 5, 2, 1 and so 3 levels,
        // and 16384 gives 15. A side of 1 gives 1.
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

        // The ".meta" side file: clamp axes and a filter, anything else ignored.
        void ReadSideFile(const WString& path, DDSLayout& layout)
        {
            // A missing or differently shaped side file ends the function quietly and leaves the
            // layout as the header described it; it is no reason to refuse the texture.
            if (path.empty()) return;
            const WString meta = path + u".meta";
            if (FileType(meta) != 1) return;
            nlohmann::json json = LoadJson(meta);
            if (!json.is_object()) return;
            auto info = json.find("metaInfo");
            if (info == json.end() || !info->is_object()) return;
            auto texture = info->find("texture");
            if (texture == info->end() || !texture->is_object()) return;
            auto clamp = texture->find("clamp");
            if (clamp != texture->end() && clamp->is_array())
            {
                constexpr int bits[3] = {TEXTURE_CLAMP_U, TEXTURE_CLAMP_V, TEXTURE_CLAMP_W};
                // Entries past the third are ignored and a short array leaves the remaining axes
                // unclamped. [true, false, true] adds the U and W flags.
                for (size_t axis = 0; axis < 3 && axis < clamp->size(); ++axis)
                {
                    const auto& value = (*clamp)[axis];
                    if (value.is_boolean() && value.get<bool>()) layout.flags |= bits[axis];
                }
            }
            auto filter = texture->find("filter");
            // A fractional number is cut to a whole one, so 1.9 becomes 1. The value replaces the
            // filter that came with the format.
            if (filter != texture->end() && filter->is_number())
                layout.filter = filter->is_number_float() ? static_cast<int>(filter->get<double>())
                                                          : filter->get<int>();
        }

        // Expects the stream at the first image and the list in file order, because images before
        // the wanted one are passed over by their byte counts alone.
        bool ReadIntoPixmap(Stream& stream, Pixmap& pixmap, const DDSLayout& layout, const std::vector<DDSImage>& images,
                            int mipLevel, int layer)
        {
            pixmap.sourcesize = iVec3(layout.width, layout.height, layout.layers);
            pixmap.sourcetype = layout.type;
            for (const auto& image : images)
            {
                // A volume's level holds its slices one after another; the
                // slice asked for is the layer.
                const bool volume = layout.type == TEXTURE_3D;
                const bool wanted = image.level == mipLevel && (volume ? layer < image.depth : image.layer == layer);
                if (!wanted)
                {
                    stream.Seek(stream.GetPosition() + image.bytes);
                    continue;
                }
                // A volume image counts the bytes of all its slices, so one slice is its share. In
                // an RGBA level of 8 x 8 x 4 that is 1024 / 4 = 256 bytes, and layer 2 starts 512
                // bytes in. For other types the depth is 1 and the slice is the whole image.
                const uint64_t slice = image.bytes / static_cast<uint64_t>(image.depth);
                if (volume) stream.Seek(stream.GetPosition() + slice * static_cast<uint64_t>(layer));
                auto buffer = CreateBuffer(slice);
                if (!buffer) return false;
                stream.Read(buffer->Data(), slice);
                return pixmap.SetImage(image.width, image.height, layout.fileformat, buffer);
            }
            return true;
        }
    }
    using namespace DDSReaderDetail;

    bool ReadDDSLayout(Stream& stream, DDSLayout& layout, LoadFlags flags)
    {
        const uint64_t position = stream.GetPosition();
        const uint64_t size = stream.GetSize();
        // The position is compared first because the subtraction is unsigned and would wrap to a
        // huge number if the position lay past the end.
        if (position > size || size - position < 4) return false;
        uint32_t magic = 0;
        stream.Read(&magic, 4);
        if (magic != DDSMagic) return false;

        Header header;
        if (size - stream.GetPosition() < sizeof(header.words))
        {
            Print("Error: DDS file is too short for its header.");
            return false;
        }
        stream.Read(header.words, sizeof(header.words));
        if (header.At(0) != 124)
        {
            Print("Error: DDS header size is " + std::to_string(header.At(0)) + ", not 124.");
            return false;
        }

        // From here on the caller's layout is overwritten, even if a later check refuses the file.
        // Its contents count only when the function returns true.
        layout = DDSLayout();
        const uint32_t caps = header.At(104), caps2 = header.At(108);
        const bool complex = caps & CapsComplex;
        const uint32_t rawwidth = header.At(12), rawheight = header.At(8), depth = header.At(20);
        // The count is used only if the header flags it as valid. It may still be 0 then, which is
        // raised to 1 when the layout is filled.
        const uint32_t mipcount = (header.At(4) & HeaderMipCount) ? header.At(24) : 1;
        uint32_t layers = std::max<uint32_t>(depth, 1);
        if (complex && (caps2 & Caps2Cube)) layers = 6;
        int type = TEXTURE_2D;
        if (complex && (caps2 & Caps2Volume))
            type = TEXTURE_3D;
        else if (layers == 6 && (caps2 & Caps2Cube))
            type = TEXTURE_CUBE;

        DDSPixelFormat pixelformat;
        // The pixel format block starts at byte 72, which is word 18 of the header.
        std::memcpy(static_cast<void*>(&pixelformat), &header.words[72 / 4], sizeof(pixelformat));
        layout.compressed = pixelformat.flags & DDPF_FOURCC;
        if (pixelformat.fourcc == FourCC("DX10"))
        {
            DDSExtensionHeader extension;
            if (size - stream.GetPosition() < sizeof(extension))
            {
                Print("Error: DDS file is too short for its header.");
                return false;
            }
            stream.Read(&extension, sizeof(extension));
            // The array size replaces a smaller layer count, so a cube with an array size of 1
            // keeps its 6 faces. A volume keeps its depth, which is not an array size.
            if (type != TEXTURE_3D) layers = std::max(extension.arraysize, layers);
            // Dimension 2 is a one-dimensional texture in the DXGI numbering, which has no type
            // here; 3 is two-dimensional and 4 a volume.
            if (extension.dimension == 2) return false;
            if (extension.dimension == 3 && layers == 1) type = TEXTURE_2D;
            if (extension.dimension == 4) type = TEXTURE_3D;
            layout.dxgi = static_cast<int32_t>(extension.dxgiformat);
        }
        else
            layout.dxgi = LegacyDxgiFormat(pixelformat);

        const DDSFormatInfo* info = FindDxgiFormat(layout.dxgi);
        if (!info)
        {
            // Shown even for quiet loads: the file is a texture the engine cannot show.
            Print("Unknown texture format " + std::to_string(layout.dxgi));
            return false;
        }
        (void)flags;

        // Sizes from the file bound every allocation and loop that follows.
        const uint32_t largest = std::max({rawwidth, rawheight, type == TEXTURE_3D ? layers : 1u});
        if (rawwidth < 1 || rawheight < 1 || largest > MaxSide || layers > MaxSide)
        {
            Print("Error: DDS image size " + std::to_string(rawwidth) + " x " + std::to_string(rawheight) + " x " +
                  std::to_string(layers) + " is out of range.");
            return false;
        }
        // A 256 x 64 image may have at most 9 levels. This check also keeps the shifts in
        // ListDDSImages small.
        const int levelsallowed = MaxLevels(static_cast<int>(largest));
        if (mipcount > static_cast<uint32_t>(levelsallowed))
        {
            Print("Error: DDS file claims " + std::to_string(mipcount) + " mipmap levels, at most " +
                  std::to_string(levelsallowed) + " fit its size.");
            return false;
        }

        layout.type = type;
        layout.width = static_cast<int>(rawwidth);
        layout.height = static_cast<int>(rawheight);
        layout.layers = static_cast<int>(layers);
        layout.levels = std::max(1, static_cast<int>(mipcount));
        layout.format = info->format;
        layout.fileformat = info->fileformat;
        layout.filter = info->filter;
        // Comes after the format's filter is set, so that the side file has the last word on it.
        ReadSideFile(stream.path, layout);
        if (layout.levels > 1) layout.flags |= TEXTURE_MIPMAPS;

        // Only texturelevels is lowered. A 16 x 16 file with 5 levels goes on to 8, 4, 2 and 1, so
        // two are dropped and 3 remain, while levels stays 5 because the small images still take
        // up room in the file and must be stepped over.
        layout.texturelevels = layout.levels;
        if (layout.compressed)
        {
            int w = layout.width, h = layout.height;
            for (int level = 1; level < layout.levels; ++level)
            {
                w /= 2;
                h /= 2;
                if (w < 4 || h < 4) --layout.texturelevels;
            }
        }
        return true;
    }

    std::vector<DDSImage> ListDDSImages(const DDSLayout& layout)
    {
        std::vector<DDSImage> images;
        // Each side is shifted down by the level and held at 1: a 16 x 4 image at level 3 is 2 x
        // 1. The bytes are counted in the file's format, not the texture's, as they are used to
        // move through the stream.
        auto level = [&](int index, int depth) {
            DDSImage image;
            image.level = index;
            image.width = std::max(1, layout.width >> index);
            image.height = std::max(1, layout.height >> index);
            image.depth = std::max(1, depth >> index);
            image.bytes = GetTextureDataSize(image.width, image.height, image.depth, layout.fileformat);
            return image;
        };
        if (layout.type == TEXTURE_3D)
        {
            for (int index = 0; index < layout.levels; ++index) images.push_back(level(index, layout.layers));
            return images;
        }
        // Layers are the outer loop because a layer's levels lie together in the file. With 3
        // levels, layer 1 level 0 is the fourth image.
        for (int layer = 0; layer < layout.layers; ++layer)
            for (int index = 0; index < layout.levels; ++index)
            {
                DDSImage image = level(index, 1);
                image.layer = layer;
                images.push_back(image);
            }
        return images;
    }

    bool HasDDSImages(Stream& stream, const std::vector<DDSImage>& images)
    {
        // A file cut short or lying about its sizes is refused before
        // anything is handed on.
        const uint64_t size = stream.GetSize(), position = stream.GetPosition();
        const uint64_t remaining = position < size ? size - position : 0;
        uint64_t needed = 0;
        for (const auto& image : images)
        {
            // Checking after each image ends the loop at the first excess, so the sum never grows
            // beyond the bytes left plus one image.
            needed += image.bytes;
            if (needed > remaining)
            {
                Print("Error: DDS file is truncated: its images need more than the " + std::to_string(remaining) +
                      " bytes left.");
                return false;
            }
        }

        return true;
    }

    bool ReadDDSPixmap(Stream& stream, Pixmap& pixmap, int level, int layer, LoadFlags flags)
    {
        DDSLayout layout;
        if (!ReadDDSLayout(stream, layout, flags)) return false;
        const std::vector<DDSImage> images = ListDDSImages(layout);
        // Has to pass before the pixmap is touched or a buffer is created, since the buffer's size
        // is derived from the header.
        if (!HasDDSImages(stream, images)) return false;
        return ReadIntoPixmap(stream, pixmap, layout, images, level, layer);
    }
}
