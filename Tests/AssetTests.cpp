/*
 * Checks how assets are found again by path, through a minimal asset kind that records calls
 * instead of loading anything. A helper gives an asset a path and adds it to the cache; the tests
 * then look it up under other spellings, replace it, unload it or let it die. The cache is shared
 * by the whole process, so each test uses paths of its own. The last test repeats lookups and
 * property access from Lua.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"

#include "Files/Asset.h"
#include "Files/PathText.h"
#include "Files/Stream.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace AssetTestDetail
{
    // The smallest asset kind: counts what is done to it.
    struct TestAsset : Asset
    {
        // Shows that Unload reaches the override, and how often.
        int clears = 0;
        void Clear() override { ++clears; }
        // Succeeds exactly when a path is set, so a script can see a true result without a file on
        // disk.
        bool Reload(LoadFlags) override { return !path.empty(); }
        bool Load(std::shared_ptr<Stream>, LoadFlags) override { return true; }
        std::shared_ptr<Asset> Copy() override { return std::make_shared<TestAsset>(); }
    };

    // The path must be set before AddToCache, because the key is derived from it. The caller has
    // to keep the returned pointer, since the cache does not own the asset.
    std::shared_ptr<TestAsset> Cached(const std::string& path)
    {
        auto asset = std::make_shared<TestAsset>();
        asset->SetPath(WString(path));
        asset->AddToCache();
        return asset;
    }
}
using namespace AssetTestDetail;

TEST(AssetCache, LetterCaseAndRelativeOrAbsoluteFormsOfAPathShareOneEntry)
{
    auto asset = Cached("Models/Merc_LoRes.MDL");
    EXPECT_EQ(asset->cachekey, (CurrentDir() + WString("/models/merc_lores.mdl")).Lower());
    // In the third form "./" drops out and "x/.." cancels itself, leaving Models/Merc_LoRes.MDL,
    // which lower-cases to the same key.
    const char* same[] = {"models/merc_lores.mdl", "MODELS/MERC_LORES.MDL", "./Models/x/../Merc_LoRes.MDL",
                          "Models\\Merc_LoRes.MDL"};
    for (const char* path : same) EXPECT_EQ(FindCachedAsset(WString(path)), asset) << path;
    EXPECT_EQ(FindCachedAsset(CurrentDir() + WString("/Models/merc_lores.mdl")), asset);
    // A longer name and another folder both miss, so the whole path counts, not a prefix or the
    // file name alone.
    EXPECT_EQ(FindCachedAsset(WString("Models/merc_lores.mdl.bak")), nullptr);
    EXPECT_EQ(FindCachedAsset(WString("Other/merc_lores.mdl")), nullptr);
}

TEST(AssetCache, TheCacheNeverKeepsAnAssetAliveAndANewerAssetReplacesTheEntry)
{
    auto first = Cached("Textures/Dead.dds");
    // This was the only owner, so the asset is destroyed here.
    first.reset();
    EXPECT_EQ(FindCachedAsset(WString("textures/dead.dds")), nullptr) << "the entry died with the asset";

    auto older = Cached("Textures/Shared.dds");
    // Both assets stay alive, so the lookup has to choose by the latest AddToCache.
    auto newer = Cached("textures/SHARED.dds");
    EXPECT_EQ(FindCachedAsset(WString("Textures/Shared.dds")), newer);

    // Unloading the older asset must not take the newer one's entry.
    older->Unload();
    EXPECT_EQ(FindCachedAsset(WString("Textures/Shared.dds")), newer);
    EXPECT_TRUE(older->path.empty());
    EXPECT_TRUE(older->cachekey.empty());
    EXPECT_EQ(older->clears, 1);

    newer->Unload();
    EXPECT_EQ(FindCachedAsset(WString("Textures/Shared.dds")), nullptr);
    EXPECT_EQ(newer->GetPath(), WString());
}

TEST(AssetCache, UnloadOfAnUncachedAssetOnlyClearsItsPathAndContents)
{
    auto cached = Cached("Sounds/Loop.wav");
    TestAsset stranger;
    stranger.SetPath(WString("Sounds/Loop.wav")); // same file, never cached
    stranger.Unload();
    EXPECT_TRUE(stranger.path.empty());
    EXPECT_EQ(stranger.clears, 1);
    EXPECT_EQ(FindCachedAsset(WString("Sounds/Loop.wav")), cached);
}

TEST(AssetCache, APathThatCannotBeMadeAbsoluteIsNeverFound)
{
    // The second ".." climbs above the root, so no absolute form exists and the key stays empty.
    auto asset = Cached("/../../escape.dds");
    EXPECT_TRUE(asset->cachekey.empty());
    EXPECT_EQ(FindCachedAsset(WString("/../../escape.dds")), nullptr);
    // Another path that fails the same way: if empty keys were matched, this lookup would return
    // the asset that is still alive.
    EXPECT_EQ(FindCachedAsset(WString("/../other.dds")), nullptr);
}

TEST(AssetCache, BaseOperationsOfAnAsset)
{
    TestAsset asset;
    asset.SetPath(WString("a.tex"));
    EXPECT_FALSE(asset.Save(WString("b.tex"))) << "the base cannot save";
    EXPECT_EQ(asset.GetPackage(), nullptr) << "a plain file has no package";
    EXPECT_EQ(asset.GetPath(), WString("a.tex"));
}

using AssetScript = LuaTest;

TEST_F(AssetScript, ScriptsSeeTheCacheAndTheAssetProperties)
{
    // Keeps the entry alive for the whole test, as every script line looks the asset up afresh.
    auto asset = Cached("Scripted/Thing.mat");
    asset->name = WString("thing");
    asset->properties["shine"] = 3;
    EXPECT_EQ(Eval<bool>("FindCachedAsset('scripted/thing.mat') ~= nil"), true);
    EXPECT_EQ(Eval<bool>("FindCachedAsset('scripted/missing.mat') == nil"), true);
    EXPECT_EQ(Eval<std::string>("FindCachedAsset('scripted/thing.mat').path"), "Scripted/Thing.mat");
    EXPECT_EQ(Eval<std::string>("FindCachedAsset('scripted/thing.mat').name"), "thing");
    EXPECT_EQ(Eval<double>("FindCachedAsset('scripted/thing.mat').properties.shine"), 3.0);
    EXPECT_EQ(Run("local a = FindCachedAsset('scripted/thing.mat'); a.name = 'renamed'; a.properties.x = 'y'"), "");
    // Read through the C++ pointer: the script changed this very object, not a copy.
    EXPECT_EQ(asset->name, WString("renamed"));
    EXPECT_EQ(static_cast<std::string>(asset->properties["x"]), "y");
    EXPECT_FALSE(ErrorOf("FindCachedAsset('scripted/thing.mat').path = 'other'").empty()) << "path is read-only";
    EXPECT_EQ(Eval<std::string>("FindCachedAsset('scripted/thing.mat'):debug().path"), "Scripted/Thing.mat");
    EXPECT_EQ(Eval<bool>("FindCachedAsset('scripted/thing.mat'):Save('x.mat')"), false);
    EXPECT_EQ(Eval<bool>("FindCachedAsset('scripted/thing.mat'):Reload()"), true);
}
