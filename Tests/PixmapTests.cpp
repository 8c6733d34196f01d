/*
 * Tests pixmaps from creation to script access: size arithmetic and limits, loading with its cache
 * and plugins, mipmap chains, cached bitmaps, the Colorize command and the Lua bindings. Each test
 * builds its own pixmaps, but the asset cache and loaded plugins reach beyond one object, so the
 * loading tests use files in a temporary folder and the plugin tests release their plugin before
 * they end. Expected messages are compared word for word through StdoutOf and RuntimeErrorOf, so
 * changing a text in the engine means changing it here too.
 */
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "PixmapTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Core/Bitmap.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Models/Texture.h"
#include "Platform/Canvas.h"

using namespace Veltrane;
using namespace VeltraneTest;

// Checks the two size functions against literal numbers. They differ on unknown formats:
// GetTextureDataSize raises, while GetFormatBlockSize answers 4.
TEST(TextureFormats, SizesFollowTheFormatTables)
{
    struct Case
    {
        // 64 bits wide, so that the overflow row can pass sides whose product no longer fits.
        uint64_t width, height, depth;
        int format;
        uint64_t size;
    };
    // Block formats round each side up to whole blocks, so 5 x 5 is 2 x 2 blocks of 16 bytes, 64
    // in total. A zero width still counts as one block column: 0 x 16 is 1 x 4 blocks of 8 bytes,
    // or 32. The last row has 2^93 pixels of 16 bytes.
    const Case cases[] = {
        {3, 3, 1, 131, 8},        // one BC1 block
        {5, 5, 1, 145, 64},       // 2 x 2 BC7 blocks
        {0, 16, 1, 37, 0},        // no pixels
        {0, 16, 1, 131, 32},      // a zero width still takes one block column
        {4, 4, 6, 137, 96},       // depth multiplies block formats too
        {2, 2, 1, -1002, 16},     // the placeholders count 4 bytes
        {2, 1, 1, -1001, 8},
        {3, 1, 1, 130, 15},       // D32 with stencil: 5 bytes
        {2, 2, 2, 106, 96},       // three floats
        {1, 1, 1, 121, 32},       // four doubles
        {1u << 31, 1u << 31, 1u << 31, 109, UINT64_MAX}, // past 64 bits: saturates, never wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetTextureDataSize(c.width, c.height, c.depth, TextureFormat(c.format)), c.size)
            << c.width << " x " << c.height << " x " << c.depth << " format " << c.format;
    // Numbers beside and between the valid ones, including 0 and the negatives next to the
    // placeholders, so a range check that is too wide would be caught.
    for (int unknown : {11, 0, 3, 110, 147, -1003, -1000})
        EXPECT_EQ(RuntimeErrorOf([&] { GetTextureDataSize(16, 16, 1, TextureFormat(unknown)); }),
                  "Unknown texture format")
            << unknown;

    // Per pixel or block, for the formats files and captures use.
    const std::pair<int, int> blockSizes[] = {{9, 1},   {16, 2},   {23, 3},  {30, 3},  {37, 4},   {70, 4},
                                              {76, 4},  {-1001, 4}, {97, 8}, {109, 16}, {131, 8}, {139, 8},
                                              {135, 16}, {146, 16}, {11, 4}};
    // Bytes per pixel, or per 4 x 4 block for the block formats. The last pair shows that format
    // 11 gets 4 here and no error.
    for (auto [format, bytes] : blockSizes) EXPECT_EQ(GetFormatBlockSize(TextureFormat(format)), bytes) << format;
}

// CreatePixmap fails in two ways: sizes it cannot make give null, while a buffer of the wrong
// length or an unknown format raises.
TEST(Pixmap, CreationChecksSizesAndBuffers)
{
    EXPECT_EQ(CreatePixmap(0, 10), nullptr);
    EXPECT_EQ(CreatePixmap(10, -1), nullptr);
    // Six is neither below 4 nor a multiple of 4, and one bad side is enough to refuse the image.
    EXPECT_EQ(CreatePixmap(6, 8, TEXTURE_BC1), nullptr) << "block sides are below 4 or multiples of 4";

    struct Case
    {
        int width, height, format;
        // The image measured in blocks; for formats without blocks it equals the size in pixels.
        iVec2 blocks;
        // The side of a block in pixels, 4 or 1, and not its size in bytes.
        int blocksize;
        uint64_t bytes;
    };
    // The 4 x 12 BC3 image is one block wide and three high, so it takes 3 * 16 = 48 bytes; the 2
    // x 2 BC7 image still takes a whole block of 16.
    const Case cases[] = {
        {2, 2, TEXTURE_BC7, {1, 1}, 4, 16}, {8, 4, TEXTURE_BC1, {2, 1}, 4, 16},  {4, 12, TEXTURE_BC3, {1, 3}, 4, 48},
        {3, 2, TEXTURE_RGB, {3, 2}, 1, 18}, {5, 1, TEXTURE_RGBA16, {5, 1}, 1, 40}, {2, 2, 70, {2, 2}, 1, 8},
    };
    for (const Case& c : cases)
    {
        auto pixmap = CreatePixmap(c.width, c.height, TextureFormat(c.format));
        ASSERT_TRUE(pixmap) << c.format;
        EXPECT_EQ(pixmap->size, iVec2(c.width, c.height));
        EXPECT_EQ(pixmap->blocks, c.blocks) << c.format;
        EXPECT_EQ(pixmap->blocksize, c.blocksize) << c.format;
        // Stops on a wrong size, so that the zero check below compares buffers of the expected
        // length.
        ASSERT_EQ(pixmap->pixels->GetSize(), c.bytes) << c.format;
        EXPECT_EQ(BytesOf(pixmap), Bytes(c.bytes, 0)) << "a new pixmap is zero";
    }
    EXPECT_EQ(CreatePixmap(iVec2(3, 1), TEXTURE_RED)->pixels->GetSize(), 3u);

    // A given buffer must be the image's size, and is then shared.
    EXPECT_EQ(RuntimeErrorOf([] { CreatePixmap(4, 4, TEXTURE_RGBA, CreateBuffer(63)); }), "Incorrect buffer size.");
    auto buffer = CreateBuffer(64);
    auto shared = CreatePixmap(4, 4, TEXTURE_RGBA, buffer);
    ASSERT_TRUE(shared);
    // The buffer is shared and not copied, so writing through either holder changes the image.
    EXPECT_EQ(shared->pixels, buffer);
    EXPECT_EQ(RuntimeErrorOf([] { CreatePixmap(4, 4, TextureFormat(11)); }), "Unknown texture format");

    // Sizes that cannot be had give null: one past 64 bits, one past any
    // address space.
    EXPECT_EQ(CreatePixmap(INT_MAX, INT_MAX, TextureFormat(121)), nullptr);
    EXPECT_EQ(CreatePixmap(1 << 23, 1 << 23, TEXTURE_RGBA), nullptr);
}

// The limit is 16384 x 16384 = 268435456 pixels, counted as a product: a long thin image is
// refused by the same rule as a square one. Creation and Resize must print the same line.
TEST(Pixmap, MoreThanTheLargestTexturesPixelsIsRefused)
{
    struct Case
    {
        int width, height;
    };
    // 65536 x 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic and slip under the limit.
    // The next two exceed it by one row or column, and the fourth by a single pixel.
    const Case refused[] = {{65536, 65536}, {16385, 16384}, {16384, 16385}, {1, (1 << 28) + 1}, {INT_MAX, 2}};
    auto small = CreatePixmap(4, 4);
    ASSERT_TRUE(small);
    for (const Case& c : refused)
    {
        const std::string line = "Error: Pixmap size " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 " is above 268435456 pixels.\n";
        // The inner expectation runs inside the captured action, so the null result and the exact
        // text are checked in one call.
        EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(CreatePixmap(c.width, c.height, TEXTURE_RED), nullptr); }), line);
        EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(small->Resize(c.width, c.height), nullptr); }), line);
    }
    // The largest texture's pixels still make a pixmap.
    std::shared_ptr<Pixmap> largest;
    // Exactly at the limit and silent. At one byte per pixel this allocates 256 MiB, and the byte
    // count below equals the pixel count.
    EXPECT_EQ(StdoutOf([&] { largest = CreatePixmap(16384, 16384, TEXTURE_RED); }), "");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->pixels->GetSize(), Pixmap::MaxPixels);
}

// A copy has its own buffer and no path, so it does not stand for the file its source came from.
TEST(Pixmap, CopiesAreNewPixmapsWithTheirOwnBytes)
{
    auto source = PixmapOf(2, 1, TEXTURE_RGBA, {1, 2, 3, 4, 5, 6, 7, 8});
    source->SetPath(WString("somewhere.r16"));
    // Copy returns a more general pointer type, so the cast also checks that the result really is
    // a pixmap.
    auto copy = std::dynamic_pointer_cast<Pixmap>(source->Copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->pixels, source->pixels);
    EXPECT_EQ(BytesOf(copy), BytesOf(source));
    EXPECT_TRUE(copy->path.empty());
    EXPECT_EQ(std::make_shared<Pixmap>()->Copy(), nullptr) << "nothing to copy";
}

// Gives the tests below a temporary folder to write their files in.
class PixmapLoading : public TempFolderTest
{
};

// A .r16 file has no header, so the side is worked out from the length: 2048 bytes are 1024
// heights of 16 bits, or 32 x 32. Later loads of the same path get the cached pixmap.
TEST_F(PixmapLoading, HeightMapsLoadBySizeAndTheCacheKeepsItsKind)
{
    Bytes data(2048, 0);
    // The bytes 0x34, 0x12 must read back as 0x1234, which fixes the file's order as low byte
    // first.
    data[0] = 0x34;
    data[1] = 0x12;
    auto heights = WriteBytes("terrain.r16", data);
    std::shared_ptr<Pixmap> pixmap;
    EXPECT_EQ(StdoutOf([&] { pixmap = LoadPixmap(WString(heights)); }), "Loading pixmap \"" + heights + "\"\n");
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->size, iVec2(32, 32));
    EXPECT_EQ(pixmap->format, 70);
    EXPECT_EQ(pixmap->ReadPixel(0, 0), 0x1234u);
    EXPECT_EQ(pixmap->path, WString(heights));

    // Cached: the same pixmap, nothing printed, whatever the letter case.
    std::shared_ptr<Pixmap> again;
    // Only the case of the name differs. Silence shows that the cache answered, since a real load
    // prints a line.
    EXPECT_EQ(StdoutOf([&] { again = LoadPixmap(WString(PathOf("TERRAIN.r16"))); }), "");
    EXPECT_EQ(again, pixmap);
    // LOAD_UNMANAGED reads the file anew and leaves the cache alone.
    auto unmanaged = LoadPixmap(WString(heights), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
    ASSERT_TRUE(unmanaged);
    EXPECT_NE(unmanaged, pixmap);
    // The cache must still hold the first pixmap, not the one just read.
    EXPECT_EQ(FindCachedAsset(WString(heights)), pixmap);

    // 1800 bytes is 30 x 30 heights: not a power of two, and no plugin takes it.
    auto odd = WriteBytes("small.r16", Bytes(1800, 0));
    // A failed load prints two lines, the attempt and the error; LOAD_QUIET below silences both.
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadPixmap(WString(odd)), nullptr); }),
              "Loading pixmap \"" + odd + "\"\nError: Failed to load pixmap \"" + odd + "\"\n");
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadPixmap(WString(odd), LOAD_QUIET), nullptr); }), "");
    auto missing = PathOf("missing.r16");
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadPixmap(WString(missing)), nullptr); }),
              "Loading pixmap \"" + missing + "\"\nError: Failed to load pixmap \"" + missing + "\"\n");
    // The extension decides: the same bytes under another name are no height map.
    auto other = WriteBytes("terrain.raw", Bytes(2048, 0));
    // These bytes loaded as 32 x 32 under the .r16 name, so nothing but the name makes the
    // difference.
    EXPECT_EQ(LoadPixmap(WString(other), LOAD_QUIET), nullptr);
    EXPECT_EQ(LoadPixmap(WString(WriteBytes("empty.r16", {})), LOAD_QUIET), nullptr);
}

// The cache keeps one asset per path, whatever its kind. A load that finds another kind there
// gives null at once instead of replacing the entry.
TEST_F(PixmapLoading, APathCachedAsAnotherKindGivesNullUnread)
{
    auto path = WriteBytes("shared.r16", Bytes(2048, 0));
    auto texture = std::make_shared<Texture>();
    texture->SetPath(WString(path));
    // Puts a texture in the cache under the path of a valid height map, so a null result can come
    // only from the clash and not from the file.
    texture->AddToCache();
    EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(LoadPixmap(WString(path)), nullptr); }), "") << "nothing is read";
    // Leaving the cache out avoids the clash: the file loads, and the texture keeps its place.
    auto unmanaged = LoadPixmap(WString(path), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
    ASSERT_TRUE(unmanaged);
    EXPECT_EQ(unmanaged->size, iVec2(32, 32));
    EXPECT_EQ(FindCachedAsset(WString(path)), texture);

    // The other load functions of the cache refuse a pixmap's path alike.
    auto heights = WriteBytes("heights.r16", Bytes(2048, 0));
    auto pixmap = LoadPixmap(WString(heights), LOAD_QUIET);
    ASSERT_TRUE(pixmap);
    // The same clash the other way round, with the pixmap cached first.
    EXPECT_EQ(LoadTexture(WString(heights)), nullptr);
}

// Loads through the test plugin, whose made-up format lets the test choose size, levels and format
// in plain text. It also checks that loading into an existing pixmap replaces its image and its
// cached bitmap.
TEST_F(PixmapLoading, PluginsImportWhatNoOtherReaderTakes)
{
    std::shared_ptr<Plugin> plugin;
    StdoutOf([&] { plugin = LoadPlugin(WString(std::string(VELTRANE_TEST_PLUGIN_DIR) + "/format_plugin")); });
    ASSERT_TRUE(plugin);
    // The test plugin reads "width height levels faces format"; each level's
    // bytes are level * 16.
    std::string request = "4 2 2 1 37";
    auto path = WriteBytes("picture.tst", Bytes(request.begin(), request.end()));
    auto pixmap = LoadPixmap(WString(path), LOAD_QUIET);
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(pixmap->size, iVec2(4, 2));
    EXPECT_EQ(pixmap->format, TEXTURE_RGBA);
    // Level 0 is filled with 0 * 16 = 0, and 4 * 2 pixels of 4 bytes make 32.
    EXPECT_EQ(BytesOf(pixmap), Bytes(32, 0));

    // The load level picks the image.
    auto second = std::make_shared<Pixmap>();
    second->SetPath(WString(path));
    // Has to be set before Reload, which picks the level while reading. Level 1 is 2 x 1, so 8
    // bytes of value 16.
    second->loadlevel = 1;
    ASSERT_TRUE(second->Reload(LOAD_QUIET));
    EXPECT_EQ(second->size, iVec2(2, 1));
    EXPECT_EQ(BytesOf(second), Bytes(8, 16));

    // Loading replaces the image and drops the caches.
    auto bitmap = second->GetBitmap();
    ASSERT_TRUE(bitmap);
    auto stream = ReadFile(WString(path));
    // The load level set earlier still applies, so the size stays 2 x 1.
    ASSERT_TRUE(second->Load(stream, LOAD_QUIET));
    EXPECT_EQ(second->size, iVec2(2, 1));
    EXPECT_NE(second->GetBitmap(), bitmap);
    StdoutOf([&] { plugin.reset(); });
}

// Drives the plugin object directly rather than through Convert. The test plugin writes a line of
// text about what it was handed, so the saved bytes show which images, format and flags reached
// it.
TEST(Pixmap, PluginsConvertAndSavePixmapsAsTheyAre)
{
    std::shared_ptr<Plugin> plugin;
    StdoutOf([&] { plugin = LoadPlugin(WString(std::string(VELTRANE_TEST_PLUGIN_DIR) + "/format_plugin")); });
    ASSERT_TRUE(plugin);
    // A mipmap chain of RG images (format 16), with red 7 and green 9.
    std::vector<std::shared_ptr<Pixmap>> chain;
    // Sizes 4, 2 and 1; the loop ends when 1 / 2 gives 0.
    for (int size = 4; size >= 1; size /= 2)
    {
        auto image = CreatePixmap(size, size, TextureFormat(16));
        ASSERT_TRUE(image);
        for (int i = 0; i < size * size; ++i)
        {
            image->pixels->PokeByte(uint64_t(i) * 2, 7);
            image->pixels->PokeByte(uint64_t(i) * 2 + 1, 9);
        }
        chain.push_back(image);
    }
    // Uses the stored size, as the buffer need not end in a zero byte.
    auto saved = [](const std::shared_ptr<BufferStream>& stream) {
        return std::string(static_cast<const char*>(stream->data->Data()), stream->data->GetSize());
    };
    // "tst" keeps one image and asks for format 37, which the engine converts to.
    auto stream = CreateBufferStream(nullptr, WString("out/picture.TST"));
    // The 999 x 999 passed in is not what gets saved: the text says 4x4, the size of the first
    // image. The upper-case extension arrives as tst, the flags 4 arrive as 1024 + 4 = 1028, and
    // one image in format 37 is 4 * 4 * 4 = 64 bytes.
    EXPECT_TRUE(plugin->SaveTexture(stream, 1, 999, 999, 16, chain, 1, 4));
    EXPECT_EQ(saved(stream), "ext=tst type=1 size=4x4 format=37 count=1 layers=1 flags=1028 sizes=64 first=7");
    stream = CreateBufferStream(nullptr, WString("picture.all"));
    EXPECT_TRUE(plugin->SaveTexture(stream, 1, 4, 4, 16, chain, 1, 0));
    // At two bytes per pixel the three levels take 32, 8 and 2 bytes. The first byte is still red
    // 7, as nothing was converted.
    EXPECT_EQ(saved(stream), "ext=all type=1 size=4x4 format=16 count=3 layers=1 flags=1024 sizes=32,8,2 first=7");
    // One null image in the chain makes the whole save fail.
    EXPECT_FALSE(plugin->SaveTexture(CreateBufferStream(nullptr, WString("picture.all")), 1, 4, 4, 16,
                                     {chain[0], nullptr}, 1, 0));

    // Conversions into a new pixmap or the one given, of the source's size.
    auto made = plugin->ConvertPixmap(chain[1], 37, nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->format, TEXTURE_RGBA);
    EXPECT_EQ(made->size, iVec2(2, 2));
    // Red 7, green 9, blue 0 and alpha 255, packed as 0xFF000907. The shifts bind tighter than the
    // or.
    EXPECT_EQ(made->ReadPixel(1, 1), uint32_t(7 | 9 << 8 | 255 << 24));
    auto given = CreatePixmap(2, 2, TEXTURE_RGBA);
    EXPECT_EQ(plugin->ConvertPixmap(chain[1], 37, given), given);
    EXPECT_EQ(given->ReadPixel(0, 0), uint32_t(7 | 9 << 8 | 255 << 24));
    // This overload takes the target format from the destination and returns success as a bool, so
    // a null destination, tested below, can only fail.
    EXPECT_TRUE(plugin->ConvertPixmap(chain[1], CreatePixmap(2, 2, TEXTURE_RGBA)));
    EXPECT_EQ(plugin->ConvertPixmap(chain[1], 145, nullptr), nullptr) << "a format the plugin does not make";
    EXPECT_EQ(plugin->ConvertPixmap(chain[1], 37, CreatePixmap(4, 4, TEXTURE_RGBA)), nullptr) << "another size";
    EXPECT_FALSE(plugin->ConvertPixmap(chain[1], nullptr));
    EXPECT_EQ(plugin->ConvertPixmap(nullptr, 37, nullptr), nullptr);
    StdoutOf([&] { plugin.reset(); });
}

// Level 0 is the source itself and not a copy, so writing to it changes the source. A height of 1
// stays 1 while the width goes 4, 2, 1.
TEST(Pixmap, MipchainsHalveDownToOnePixel)
{
    auto pixmap = PixmapOf(4, 1, TEXTURE_RED, {0, 100, 200, 40});
    auto chain = pixmap->BuildMipchain();
    // Stops here on a wrong count, as the lines below index the chain.
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0], pixmap);
    EXPECT_EQ(chain[1]->size, iVec2(2, 1));
    EXPECT_EQ(chain[2]->size, iVec2(1, 1));
    // Halving refuses block formats, and the answer is an empty chain rather than one that holds
    // just the source.
    EXPECT_TRUE(CreatePixmap(8, 8, TEXTURE_BC1)->BuildMipchain().empty());
}

// GetBitmap converts once and keeps the result until a write through the pixmap's own methods
// drops it. Bytes poked straight into the buffer are not noticed.
TEST(Pixmap, BitmapsAreCachedUntilTheImageIsWritten)
{
    auto pixmap = PixmapOf(2, 1, TEXTURE_RGBA, {10, 20, 30, 40, 50, 60, 70, 255});
    auto bitmap = pixmap->GetBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetLayout(), Core::Bitmap::ARGB32);
    // Alpha 0x28 is 40, and the colours stay 10, 20 and 30; premultiplied by 40 / 255 they would
    // be about 2, 3 and 5.
    EXPECT_EQ(bitmap->GetPixel(0, 0), 0x280A141Eu) << "straight ARGB";
    EXPECT_EQ(bitmap->GetPixel(1, 0), 0xFF323C46u);
    EXPECT_EQ(pixmap->GetBitmap(), bitmap) << "converted once";

    struct Invalidation
    {
        const char* name;
        std::function<void(Pixmap&)> write;
        // Whether the write must make the next GetBitmap return a new bitmap.
        bool drops;
    };
    // The rows run in order on one pixmap. The last is the exception to know: after poking the
    // buffer, GetBitmap still returns the bitmap made before.
    const Invalidation cases[] = {
        {"packed write", [](Pixmap& p) { p.WritePixel(0, 0, 0xFF0000FFu); }, true},
        {"colour write through the packed one", [](Pixmap& p) { p.WritePixel(0, 0, Vec4(1)); }, true},
        {"colour fill", [](Pixmap& p) { p.Fill(Vec4(0.5f)); }, true},
        {"packed fill", [](Pixmap& p) { p.Fill(0u); }, true},
        {"clear", [](Pixmap& p) { p.Clear(); }, true},
        {"direct bytes", [](Pixmap& p) { p.pixels->PokeByte(0, 9); }, false},
    };
    for (const auto& c : cases)
    {
        // Keeps the old bitmap alive during the write, so a new one cannot reuse its address and
        // pass for the same.
        auto before = pixmap->GetBitmap();
        c.write(*pixmap);
        EXPECT_EQ(pixmap->GetBitmap() != before, c.drops) << c.name;
    }

    // BGR stays 24-bit and opaque; the canvas of native drawing shows both kinds.
    auto bgr = PixmapOf(1, 1, TEXTURE_BGR, {30, 20, 10});
    auto rgb = bgr->GetBitmap();
    EXPECT_EQ(rgb->GetLayout(), Core::Bitmap::RGB24);
    // The bytes 30, 20, 10 are blue, green, red, and the missing alpha reads as 0xFF.
    EXPECT_EQ(rgb->GetPixel(0, 0), 0xFF0A141Eu);
    Platform::Canvas* canvas = Platform::CreateMemoryCanvas(4, 4);
    ASSERT_NE(canvas, nullptr);
    const float plain[4] = {1, 1, 1, 1};
    Platform::DrawCanvasImage(canvas, rgb->Image(), {0, 0, 2, 2}, plain, true, 0);
    // The pixmap here is a temporary; the bitmap stays usable after it is gone.
    auto opaque = PixmapOf(1, 1, TEXTURE_RGBA, {50, 60, 70, 255})->GetBitmap();
    Platform::DrawCanvasImage(canvas, opaque->Image(), {2, 2, 2, 2}, plain, true, 0);
    // The two images are drawn 2 x 2 at (0, 0) and (2, 2), so pixels (1, 1) and (3, 3) lie in the
    // far corner of each. Canvas pixels come back without alpha.
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 1, 1), 0x0A141Eu);
    EXPECT_EQ(Platform::GetCanvasPixel(canvas, 3, 3), 0x323C46u);
    // The canvas is a raw pointer with no owner, so it has to be destroyed by hand after the last
    // pixel is read.
    Platform::DestroyCanvas(canvas);

    // A format Convert cannot bring to BGRA has no bitmap.
    EXPECT_EQ(CreatePixmap(4, 4, TEXTURE_BC7)->GetBitmap(), nullptr);
}

// Colorize takes its factors as red, green, blue, alpha whatever the byte order of the pixmap,
// rounds and clamps the products, and changes the pixmap in place. Bad arguments, an unknown
// command and a one-channel format return false.
TEST(Pixmap, ColorizeMultipliesTheBytesInTheirOrder)
{
    using nlohmann::json;
    const json half = {{"color", {1, 0.5, 0.5, 1}}};
    auto bgra = PixmapOf(1, 1, TEXTURE_BGRA, {200, 100, 50, 255});
    EXPECT_TRUE(bgra->ProcessCommand(WString("Colorize"), half));
    EXPECT_EQ(BytesOf(bgra), Bytes({100, 50, 50, 255})) << "blue and green halved, red kept";
    auto rgb = PixmapOf(1, 1, TEXTURE_RGB, {200, 101, 50});
    EXPECT_TRUE(rgb->ProcessCommand(WString("Colorize"), half));
    EXPECT_EQ(BytesOf(rgb), Bytes({200, 51, 25})) << "50.5 rounds away from zero";
    auto bright = PixmapOf(1, 1, TEXTURE_RGBA, {200, 0, 0, 0});
    EXPECT_TRUE(bright->ProcessCommand(WString("Colorize"), json{{"color", {2, 1, 1, 1}}}));
    // 200 * 2 = 400 is held at 255 instead of wrapping to 144.
    EXPECT_EQ(BytesOf(bright)[0], 255);

    // Three numbers instead of four, a string, a misspelt key, and a list with one entry that is
    // no number.
    const json refused[] = {json{{"color", {1, 1, 1}}}, json{{"color", "red"}}, json{{"colour", {1, 1, 1, 1}}},
                            json{{"color", {1, "x", 1, 1}}}};
    for (const auto& arguments : refused) EXPECT_FALSE(bgra->ProcessCommand(WString("Colorize"), arguments));
    EXPECT_FALSE(bgra->ProcessCommand(WString("Sharpen"), half));
    auto red = PixmapOf(1, 1, TEXTURE_RED, {200});
    EXPECT_FALSE(red->ProcessCommand(WString("Colorize"), half));
    // A refused command must leave the bytes as they were.
    EXPECT_EQ(BytesOf(red), Bytes({200}));
}

// Checked by the compiler, so a wrong packing stops the build and not just the test. Red is the
// lowest byte, which on a little-endian machine is the first in memory.
TEST(Pixmap, PackedColoursKeepBytesInMemoryOrder)
{
    static_assert(Rgba(1, 2, 3, 4) == 0x04030201u);
    static_assert(Rgba(0x101, 0x102, 0x103, 0x1FF) == 0xFF030201u, "only the low 8 bits count");
    static_assert(Red(0x04030201u) == 1 && Green(0x04030201u) == 2 && Blue(0x04030201u) == 3 &&
                  Alpha(0x04030201u) == 4);
}

// Adds nothing to LuaTest; it gives the script tests below a name of their own.
class PixmapScripts : public LuaTest
{
};

// Calls the overloads from Lua, mainly to show that the binding picks the right one by argument
// count and type; the pixel arithmetic itself is tested in C++.
TEST_F(PixmapScripts, EveryOverloadIsReachable)
{
    // Run gives back an empty string when no assert failed. The lines share one pixmap and build
    // on each other: the last Fill stores 0x01020304, so red is 4, green 3 and alpha 1, which the
    // Sample, Blit, Convert and Copy checks rely on. Moving or adding a write before them changes
    // their expected values.
    EXPECT_EQ(Run(R"(
        local p = CreatePixmap(4, 4)
        assert(p.format == TEXTURE_RGBA and p.size.x == 4 and p.blocksize == 1 and p.pixels:GetSize() == 64)
        assert(CreatePixmap(4, 4, TEXTURE_RED).pixels:GetSize() == 16)
        assert(CreatePixmap(4, 4, TEXTURE_RED, CreateBuffer(16)) ~= nil)
        assert(CreatePixmap(iVec2(2, 2)).pixels:GetSize() == 16)
        assert(CreatePixmap(iVec2(8, 4), TEXTURE_BC1).pixels:GetSize() == 16)
        assert(CreatePixmap(0, 4) == nil)
        assert(Pixmap(p) == p and Pixmap(CreateBuffer(1)) == nil and Pixmap(5) == nil)

        p:WritePixel(0, 0, Rgba(10, 20, 30, 40))
        assert(p:ReadPixel(0, 0) == 0x281E140A)
        assert(Red(p:ReadPixel(0, 0)) == 10 and Green(0x281E140A) == 20 and Blue(0x281E140A) == 30 and Alpha(0x281E140A) == 40)
        p:WritePixel(1, 0, Vec4(1, 0.5, 0, 1))
        assert(p:ReadPixel(1, 0) == 0xFF0080FF)
        p:Fill(Vec4(0, 0, 1, 1))
        assert(p:ReadPixel(3, 3) == 0xFFFF0000)
        p:Fill(1, 0, 0)
        assert(p:ReadPixel(3, 3) == 0xFF0000FF)
        p:Fill(0, 1, 0, 0)
        assert(p:ReadPixel(3, 3) == 0x0000FF00)
        p:Fill(0x01020304)
        assert(p:ReadPixel(2, 2) == 0x01020304)

        assert(math.abs(p:Sample(iVec2(0, 0)).x - 4 / 255) < 1e-6)
        assert(math.abs(p:Sample(0.5, 0.5).w - 1 / 255) < 1e-6)
        assert(math.abs(p:Sample(Vec2(0.5, 0.5)).y - 3 / 255) < 1e-6)

        local big = p:Resize(8, 8)
        assert(big.size.x == 8 and p:Resize(2, 2, 0).size.y == 2)
        local d = CreatePixmap(4, 4)
        assert(p:Blit(0, 0, 4, 4, d, 0, 0, 4, 4))
        assert(p:Blit(0, 0, 4, 4, d, 0, 0, 4, 4, 0))
        assert(d:ReadPixel(1, 1) == 0x01020304)
        assert(p:CopyRect(0, 0, 2, 2, d, 2, 2) == true)
        assert(p:Convert(TEXTURE_BGRA):ReadPixel(0, 0) == 0x01040302)
        local into = CreatePixmap(4, 4, TEXTURE_BGRA)
        assert(p:Convert(TEXTURE_BGRA, into) == into)
        assert(p:Extract(0, 0, 2, 2).size.x == 2)
        assert(p:Copy():ReadPixel(0, 0) == 0x01020304)
        assert(p:debug().blocksize == 1 and p:debug().format == TEXTURE_RGBA and p:debug().blocks.x == 4)
    )"),
              "");
    TempFolder folder;
    // 2048 zero bytes make a 32 x 32 height map. The folder object has to live until the script
    // below has run.
    const std::string heights = folder.Write("heights.r16", std::string(2048, '\0'));
    EXPECT_EQ(Run("local p = LoadPixmap('" + heights + "', LOAD_QUIET)\n"
                  "assert(p.size.x == 32 and p.format == 70)\n"
                  "assert(LoadPixmap('" + heights + "') == p)\n"
                  "assert(LoadPixmap('" + (folder / "missing.r16") + "', LOAD_QUIET) == nil)"),
              "");
    // Pairs of names such as TEXTURE_BC1 and TEXTURE_DXT1 must give the same number. Scripts see
    // these values, so a changed number would reach them too.
    const std::pair<const char*, int> constants[] = {
        {"TEXTURE_RED", 9},    {"TEXTURE_RGB", 23},     {"TEXTURE_RGB8", 23},   {"TEXTURE_BGR", 30},
        {"TEXTURE_BGR8", 30},  {"TEXTURE_RGBA", 37},    {"TEXTURE_RGBA8", 37},  {"TEXTURE_BGRA", 44},
        {"TEXTURE_BGRA8", 44}, {"TEXTURE_R16", 76},     {"TEXTURE_RGBA16", 97}, {"TEXTURE_BC1", 131},
        {"TEXTURE_DXT1", 131}, {"TEXTURE_BC3", 137},    {"TEXTURE_DXT5", 137},  {"TEXTURE_BC5", 141},
        {"TEXTURE_BC7", 145},  {"TEXTURE_DEPTH", -1002},
    };
    for (auto [name, value] : constants) EXPECT_EQ(Eval<int>(name), value) << name;
}

// Errors from the binding and errors raised by the engine must both reach the script as text. Just
// a part of each message is looked for, so the wording around it may change.
TEST_F(PixmapScripts, WrongArgumentsAndMisuseRaise)
{
    EXPECT_NE(ErrorOf("CreatePixmap('wide', 4)").find(Lua::NoMatchingOverload), std::string::npos);
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4, TEXTURE_RGBA, 'bytes')").find(Lua::NoMatchingOverload), std::string::npos);
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4):WritePixel(0, 0, 'red')").find(Lua::NoMatchingOverload), std::string::npos);
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4):Fill()").find(Lua::NoMatchingOverload), std::string::npos);
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4):ReadPixel('x', 0)").find("ReadPixel"), std::string::npos);
    // The fields of a pixmap can be read but not assigned, since a changed format would no longer
    // match the buffer.
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4).format = 9").find("format"), std::string::npos);
    // Columns run from 0 to 3, so 4 is the first one outside.
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4):ReadPixel(4, 0)").find("Read pixel out of bounds."), std::string::npos);
    EXPECT_NE(ErrorOf("CreatePixmap(4, 4, TEXTURE_RGBA, CreateBuffer(3))").find("Incorrect buffer size."),
              std::string::npos);
    TakeRecordedBoxes();
    DrainEvents();
}
