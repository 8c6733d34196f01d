/*
 * Checks the TEX loader by building files in memory, loading them from streams and comparing the
 * result with values worked out by hand. A TEXFile describes a file, its Write turns that into
 * bytes, and TextureFrom or PixmapFrom sends the bytes down one of two load routes while catching
 * what is printed. Default image bytes follow a formula over level, face and offset, so a
 * misplaced image shows as a wrong first byte. Good files come first, then converted values,
 * picked images, refused files and last cut and randomly damaged ones.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DDSTestSupport.h"
#include "PixmapTestSupport.h"
#include "Support/EngineTestSupport.h"
#include "TextureTestSupport.h"

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Graphics/Pixmap.h"
#include "Loaders/TEXTextureLoader.h"
#include "Models/Texture.h"

using namespace Veltrane;
using namespace VeltraneTest;
using Core::TEXTextureLoader;

namespace
{
    // Writes TEX files field by field, so tests can state what no good
    // file holds. Each image byte tells its level, face and place.
    struct TEXFile
    {
        struct Record
        {
            int32_t width, height, bytes;
        };

        uint32_t magic = 0x584554;
        uint32_t version = 1;
        uint32_t code = 1;
        uint32_t target = 1;
        uint32_t width = 4;
        uint32_t height = 4;
        uint32_t depth = 1;
        uint32_t clamp[3] = {0, 0, 0};
        uint32_t levels = 1;
        // Changes to the level records as a good file would have them.
        std::function<void(std::vector<Record>&)> edit;
        // The image of a level's face; a pattern by default.
        std::function<Bytes(int level, int face, int bytes)> image;

        // The sum is cut to eight bits: level 5, face 0, offset 0 gives 500, stored as 244.
        // Neighbouring images still differ in their first byte, such as 110 for level 1 face 1 and
        // 120 for level 1 face 2.
        static uint8_t Pattern(int level, int face, int n) { return uint8_t(level * 100 + face * 10 + n); }

        // The format of the images in the file, which need not be that of the loaded texture: code
        // 7 is stored as 23 and loads as 37, and code 20 is stored as 137 and loads as 141. Write
        // needs the stored one to size the images.
        static TextureFormat Stored(uint32_t code)
        {
            switch (code)
            {
            case 4: return TextureFormat(133);
            case 5: return TextureFormat(135);
            case 6:
            case 20: return TextureFormat(137);
            case 7: return TextureFormat(23);
            case 8: return TextureFormat(131);
            default: return TextureFormat(37);
            }
        }

        // Lays out 13 header words, 52 bytes in all, then for each level a 12-byte record followed
        // by its face images. Nothing is checked here, so edited records go out with whatever they
        // claim. Cube(8, 3) comes to 52 + 3 * 12 + 6 * (256 + 64 + 16) = 2104 bytes.
        Bytes Write() const
        {
            Bytes bytes;
            auto word = [&](uint32_t value) {
                for (int n = 0; n < 4; ++n) bytes.push_back(uint8_t(value >> (8 * n)));
            };
            for (uint32_t value : {magic, version, code, target, width, height, depth, 0u, clamp[0], clamp[1],
                                   clamp[2], 0u, levels})
                word(value);
            std::vector<Record> records;
            // The cap keeps the shifts below under 32 bits, beyond which shifting an int is
            // undefined, and lets a header that claims 40 levels come with 20 records.
            for (int level = 0; level < int(std::min(levels, 20u)); ++level)
            {
                const int w = std::max(1, int(width) >> level), h = std::max(1, int(height) >> level);
                records.push_back({w, h, int32_t(GetTextureDataSize(w, h, 1, Stored(code)))});
            }
            // The edit runs after the right records are worked out and before anything is written
            // from them, so a changed byte size also changes how many image bytes follow.
            if (edit) edit(records);
            const int faces = target == 4 ? 6 : 1;
            for (int level = 0; level < int(records.size()); ++level)
            {
                const Record& record = records[size_t(level)];
                word(uint32_t(record.width));
                word(uint32_t(record.height));
                word(uint32_t(record.bytes));
                for (int face = 0; face < faces; ++face)
                {
                    // A negative size writes no image bytes, and a size over 1 MB is cut: the
                    // 70000 x 4 image would take 1120000 bytes and gets 1048576. The record itself
                    // keeps the size it claims.
                    const int count = std::clamp(record.bytes, 0, 1 << 20);
                    if (image)
                    {
                        Bytes given = image(level, face, count);
                        given.resize(size_t(count));
                        bytes.insert(bytes.end(), given.begin(), given.end());
                    }
                    else
                        for (int n = 0; n < count; ++n) bytes.push_back(Pattern(level, face, n));
                }
            }
            return bytes;
        }
    };

    TEXFile Coded(uint32_t code, uint32_t side, uint32_t levels = 1)
    {
        TEXFile file;
        file.code = code;
        file.width = file.height = side;
        file.levels = levels;
        return file;
    }

    TEXFile Cube(uint32_t side, uint32_t levels)
    {
        TEXFile file = Coded(1, side, levels);
        file.target = 4;
        return file;
    }

    // Every image of the file holds the same colour, block-coded where the format asks.
    std::function<Bytes(int, int, int)> Solid(uint32_t color, TextureFormat stored)
    {
        return [=](int, int, int count) {
            auto source = CreatePixmap(4, 4, TEXTURE_RGBA);
            source->Fill(color);
            // One 4 x 4 pixmap gives one block in a block-coded format, 16 bytes in BC3, and
            // repeating it fills a level of any size: the 64 bytes of an 8 x 8 level take four
            // copies.
            Bytes block = BytesOf(stored == TEXTURE_RGBA ? source : source->Convert(stored));
            Bytes bytes;
            while (int(bytes.size()) < count) bytes.insert(bytes.end(), block.begin(), block.end());
            return bytes;
        };
    }

    std::shared_ptr<Texture> TextureFrom(const Bytes& bytes, LoadFlags flags = LOAD_DEFAULT,
                                         std::string* output = nullptr)
    {
        std::shared_ptr<Texture> texture;
        std::string printed = StdoutOf([&] { texture = LoadTexture(StreamOf(bytes), flags); });
        if (output) *output = printed;
        return texture;
    }

    // The pixmap the loader fills (null when it declines).
    std::shared_ptr<Pixmap> PixmapFrom(const Bytes& bytes, int level = 0, int layer = 0,
                                       std::string* output = nullptr)
    {
        auto pixmap = std::make_shared<Pixmap>();
        TEXTextureLoader loader;
        loader.mipLevel = level;
        loader.layer = layer;
        bool loaded = false;
        std::string printed = StdoutOf([&] { loaded = loader.Load(StreamOf(bytes), pixmap, LOAD_DEFAULT); });
        if (output) *output = printed;
        // A file without the wanted image still gives a pixmap, one with no pixels; null is kept
        // for a load that returned false.
        return loaded ? pixmap : nullptr;
    }
}

// The 32 x 32 BC3 file has six levels but four reach the texture, 32 down to 4, since 2 x 2 and 1
// x 1 are smaller than a block. The uncompressed cube keeps its 2 x 2 level, and 3 levels times 6
// faces make 18 uploads. Images stay in mipchain just in the cases loaded with LOAD_MIPCHAIN.
TEST(TEXLoader, TexturesTakeTheLevelsAndFacesTheyCanHold)
{
    PostedNamesInPlace posted;
    struct Case
    {
        const char* name;
        TEXFile file;
        LoadFlags flags;
        int type, faces, depth, levels, format, textureflags, uploads, kept;
    };
    TEXFile volume = Coded(1, 4);
    volume.target = 3;
    volume.depth = 7;
    TEXFile flat = Coded(1, 4);
    flat.target = 2;
    TEXFile clamped = Coded(1, 4);
    clamped.clamp[0] = 1;
    clamped.clamp[2] = 5;
    const Case cases[] = {
        {"BC3 32 x 32 with 6 levels", Coded(6, 32, 6), LOAD_DEFAULT, TEXTURE_2D, 1, 1, 4, 137, TEXTURE_MIPMAPS, 4, 0},
        {"24-bit colour", Coded(7, 4), LOAD_MIPCHAIN, TEXTURE_2D, 1, 1, 1, 37, 0, 1, 1},
        {"BC3 normal map", Coded(20, 8), LOAD_DEFAULT, TEXTURE_2D, 1, 1, 1, 141, 0, 1, 0},
        {"cube with 3 levels", Cube(8, 3), LOAD_MIPCHAIN, TEXTURE_CUBE, 6, 1, 3, 37, TEXTURE_MIPMAPS, 18, 18},
        {"volume of depth 7", volume, LOAD_DEFAULT, TEXTURE_3D, 1, 1, 1, 37, 0, 1, 0},
        {"target 2", flat, LOAD_DEFAULT, TEXTURE_2D, 1, 1, 1, 37, 0, 1, 0},
        {"clamps 1, 0, 5", clamped, LOAD_DEFAULT, TEXTURE_2D, 1, 1, 1, 37, TEXTURE_CLAMP_U | TEXTURE_CLAMP_W, 1, 0},
        // A lone level smaller than a block still sends its one block.
        {"one 2 x 2 BC1 level", Coded(4, 2), LOAD_DEFAULT, TEXTURE_2D, 1, 1, 1, 133, 0, 1, 0},
        {"BC1 8 x 2 with 2 levels", [] { TEXFile f = Coded(4, 8, 2); f.height = 2; return f; }(), LOAD_DEFAULT,
         TEXTURE_2D, 1, 1, 1, 133, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        std::string output;
        // Names posted by the case before must be taken out first, or the SetPixels count below
        // would add up over the cases.
        posted.Take();
        auto texture = TextureFrom(c.file.Write(), c.flags, &output);
        ASSERT_TRUE(texture) << c.name << ": " << output;
        EXPECT_EQ(output, "") << c.name;
        EXPECT_EQ(texture->GetType(), c.type) << c.name;
        EXPECT_EQ(texture->CountFaces(), c.faces) << c.name;
        EXPECT_EQ(texture->GetDepth(), c.depth) << c.name;
        EXPECT_EQ(texture->CountMipmaps(), c.levels) << c.name;
        EXPECT_EQ(texture->GetFormat(), c.format) << c.name;
        EXPECT_EQ(texture->GetFilter(), 1) << c.name;
        EXPECT_EQ(texture->GetFlags(), c.textureflags) << c.name;
        EXPECT_EQ(posted.Count("SetPixels"), c.uploads) << c.name;
        EXPECT_EQ(texture->mipchain.size(), size_t(c.kept)) << c.name;
    }

    // A cube's kept images come in the texture's order, a face's levels
    // together, though the file holds them level by level.
    auto cube = TextureFrom(Cube(8, 3).Write(), LOAD_MIPCHAIN);
    ASSERT_TRUE(cube);
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < 3; ++level)
        {
            // mipchain goes by face first: level 1 of face 2 sits at 2 * 3 + 1 = 7, while in the
            // file it is image 1 * 6 + 2 = 8, both counted from 0.
            const auto& kept = cube->mipchain.at(size_t(face * 3 + level));
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->size, iVec2(8 >> level, 8 >> level));
            EXPECT_EQ(kept->pixels->PeekByte(0), TEXFile::Pattern(level, face, 0)) << face << " " << level;
        }
}

TEST(TEXLoader, WidenedAndReencodedImagesKeepTheirValues)
{
    PostedNamesInPlace posted;
    // 24-bit colour: the three bytes stay and alpha is full, as texture and as pixmap.
    const Bytes rgb = Coded(7, 4).Write();
    auto texture = TextureFrom(rgb, LOAD_MIPCHAIN);
    ASSERT_TRUE(texture);
    auto pixmap = PixmapFrom(rgb);
    ASSERT_TRUE(pixmap);
    for (const auto& image : {texture->mipchain.at(0), pixmap})
    {
        EXPECT_EQ(image->format, TEXTURE_RGBA);
        EXPECT_EQ(image->size, iVec2(4, 4));
        EXPECT_EQ(image->ReadPixel(0, 0), Rgba(0, 1, 2, 255));
        // In level 0, face 0 a pattern byte equals its offset. Pixel (3, 3) is the sixteenth, so
        // its three bytes start at 15 * 3 = 45.
        EXPECT_EQ(image->ReadPixel(3, 3), Rgba(45, 46, 47, 255));
    }

    // A normal map's x in BC3 alpha and y in green lands in BC5's first and second channels.
    TEXFile normals = Coded(20, 8, 2);
    normals.image = Solid(Rgba(0, 128, 0, 200), TextureFormat(137));
    auto bc5 = PixmapFrom(normals.Write());
    ASSERT_TRUE(bc5);
    EXPECT_EQ(bc5->format, TextureFormat(141));
    auto decoded = bc5->Convert(TEXTURE_RGBA);
    ASSERT_TRUE(decoded);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{7, 7}})
    {
        const uint32_t color = decoded->ReadPixel(x, y);
        // The colour has been through two lossy block formats, so it is compared with a margin of
        // 4. Pixels (0, 0) and (7, 7) lie in the first and the last of the level's four blocks.
        EXPECT_NEAR(int(Red(color)), 200, 4);
        EXPECT_NEAR(int(Green(color)), 128, 4);
    }
    auto chain = TextureFrom(normals.Write(), LOAD_MIPCHAIN);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->mipchain.size(), 2u);
    EXPECT_EQ(chain->mipchain[1]->format, TextureFormat(141));
    EXPECT_EQ(chain->mipchain[1]->size, iVec2(4, 4));
}

// Levels and faces count from 0, so a file with three levels has no level 3. Asking for it is no
// error: both routes report success and leave the pixmap without pixels. A first value of -1 marks
// these cases, as pattern bytes run from 0 to 255.
TEST(TEXLoader, PixmapsTakeTheImageAskedFor)
{
    struct Case
    {
        const char* name;
        TEXFile file;
        int level, face;
        iVec2 size;
        int first;
    };
    const Case cases[] = {
        {"cube level 1 face 2", Cube(8, 3), 1, 2, iVec2(4, 4), TEXFile::Pattern(1, 2, 0)},
        {"cube level 2 face 5", Cube(8, 3), 2, 5, iVec2(2, 2), TEXFile::Pattern(2, 5, 0)},
        {"BC3 level 5 of 32 x 32", Coded(6, 32, 6), 5, 0, iVec2(1, 1), TEXFile::Pattern(5, 0, 0)},
        // No such image: success without pixels.
        {"level 3 of 3", Cube(8, 3), 3, 0, iVec2(0, 0), -1},
        {"face 1 of a flat texture", Coded(1, 8, 2), 0, 1, iVec2(0, 0), -1},
    };
    for (const Case& c : cases)
    {
        // Through the loader, and through the pixmap's own load, which tries TEX after DDS.
        auto loaded = PixmapFrom(c.file.Write(), c.level, c.face);
        auto pixmap = std::make_shared<Pixmap>();
        pixmap->loadlevel = c.level;
        pixmap->loadface = c.face;
        bool read = false;
        StdoutOf([&] { read = pixmap->Load(StreamOf(c.file.Write()), LOAD_DEFAULT); });
        ASSERT_TRUE(loaded) << c.name;
        ASSERT_TRUE(read) << c.name;
        for (const auto& image : {loaded, pixmap})
        {
            if (c.first < 0)
            {
                EXPECT_FALSE(image->pixels) << c.name;
                continue;
            }
            ASSERT_TRUE(image->pixels) << c.name;
            EXPECT_EQ(image->size, c.size) << c.name;
            EXPECT_EQ(image->format, TEXFile::Stored(c.file.code)) << c.name;
            EXPECT_EQ(image->pixels->PeekByte(0), uint8_t(c.first)) << c.name;
        }
    }
}

// The texture route has to begin its output with the message and may print more after it, while
// the pixmap route has to print the message and nothing else. LOAD_QUIET does not silence these
// errors. The flag reaches the texture route alone, as PixmapFrom loads with LOAD_DEFAULT.
TEST(TEXLoader, BadFilesAreRefusedWithAMessage)
{
    PostedNamesInPlace posted;
    struct Case
    {
        const char* name;
        Bytes bytes;
        LoadFlags flags;
        std::string message;
    };
    TEXFile target9 = Coded(1, 4);
    target9.target = 9;
    TEXFile wrongwidth = Coded(1, 8, 3);
    wrongwidth.edit = [](std::vector<TEXFile::Record>& records) { records[1].width = 5; };
    TEXFile oversized = Coded(1, 8, 2);
    oversized.edit = [](std::vector<TEXFile::Record>& records) { records[1].bytes = 65; };
    TEXFile negative = Coded(1, 8, 2);
    negative.edit = [](std::vector<TEXFile::Record>& records) { records[0].bytes = -4; };
    TEXFile forty = Coded(1, 16, 40);
    TEXFile wide = Coded(1, 4);
    wide.width = 70000;
    TEXFile empty = Coded(1, 4, 0);
    // Level 1's record starts after the 52-byte header, the 12-byte record of level 0 and six
    // faces of 8 * 8 * 4 = 256 bytes. Keeping 5 bytes more ends the file inside that record.
    const Bytes good = Cube(8, 3).Write();
    const Case cases[] = {
        {"format code 2", Coded(2, 4).Write(), LOAD_DEFAULT, "Error: Unknown texture format\n"},
        {"format code 2, quiet", Coded(2, 4).Write(), LOAD_QUIET, "Error: Unknown texture format\n"},
        {"target 9", target9.Write(), LOAD_DEFAULT, "Error: Unknown texture target\n"},
        {"target 9, quiet", target9.Write(), LOAD_QUIET, "Error: Unknown texture target\n"},
        {"cut in the last image", Bytes(good.begin(), good.end() - 1), LOAD_QUIET,
         "Error: TEX file is truncated in level 2.\n"},
        {"cut in a level record", Bytes(good.begin(), good.begin() + 52 + 12 + 6 * 256 + 5), LOAD_QUIET,
         "Error: TEX file is truncated in level 1.\n"},
        {"cut in the header", Bytes(good.begin(), good.begin() + 30), LOAD_QUIET,
         "Error: TEX file is too short for its header.\n"},
        {"record of the wrong width", wrongwidth.Write(), LOAD_QUIET, "Error: TEX level 1 is 5 x 4, not 4 x 4.\n"},
        {"more bytes than the level's", oversized.Write(), LOAD_QUIET,
         "Error: TEX level 1 holds 65 bytes, more than the 64 of its image.\n"},
        {"negative byte size", negative.Write(), LOAD_QUIET,
         "Error: TEX level 0 holds 4294967292 bytes, more than the 256 of its image.\n"},
        {"40 levels", forty.Write(), LOAD_QUIET, "Error: TEX file claims 40 mipmap levels, 1 to 5 fit its size.\n"},
        {"no levels", empty.Write(), LOAD_QUIET, "Error: TEX file claims 0 mipmap levels, 1 to 3 fit its size.\n"},
        {"width 70000", wide.Write(), LOAD_QUIET, "Error: TEX image size 70000 x 4 is out of range.\n"},
    };
    for (const Case& c : cases)
    {
        std::string output;
        posted.Take();
        EXPECT_FALSE(TextureFrom(c.bytes, c.flags, &output)) << c.name;
        EXPECT_EQ(output.rfind(c.message, 0), 0u) << c.name << ": " << output;
        EXPECT_EQ(posted.Count("Initialize"), 0) << c.name;
        EXPECT_FALSE(PixmapFrom(c.bytes, 0, 0, &output)) << c.name;
        EXPECT_EQ(output, c.message) << c.name;
    }
    EXPECT_TRUE(TakeRecordedBoxes().empty());

    // Foreign and short files are declined without a word.
    TEXFile version2 = Coded(1, 4);
    version2.version = 2;
    TEXFile foreign = Coded(1, 4);
    foreign.magic = 0x20534444;
    // The first entry has the right magic but ends one byte short of a full version word, so it is
    // declined in silence like a foreign file and not reported as a short header.
    for (const Bytes& bytes : {Bytes{'T', 'E', 'X', 0, 1, 0, 0}, Bytes{}, version2.Write(), foreign.Write()})
    {
        std::string output;
        EXPECT_FALSE(PixmapFrom(bytes, 0, 0, &output));
        EXPECT_EQ(output, "");
    }
}

TEST(TEXLoader, CutAndDamagedFilesNeverCrash)
{
    PostedNamesInPlace posted;
    TEXFile normals = Coded(20, 8, 4);
    normals.image = Solid(Rgba(10, 128, 30, 200), TextureFormat(137));
    for (const TEXFile& file : {Cube(8, 3), normals})
    {
        const Bytes good = file.Write();
        ASSERT_TRUE(TextureFrom(good));
        for (size_t length = 0; length < good.size(); ++length)
        {
            Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(length));
            EXPECT_FALSE(TextureFrom(cut, LOAD_QUIET)) << length;
        }
        // A fixed seed gives the same damaged files on each run, so a crash can be repeated.
        std::mt19937 random(20261218);
        for (int copy = 0; copy < 3000; ++copy)
        {
            Bytes bytes = good;
            const int flips = 1 + int(random() % 8);
            // XOR with 1 to 255 changes the byte it hits, though two hits on the same byte can
            // cancel out.
            for (int n = 0; n < flips; ++n) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
            if (random() % 4 == 0) bytes.resize(random() % bytes.size());
            TextureFrom(bytes, copy % 2 ? LOAD_MIPCHAIN : LOAD_QUIET);
            // Levels 0 to 3 and layers 0 to 6 reach one past what the cube holds. The results are
            // not looked at, since a damaged file may still load; what counts is that the calls
            // return.
            PixmapFrom(bytes, int(random() % 4), int(random() % 7));
        }
        posted.Take();
    }
    EXPECT_TRUE(TakeRecordedBoxes().empty());
}
