/*
 * Runs test plugin libraries through the plugin layer and compares what comes back: load results
 * and printed messages, the information text, model, texture and mesh calls, and access from Lua.
 * The format plugin answers with short texts or patterned bytes, so expected values follow from
 * the request. Image sizes come from services a test swaps in with ScopedImageServices, and blocks
 * read without a plugin are built by MakeBlock. Loads run inside a stdout capture, and captures
 * cannot be nested, so one must be closed before the next load. Counters exported by the format
 * plugin show whether calls overlapped or left something open.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/TextureBlock.h"
#include "Files/Loader.h"
#include "PluginSDK/MemWriter.h"

using namespace Veltrane;
using VeltraneTest::BufferOf;
using VeltraneTest::TempFolder;

namespace plugintests
{
    // The name may come without an extension, since LoadPlugin appends one; tests that need the
    // real file name pass it with ".so".
    std::string PluginFile(const std::string& name)
    {
        return std::string(VELTRANE_TEST_PLUGIN_DIR) + "/" + name;
    }

    std::string TextOf(const std::shared_ptr<Buffer>& buffer)
    {
        // A null buffer becomes a visible text, so a failed call shows up as a mismatch in the
        // comparison instead of a crash here.
        if (!buffer) return "(null)";
        std::string text(buffer->GetSize(), '\0');
        if (!text.empty()) buffer->Peek(0, text.data(), text.size());
        return text;
    }

    // Loads a plugin and returns what it printed meanwhile.
    std::shared_ptr<Plugin> LoadCapturing(const std::string& path, LoadFlags flags, std::string& printed)
    {
        // The capture must end before the caller starts another, because gtest allows one stdout
        // capture at a time. A caller with a capture open has to close it first.
        testing::internal::CaptureStdout();
        auto plugin = LoadPlugin(WString(path), flags);
        printed = testing::internal::GetCapturedStdout();
        return plugin;
    }

    // Counters read out of the format plugin. The tests expect open to be back at 0 once a call
    // has returned, and mostAtOnce to stay at 1 when several threads call in.
    struct FormatState
    {
        int made = 0;
        int open = 0;
        int mostAtOnce = 0;
    };

    FormatState StateOf(Plugin& plugin)
    {
        FormatState state;
        // The cast must match the signature the plugin exports, as nothing checks it. Without that
        // export the counters keep their zeros.
        auto query = reinterpret_cast<void (*)(int*, int*, int*)>(plugin.GetFunction("FormatPluginState"));
        if (query) query(&state.made, &state.open, &state.mostAtOnce);
        return state;
    }

    // Image sizes for the two formats the tests use: RGBA (37) and RG (16).
    uint64_t TestDataSize(int width, int height, int depth, int format)
    {
        // Widened before multiplying, so large sides do not overflow int. A 4 x 4 image of depth 1
        // takes 64 bytes in format 37 and 32 in format 16; other formats give 0.
        uint64_t pixels = uint64_t(width) * uint64_t(height) * uint64_t(depth);
        return format == 37 ? pixels * 4 : format == 16 ? pixels * 2 : 0;
    }

    // Lends the plugin layer the test's image sizes (and no pixmaps) for one
    // test, then gives it back the engine's.
    struct ScopedImageServices
    {
        // Initialised before the constructor body runs, so it holds the engine's services from
        // before the swap.
        Core::PluginImageServices engine = Core::GetPluginImageServices();
        ScopedImageServices()
        {
            Core::PluginImageServices services;
            services.textureDataSize = &TestDataSize;
            Core::SetPluginImageServices(services);
        }
        // Being a destructor, it also runs when a failed ASSERT leaves the test early, so later
        // tests get the engine's services back.
        ~ScopedImageServices() { Core::SetPluginImageServices(engine); }
    };

    // A texture block in one vector: records point into the vector itself,
    // so it must not move once made. Image bytes are level * 16 + face.
    std::vector<uint8_t> MakeBlock(int width, int height, int levels, int faces, int format, int firstSizeOverride = -1)
    {
        using PluginSDK::TextureBlockHeader;
        using PluginSDK::TextureBlockRecord;
        // The header takes 44 bytes, with the version at byte 4, the width at 8 and the height at
        // 12; the tests below patch and cut blocks at these offsets. The records follow, 24 bytes
        // each, and then the images.
        TextureBlockHeader header{TEXTUREBLOCK_MAGIC, TEXTUREBLOCK_VERSION, width, height, 1, format, levels, faces,
                                  faces == 6 ? 4 : 2, 1, 0};
        std::vector<TextureBlockRecord> records;
        std::vector<std::vector<uint8_t>> images;
        // Records go level by level, with the faces of a level side by side, so face f of level l
        // is record l * faces + f.
        for (int level = 0, w = width, h = height; level < levels; ++level)
        {
            for (int face = 0; face < faces; ++face)
            {
                int size = static_cast<int>(TestDataSize(w, h, 1, format));
                // The address stays 0 for now: it depends on where the block is allocated, and the
                // block's size is known only after this loop.
                records.push_back({{0, 0, 0}, size, 0});
                images.emplace_back(size_t(size), uint8_t(level * 16 + face));
            }
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
        }
        size_t total = sizeof header + records.size() * sizeof(TextureBlockRecord);
        for (auto& image : images) total += image.size();
        std::vector<uint8_t> block(total);
        size_t offset = sizeof header + records.size() * sizeof(TextureBlockRecord);
        for (size_t i = 0; i < records.size(); ++i)
        {
            // An absolute address, not an offset from the block's start.
            records[i].address = reinterpret_cast<uint64_t>(block.data() + offset);
            std::memcpy(block.data() + offset, images[i].data(), images[i].size());
            offset += images[i].size();
        }
        // Changes the size the first record states but not the bytes stored, which gives a block
        // that contradicts itself. It comes before the records are copied in, or it would have no
        // effect.
        if (firstSizeOverride >= 0) records[0].size = firstSizeOverride;
        std::memcpy(block.data(), &header, sizeof header);
        std::memcpy(block.data() + sizeof header, records.data(), records.size() * sizeof(TextureBlockRecord));
        // Returning moves the vector or builds it in place, so its storage stays put and the
        // addresses hold. A copy would carry records that still point into the original.
        return block;
    }

    // A mesh's arrays as the mesh filter sees them.
    class TestMesh : public Core::MeshFilterTarget
    {
    public:
        // Raw bytes with a stride of PluginVertexSize; the vertex count is derived from their
        // number, so the two cannot disagree.
        std::vector<uint8_t> vertices;
        std::vector<uint32_t> indices;

        void* Vertices() override { return vertices.data(); }
        int VertexCount() override { return int(vertices.size() / Core::PluginVertexSize); }
        uint32_t* Indices() override { return indices.data(); }
        int IndexCount() override { return int(indices.size()); }
        int Primitive() override { return 3; }
        void Resize(int vertexcount, int indexcount) override
        {
            // Existing vertices and indices are kept and new ones start as zero. Growing may move
            // both arrays, so pointers taken from Vertices() or Indices() before the call must be
            // fetched again.
            vertices.resize(size_t(vertexcount) * Core::PluginVertexSize);
            indices.resize(size_t(indexcount));
        }
        float X(int vertex) const
        {
            float x;
            // Copied rather than cast, because a byte array does not hold float objects. X is
            // taken from the first bytes of the vertex, where FiltersMeshes also writes it.
            std::memcpy(&x, vertices.data() + size_t(vertex) * Core::PluginVertexSize, sizeof x);
            return x;
        }
    };
}

using namespace plugintests;

TEST(Plugin, LoadsTheNamedLibraryAndAppendsTheExtensionOnlyWhenThereIsNone)
{
    std::string printed;
    // Named without an extension; the path checked below shows that ".so" was added.
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_DEFAULT, printed);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->loaded, 1);
    EXPECT_TRUE(plugin->path.ToUtf8().ends_with("/format_plugin.so"));
    EXPECT_NE(printed.find("Loading plugin \""), std::string::npos) << printed;

    // Any other extension is taken as given, and only ".so" files are loaded.
    TempFolder folder;
    // A copy of a library that does load, so the refusal can come only from its extension.
    std::filesystem::copy_file(PluginFile("format_plugin.so"), folder / "copy.dll");
    auto refused = LoadCapturing(folder / "copy.dll", LOAD_DEFAULT, printed);
    EXPECT_FALSE(refused);
    EXPECT_NE(printed.find("Error: Failed to load library \"" + folder / "copy.dll" + "\"."), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error: Failed to load plugin \"" + folder / "copy.dll" + "\""), std::string::npos) << printed;
    EXPECT_FALSE(LoadCapturing(folder / "copy.dll", LOAD_QUIET, printed));
    EXPECT_EQ(printed, "");

    // A ".so" that is no library fails with the system's reason, quiet or
    // not; the library's folder is the working folder then.
    folder.Write("broken.so", "not a library");
    // The file holds 13 bytes, too few for a library header, so the system's loader complains that
    // it is too short. The message names just "broken.so", without the folder.
    EXPECT_FALSE(LoadCapturing(folder / "broken.so", LOAD_QUIET, printed));
    EXPECT_EQ(printed.rfind("Failed to load plugin \"broken.so\" (error ", 0), 0u) << printed;
    EXPECT_NE(printed.find("file too short)"), std::string::npos) << printed;

    // The missing folder is reported before any library is tried, and LOAD_QUIET does not silence
    // it.
    EXPECT_FALSE(LoadCapturing(folder / "missing/folder/x", LOAD_QUIET, printed));
    EXPECT_EQ(printed, "Folder does not exist.\n");

    testing::internal::CaptureStdout();
    // This was the last reference, so the library is unloaded here, inside the capture that looks
    // for the message.
    plugin.reset();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unloading plugin \""), std::string::npos);
}

TEST(Plugin, InformationTexts)
{
    // One library, how it is loaded and what must come of it. An empty printedLine on a quiet load
    // demands that nothing at all is printed.
    struct Case
    {
        const char* library;
        LoadFlags flags;
        bool loads;
        const char* printedLine; // must appear ("" for nothing)
    };
    // LOAD_QUIET silences the missing info function, as the two info_none rows show, but not
    // unusable information or a missing required function.
    const Case cases[] = {
        {"info_plugin_key", LOAD_QUIET, true, ""},
        {"info_long", LOAD_QUIET, true, ""},
        {"info_arrays", LOAD_QUIET, false, "Warning: Invalid plugin information.\n"},
        {"info_top_array", LOAD_QUIET, false, "Warning: Invalid plugin information.\n"},
        {"info_invalid", LOAD_DEFAULT, false, "Warning: Invalid plugin information.\n"},
        {"info_none", LOAD_DEFAULT, false, "Error: Plugin info function not found.\n"},
        {"info_none", LOAD_QUIET, false, ""},
        {"info_no_readstream", LOAD_QUIET, false, "Error: Required plugin function LoadPackageFile is missing.\n"},
        {"info_no_freepackage", LOAD_QUIET, false, "Error: Required plugin function FreePackage is missing.\n"},
    };
    for (const Case& c : cases)
    {
        std::string printed;
        auto plugin = LoadCapturing(PluginFile(c.library), c.flags, printed);
        EXPECT_EQ(bool(plugin), c.loads) << c.library;
        if (*c.printedLine)
            EXPECT_NE(printed.find(c.printedLine), std::string::npos) << c.library << ": " << printed;
        else if (c.flags & LOAD_QUIET)
            EXPECT_EQ(printed, "") << c.library;
    }

    std::string printed;
    auto plain = LoadCapturing(PluginFile("info_plugin_key"), LOAD_QUIET, printed);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->title.ToUtf8(), "Plain key");
    EXPECT_EQ(plain->description, "Found under plugin");
    EXPECT_TRUE(plain->threadsafe);

    // A long text is asked for twice: within 1023 bytes, then with its own length.
    auto longer = LoadCapturing(PluginFile("info_long"), LOAD_QUIET, printed);
    ASSERT_TRUE(longer);
    // Filled by the plugin with the capacity it was offered on each call; the return value is the
    // number of calls.
    int capacities[4] = {};
    auto calls = reinterpret_cast<int (*)(int*, int)>(longer->GetFunction("InfoPluginCalls"));
    ASSERT_TRUE(calls);
    ASSERT_EQ(calls(capacities, 4), 2);
    EXPECT_EQ(capacities[0], 1023);
    EXPECT_EQ(capacities[1], 5000);
    // The text around the description takes 55 characters, so 4945 must remain. A text cut at the
    // first capacity would leave far fewer.
    EXPECT_EQ(longer->description.size(), 5000u - std::strlen("{\"KessrinPlugin\": {\"title\": \"Long\", \"description\": \"\"}}"));

    // A text that is no JSON is printed with the parser's complaint.
    auto invalid = LoadCapturing(PluginFile("info_invalid"), LOAD_QUIET, printed);
    EXPECT_FALSE(invalid);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the plugin's own text. The loader's warning about invalid information,
    // printed for this library under LOAD_DEFAULT, is absent on a quiet load.
    EXPECT_EQ(printed.rfind("{\"KessrinPlugin\": {\"title\": \n", 0), 0u) << printed;
    EXPECT_NE(printed.find("parse error"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Warning"), std::string::npos) << printed;
}

TEST(Plugin, KeepsItsInformationAndBecomesAModelLoader)
{
    std::string printed;
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_QUIET, printed);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->title.ToUtf8(), "Test formats");
    EXPECT_EQ(plugin->description, "Formats for the tests");
    EXPECT_EQ(plugin->author.ToUtf8(), "Veltrane tests");
    EXPECT_EQ(plugin->filter, "Test files|*.abc");
    EXPECT_FALSE(plugin->threadsafe);
    EXPECT_EQ(plugin->modelextensions, (std::vector<std::string>{"abc", "xyz"}));

    // The list is searched rather than counted, since other plugins may be live as well.
    bool listed = false;
    for (auto& live : Core::GetPlugins()) listed = listed || live == plugin;
    EXPECT_TRUE(listed);

    // The plugin's loader joins the model loaders; the loader tests load through it.
    std::shared_ptr<Core::Loader> loader;
    // The loader refers to its plugin weakly, so it has to be locked to compare, and holding the
    // loader below does not keep the plugin loaded.
    for (auto& candidate : Core::GetLoaders(Core::LoaderList::Models))
        if (candidate->plugin.lock() == plugin) loader = candidate;
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->extensions, (std::vector<WString>{WString("abc"), WString("xyz")}));

    // A second Reload is refused and leaves the plugin working.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(plugin->Reload());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Plugins cannot be reloaded.\n");
    // The plugin writes its arguments into its answer, so one comparison shows that the data, the
    // file name and the size all arrived.
    EXPECT_EQ(TextOf(plugin->LoadMaterialFile(BufferOf("red"), WString("a.mat"))), "MATERIAL:red");
    EXPECT_EQ(TextOf(plugin->SaveModelFile("{}", BufferOf("1234"), WString("out.abc"), 4)), "SAVED:{}:4:out.abc:4");

    // Entry points are looked up once; absent ones are remembered as absent.
    EXPECT_EQ(plugin->GetFunction("NoSuchFunction"), nullptr);
    // The failed lookup leaves an entry with a null value, so a count of 1 means remembered, not
    // found.
    EXPECT_EQ(plugin->functions.count("NoSuchFunction"), 1u);
    EXPECT_EQ(plugin->GetFunction("LoadModel"), reinterpret_cast<void*>(plugin->LoadModelFunc));

    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

TEST(Plugin, PluginsStayOutOfTheAssetCache)
{
    std::string printed;
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_QUIET, printed);
    ASSERT_TRUE(plugin);
    EXPECT_TRUE(plugin->cachekey.empty());
    // Asked with the full file name, the one the load ended up with after the extension was added.
    EXPECT_EQ(FindCachedAsset(WString(PluginFile("format_plugin.so"))), nullptr);
    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

TEST(Plugin, CallsIntoAPluginThatIsNotThreadSafeNeverOverlap)
{
    std::string printed;
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_QUIET, printed);
    ASSERT_TRUE(plugin);
    // Atomic because three threads add to it; the total of 60 is 3 threads times 20 calls.
    std::atomic<int> converted{0};
    auto work = [&] {
        for (int i = 0; i < 20; ++i)
            if (plugin->LoadModelFile(BufferOf("m"), WString("m.abc"))) ++converted;
    };
    // Each call makes its own buffer and name, so the plugin is what the threads share. It does
    // not declare itself thread-safe, so the plugin layer has to take the calls one at a time.
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(converted, 60);
    // Read after the joins, when no call can still be changing the counters.
    FormatState state = StateOf(*plugin);
    EXPECT_EQ(state.mostAtOnce, 1);
    EXPECT_EQ(state.open, 0);
    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

TEST(Plugin, TextureHandedOverInABlock)
{
    ScopedImageServices services;
    std::string printed;
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_QUIET, printed);
    ASSERT_TRUE(plugin);

    Core::TextureBlockImage image;
    // The text orders a texture: width, height, levels, faces and format. Level 2 of 256 x 128 is
    // 64 x 32, and its bytes are 2 * 16 + 0 = 0x20, checked at both ends of the copy.
    ASSERT_TRUE(plugin->LoadTextureImage(BufferOf("256 128 9 1 37"), WString("t.tex"), 2, 0, 0, image));
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 32);
    EXPECT_EQ(image.mipmap, 2);
    EXPECT_EQ(image.header.mipmaps, 9);
    EXPECT_EQ(image.header.type, 2);
    ASSERT_EQ(image.data->GetSize(), 64u * 32u * 4u);
    EXPECT_EQ(image.data->PeekByte(0), 0x20);
    EXPECT_EQ(image.data->PeekByte(64 * 32 * 4 - 1), 0x20);

    // The block stays readable after the plugin freed it: the copy's
    // records point into the copy.
    auto block = plugin->LoadTextureFile(BufferOf("4 4 1 6 37"), WString("cube.tex"));
    ASSERT_TRUE(block);
    // The plugin's own block is already gone here, so what follows reads the copy alone.
    EXPECT_EQ(StateOf(*plugin).open, 0);
    ASSERT_TRUE(Core::ReadTextureBlockImage(block->Data(), block->GetSize(), 0, 3, 0, [&](Core::TextureBlockImage& picked) {
        image = picked;
        return true;
    }));
    EXPECT_EQ(image.face, 3);
    EXPECT_EQ(image.data->PeekByte(0), 3);

    // An image anywhere in the plugin's memory is taken, and copied before
    // the plugin frees it.
    for (int mipmap : {0, 1})
    {
        // The first image is filled with 0xA5 and the second with the usual 1 * 16 + 0 = 0x10.
        // Finding both, in 64 and 16 bytes, shows that each record leads to its own image.
        auto carried = plugin->LoadTextureFile(BufferOf("4 4 2 1 37 outside"), WString("t.tex"));
        ASSERT_TRUE(carried);
        EXPECT_EQ(StateOf(*plugin).open, 0);
        ASSERT_TRUE(Core::ReadTextureBlockImage(carried->Data(), carried->GetSize(), mipmap, 0, 0,
                                                [&](Core::TextureBlockImage& picked) {
                                                    image = picked;
                                                    return true;
                                                }));
        ASSERT_EQ(image.data->GetSize(), mipmap == 0 ? 64u : 16u);
        EXPECT_EQ(image.data->PeekByte(0), mipmap == 0 ? 0xA5 : 0x10);
        EXPECT_EQ(image.data->PeekByte(image.data->GetSize() - 1), mipmap == 0 ? 0xA5 : 0x10);
    }
    // The same layout through the call that picks the image itself, without handing the block back
    // first.
    ASSERT_TRUE(plugin->LoadTextureImage(BufferOf("4 4 1 1 37 outside"), WString("t.tex"), 0, 0, 0, image));
    EXPECT_EQ(image.data->PeekByte(63), 0xA5);

    testing::internal::CaptureStdout();
    // Two separate refusals: a record stating 100 bytes where 4 x 4 in format 37 needs 64, and a
    // record with no address. Neither may reach the image copy.
    EXPECT_FALSE(plugin->LoadTextureImage(BufferOf("4 4 1 1 37 badsize"), WString("t.tex"), 0, 0, 0, image));
    EXPECT_FALSE(plugin->LoadTextureImage(BufferOf("4 4 1 1 37 noaddress"), WString("t.tex"), 0, 0, 0, image));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Texture reader expected mipmap to be a size of 64 but was given a size of 100\n"
              "Error: Texture reader was given an image without an address.\n");
    EXPECT_FALSE(plugin->LoadTextureImage(BufferOf("not a texture"), WString("t.tex"), 0, 0, 0, image));

    // Without the pixmap code there is no pixmap to make.
    EXPECT_EQ(plugin->LoadTexture(BufferOf("4 4 1 1 37"), WString("t.tex"), 0, 0, 0, 0), nullptr);
    // The block is the valid cube from above, so the null result comes from the missing pixmap
    // service and not from the data.
    EXPECT_EQ(plugin->ReadTextureBlock(CreateBufferStream(block), 0, 0, 0, 0), nullptr);
    EXPECT_EQ(StateOf(*plugin).open, 0);
    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

TEST(TextureBlock, PicksTheLevelAndFaceAsked)
{
    ScopedImageServices services;
    struct Case
    {
        int width, height, levels, faces;
        int mipmap, face, minsize;
        int level, pickedFace, pickedWidth, pickedHeight;
    };
    // With a minimum size of 64 on 256 x 256 the half sizes run 128, 64, 32, and 32 is the first
    // below 64, giving level 2. In the last row they are 8, 4 and 2, none below 2, so the last
    // level is taken.
    const Case cases[] = {
        {256, 128, 9, 1, 2, 0, 0, 2, 0, 64, 32},
        {256, 128, 9, 1, 20, 0, 0, 8, 0, 1, 1},  // past the last level: the last level
        {256, 128, 9, 1, 7, 0, 0, 7, 0, 2, 1},   // each side halved on its own, kept at least 1
        {4, 4, 1, 6, 0, 3, 0, 0, 3, 4, 4},       // a cube's fourth face
        {256, 256, 9, 1, 0, 0, 64, 2, 0, 64, 64}, // the first level whose half size is below 64
        {16, 16, 3, 6, 0, 4, 64, 0, 0, 16, 16},   // a minimum size picks face 0 of its level
        {16, 16, 3, 6, 0, 4, 2, 2, 0, 4, 4},      // ... or of the last level
    };
    for (const Case& c : cases)
    {
        auto block = MakeBlock(c.width, c.height, c.levels, c.faces, 37);
        Core::TextureBlockImage image;
        uint64_t consumed = 0;
        ASSERT_TRUE(Core::ReadTextureBlockImage(block.data(), block.size(), c.mipmap, c.face, c.minsize,
                                                [&](Core::TextureBlockImage& picked) {
                                                    image = picked;
                                                    return true;
                                                },
                                                &consumed))
            << c.width << "x" << c.height << " mipmap " << c.mipmap;
        EXPECT_EQ(image.mipmap, c.level);
        EXPECT_EQ(image.face, c.pickedFace);
        EXPECT_EQ(image.width, c.pickedWidth);
        EXPECT_EQ(image.height, c.pickedHeight);
        EXPECT_EQ(image.data->GetSize(), uint64_t(c.pickedWidth) * c.pickedHeight * 4);
        EXPECT_EQ(image.data->PeekByte(0), c.level * 16 + c.pickedFace);
        // The reader consumes the header and the records up to and including the chosen one, not
        // the image bytes. Level 2 with one face gives 44 + 24 * 3 = 116; the cube's face 3 gives
        // 44 + 24 * 4 = 140.
        EXPECT_EQ(consumed, 44u + 24u * uint64_t(c.level * c.faces + c.pickedFace + 1));
    }

    // An image the caller does not accept is passed over for the next one chosen.
    auto block = MakeBlock(8, 8, 4, 1, 37);
    // The half sizes 4, 2, 1 and 0 are all below 16, so each of the four levels is offered once,
    // and refusing the last makes the read fail.
    int offered = 0;
    EXPECT_FALSE(Core::ReadTextureBlockImage(block.data(), block.size(), 0, 0, 16, [&](Core::TextureBlockImage&) {
        ++offered;
        return false;
    }));
    EXPECT_EQ(offered, 4);
}

TEST(TextureBlock, RefusesBlocksThatDoNotAddUp)
{
    ScopedImageServices services;
    auto accept = [](Core::TextureBlockImage&) { return true; };

    // 100 bytes announced for a 4 x 4 RGBA image, which needs 64.
    auto wrongSize = MakeBlock(4, 4, 1, 1, 37, 100);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Core::ReadTextureBlockImage(wrongSize.data(), wrongSize.size(), 0, 0, 0, accept));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: Texture reader expected mipmap to be a size of 64 but was given a size of 100\n");

    // Wrong magic or version, a cut header or records: nothing, silently.
    auto good = MakeBlock(4, 4, 2, 1, 37);
    // The copies' records still point into good, which must therefore outlive them.
    std::vector<uint8_t> wrongMagic = good, wrongVersion = good;
    wrongMagic[0] = 'X';
    wrongVersion[4] = 201;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Core::ReadTextureBlockImage(wrongMagic.data(), wrongMagic.size(), 0, 0, 0, accept));
    EXPECT_FALSE(Core::ReadTextureBlockImage(wrongVersion.data(), wrongVersion.size(), 0, 0, 0, accept));
    // 43 is one byte short of the header. 44 + 30 holds the header, one record and 6 bytes of the
    // second, while level 1 needs that second record whole.
    EXPECT_FALSE(Core::ReadTextureBlockImage(good.data(), 43, 0, 0, 0, accept));
    EXPECT_FALSE(Core::ReadTextureBlockImage(good.data(), 44 + 30, 1, 0, 0, accept));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The records are what is checked, not where their images lie: an
    // image past the block's end is read where it is.
    testing::internal::CaptureStdout();
    // The block is said to end one byte before level 1's image does. The byte is still there in
    // the vector, so reading it is valid.
    EXPECT_TRUE(Core::ReadTextureBlockImage(good.data(), good.size() - 1, 1, 0, 0, accept));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A header whose sides would overflow the image size stops at the first
    // record, whatever size it states.
    for (auto [width, height] : {std::pair{INT32_MAX, INT32_MAX}, std::pair{-4, 4}, std::pair{65536, 65536}})
    {
        // Only the sides in the header change; the record keeps its 64 bytes. TestDataSize would
        // give 17179869184 for 65536 x 65536, so the expected 0 comes from the reader's own limit.
        auto huge = MakeBlock(4, 4, 1, 1, 37);
        std::memcpy(&huge[8], &width, 4);
        std::memcpy(&huge[12], &height, 4);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Core::ReadTextureBlockImage(huge.data(), huge.size(), 0, 0, 0, accept)) << width;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error: Texture reader expected mipmap to be a size of 0 but was given a size of 64\n")
            << width;
    }

    // Without the image sizes nothing can be checked, so nothing is read.
    Core::SetPluginImageServices({});
    EXPECT_FALSE(Core::ReadTextureBlockImage(good.data(), good.size(), 0, 0, 0, accept));
}

TEST(Plugin, SavesTexturesAsTheExtensionAsks)
{
    ScopedImageServices services;
    std::string printed;
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_QUIET, printed);
    ASSERT_TRUE(plugin);

    // A mipmap chain of RG images (format 16), with red 7 and green 9.
    std::vector<Core::PluginImage> chain;
    // Sides of 4, 2 and 1 at two bytes per pixel make buffers of 32, 8 and 2 bytes, the sizes the
    // "all" save reports.
    for (int size = 4; size >= 1; size /= 2)
    {
        Core::PluginImage image{size, size, 16, CreateBuffer(uint64_t(size) * size * 2)};
        for (int i = 0; i < size * size; ++i)
        {
            image.buffer->PokeByte(uint64_t(i) * 2, 7);
            image.buffer->PokeByte(uint64_t(i) * 2 + 1, 9);
        }
        chain.push_back(image);
    }
    // Replaces the image only when the plugin converts it, so a failure leaves the caller's image
    // as it was.
    auto convert = [&](Core::PluginImage& image, int format) {
        Core::PluginImage converted;
        if (!plugin->ConvertPixmap(image, format, converted)) return false;
        image = converted;
        return true;
    };
    auto saved = [](const std::shared_ptr<BufferStream>& stream) {
        return TextOf(stream->data);
    };

    // "tst" keeps one image and asks for format 37: the RG image is converted,
    // and the two-channel flag comes from the format it had before.
    auto stream = CreateBufferStream(nullptr, WString("out/picture.TST"));
    // The 999s do not reach the plugin: 4x4 comes from the image. The extension arrives in lower
    // case, 4 x 4 pixels in format 37 take 64 bytes, and flags 1028 is the 4 passed here plus 1024
    // for two channels.
    EXPECT_TRUE(plugin->SaveTexture(stream, 1, 999, 999, 16, chain, 1, 4, convert));
    EXPECT_EQ(saved(stream), "ext=tst type=1 size=4x4 format=37 count=1 layers=1 flags=1028 sizes=64 first=7");

    // "all" takes the chain as it is.
    stream = CreateBufferStream(nullptr, WString("picture.all"));
    // Format 16 and the sizes 32,8,2 also show that the conversion in the save before left the
    // chain untouched.
    EXPECT_TRUE(plugin->SaveTexture(stream, 1, 4, 4, 16, chain, 1, 0, convert));
    EXPECT_EQ(saved(stream), "ext=all type=1 size=4x4 format=16 count=3 layers=1 flags=1024 sizes=32,8,2 first=7");

    // A conversion that fails fails the save.
    stream = CreateBufferStream(nullptr, WString("picture.one"));
    EXPECT_FALSE(plugin->SaveTexture(stream, 1, 4, 4, 16, chain, 1, 0, [](Core::PluginImage&, int) { return false; }));
    // Nothing is written on failure, so the stream is still empty.
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(StateOf(*plugin).open, 0);

    // Conversions: asked first, then done into a made or a given destination.
    Core::PluginImage made;
    ASSERT_TRUE(plugin->ConvertPixmap(chain[1], 37, made));
    EXPECT_EQ(made.format, 37);
    ASSERT_EQ(made.buffer->GetSize(), 16u);
    // Red 7 is in the lowest byte, then green 9, blue 0 and alpha 255: the channels RG lacks are
    // filled in.
    EXPECT_EQ(made.buffer->PeekInt(0), 7 | 9 << 8 | 255 << 24);
    Core::PluginImage given{2, 2, 37, CreateBuffer(16)};
    EXPECT_TRUE(plugin->ConvertPixmap(chain[1], given));
    Core::PluginImage unsupported;
    EXPECT_FALSE(plugin->ConvertPixmap(chain[1], 145, unsupported));
    // 2 x 2 in format 37 needs 16 bytes, so a buffer of 15 is refused, while the 16 bytes given
    // above are accepted.
    Core::PluginImage wrongSize{2, 2, 37, CreateBuffer(15)};
    EXPECT_FALSE(plugin->ConvertPixmap(chain[1], wrongSize));
    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

TEST(Plugin, FiltersMeshes)
{
    std::string printed;
    auto plugin = LoadCapturing(PluginFile("format_plugin"), LOAD_QUIET, printed);
    ASSERT_TRUE(plugin);
    TestMesh mesh;
    mesh.Resize(3, 3);
    // X becomes 0.5, 1.5 and 2.5 and the indices 2, 1, 0, so that neither order nor values can
    // match by accident.
    for (int v = 0; v < 3; ++v)
    {
        float x = float(v) + 0.5f;
        std::memcpy(mesh.vertices.data() + size_t(v) * Core::PluginVertexSize, &x, sizeof x);
        mesh.indices[size_t(v)] = uint32_t(2 - v);
    }

    EXPECT_TRUE(plugin->FilterMesh("double", mesh));
    ASSERT_EQ(mesh.VertexCount(), 6);
    // The second half is the first shifted by 3, the old vertex count, so it points at the new
    // vertices. Vertex 4 is the copy of vertex 1 and has its X of 1.5.
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{2, 1, 0, 5, 4, 3}));
    EXPECT_EQ(mesh.X(4), 1.5f);

    EXPECT_TRUE(plugin->FilterMesh("nudge", mesh));
    EXPECT_EQ(mesh.X(0), 1.5f);
    EXPECT_EQ(mesh.VertexCount(), 6);

    // An unknown filter name returns false and leaves the mesh at its six vertices.
    EXPECT_FALSE(plugin->FilterMesh("unknown", mesh));
    EXPECT_EQ(mesh.VertexCount(), 6);
    EXPECT_EQ(StateOf(*plugin).open, 0);
    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
}

// Gives the script test its own group name on top of the Lua fixture, which supplies Run, Eval and
// ErrorOf.
class PluginLua : public VeltraneTest::LuaTest
{
};

TEST_F(PluginLua, LoadPluginFromScripts)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(Run("plugin = LoadPlugin('" + PluginFile("format_plugin") + "', 4)"), "");
    EXPECT_EQ(Eval<std::string>("plugin.title"), "Test formats");
    EXPECT_EQ(Eval<std::string>("plugin.description"), "Formats for the tests");
    // A failed load reaches the script as nil, not as a Lua error.
    EXPECT_TRUE(Eval<bool>("LoadPlugin('no/such/plugin') == nil"));
    // The asset side: path and Copy reach the plugin; Reload reaches its
    // refusal.
    EXPECT_EQ(Eval<std::string>("plugin.path"), PluginFile("format_plugin.so"));
    EXPECT_TRUE(Eval<bool>("FindCachedAsset(plugin.path) == nil"));
    EXPECT_FALSE(Eval<bool>("plugin:Reload()"));
    EXPECT_TRUE(Eval<bool>("plugin:Copy() == nil"));
    // Scripts can read the title but not set it; the assignment must raise an error.
    EXPECT_NE(ErrorOf("plugin.title = 'x'"), "");
    // Clearing the variable alone would leave the object until some later collection. Forcing one
    // here lets the plugin go while the capture still holds back its output.
    EXPECT_EQ(Run("plugin = nil collectgarbage()"), "");
    testing::internal::GetCapturedStdout();
}
