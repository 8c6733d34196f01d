#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"
#include "FileTestSupport.h"
#include "LoaderTestSupport.h"

#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/Plugin.h"
#include "Files/Loader.h"
#include "Models/ModelBase.h"
#include "Scene/Pivot.h"

using namespace Veltrane;
using VeltraneTest::BufferOf;
using VeltraneTest::ScopedModelLoaders;
using VeltraneTest::SignatureLoader;
using VeltraneTest::TempFolder;

namespace loadertests
{
    // Keeps the rest of the stream, after the signature, as the asset's name.
    bool KeepRest(Stream& stream, ModelBase& model)
    {
        const uint64_t position = stream.GetPosition(), size = stream.GetSize();
        std::string rest(position < size ? size - position : 0, '\0');
        if (!rest.empty()) stream.Read(rest.data(), rest.size());
        model.name = WString(rest);
        return true;
    }

    std::shared_ptr<SignatureLoader> Format(const std::string& signature, const std::string& extension = {})
    {
        auto loader = std::make_shared<SignatureLoader>(signature, &KeepRest);
        if (!extension.empty()) loader->extensions.push_back(WString(extension));
        return loader;
    }

    std::string PluginFile(const std::string& name)
    {
        return std::string(VELTRANE_TEST_PLUGIN_DIR) + "/" + name;
    }
}

using namespace loadertests;

// Loaders are offered the stream in list order, each from where the caller
// stood; the first that accepts wins; when none does, the stream is back
// where it was.
TEST(TrialLoop, OffersTheStreamInOrderFromTheSamePosition)
{
    struct Case
    {
        const char* name;
        std::string content;
        std::vector<std::string> signatures;
        int winner;
        std::vector<size_t> offers;
    };
    const Case cases[] = {
        {"the first of two that accept", "..GMF2rest", {"GMF2", "GMF2"}, 0, {1, 0}},
        {"the second after a refusal", "..MDL1rest", {"GMF2", "MDL1", "GLTF"}, 1, {1, 1, 0}},
        {"the last one", "..GLTFrest", {"GMF2", "MDL1", "GLTF"}, 2, {1, 1, 1}},
        {"none accepts", "..OBJXrest", {"GMF2", "MDL1", "GLTF"}, -1, {1, 1, 1}},
        {"too short for any signature", "..GM", {"GMF2", "MDL1"}, -1, {1, 1}},
        {"an empty list", "..GMF2rest", {}, -1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<Core::Loader>> list;
        std::vector<std::shared_ptr<SignatureLoader>> loaders;
        for (const auto& signature : c.signatures)
        {
            loaders.push_back(Format(signature));
            list.push_back(loaders.back());
        }
        auto stream = CreateBufferStream(BufferOf(c.content));
        stream->Seek(2);
        auto model = std::make_shared<ModelBase>();

        EXPECT_EQ(Core::TryLoaders(list, stream, model, LOAD_QUIET), c.winner >= 0);
        for (size_t n = 0; n < loaders.size(); ++n)
        {
            EXPECT_EQ(loaders[n]->offers.size(), c.offers[n]) << "loader " << n;
            for (uint64_t offered : loaders[n]->offers) EXPECT_EQ(offered, 2u) << "loader " << n;
        }
        if (c.winner >= 0)
            EXPECT_EQ(model->name.ToUtf8(), "rest");
        else
        {
            EXPECT_EQ(stream->GetPosition(), 2u);
            EXPECT_FALSE(model->prototype);
        }
    }
}

// A loader that reads past the end of a file cut short counts as declining:
// the loop prints why, seeks back and goes on with the next loader, and the
// asset keeps nothing of what the failed loader read.
TEST(TrialLoop, ALoaderThatReadsPastTheEndIsCaught)
{
    TempFolder folder;
    folder.Write("cut.tst", std::string("TCUT\x64\0\0\0abc", 11));
    auto careless = std::make_shared<SignatureLoader>("TCUT", [](Stream& stream, ModelBase& model) {
        int32_t count = stream.ReadInt();
        std::string bytes(static_cast<size_t>(count), '\0');
        stream.Read(bytes.data(), bytes.size());
        return true;
    });
    auto careful = Format("TCUT");
    auto stream = ReadFile(folder.W("cut.tst"));
    ASSERT_TRUE(stream);
    auto model = std::make_shared<ModelBase>();

    testing::internal::CaptureStdout();
    bool loaded = Core::TryLoaders({careless, careful}, stream, model, LOAD_QUIET);
    std::string printed = testing::internal::GetCapturedStdout();
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();

    EXPECT_TRUE(loaded);
    EXPECT_EQ(careful->offers, std::vector<uint64_t>{0});
    EXPECT_EQ(model->name.ToUtf8(), std::string("\x64\0\0\0abc", 7));
    EXPECT_NE(printed.find("Error: Failed to read \"" + RelativePath(folder.W("cut.tst")).ToUtf8() +
                           "\": End of file reached\n"),
              std::string::npos)
        << printed;

    // Alone, the careless loader leaves nothing behind.
    stream->Seek(0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Core::TryLoaders({careless}, stream, model, LOAD_QUIET));
    testing::internal::GetCapturedStdout();
    VeltraneTest::TakeRecordedBoxes();
    VeltraneTest::DrainEvents();
    EXPECT_FALSE(model->prototype);
    EXPECT_EQ(stream->GetPosition(), 0u);
}

// The model asset tries a copy of the engine's list: a loader added while a
// load runs is tried from the next load on.
TEST(TrialLoop, ALoaderAddedDuringALoadWaitsForTheNextLoad)
{
    struct Adder : Core::Loader
    {
        std::shared_ptr<Core::Loader> added;
        bool Load(std::shared_ptr<Stream>, std::shared_ptr<Object>, LoadFlags) override
        {
            if (added) Core::AddLoader(Core::LoaderList::Models, std::exchange(added, nullptr));
            return false;
        }
    };
    auto adder = std::make_shared<Adder>();
    auto late = Format("");
    adder->added = late;
    ScopedModelLoaders list({adder});

    auto model = std::make_shared<ModelBase>();
    EXPECT_FALSE(model->Load(CreateBufferStream(BufferOf("anything")), LOAD_QUIET));
    EXPECT_TRUE(late->offers.empty());
    EXPECT_EQ(Core::GetLoaders(Core::LoaderList::Models).size(), 2u);
    EXPECT_TRUE(model->Load(CreateBufferStream(BufferOf("anything")), LOAD_QUIET));
    EXPECT_EQ(model->name.ToUtf8(), "anything");
}

// A file is known by what it holds; its name plays no part.
TEST(TrialLoop, ContentNotTheExtensionDecides)
{
    TempFolder folder;
    auto gmf = Format("GMF2", "gmf"), mdl = Format("MDL1", "mdl"), gltf = Format("GLTF", "gltf");
    ScopedModelLoaders list({gmf, mdl, gltf});
    struct Case
    {
        const char* file;
        const char* content;
        std::shared_ptr<SignatureLoader> winner;
    };
    const Case cases[] = {
        {"tree.mdl", "GLTF from tree.mdl", gltf},
        {"rock.gltf", "MDL1 from rock.gltf", mdl},
        {"box", "GMF2 from box", gmf},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        folder.Write(c.file, c.content);
        auto model = LoadModel(nullptr, folder.W(c.file), LOAD_QUIET);
        ASSERT_TRUE(model);
        EXPECT_EQ(model->modelbase->name.ToUtf8(), std::string(c.content).substr(4));
    }
    EXPECT_EQ(gmf->offers.size(), 3u);
    EXPECT_EQ(mdl->offers.size(), 2u);
    EXPECT_EQ(gltf->offers.size(), 1u);
}

// Loads through the test plugin: built-in loaders of the list see what the
// plugin made of the file; the plugin's loader sits behind them.
class PluginLoads : public ::testing::Test
{
protected:
    std::shared_ptr<SignatureLoader> text = Format("MODEL:");
    ScopedModelLoaders list{{text}};
    std::shared_ptr<Plugin> plugin;
    std::shared_ptr<Core::Loader> loader;

    struct State
    {
        int made = 0;
        int open = 0;
        int mostAtOnce = 0;
    };

    void SetUp() override
    {
        plugin = LoadPlugin(WString(PluginFile("format_plugin")), LOAD_QUIET);
        ASSERT_TRUE(plugin);
        auto loaders = Core::GetLoaders(Core::LoaderList::Models);
        ASSERT_EQ(loaders.size(), 2u);
        loader = loaders.back();
        ASSERT_EQ(loader->plugin.lock(), plugin);
    }
    void TearDown() override
    {
        testing::internal::CaptureStdout();
        plugin.reset();
        testing::internal::GetCapturedStdout();
    }

    State Now()
    {
        State state;
        auto query = reinterpret_cast<void (*)(int*, int*, int*)>(plugin->GetFunction("FormatPluginState"));
        query(&state.made, &state.open, &state.mostAtOnce);
        return state;
    }

    // What the built-in loader was given, or "(failed)".
    static std::string LoadThrough(const std::shared_ptr<Stream>& stream)
    {
        auto model = std::make_shared<ModelBase>();
        return model->Load(stream, LOAD_QUIET) ? model->name.ToUtf8() : "(failed)";
    }

    // The same, checking that the load took one plugin context and freed it.
    std::string LoadWithOneContext(const std::shared_ptr<Stream>& stream)
    {
        State before = Now();
        std::string given = LoadThrough(stream);
        State after = Now();
        EXPECT_EQ(after.made - before.made, 1);
        EXPECT_EQ(after.open, 0);
        return given;
    }
};

// A memory stream gives its whole buffer wherever it stands, a file stream
// the bytes from its position on; the path arrives as UTF-16. Each load
// takes one context and frees it.
TEST_F(PluginLoads, TheFileGoesToThePluginAndItsOutputToTheBuiltInLoaders)
{
    TempFolder folder;
    folder.Write("box.abc", "xxsphere");
    auto file = ReadFile(folder.W("box.abc"));
    ASSERT_TRUE(file);
    file->Seek(2);
    auto middle = CreateBufferStream(BufferOf("cube"), WString("models/box.abc"));
    middle->Seek(2);
    const std::string foreign = "models/mod\xC3\xA8le \xF0\x9F\xA6\x8A.abc";

    struct Case
    {
        const char* name;
        std::shared_ptr<Stream> stream;
        std::string given;
    };
    const Case cases[] = {
        {"memory stream in mid-position", middle, "cube:models/box.abc"},
        {"file stream", file, "sphere:" + folder / "box.abc"},
        {"path beyond ASCII", CreateBufferStream(BufferOf("cube"), WString(foreign)), "cube:" + foreign},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadWithOneContext(c.stream), c.given);
    }
}

// Nothing from the plugin: the load fails, the context is freed once and
// the plugin's lock is free for the next load, on any thread.
TEST_F(PluginLoads, NullOutputFreesTheContextAndTheLock)
{
    EXPECT_EQ(LoadWithOneContext(CreateBufferStream(BufferOf("refuse"))), "(failed)");

    auto next = std::async(std::launch::async, [] { return LoadThrough(CreateBufferStream(BufferOf("cube"))); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the next load blocked";
    EXPECT_EQ(next.get(), "cube:");
}

// What the plugin returns goes to the built-in loaders only: a plugin that
// hands a file back unchanged is asked once, and the load fails.
TEST_F(PluginLoads, OutputNeverGoesBackToThePlugin)
{
    EXPECT_EQ(LoadWithOneContext(CreateBufferStream(BufferOf("echo this"))), "(failed)");
}

// Once its plugin is gone the loader declines without calling anything (the
// library is unloaded, so a call would crash). An object that is no asset is
// misuse.
TEST_F(PluginLoads, AReleasedPluginDeclinesWithoutACall)
{
    EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] {
                  loader->Load(CreateBufferStream(BufferOf("cube")), CreatePivot(nullptr), LOAD_QUIET);
              }),
              "Assert failed.");

    testing::internal::CaptureStdout();
    plugin.reset();
    testing::internal::GetCapturedStdout();
    auto model = std::make_shared<ModelBase>();
    auto stream = CreateBufferStream(BufferOf("cube"));
    EXPECT_FALSE(loader->Load(stream, model, LOAD_QUIET));
    EXPECT_EQ(stream->GetPosition(), 0u);
    EXPECT_EQ(LoadThrough(CreateBufferStream(BufferOf("cube"))), "(failed)");
}

// The test plugin does not declare itself thread-safe: loads on several
// threads take turns inside it. (Run under ThreadSanitizer once per change
// of the loading code.)
TEST_F(PluginLoads, ThreadsTakeTurnsInAPluginThatIsNotThreadSafe)
{
    std::atomic<int> loaded{0};
    auto work = [&](int thread) {
        for (int n = 0; n < 25; ++n)
        {
            const std::string name = std::to_string(thread) + "-" + std::to_string(n);
            if (LoadThrough(CreateBufferStream(BufferOf(name), WString("t.abc"))) == name + ":t.abc") ++loaded;
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    EXPECT_EQ(loaded, 50);
    State state = Now();
    EXPECT_EQ(state.mostAtOnce, 1);
    EXPECT_EQ(state.open, 0);
}
