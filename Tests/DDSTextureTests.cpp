/*
 * Tests the DDS loader and writer against files made by DDSFile, against each other, and against
 * ImageMagick. Loader tests go through three helpers: LayoutOf() reads the header alone,
 * PixmapFrom() loads one image, and TextureFrom() loads a whole texture; each catches what is
 * printed so that messages can be compared. Since the image bytes count up from 0, expected pixel
 * values are worked out from file offsets. Writer tests save into a memory stream through Saved()
 * and check words, sizes and refusals, and some load the result again. The script tests call
 * SaveTexture from Lua, and the last two exchange files with ImageMagick's convert, which must be
 * installed.
 */
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DDSTestSupport.h"
#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "PixmapTestSupport.h"
#include "TextureTestSupport.h"

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Loaders/DDSTextureLoader.h"
#include "Graphics/DDSTextureWriter.h"
#include "Graphics/Pixmap.h"
#include "Models/Texture.h"

using namespace Veltrane;
using namespace VeltraneTest;
using Core::DDSLayout;
using Core::DDSTextureLoader;

namespace
{
    // `read` tells whether `layout` may be looked at. A file can be declined with `output` still
    // empty, so the two are checked separately.
    struct LayoutResult
    {
        bool read = false;
        DDSLayout layout;
        std::string output;
    };

    // Needs no image data: ReadLayout succeeds on a bare header, so callers pass With(0) and leave
    // the length checks to the full loads. The path matters only for finding the side file beside
    // it.
    LayoutResult LayoutOf(const std::vector<uint8_t>& bytes, LoadFlags flags = LOAD_DEFAULT,
                          const WString& path = WString())
    {
        LayoutResult result;
        auto stream = StreamOf(bytes, path);
        result.output = StdoutOf([&] { result.read = DDSTextureLoader::ReadLayout(*stream, result.layout, flags); });
        return result;
    }

    // The pixmap a pixmap load of the file makes (null when it declines).
    std::shared_ptr<Pixmap> PixmapFrom(const std::vector<uint8_t>& bytes, int level = 0, int layer = 0,
                                       std::string* output = nullptr)
    {
        // The level and layer are fields of the loader and must be set before Load. The result
        // keeps two outcomes apart: a null pointer means the loader declined, while a pixmap with
        // null `pixels` means it succeeded but the file has no such image.
        auto pixmap = std::make_shared<Pixmap>();
        DDSTextureLoader loader;
        loader.mipLevel = level;
        loader.layer = layer;
        bool loaded = false;
        std::string printed = StdoutOf([&] { loaded = loader.Load(StreamOf(bytes), pixmap, LOAD_DEFAULT); });
        if (output) *output = printed;
        return loaded ? pixmap : nullptr;
    }

    // Describes a pixel format by bit count and channel masks instead of a code. The size stays at
    // the default 4 x 4 with one level, so 32 bits need 64 bytes of data and 24 bits need 48.
    DDSFile Legacy(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
    {
        DDSFile file;
        file.pfflags = flags;
        file.bitcount = bits;
        file.masks[0] = r;
        file.masks[1] = g;
        file.masks[2] = b;
        file.masks[3] = a;
        return file;
    }
}

TEST(DDSLoader, PixelFormatBlocksAndCodesChooseTheFormat)
{
    struct Case
    {
        const char* name;
        DDSFile file;
        // `format` is what the texture gets and `fileformat` what the bytes in the file are. They
        // differ where three channels are widened to four: 24-bit RGB is 23 in the file and 37 in
        // the texture, and three floats are 106 in the file and 109 in the texture. The 24-bit
        // layouts carry the negative `dxgi` values -101 and -102.
        int dxgi, format, fileformat, filter;
    };
    const Case cases[] = {
        {"RGBA", Legacy(0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), 28, 37, 37, 1},
        {"BGRA", Legacy(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 87, 44, 44, 1},
        {"BGRX", Legacy(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), 88, 44, 44, 1},
        {"RGB10A2", Legacy(0x41, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 24, 64, 64, 1},
        {"RG16", Legacy(0x40, 32, 0xFFFF, 0xFFFF0000, 0, 0), 35, 77, 77, 1},
        {"R32F", Legacy(0x40, 32, 0xFFFFFFFF, 0, 0, 0), 41, 100, 100, 1},
        {"RGB", Legacy(0x40, 24, 0xFF, 0xFF00, 0xFF0000, 0), -101, 37, 23, 1},
        {"BGR", Legacy(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), -102, 37, 30, 1},
        {"BGR5A1", Legacy(0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000), 86, 8, 8, 1},
        {"B5G6R5", Legacy(0x40, 16, 0xF800, 0x7E0, 0x1F, 0), 85, 4, 4, 1},
        {"L8", Legacy(0x20000, 8, 0xFF, 0, 0, 0), 61, 9, 9, 1},
        {"L16", Legacy(0x20000, 16, 0xFFFF, 0, 0, 0), 56, 70, 70, 1},
        {"L8A8", Legacy(0x20001, 16, 0xFF, 0, 0, 0xFF00), 49, 16, 16, 1},
        {"DXT1", DDSFile::Coded("DXT1", 4, 4), 71, 133, 133, 1},
        {"DXT3", DDSFile::Coded("DXT3", 4, 4), 74, 135, 135, 1},
        {"DXT5", DDSFile::Coded("DXT5", 4, 4), 77, 137, 137, 1},
        {"ATI1", DDSFile::Coded("ATI1", 4, 4), 80, 139, 139, 1},
        {"BC4S", DDSFile::Coded("BC4S", 4, 4), 81, 140, 140, 1},
        {"ATI2", DDSFile::Coded("ATI2", 4, 4), 83, 141, 141, 1},
        {"BC5S", DDSFile::Coded("BC5S", 4, 4), 84, 142, 142, 1},
        {"numeric 113", [] { auto f = DDSFile::Coded("DXT1", 4, 4); f.fourcc = 113; return f; }(), 10, 97, 97, 1},
        {"numeric 116", [] { auto f = DDSFile::Coded("DXT1", 4, 4); f.fourcc = 116; return f; }(), 2, 109, 109, 1},
        {"DX10 RGBA uint", DDSFile::Extended(30, 4, 4), 30, 41, 41, 0},
        {"DX10 three floats", DDSFile::Extended(6, 4, 4), 6, 109, 106, 1},
        {"DX10 BC7", DDSFile::Extended(98, 4, 4), 98, 145, 145, 1},
    };
    for (const Case& c : cases)
    {
        LayoutResult result = LayoutOf(c.file.With(0));
        ASSERT_TRUE(result.read) << c.name << ": " << result.output;
        EXPECT_EQ(result.layout.dxgi, c.dxgi) << c.name;
        EXPECT_EQ(result.layout.format, c.format) << c.name;
        EXPECT_EQ(result.layout.fileformat, c.fileformat) << c.name;
        EXPECT_EQ(result.layout.filter, c.filter) << c.name;
        // The flag follows the four-character-code bit of the header, not the kind of format. The
        // "numeric 113" and "DX10 RGBA uint" cases are therefore expected to be marked compressed
        // although their pixels are not stored in blocks.
        EXPECT_EQ(result.layout.compressed, (c.file.pfflags & 4) != 0) << c.name;
    }
}

TEST(DDSLoader, UnknownFormatsAreNamedEvenForQuietLoads)
{
    // 8-bit sRGB colour has no entry; a mask set nobody writes gives code 0.
    LayoutResult srgb = LayoutOf(DDSFile::Extended(29, 4, 4).With(64), LOAD_QUIET);
    EXPECT_FALSE(srgb.read);
    EXPECT_EQ(srgb.output, "Unknown texture format 29\n");
    LayoutResult odd = LayoutOf(Legacy(0x40, 32, 0xF, 0xF0, 0xF00, 0).With(64));
    EXPECT_FALSE(odd.read);
    EXPECT_EQ(odd.output, "Unknown texture format 0\n");
}

TEST(DDSLoader, CapsAndExtensionHeaderChooseTheKindOfTexture)
{
    struct Case
    {
        const char* name;
        DDSFile file;
        bool read;
        int type, layers;
    };
    // Takes both caps words because a cube needs both: 0x1008 differs from 0x1000 by the complex
    // bit 0x8, and without it the same 0xFE00 in `caps2` gives a plain 2D texture.
    auto cube = [](uint32_t caps, uint32_t caps2) {
        DDSFile f;
        f.caps = caps;
        f.caps2 = caps2;
        return f;
    };
    auto volume = [] {
        DDSFile f;
        f.caps = 0x1008;
        f.caps2 = 0x200000;
        f.depth = 8;
        return f;
    };
    // In the extension header dimension 2 is one-dimensional, 3 is two-dimensional and 4 is
    // three-dimensional. The format stays at 28, which loads elsewhere in these tests, so a
    // refusal here comes from the dimension.
    auto extended = [](uint32_t dimension, uint32_t arraysize, uint32_t misc) {
        DDSFile f = DDSFile::Extended(28, 4, 4);
        f.dimension = dimension;
        f.arraysize = arraysize;
        f.miscflags = misc;
        return f;
    };
    const Case cases[] = {
        {"plain", DDSFile(), true, TEXTURE_2D, 1},
        {"cube by caps", cube(0x1008, 0xFE00), true, TEXTURE_CUBE, 6},
        {"cube bit without complex", cube(0x1000, 0xFE00), true, TEXTURE_2D, 1},
        {"volume of depth 8", volume(), true, TEXTURE_3D, 8},
        {"one-dimensional", extended(2, 1, 0), false, 0, 0},
        {"array of 4", extended(3, 4, 0), true, TEXTURE_2D, 4},
        // Only the legacy caps mark cube maps.
        {"extension cube flag alone", extended(3, 1, 4), true, TEXTURE_2D, 1},
        {"three-dimensional extension", extended(4, 1, 0), true, TEXTURE_3D, 1},
    };
    for (const Case& c : cases)
    {
        LayoutResult result = LayoutOf(c.file.With(0));
        EXPECT_EQ(result.read, c.read) << c.name;
        if (!c.read)
        {
            // One-dimensional files are declined without a message, unlike unknown formats, which
            // print a line. The layout is not looked at after a refusal.
            EXPECT_EQ(result.output, "") << c.name;
            continue;
        }
        EXPECT_EQ(result.layout.type, c.type) << c.name;
        // One number serves all kinds: 6 for the faces of a cube, 8 for the slices of the volume,
        // 4 for the elements of the array. The three-dimensional extension case leaves the
        // header's depth at 0 and still expects one layer.
        EXPECT_EQ(result.layout.layers, c.layers) << c.name;
    }
}

TEST(DDSLoader, LevelsBelowOneBlockAreDroppedAfterTheFirst)
{
    struct Case
    {
        DDSFile file;
        int levels, texturelevels, flags;
    };
    // `levels` counts what the file holds and `texturelevels` what the texture keeps. A 16 x 16
    // DXT5 file has sides 16, 8, 4, 2 and 1; the last two are smaller than a 4 x 4 block, so 3 of
    // the 5 remain. The 2 x 2 DXT1 file keeps its level because it is the first, and the
    // uncompressed file keeps all five. TEXTURE_MIPMAPS is set where more than one level is left.
    const Case cases[] = {
        {DDSFile::Coded("DXT5", 16, 16, 5), 5, 3, TEXTURE_MIPMAPS},
        {DDSFile::Coded("DXT1", 2, 2, 1), 1, 1, 0},
        {[] { DDSFile f; f.width = f.height = 16; f.mipcount = 5; return f; }(), 5, 5, TEXTURE_MIPMAPS},
        // Without the mip-count bit the count is not read.
        {[] { DDSFile f = DDSFile::Coded("DXT5", 16, 16, 5); f.flags = 0x1007; return f; }(), 1, 1, 0},
    };
    for (const Case& c : cases)
    {
        LayoutResult result = LayoutOf(c.file.With(0));
        ASSERT_TRUE(result.read) << result.output;
        EXPECT_EQ(result.layout.levels, c.levels);
        EXPECT_EQ(result.layout.texturelevels, c.texturelevels);
        EXPECT_EQ(result.layout.flags, c.flags);
    }
}

TEST(DDSLoader, SideFileSetsClampingAndFilter)
{
    TempFolder folder;
    DDSFile file;
    file.width = file.height = 4;
    // Three levels (4, 2, 1) make TEXTURE_MIPMAPS part of each expected value, which shows that
    // the side file adds clamp flags without clearing the others.
    file.mipcount = 3;
    struct Case
    {
        std::string meta;
        int flags, filter;
    };
    // A missing third entry leaves W unclamped, and entries that are not booleans, such as 1 and
    // "yes", do not clamp. A fractional filter loses its fraction, so 1000015000.7 becomes
    // 1000015000. Settings outside "metaInfo", text that is not JSON and a missing file all leave
    // the defaults: no clamping and filter 1.
    const Case cases[] = {
        {R"({"metaInfo": {"texture": {"clamp": [true, false, true], "filter": 0}}})",
         TEXTURE_CLAMP_U | TEXTURE_CLAMP_W | TEXTURE_MIPMAPS, 0},
        {R"({"metaInfo": {"texture": {"clamp": [false, true], "filter": 1000015000.7}}})",
         TEXTURE_CLAMP_V | TEXTURE_MIPMAPS, 1000015000},
        {R"({"metaInfo": {"texture": {"clamp": [1, "yes", true]}}})", TEXTURE_CLAMP_W | TEXTURE_MIPMAPS, 1},
        {R"({"texture": {"clamp": [true, true, true], "filter": 0}})", TEXTURE_MIPMAPS, 1},
        {"not json", TEXTURE_MIPMAPS, 1},
        {"", TEXTURE_MIPMAPS, 1},
    };
    const std::string path = folder.Write("wall.dds");
    for (const Case& c : cases)
    {
        // The cases share one path, so the side file of the case before must go first; otherwise
        // the last case, which has none, would read the old settings. Removing a file that does
        // not exist is no error.
        std::filesystem::remove(path + ".meta");
        if (!c.meta.empty()) folder.Write("wall.dds.meta", c.meta);
        // The image bytes come from memory. The path is passed so that the loader looks for
        // "wall.dds.meta" next to it.
        LayoutResult result = LayoutOf(file.With(0), LOAD_DEFAULT, WString(path));
        ASSERT_TRUE(result.read) << c.meta;
        EXPECT_EQ(result.layout.flags, c.flags) << c.meta;
        EXPECT_EQ(result.layout.filter, c.filter) << c.meta;
    }
}

TEST(DDSLoader, PixmapsTakeTheImageAskedFor)
{
    // 256 x 256 RGBA with all nine levels: level 2 starts after 65536 + 16384 pixels.
    DDSFile file;
    file.width = file.height = 256;
    file.mipcount = 9;
    uint64_t total = 0;
    // Four bytes per pixel over sides 256, 128, down to 1. The data has to cover all nine levels
    // even though one is asked for, because a file shorter than its header claims is refused.
    for (int level = 0; level < 9; ++level) total += 4ull * (256 >> level) * (256 >> level);
    const auto bytes = file.With(total);

    auto level2 = PixmapFrom(bytes, 2, 0);
    ASSERT_TRUE(level2);
    EXPECT_EQ(level2->size, iVec2(64, 64));
    EXPECT_EQ(level2->format, TEXTURE_RGBA);
    EXPECT_EQ(level2->pixels->PeekByte(0), static_cast<uint8_t>(4 * (65536 + 16384)));
    // The source size and type describe the whole file, so they stay 256 x 256 x 1 although the
    // pixmap itself is 64 x 64.
    EXPECT_EQ(level2->sourcesize, iVec3(256, 256, 1));
    EXPECT_EQ(level2->sourcetype, TEXTURE_2D);

    // No such level: success with no pixels.
    auto level20 = PixmapFrom(bytes, 20, 0);
    ASSERT_TRUE(level20);
    EXPECT_FALSE(level20->pixels);

    // A cube's face 3 lies after three whole faces.
    DDSFile cube;
    cube.caps = 0x1008;
    cube.caps2 = 0xFE00;
    cube.width = cube.height = 2;
    cube.mipcount = 2;
    // Each face holds 16 bytes for its 2 x 2 level and 4 for its 1 x 1 level, 20 in all. Level 1
    // of face 3 therefore starts at 3 * 20 + 16 = 76.
    auto face3 = PixmapFrom(cube.With(6 * 20), 1, 3);
    ASSERT_TRUE(face3);
    EXPECT_EQ(face3->size, iVec2(1, 1));
    EXPECT_EQ(BytesOf(face3), (Bytes{76, 77, 78, 79}));

    // A volume's layer is a slice of the level.
    DDSFile volume;
    volume.caps = 0x1008;
    volume.caps2 = 0x200000;
    volume.width = volume.height = 2;
    volume.depth = 4;
    volume.mipcount = 2;
    // Volumes are ordered the other way round from cubes: all slices of a level come before the
    // next level. Level 0 takes 4 slices of 16 bytes, and level 1 has 2 slices of 4 bytes, so its
    // slice 1 starts at 64 + 4 = 68.
    auto slice = PixmapFrom(volume.With(4 * 16 + 2 * 4), 1, 1);
    ASSERT_TRUE(slice);
    EXPECT_EQ(BytesOf(slice), (Bytes{68, 69, 70, 71}));
}

TEST(DDSLoader, PixmapsKeepTheFileFormat)
{
    // 24-bit files become RGBA textures, but a pixmap keeps the three bytes.
    auto rgb = PixmapFrom(Legacy(0x40, 24, 0xFF, 0xFF00, 0xFF0000, 0).With(48));
    // The 48 bytes are 4 x 4 pixels of 3 bytes. This is the file format of the layout, not the
    // texture format that LoadTexture converts to.
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->format, TEXTURE_RGB);
    EXPECT_EQ(rgb->size, iVec2(4, 4));

    // A single-level block file under 4 x 4 holds one whole block.
    auto tiny = PixmapFrom(DDSFile::Coded("DXT1", 2, 2).With(8));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->format, 133);
    // The size stays 2 x 2 in pixels; it is not rounded up to the 4 x 4 that the stored block
    // covers.
    EXPECT_EQ(tiny->size, iVec2(2, 2));
    EXPECT_EQ(BytesOf(tiny), (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(DDSLoader, BadFilesAreRefusedWithAMessage)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    DDSFile full;
    full.width = full.height = 16;
    full.mipcount = 5;
    // 1364 bytes: sides 16, 8, 4, 2 and 1 at four bytes per pixel. The truncated case gives one
    // byte less and asks for level 0, whose bytes are all there, so the length is checked for the
    // whole file and not just the wanted image.
    const uint64_t fullsize = 4 * (256 + 64 + 16 + 4 + 1);
    const std::vector<uint8_t> header = full.Header();
    DDSFile wide;
    wide.width = 20000;
    // Copied after the size is set, so the file is 16 x 16. Such an image halves to 1 x 1 in five
    // levels, the limit named in the message.
    DDSFile forty = full;
    forty.mipcount = 40;
    DDSFile badsize;
    badsize.size = 100;
    DDSFile hugecube;
    hugecube.fourcc = DDSFile::Code("DX10");
    hugecube.pfflags = 4;
    hugecube.dxgi = 28;
    // The largest signed 32-bit number. The message shows it as the third dimension, so the layer
    // count must pass the range check before it is multiplied into a byte size.
    hugecube.arraysize = 0x7FFFFFFF;
    const Case cases[] = {
        {"truncated in the last level", full.With(fullsize - 1), "Error: DDS file is truncated"},
        {"truncated in the header", std::vector<uint8_t>(header.begin(), header.begin() + 60),
         "Error: DDS file is too short for its header."},
        {"wider than 16384", wide.With(0), "Error: DDS image size 20000 x 4 x 1 is out of range."},
        {"40 levels", forty.With(fullsize), "Error: DDS file claims 40 mipmap levels, at most 5 fit its size."},
        {"header size field", badsize.With(64), "Error: DDS header size is 100, not 124."},
        {"absurd layer count", hugecube.With(64), "Error: DDS image size 4 x 4 x 2147483647 is out of range."},
    };
    for (const Case& c : cases)
    {
        std::string output;
        EXPECT_FALSE(PixmapFrom(c.bytes, 0, 0, &output)) << c.name;
        // Searching backwards from position 0 can match only at the start, so this compares a
        // prefix; the line break and whatever else follows the message are left open.
        EXPECT_EQ(output.rfind(c.message, 0), 0u) << c.name << ": " << output;
    }

    // Foreign and tiny files are declined without a word.
    for (const std::vector<uint8_t>& foreign : {std::vector<uint8_t>{'D', 'D', 'S'}, std::vector<uint8_t>{},
                                                 std::vector<uint8_t>{'P', 'N', 'G', ' ', 0, 0, 0, 0}})
    {
        std::string output;
        EXPECT_FALSE(PixmapFrom(foreign, 0, 0, &output));
        EXPECT_EQ(output, "");
    }
}

TEST(DDSLoader, CutAndDamagedFilesNeverCrash)
{
    DDSFile cube;
    cube.caps = 0x1008;
    cube.caps2 = 0xFE00;
    cube.width = cube.height = 8;
    cube.mipcount = 4;
    DDSFile blocks = DDSFile::Extended(77, 8, 8, 3);
    for (const DDSFile& file : {cube, blocks})
    {
        uint64_t data = 0;
        DDSLayout layout;
        // The bare header is enough to get a layout, and the sum over its images then gives the
        // exact data length. It must be exact, because the loop below expects a file one byte
        // short to fail.
        auto whole = file.With(0);
        {
            auto stream = StreamOf(whole);
            StdoutOf([&] { ASSERT_TRUE(DDSTextureLoader::ReadLayout(*stream, layout, LOAD_DEFAULT)); });
        }
        for (const auto& image : DDSTextureLoader::ListImages(layout)) data += image.bytes;
        whole = file.With(data);
        for (size_t length = 0; length < whole.size(); ++length)
        {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            // Runs through each length from 0 to one byte short, so the cuts fall inside the
            // magic, the header, the extension header and the images. The requested layer 5 is the
            // last face of the cube.
            EXPECT_FALSE(PixmapFrom(cut, 0, 5)) << length;
        }
        // Every header byte flipped in turn, and a few patterns in the data.
        const size_t headersize = file.Header().size();
        for (size_t at = 0; at < headersize; ++at)
            for (uint8_t flip : {0x01, 0x80, 0xFF})
            {
                auto damaged = whole;
                // The flips change the lowest bit, the highest bit and all bits of a byte. No
                // result is checked, since some changed headers still describe a loadable file;
                // the test asks that both the pixmap load and the layout read come back.
                damaged[at] ^= flip;
                PixmapFrom(damaged, 1, 2);
                auto stream = StreamOf(damaged);
                StdoutOf([&] { DDSTextureLoader::ReadLayout(*stream, layout, LOAD_DEFAULT); });
            }
    }
}

namespace
{
    // The texture a load of the file makes, its lines kept (null when it declines).
    std::shared_ptr<Texture> TextureFrom(const std::vector<uint8_t>& bytes, LoadFlags flags = LOAD_DEFAULT,
                                         std::string* output = nullptr, const WString& path = WString())
    {
        std::shared_ptr<Texture> texture;
        std::string printed = StdoutOf([&] { texture = LoadTexture(StreamOf(bytes, path), flags); });
        if (output) *output = printed;
        return texture;
    }

    // Works out how much data a header asks for from the loader's own image list, including block
    // levels that the texture later drops. Tests that must not lean on that list spell out their
    // byte counts instead.
    uint64_t ImageBytes(const DDSFile& file)
    {
        DDSLayout layout;
        auto stream = StreamOf(file.With(0));
        StdoutOf([&] { DDSTextureLoader::ReadLayout(*stream, layout, LOAD_DEFAULT); });
        uint64_t total = 0;
        for (const auto& image : DDSTextureLoader::ListImages(layout)) total += image.bytes;
        return total;
    }
}

TEST(DDSLoader, TexturesReceiveEveryLayerAndLevel)
{
    PostedNamesInPlace posted;
    struct Case
    {
        const char* name;
        DDSFile file;
        int type, faces, depth, levels, format, filter, flags;
    };
    auto cube = [] {
        DDSFile f;
        f.caps = 0x1008;
        f.caps2 = 0xFE00;
        f.width = f.height = 8;
        f.mipcount = 4;
        return f;
    };
    auto volume = [] {
        DDSFile f;
        f.caps = 0x1008;
        f.caps2 = 0x200000;
        f.width = f.height = 4;
        f.depth = 8;
        f.mipcount = 2;
        return f;
    };
    auto array = [] {
        DDSFile f = DDSFile::Extended(61, 4, 4);
        f.arraysize = 4;
        return f;
    };
    // Layers end up in different places: cube faces and array elements are counted as faces, while
    // volume slices become the depth and leave one face. The block case keeps 3 of its 5 levels,
    // and the 24-bit case arrives as format 37 because textures have no three-byte layout here.
    const Case cases[] = {
        {"cube", cube(), TEXTURE_CUBE, 6, 1, 4, 37, 1, TEXTURE_MIPMAPS},
        {"volume of depth 8", volume(), TEXTURE_3D, 1, 8, 2, 37, 1, TEXTURE_MIPMAPS},
        {"array of 4", array(), TEXTURE_2D, 4, 1, 1, 9, 1, 0},
        {"BC3 16 x 16 with 5 levels", DDSFile::Coded("DXT5", 16, 16, 5), TEXTURE_2D, 1, 1, 3, 137, 1, TEXTURE_MIPMAPS},
        {"24-bit", Legacy(0x40, 24, 0xFF, 0xFF00, 0xFF0000, 0), TEXTURE_2D, 1, 1, 1, 37, 1, 0},
        {"integer", DDSFile::Extended(30, 4, 4), TEXTURE_2D, 1, 1, 1, 41, 0, 0},
        {"2 x 2 BC1", DDSFile::Coded("DXT1", 2, 2), TEXTURE_2D, 1, 1, 1, 133, 1, 0},
    };
    for (const Case& c : cases)
    {
        std::string output;
        auto texture = TextureFrom(c.file.With(ImageBytes(c.file)), LOAD_DEFAULT, &output);
        ASSERT_TRUE(texture) << c.name << ": " << output;
        EXPECT_EQ(texture->GetType(), c.type) << c.name;
        EXPECT_EQ(texture->CountFaces(), c.faces) << c.name;
        EXPECT_EQ(texture->GetDepth(), c.depth) << c.name;
        EXPECT_EQ(texture->CountMipmaps(), c.levels) << c.name;
        EXPECT_EQ(texture->GetFormat(), c.format) << c.name;
        EXPECT_EQ(texture->GetFilter(), c.filter) << c.name;
        EXPECT_EQ(texture->GetFlags(), c.flags) << c.name;
    }
}

TEST(DDSLoader, MipchainsKeepEveryImageInTheTextureFormat)
{
    PostedNamesInPlace posted;
    // An uncompressed cube of 512 with all ten levels: 60 pixmaps, face 0's levels first.
    DDSFile cube;
    cube.caps = 0x1008;
    cube.caps2 = 0xFE00;
    cube.width = cube.height = 512;
    cube.mipcount = 10;
    auto texture = TextureFrom(cube.With(ImageBytes(cube)), LOAD_MIPCHAIN);
    ASSERT_TRUE(texture);
    // The index is face * 10 + level, so entry 9 is the 1 x 1 level of face 0 and entry 10 is the
    // full-size level of face 1.
    ASSERT_EQ(texture->mipchain.size(), 60u);
    EXPECT_EQ(texture->mipchain[0]->size, iVec2(512, 512));
    EXPECT_EQ(texture->mipchain[9]->size, iVec2(1, 1));
    EXPECT_EQ(texture->mipchain[10]->size, iVec2(512, 512));
    // The bytes count on across the file: face 1 starts after face 0's levels.
    uint64_t face = 0;
    // The sum is 4 * 349525 = 1398100 bytes, which leaves 84 modulo 256; that is the first byte
    // expected in face 1.
    for (int level = 0; level < 10; ++level) face += 4ull * (512 >> level) * (512 >> level);
    EXPECT_EQ(texture->mipchain[10]->pixels->PeekByte(0), static_cast<uint8_t>(face));
    // Without LOAD_MIPCHAIN the same file gives a texture that holds no pixmaps, so callers who
    // want the pixels must ask for them.
    EXPECT_TRUE(TextureFrom(cube.With(ImageBytes(cube)))->mipchain.empty());

    // 24-bit images are kept converted; a volume keeps one pixmap per slice.
    auto rgb = Legacy(0x40, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    auto converted = TextureFrom(rgb.With(48), LOAD_MIPCHAIN);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->mipchain.size(), 1u);
    EXPECT_EQ(converted->mipchain[0]->format, TEXTURE_RGBA);
    // Pixel 1 of a three-byte row is bytes 3, 4 and 5. The file has no alpha, so the conversion
    // fills in 255.
    EXPECT_EQ(converted->mipchain[0]->ReadPixel(1, 0), Rgba(3, 4, 5, 255));
    DDSFile volume;
    volume.caps = 0x1008;
    volume.caps2 = 0x200000;
    volume.width = volume.height = 2;
    volume.depth = 4;
    volume.mipcount = 2;
    auto slices = TextureFrom(volume.With(ImageBytes(volume)), LOAD_MIPCHAIN);
    ASSERT_TRUE(slices);
    // Level 0 gives four slices and level 1 two. Entry 5 is thus slice 1 of level 1, at byte 4 *
    // 16 + 4 = 68, the same place the pixmap test finds it.
    ASSERT_EQ(slices->mipchain.size(), 4u + 2u);
    EXPECT_EQ(BytesOf(slices->mipchain[5]), (Bytes{68, 69, 70, 71}));
}

TEST(DDSLoader, TexturesTakeTheSideFile)
{
    PostedNamesInPlace posted;
    TempFolder folder;
    DDSFile file;
    file.width = file.height = 8;
    file.mipcount = 4;
    const std::string path = folder.Write("brick.dds");
    folder.Write("brick.dds.meta", R"({"metaInfo": {"texture": {"clamp": [true, false, true], "filter": 0}}})");
    // The path has to reach the loader through the stream, since the side file's name is made from
    // it. The expectations below look at the finished texture, where the layout test looks at
    // values before any texture exists.
    auto texture = TextureFrom(file.With(ImageBytes(file)), LOAD_DEFAULT, nullptr, WString(path));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->GetFlags(), TEXTURE_CLAMP_U | TEXTURE_CLAMP_W | TEXTURE_MIPMAPS);
    EXPECT_EQ(texture->GetFilter(), 0);
    EXPECT_EQ(texture->GetClamp(), (std::array<bool, 3>{true, false, true}));
}

TEST(DDSLoader, BadFilesUploadNothing)
{
    PostedNamesInPlace posted;
    DDSFile file;
    file.width = file.height = 16;
    file.mipcount = 5;
    std::string output;
    // Throws away names posted so far, so that the counts below belong to the next load alone.
    posted.Take();
    auto texture = TextureFrom(file.With(ImageBytes(file) - 1), LOAD_MIPCHAIN, &output);
    EXPECT_FALSE(texture);
    EXPECT_NE(output.find("Error: DDS file is truncated"), std::string::npos) << output;
    auto names = posted.Take();
    // Even though one byte is missing from the last level, neither call may appear. The length
    // must therefore be checked before the texture is set up, not while the levels are being sent.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Initialize"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "SetPixels"), 0);

    // A single level smaller than a block still sends its one block.
    auto tiny = TextureFrom(DDSFile::Coded("DXT1", 2, 2).With(8));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->GetSize(), iVec3(2, 2, 1));
    names = posted.Take();
    EXPECT_EQ(std::count(names.begin(), names.end(), "SetPixels"), 1);
    // Below it, levels under 4 x 4 are read past.
    auto chain = TextureFrom(DDSFile::Coded("DXT5", 16, 16, 5).With(16 * (16 + 4 + 1 + 1 + 1)));
    ASSERT_TRUE(chain);
    names = posted.Take();
    // The file holds 16, 4, 1, 1 and 1 blocks of 16 bytes. The 2 x 2 and 1 x 1 levels must be in
    // the data for the length check to pass, but they cause no SetPixels call.
    EXPECT_EQ(std::count(names.begin(), names.end(), "SetPixels"), 3);
    // Unknown formats name themselves even for quiet loads.
    EXPECT_FALSE(TextureFrom(DDSFile::Extended(29, 4, 4).With(64), LOAD_QUIET, &output));
    EXPECT_EQ(output, "Unknown texture format 29\n");
}

// ---- Writer ------------------------------------------------------------------

namespace
{
    // Red is set to the side length, so the first byte of a level in the saved file tells which
    // level was written there. Pass the same side several times to get slices or faces.
    std::vector<std::shared_ptr<Pixmap>> RgbaChain(std::initializer_list<int> sides)
    {
        std::vector<std::shared_ptr<Pixmap>> chain;
        for (int side : sides)
        {
            auto pixmap = CreatePixmap(side, side, TEXTURE_RGBA);
            pixmap->Fill(Rgba(side, 2, 3, 255));
            chain.push_back(pixmap);
        }
        return chain;
    }

    // Returns whatever reached the stream even when the save is refused, so a caller can check
    // that nothing was written before the refusal. `saved` and `output` may be null.
    Bytes Saved(int type, const std::vector<std::shared_ptr<Pixmap>>& chain, int layers, SaveFlags flags,
                bool* saved = nullptr, std::string* output = nullptr)
    {
        auto stream = CreateBufferStream();
        bool result = false;
        std::string printed = StdoutOf([&] { result = SaveTexture(stream, type, chain, layers, flags); });
        if (saved) *saved = result;
        if (output) *output = printed;
        Bytes bytes(stream->data->GetSize());
        if (!bytes.empty()) stream->data->Peek(0, bytes.data(), bytes.size());
        return bytes;
    }

    // The offset counts bytes, so header word n is at 4 * n: offset 28 is the mip count and offset
    // 112 the second caps word. An offset past the end throws instead of reading stray memory.
    uint32_t Word(const Bytes& bytes, size_t offset)
    {
        uint32_t word = 0;
        std::memcpy(&word, &bytes.at(offset), 4);
        return word;
    }
}

TEST(DDSWriter, WritesTheHeaderAndEveryLevel)
{
    bool saved = false;
    Bytes bytes = Saved(TEXTURE_2D, RgbaChain({64, 32, 16}), 1, SAVE_DEFAULT, &saved);
    ASSERT_TRUE(saved);
    // The header of 128 bytes, then 64 x 64, 32 x 32 and 16 x 16 pixels of four bytes, with no
    // padding between levels.
    ASSERT_EQ(bytes.size(), 128u + 16384 + 4096 + 1024);

    std::vector<uint32_t> expected(32, 0);
    expected[0] = 0x20534444;
    expected[1] = 124;
    expected[2] = 0x21007;
    expected[3] = 64;
    expected[4] = 64;
    // For plain pixels the pitch is the bytes of one row, 64 * 4. Block formats store the bytes of
    // the whole first level in the same word.
    expected[5] = 256;
    expected[6] = 1;
    expected[7] = 3;
    expected[19] = 32;
    expected[20] = 0x41;
    expected[22] = 32;
    expected[23] = 0xFF;
    expected[24] = 0xFF00;
    expected[25] = 0xFF0000;
    expected[26] = 0xFF000000;
    expected[27] = 0x401008;
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(Word(bytes, 4 * i), expected[i]) << "word " << i;
    // The red values 64, 32 and 16 show that the levels follow each other in chain order, at the
    // offsets that their sizes give.
    EXPECT_EQ(bytes[128], 64);
    EXPECT_EQ(bytes[128 + 16384], 32);
    EXPECT_EQ(bytes[128 + 16384 + 4096], 16);
    EXPECT_EQ(bytes.back(), 255);

    // Block formats with an extension header: BC7 is DXGI 98, dimension 3, one layer.
    bytes = Saved(TEXTURE_2D, {CreatePixmap(8, 8, TEXTURE_BC7)}, 1, SAVE_DEFAULT, &saved);
    ASSERT_TRUE(saved);
    // The extension header adds 20 bytes to the 128, and an 8 x 8 image is four blocks of 16
    // bytes. The words checked from offset 128 on are therefore header fields, not pixels.
    ASSERT_EQ(bytes.size(), 148u + 64);
    EXPECT_EQ(Word(bytes, 84), DDSFile::Code("DX10"));
    EXPECT_EQ(Word(bytes, 20), 64u); // pitch: the first level's bytes
    EXPECT_EQ(Word(bytes, 128), 98u);
    EXPECT_EQ(Word(bytes, 132), 3u);
    EXPECT_EQ(Word(bytes, 136), 0u);
    EXPECT_EQ(Word(bytes, 140), 1u);

    // Volumes and cubes mark themselves in the flags and caps.
    std::vector<std::shared_ptr<Pixmap>> slices = RgbaChain({4, 4, 4, 4});
    bytes = Saved(TEXTURE_3D, slices, 4, SAVE_DEFAULT, &saved);
    ASSERT_TRUE(saved);
    // The bit 0x800000 is added to the usual 0x21007 to say that the depth is meaningful; the next
    // line checks the depth itself.
    EXPECT_EQ(Word(bytes, 8), 0x821007u);
    EXPECT_EQ(Word(bytes, 24), 4u);
    EXPECT_EQ(Word(bytes, 112), 0x200000u);
    bytes = Saved(TEXTURE_CUBE, RgbaChain({4, 4, 4, 4, 4, 4}), 6, SAVE_DEFAULT, &saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Word(bytes, 112), 0xFE00u);
    EXPECT_EQ(bytes.size(), 128u + 6 * 64);
}

TEST(DDSWriter, RefusalsPrintTheirLine)
{
    auto rgba = [](int w, int h) { return CreatePixmap(w, h, TEXTURE_RGBA); };
    // A pixmap made this way has no pixel buffer, which is what the writer's message calls
    // virtual.
    auto virtualpixmap = std::make_shared<Pixmap>();
    struct Case
    {
        const char* name;
        int type;
        std::vector<std::shared_ptr<Pixmap>> chain;
        int layers;
        int flags;
        std::string output;
    };
    // Some cases break two rules, and their message fixes the order of the checks: type 4 also has
    // no layers, yet the type is what is named. "cube not a multiple" passes 7 images for 6 faces
    // and is refused without a line. In "wrong level size" the third image should be 16 x 16, half
    // of the 32 x 32 before it, but is 16 x 8.
    const Case cases[] = {
        {"empty", 1, {}, 1, 0, "Error: Mipchain must contain at least one pixmap.\n"},
        {"virtual", 1, {rgba(4, 4), virtualpixmap}, 1, 0, "Error: Cannot save virtual pixmap\n"},
        {"mixed formats", 1, {rgba(4, 4), CreatePixmap(2, 2, TEXTURE_BGRA)}, 1, 0,
         "Error: All pixmaps in mipchain must use the same pixel format\n"},
        {"type 4", 4, {rgba(4, 4)}, 0, 0,
         "Error: SaveTexture type must be TEXTURE_2D, TEXTURE_3D or TEXTURE_CUBE, not 4.\n"},
        {"no layers", TEXTURE_3D, {rgba(4, 4)}, 0, 0, "Error: SaveTexture requires at least one layer, not 0.\n"},
        {"not a power of two", 1, {rgba(100, 64)}, 1, SAVE_BUILD_MIPMAPS,
         "Error: SAVE_GENMIPMAPS requires power-of-two sized images\n"},
        {"volume depth not a power of two", TEXTURE_3D, {rgba(4, 4), rgba(4, 4), rgba(4, 4)}, 3, SAVE_BUILD_MIPMAPS,
         "Error: SAVE_GENMIPMAPS requires power-of-two sized images\n"},
        {"2D with layers", 1, {rgba(4, 4), rgba(4, 4)}, 2, 0,
         "SaveTexture with type TEXTURE_2D requires layers be set to 1\n"},
        {"cube with 5", TEXTURE_CUBE, {rgba(4, 4)}, 5, 0,
         "SaveTexture with type TEXTURE_CUBE requires layers be set to 6\n"},
        {"cube mipmaps from 5 faces", TEXTURE_CUBE, {rgba(4, 4), rgba(4, 4), rgba(4, 4), rgba(4, 4), rgba(4, 4)}, 6,
         SAVE_BUILD_MIPMAPS, "Error: SaveTexture with SAVE_GENMIPMAPS expects 6 images in mipchain\n"},
        {"block too small", 1, {CreatePixmap(8, 8, TEXTURE_BC1), CreatePixmap(4, 4, TEXTURE_BC1),
                                CreatePixmap(2, 2, TEXTURE_BC1)},
         1, 0, "Error: Mipchain contains mipmaps with dimensoins smaller than the format's block size.\n"},
        {"wrong level size", 1, {rgba(64, 64), rgba(32, 32), rgba(16, 8)}, 1, 0,
         "Error: Incorrect mipmap size at layer 0, level 2\n"},
        {"volume image count", TEXTURE_3D, {rgba(4, 4), rgba(4, 4), rgba(4, 4)}, 2, 0,
         "Error: Incorrect numbers of images in mipchain\n"},
        {"cube not a multiple", TEXTURE_CUBE, {rgba(4, 4), rgba(4, 4), rgba(4, 4), rgba(4, 4), rgba(4, 4), rgba(4, 4),
                                               rgba(2, 2)},
         6, 0, ""},
        {"unsupported format", 1, {CreatePixmap(4, 4, TEXTURE_BGR)}, 1, 0,
         "Error: Unsupported pixel format 30 can't be saved to DDS.\n"},
        {"BC2 levels cannot be encoded", 1, {CreatePixmap(16, 16, TextureFormat(135))}, 1, SAVE_BUILD_MIPMAPS,
         "Error: Failed to compress image for mipmap generation\n"},
    };
    for (const Case& c : cases)
    {
        bool saved = true;
        std::string output;
        Bytes bytes = Saved(c.type, c.chain, c.layers, SaveFlags(c.flags), &saved, &output);
        EXPECT_FALSE(saved) << c.name;
        EXPECT_EQ(output, c.output) << c.name;
        // A refusal must leave the stream empty. This covers the case that fails while encoding
        // levels too, so the levels have to be ready before the header is written.
        EXPECT_TRUE(bytes.empty()) << c.name;
    }
}

TEST(DDSWriter, BuildsMipLevels)
{
    // Plain images stop as soon as a side reaches 1.
    bool saved = false;
    Bytes bytes = Saved(TEXTURE_2D, {CreatePixmap(256, 64, TEXTURE_RGBA)}, 1, SAVE_BUILD_MIPMAPS, &saved);
    ASSERT_TRUE(saved);
    // The sizes are 256 x 64, 128 x 32, 64 x 16, 32 x 8, 16 x 4, 8 x 2 and 4 x 1. The chain ends
    // there, without 2 x 1 and 1 x 1, because the height can no longer be halved.
    EXPECT_EQ(Word(bytes, 28), 7u);
    EXPECT_EQ(bytes.size(), 128u + 4 * (256 * 64 + 128 * 32 + 64 * 16 + 32 * 8 + 16 * 4 + 8 * 2 + 4 * 1));

    // Block images are decoded, reduced down to one block and encoded again.
    auto colour = CreatePixmap(16, 16, TEXTURE_RGBA);
    colour->Fill(Rgba(255, 0, 0, 255));
    auto bc1 = colour->Convert(TEXTURE_BC1);
    ASSERT_TRUE(bc1);
    bytes = Saved(TEXTURE_2D, {bc1}, 1, SAVE_BUILD_MIPMAPS, &saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Word(bytes, 28), 3u);
    // Sides 16, 8 and 4 give 16, 4 and 1 blocks of 8 bytes. There is no 2 x 2 level, as it would
    // be smaller than a block.
    ASSERT_EQ(bytes.size(), 128u + 8 * (16 + 4 + 1));
    auto smallest = PixmapFrom(bytes, 2, 0);
    ASSERT_TRUE(smallest);
    // The far corner of the last block is read. Pure red passes unchanged through decoding,
    // reduction and encoding, so an exact comparison works here.
    EXPECT_EQ(smallest->Convert(TEXTURE_RGBA)->ReadPixel(3, 3), Rgba(255, 0, 0, 255));

    // Cube faces each get their levels, face after face.
    auto faces = RgbaChain({8, 8, 8, 8, 8, 8});
    bytes = Saved(TEXTURE_CUBE, faces, 6, SAVE_BUILD_MIPMAPS, &saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Word(bytes, 28), 4u);
    // Sides 8, 4, 2 and 1 make 85 pixels, or 340 bytes, for each of the six faces.
    EXPECT_EQ(bytes.size(), 128u + 6 * 4 * (64 + 16 + 4 + 1));

    // Volume slices are merged in pairs, each pixel the mean of the two.
    std::vector<std::shared_ptr<Pixmap>> slices;
    // The second pair has an odd sum on purpose, to pin down the rounding: 100 and 201 average
    // 150.5 and must give 150.
    for (uint32_t value : {10u, 20u, 100u, 201u})
    {
        auto slice = CreatePixmap(4, 4, TEXTURE_RGBA);
        slice->Fill(Rgba(value, value, value, 255));
        slices.push_back(slice);
    }
    bytes = Saved(TEXTURE_3D, slices, 4, SAVE_BUILD_MIPMAPS, &saved);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Word(bytes, 28), 3u);
    // Level 0: 4 slices of 4 x 4; level 1: 2 of 2 x 2; level 2: 1 of 1 x 1.
    ASSERT_EQ(bytes.size(), 128u + 4 * (64 + 8 + 1));
    // Level 1 starts after four slices of 64 bytes and holds two slices of 2 x 2 pixels, 16 bytes
    // each, so its second slice is 16 bytes further on.
    const size_t level1 = 128 + 4 * 64, level2 = level1 + 4 * 8;
    EXPECT_EQ(bytes[level1], 15);
    EXPECT_EQ(bytes[level1 + 16], 150);
    // Made from the level above, not from the original slices: 15 and 150 average 82.5, again
    // rounded down to 82.
    EXPECT_EQ(bytes[level2], 82);
}

TEST(DDSWriter, FilesReadBackInTheirFormat)
{
    struct Case
    {
        int written, read;
        int width, height;
    };
    // `written` and `read` differ for 74, 131 and 136, which come back as 70, 133 and 135: the
    // format number is not kept for these, but the bytes must be. Formats from 131 up use 8 x 8 so
    // that four blocks are compared, not one.
    const Case cases[] = {
        {9, 9, 4, 4},       {23, 23, 4, 4},     {37, 37, 4, 4},     {44, 44, 4, 4},     {41, 41, 4, 4},
        {70, 70, 4, 4},     {74, 70, 4, 4},     {76, 76, 4, 4},     {97, 97, 4, 4},     {100, 100, 4, 4},
        {109, 109, 4, 4},   {131, 133, 8, 8},   {133, 133, 8, 8},   {135, 135, 8, 8},   {136, 135, 8, 8},
        {137, 137, 8, 8},   {139, 139, 8, 8},   {140, 140, 8, 8},   {141, 141, 8, 8},   {142, 142, 8, 8},
        {143, 143, 8, 8},   {144, 144, 8, 8},   {145, 145, 8, 8},   {146, 146, 8, 8},
    };
    for (const Case& c : cases)
    {
        auto pixmap = CreatePixmap(c.width, c.height, TextureFormat(c.written));
        ASSERT_TRUE(pixmap) << c.written;
        // Multiplying by 7, an odd number, gives 256 different bytes before the pattern repeats,
        // so swapped or shifted bytes show up. The blocks need not be a sensible picture, since
        // they are compared without being decoded.
        for (uint64_t i = 0; i < pixmap->pixels->GetSize(); ++i)
            pixmap->pixels->PokeByte(i, static_cast<uint8_t>(i * 7 + 1));
        bool saved = false;
        Bytes bytes = Saved(TEXTURE_2D, {pixmap}, 1, SAVE_DEFAULT, &saved);
        ASSERT_TRUE(saved) << c.written;
        auto back = PixmapFrom(bytes);
        ASSERT_TRUE(back) << c.written;
        EXPECT_EQ(back->format, c.read) << c.written;
        EXPECT_EQ(back->size, pixmap->size) << c.written;
        EXPECT_EQ(BytesOf(back), BytesOf(pixmap)) << c.written;
    }
}

TEST(DDSWriter, PixmapSaveWritesOneLevel)
{
    TempFolder folder;
    auto pixmap = CreatePixmap(8, 4, TEXTURE_BGRA);
    pixmap->Fill(Rgba(1, 2, 3, 4));
    std::string output = StdoutOf([&] { EXPECT_TRUE(pixmap->Save(folder.W("one.dds"), SAVE_QUIET)); });
    EXPECT_EQ(output, "");
    auto loaded = LoadPixmap(folder.W("one.dds"), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->format, TEXTURE_BGRA);
    EXPECT_EQ(BytesOf(loaded), BytesOf(pixmap));

    // The stream form writes DDS whatever its path says.
    auto stream = CreateBufferStream(nullptr, WString(u"picture.png"));
    EXPECT_TRUE(pixmap->Save(stream));
    // The header and 8 x 4 pixels of four bytes. The size shows that a DDS file was written
    // although the stream's path ends in ".png".
    EXPECT_EQ(stream->data->GetSize(), 128u + 128);
    EXPECT_FALSE(std::make_shared<Pixmap>()->Save(stream));

    // Another extension with no plugin to write it: two lines, no file.
    const WString png = folder.W("picture.png");
    output = StdoutOf([&] { EXPECT_FALSE(pixmap->Save(png)); });
    // Without SAVE_QUIET the save first announces the path and then reports the failure, so both
    // lines are expected in this order.
    EXPECT_EQ(output, "Saving texture \"" + folder / "picture.png" + "\"\nError: Failed to save texture \"" +
                          folder / "picture.png" + "\".\n");
    EXPECT_FALSE(folder.Exists("picture.png"));
}

class DDSScriptTest : public LuaTest
{
};

TEST_F(DDSScriptTest, SaveTextureTakesATableOfPixmaps)
{
    TempFolder folder;
    // Hands the path over as a global, so that it need not be quoted inside the script text.
    lua_pushstring(L, (folder / "chain.dds").c_str());
    lua_setglobal(L, "chainpath");
    // The pixmaps are left in globals because the later snippets, run separately, use them again.
    EXPECT_EQ(Run("a = CreatePixmap(4, 4) b = CreatePixmap(2, 2) c = CreatePixmap(1, 1)"), "");
    // A table without pixmaps is an empty chain, which the writer refuses.
    std::string output = StdoutOf([&] { EXPECT_FALSE(Eval<bool>("SaveTexture(chainpath, 1, {1, 'x'})")); });
    EXPECT_NE(output.find("Error: Mipchain must contain at least one pixmap.\n"), std::string::npos);
    EXPECT_FALSE(folder.Exists("chain.dds"));
    // Other values in the table are passed over.
    StdoutOf([&] { EXPECT_TRUE(Eval<bool>("SaveTexture(chainpath, 1, {a, 'skip', b, c}, 1, 4)")); });
    auto loaded = LoadPixmap(folder.W("chain.dds"), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size, iVec2(4, 4));
    // 84 bytes of pixels are the 4 x 4, 2 x 2 and 1 x 1 levels, so all three pixmaps were taken in
    // order and the string between them did not end the list.
    EXPECT_EQ(folder.Read("chain.dds").size(), 128u + 4 * (16 + 4 + 1));
    // A type outside 1 to 3 or no layers from a script is refused, not a crash.
    output = StdoutOf([&] { EXPECT_FALSE(Eval<bool>("SaveTexture(chainpath, 4, {a}, 0)")); });
    EXPECT_NE(output.find("Error: SaveTexture type must be"), std::string::npos);
    output = StdoutOf([&] { EXPECT_FALSE(Eval<bool>("SaveTexture(chainpath, 2, {a}, 0)")); });
    EXPECT_NE(output.find("Error: SaveTexture requires at least one layer"), std::string::npos);
    // Clearing the globals drops the script's references, so Lua is free to collect the pixmaps.
    EXPECT_EQ(Run("a = nil b = nil c = nil"), "");
}

// ---- Another writer and reader -------------------------------------------------

namespace
{
    const char* const ImageMagick = "/usr/bin/convert";

    // Runs ImageMagick's convert with the arguments; true when it succeeded.
    bool Convert(const std::string& arguments)
    {
        // The line is run by a shell, so callers put single quotes round their paths. Error output
        // is dropped; a failure shows up just as a false result.
        const std::string command = std::string(ImageMagick) + " " + arguments + " 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    // An 8 x 8 picture with every channel changing and two alpha levels.
    std::shared_ptr<Pixmap> Picture()
    {
        auto pixmap = CreatePixmap(8, 8, TEXTURE_RGBA);
        // Alpha changes at x = 4, which is a block edge, so each 4 x 4 block has a single alpha
        // value. The blue product reaches 343 and is wrapped into a byte.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                pixmap->WritePixel(x, y, Rgba(x * 30, y * 30, (x * y * 7) & 255, x < 4 ? 255 : 128));
        return pixmap;
    }

    // Channel-wise, within the tolerance the block decoders' rounding leaves.
    void ExpectPixelsNear(const Bytes& actual, const Bytes& expected, int tolerance, const std::string& what)
    {
        // Stops this helper before the loop, which indexes both arrays by the size of the first.
        ASSERT_EQ(actual.size(), expected.size()) << what;
        int worst = 0;
        for (size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
        EXPECT_LE(worst, tolerance) << what;
    }
}

TEST(DDSInterop, ImageMagickReadsOurFiles)
{
    // A missing tool fails the test instead of skipping it, so a machine that runs these tests
    // needs the package.
    ASSERT_EQ(access(ImageMagick, X_OK), 0) << "ImageMagick (package imagemagick) is needed";
    TempFolder folder;
    struct Case
    {
        const char* name;
        int format;
        int tolerance;
    };
    // It reads every 32-bit file blue first, whatever the masks say, so
    // only the blue-first layout can be compared.
    const Case cases[] = {{"bgra", TEXTURE_BGRA, 0}, {"dxt1", TEXTURE_BC1, 2}, {"dxt5", TEXTURE_BC3, 2}};
    for (const Case& c : cases)
    {
        auto image = Picture();
        // BC1 has at most one bit of alpha and cannot hold the picture's 128, so the image is made
        // opaque first.
        if (c.format == TEXTURE_BC1)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) image->WritePixel(x, y, image->ReadPixel(x, y) | 0xFF000000u);
        auto ours = image->Convert(TextureFormat(c.format));
        ASSERT_TRUE(ours) << c.name;
        const std::string file = folder / (std::string(c.name) + ".dds");
        StdoutOf([&] { ASSERT_TRUE(SaveTexture(WString(file), TEXTURE_2D, {ours}, 1, SAVE_QUIET)); });
        const std::string raw = folder / (std::string(c.name) + ".rgba");
        // "rgba:" writes bare pixels with no header, and "-depth 8" makes each channel one byte,
        // so the file can be compared with a pixmap's bytes directly.
        ASSERT_TRUE(Convert("'" + file + "' -depth 8 'rgba:" + raw + "'")) << c.name;
        std::vector<uint8_t> theirs;
        {
            std::string text = folder.Read(std::string(c.name) + ".rgba");
            theirs.assign(text.begin(), text.end());
        }
        // The reference is our own decoding of the encoded image, not the original picture. Loss
        // from encoding then cancels out and the tolerance covers only the difference between two
        // decoders.
        ExpectPixelsNear(theirs, BytesOf(ours->Convert(TEXTURE_RGBA)), c.tolerance, c.name);
    }

    // An RGBA file is known by its size.
    const std::string rgba = folder / "rgba.dds";
    StdoutOf([&] { ASSERT_TRUE(SaveTexture(WString(rgba), TEXTURE_2D, {Picture()}, 1, SAVE_QUIET)); });
    ASSERT_TRUE(Convert("'" + rgba + "' -depth 8 'rgba:" + folder / "rgba.raw" + "'"));
    EXPECT_EQ(folder.Read("rgba.raw").size(), 8u * 8 * 4);
}

TEST(DDSInterop, WeReadImageMagickFiles)
{
    ASSERT_EQ(access(ImageMagick, X_OK), 0) << "ImageMagick (package imagemagick) is needed";
    TempFolder folder;
    const Bytes picture = BytesOf(Picture());
    const std::string source = folder / "picture.rgba";
    // The picture is passed as bare pixels, which carry no size; that is why the command below has
    // to state 8x8 and the depth.
    folder.Write("picture.rgba", std::string(picture.begin(), picture.end()));
    struct Case
    {
        const char* compression;
        int format;
    };
    for (const Case& c : {Case{"dxt1", 133}, Case{"dxt5", 137}, Case{"none", TEXTURE_BGRA}})
    {
        const std::string file = folder / (std::string(c.compression) + ".dds");
        ASSERT_TRUE(Convert("-size 8x8 -depth 8 'rgba:" + source + "' -define dds:compression=" + c.compression +
                            " '" + file + "'"))
            << c.compression;
        // Lets convert decode its own DDS file. Compression changes the picture, so this decoded
        // copy, and not the source, is what our decoder is measured against.
        ASSERT_TRUE(Convert("'" + file + "' -depth 8 'rgba:" + file + ".rgba'"));
        const std::string text = folder.Read(std::string(c.compression) + ".dds.rgba");
        const Bytes theirs(text.begin(), text.end());

        auto ours = LoadPixmap(WString(file), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
        ASSERT_TRUE(ours) << c.compression;
        EXPECT_EQ(ours->format, c.format) << c.compression;
        auto decoded = ours->Convert(TEXTURE_RGBA);
        ASSERT_TRUE(decoded) << c.compression;
        // Uncompressed pixels must match exactly once they are converted from blue-first order;
        // the block formats may differ by 2 per channel.
        ExpectPixelsNear(BytesOf(decoded), theirs, c.format == TEXTURE_BGRA ? 0 : 2, c.compression);
    }
}
