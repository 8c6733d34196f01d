#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/EngineTestSupport.h"
#include "FileTestSupport.h"
#include "LoaderTestSupport.h"

#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"
#include "Physics/Collider.h"

using namespace Veltrane;
using VeltraneTest::ScopedModelLoaders;
using VeltraneTest::ScopedWorkingFolder;
using VeltraneTest::SignatureLoader;
using VeltraneTest::TempFolder;

namespace modelassettests
{
    // "TMDL", then optionally a byte with the number of model kids and a
    // byte with the occlusion-culling setting.
    bool ReadTestModel(Stream& stream, ModelBase& asset)
    {
        auto model = std::dynamic_pointer_cast<Model>(asset.prototype);
        if (stream.GetSize() - stream.GetPosition() >= 2)
        {
            int kids = stream.ReadByte();
            asset.occlusionculling = stream.ReadByte() != 0;
            for (int n = 0; n < kids; ++n) CreateModel(nullptr)->SetParent(model, false);
        }
        return true;
    }

    // "TCUT", a count, then the count's bytes, read without checking that
    // the file holds them.
    bool ReadCarelessly(Stream& stream, ModelBase&)
    {
        std::string bytes(static_cast<size_t>(stream.ReadInt()), '\0');
        stream.Read(bytes.data(), bytes.size());
        return true;
    }

    std::string TestModel(int kids = 0, bool occlusion = false)
    {
        return std::string("TMDL") + char(kids) + char(occlusion ? 1 : 0);
    }

    // The engine's model list holds the two test formats.
    class ModelAssets : public ::testing::Test
    {
    protected:
        std::shared_ptr<SignatureLoader> format = std::make_shared<SignatureLoader>("TMDL", &ReadTestModel);
        std::shared_ptr<SignatureLoader> careless = std::make_shared<SignatureLoader>("TCUT", &ReadCarelessly);
        ScopedModelLoaders list{{format, careless}};
        TempFolder folder;

        // Runs the call and returns what it printed.
        template <class F>
        static std::string Printed(F&& call)
        {
            testing::internal::CaptureStdout();
            call();
            std::string printed = testing::internal::GetCapturedStdout();
            VeltraneTest::TakeRecordedBoxes();
            VeltraneTest::DrainEvents();
            return printed;
        }
    };
}

using namespace modelassettests;

// The loading line is the caller's to silence; the deletion line is always
// printed. Both show the path without the working folder.
TEST_F(ModelAssets, LoadingLineSilencedByQuietDeletionLineAlwaysPrinted)
{
    folder.Write("box.tst", TestModel());
    ScopedWorkingFolder here(folder.Path());
    for (LoadFlags flags : {LOAD_DEFAULT, LOAD_QUIET})
    {
        SCOPED_TRACE(flags);
        std::shared_ptr<Model> model;
        EXPECT_EQ(Printed([&] { model = LoadModel(nullptr, WString("box.tst"), flags); }),
                  flags == LOAD_QUIET ? "" : "Loading model \"box.tst\"\n");
        ASSERT_TRUE(model);
        EXPECT_EQ(Printed([&] { model.reset(); }), "Deleting model \"box.tst\"\n");
    }
}

// Side files name_LOD1 to name_LOD3 add levels until the first missing one;
// a file found as a level looks for no levels of its own, while the same
// file loaded by itself does.
TEST_F(ModelAssets, LevelsOfDetailFromSideFiles)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* loaded;
        size_t levels;
        size_t kidlevels;
        const char* printed;
    };
    const Case cases[] = {
        {"one level, the second missing",
         {{"tree.tst", TestModel()}, {"tree_LOD1.tst", TestModel()}, {"tree_LOD3.tst", TestModel()}},
         "tree.tst", 2, 0, nullptr},
        {"three levels",
         {{"tree.tst", TestModel()}, {"tree_LOD1.tst", TestModel()}, {"tree_LOD2.tst", TestModel()},
          {"tree_LOD3.tst", TestModel()}},
         "tree.tst", 4, 0, nullptr},
        {"a level has no levels of its own",
         {{"tree.tst", TestModel()}, {"tree_LOD1.tst", TestModel()}, {"tree_LOD1_LOD1.tst", TestModel()}},
         "tree.tst", 2, 0, nullptr},
        {"a level file loaded alone has its own",
         {{"tree_LOD1.tst", TestModel()}, {"tree_LOD1_LOD1.tst", TestModel()}},
         "tree_LOD1.tst", 2, 0, nullptr},
        {"kids take their counterparts' levels",
         {{"tree.tst", TestModel(1)}, {"tree_LOD1.tst", TestModel(1)}},
         "tree.tst", 2, 2, nullptr},
        {"a hierarchy of another shape ends the search",
         {{"tree.tst", TestModel(1)}, {"tree_LOD1.tst", TestModel(0)}, {"tree_LOD2.tst", TestModel(1)}},
         "tree.tst", 1, 1, "Error: Lod model hierarchy does not match base level.\n"},
        {"a level no loader reads ends the search",
         {{"tree.tst", TestModel()}, {"tree_LOD1.tst", "junk"}, {"tree_LOD2.tst", TestModel()}},
         "tree.tst", 1, 0, "Error: Failed to load model \"tree_LOD1.tst\"\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder place;
        for (const auto& [name, content] : c.files) place.Write(name, content);
        ScopedWorkingFolder here(place.Path());
        std::shared_ptr<Model> model;
        std::string printed = Printed([&] { model = LoadModel(nullptr, WString(c.loaded)); });
        ASSERT_TRUE(model);
        auto prototype = std::dynamic_pointer_cast<Model>(model->modelbase->prototype);
        ASSERT_TRUE(prototype);
        EXPECT_EQ(prototype->lods.size(), c.levels);
        if (c.kidlevels > 0)
        {
            ASSERT_EQ(prototype->kids.size(), 1u);
            EXPECT_EQ(std::dynamic_pointer_cast<Model>(prototype->kids[0])->lods.size(), c.kidlevels);
        }
        if (c.printed) EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        Printed([&] { model.reset(); });
    }
}

// An instance keeps its asset alive and takes its occlusion-culling
// setting; its kids keep theirs. The file is read once while the asset
// lives; LOAD_UNMANAGED reads it again and caches nothing.
TEST_F(ModelAssets, InstancesShareTheirAsset)
{
    const WString path = WString(folder.Write("robot.tst", TestModel(2, true)));
    std::shared_ptr<Model> first, second, unmanaged;
    Printed([&] {
        first = LoadModel(nullptr, path, LOAD_QUIET);
        second = LoadModel(nullptr, path, LOAD_QUIET);
    });
    ASSERT_TRUE(first && second);
    EXPECT_EQ(format->offers.size(), 1u);
    EXPECT_NE(first, second);
    ASSERT_TRUE(first->modelbase);
    EXPECT_EQ(first->modelbase, second->modelbase);
    EXPECT_EQ(FindCachedAsset(path), first->modelbase);
    EXPECT_EQ(first->modelbase->Copy(), nullptr);

    EXPECT_TRUE(first->render.occlusionculling);
    ASSERT_EQ(first->kids.size(), 2u);
    for (const auto& kid : first->kids) EXPECT_FALSE(kid->render.occlusionculling);
    EXPECT_FALSE(first->modelbase->prototype->render.occlusionculling);

    Printed([&] { unmanaged = LoadModel(nullptr, path, static_cast<LoadFlags>(LOAD_QUIET | LOAD_UNMANAGED)); });
    ASSERT_TRUE(unmanaged);
    EXPECT_EQ(format->offers.size(), 2u);
    EXPECT_NE(unmanaged->modelbase, first->modelbase);
    EXPECT_EQ(FindCachedAsset(path), first->modelbase);

    std::weak_ptr<ModelBase> asset = first->modelbase;
    EXPECT_EQ(Printed([&] { first.reset(); }), "");
    EXPECT_FALSE(asset.expired());
    EXPECT_NE(Printed([&] { second.reset(); }).find("Deleting model"), std::string::npos);
    EXPECT_TRUE(asset.expired());
    EXPECT_EQ(FindCachedAsset(path), nullptr);
    Printed([&] { unmanaged.reset(); });
}

// A collider file named like the model comes with it: ".collider" first;
// a broken one leaves the model without a collider and the ".phy" unread.
TEST_F(ModelAssets, ColliderSideFiles)
{
    std::string phybox("PHY\0", 4);
    for (int32_t value : {2, 1, 1}) phybox.append(reinterpret_cast<const char*>(&value), 4);
    for (float value : {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 2.f, 3.f})
        phybox.append(reinterpret_cast<const char*>(&value), 4);
    const std::string sphere = R"({"collider":{"parts":[{"shape":"SPHERE","size":[2,2,2]}]}})";
    const std::string broken = R"({"collider":{"parts":[{"shape":"box"}]}})";
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> sides;
        ColliderShape shape;
        bool phyread;
    };
    const Case cases[] = {
        {"none", {}, COLLIDER_NONE, false},
        {"phy", {{"phy", phybox}}, COLLIDER_BOX, true},
        {"both", {{"collider", sphere}, {"phy", phybox}}, COLLIDER_SPHERE, false},
        {"broken", {{"collider", broken}, {"phy", phybox}}, COLLIDER_NONE, false},
        {"the form is read, not the name", {{"collider", phybox}}, COLLIDER_BOX, false},
    };
    for (const Case& c : cases)
    {
        const std::string base = std::string("tree-") + c.name;
        const WString path = WString(folder.Write(base + ".tst", TestModel()));
        for (const auto& [extension, bytes] : c.sides) folder.Write(base + "." + extension, bytes);
        std::shared_ptr<Model> model;
        const std::string printed = Printed([&] { model = LoadModel(nullptr, path, LOAD_QUIET); });
        ASSERT_TRUE(model) << c.name;
        auto collider = model->GetCollider();
        EXPECT_EQ(collider ? collider->shape : COLLIDER_NONE, c.shape) << c.name;
        EXPECT_EQ(printed.find(".phy\"") != std::string::npos, c.phyread)
            << c.name << ": " << printed;
        Printed([&] { model.reset(); });
    }
}

// The collider kinds of a loaded model: 1 the convex form, 2 the mesh form,
// each made once for the asset and shared by its instances.
TEST_F(ModelAssets, CollisionShapesComeFromTheAsset)
{
    const WString path = WString(folder.Write("crate.tst", TestModel()));
    std::shared_ptr<Model> first, second;
    Printed([&] {
        first = LoadModel(nullptr, path, LOAD_QUIET);
        second = LoadModel(nullptr, path, LOAD_QUIET);
    });
    ASSERT_TRUE(first && second);
    auto prototype = std::dynamic_pointer_cast<Model>(first->modelbase->prototype);
    ASSERT_TRUE(prototype);
    auto mesh = CreateMesh(MESH_TRIANGLES);
    for (float z : {0.0f, 1.0f})
        mesh->AddPrimitive(mesh->AddVertex(Vec3(0, 0, z)), mesh->AddVertex(Vec3(1, 0, z)), mesh->AddVertex(Vec3(0, 1, z)),
                           15);
    prototype->AddMesh(mesh, 0);

    // Asking for the convex form first leaves the prototype without one.
    first->SetCollisionShape(1);
    ASSERT_TRUE(first->GetCollider());
    EXPECT_EQ(first->GetCollider()->shape, COLLIDER_CONVEXHULL);
    EXPECT_EQ(prototype->GetCollider(), nullptr);
    second->SetCollisionShape(1);
    EXPECT_EQ(second->GetCollider(), first->GetCollider());

    second->SetCollisionShape(2);
    ASSERT_TRUE(second->GetCollider());
    EXPECT_EQ(second->GetCollider()->shape, COLLIDER_MESH);
    EXPECT_EQ(prototype->GetCollider(), second->GetCollider());
    // The mesh form stays with the prototype once made.
    EXPECT_EQ(first->modelbase->GetCollider(true), first->GetCollider());
    EXPECT_EQ(prototype->GetCollider(), second->GetCollider());

    first->SetCollisionShape(0);
    EXPECT_EQ(first->GetCollider(), nullptr);
    // Other kinds and models without an asset change nothing.
    second->SetCollisionShape(3);
    EXPECT_EQ(second->GetCollider()->shape, COLLIDER_MESH);
    auto loose = CreateModel(nullptr);
    loose->SetCollisionShape(1);
    EXPECT_EQ(loose->GetCollider(), nullptr);
    Printed([&] {
        first.reset();
        second.reset();
    });
}

// Files that no loader reads, or that end inside what a loader reads, give
// null and the failure line; nothing is cached and nothing crashes.
TEST_F(ModelAssets, BadFilesFailCleanly)
{
    std::string noise(64, '\0');
    uint32_t state = 12345;
    for (char& byte : noise)
    {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    struct Case
    {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"empty", ""},
        {"three bytes", "TMD"},
        {"random bytes", noise},
        {"cut short", std::string("TCUT\x00\x01\x00\x00" "abc", 11)},
    };
    ScopedWorkingFolder here(folder.Path());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".tst";
        folder.Write(file, c.content);
        std::shared_ptr<Model> model;
        std::string printed = Printed([&] { model = LoadModel(nullptr, WString(file)); });
        EXPECT_FALSE(model);
        EXPECT_NE(printed.find("Error: Failed to load model \"" + file + "\"\n"), std::string::npos) << printed;
        EXPECT_EQ(FindCachedAsset(WString(file)), nullptr);
    }

    // A missing file, loud and quiet.
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(LoadModel(nullptr, WString("missing.tst"))); }),
              "Error: Failed to load model \"missing.tst\"\n");
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(LoadModel(nullptr, WString("missing.tst"), LOAD_QUIET)); }), "");
}

// An asset of another kind cached under the path gives null, silently,
// without reading the file.
TEST_F(ModelAssets, AnotherKindCachedUnderThePath)
{
    const WString path = WString(folder.Write("shared.tst", TestModel()));
    auto texture = std::make_shared<Texture>();
    texture->SetPath(path);
    texture->AddToCache();
    EXPECT_EQ(Printed([&] { EXPECT_FALSE(LoadModel(nullptr, path)); }), "");
    EXPECT_TRUE(format->offers.empty());
}

// A loader may move the working folder (to reach files beside the model);
// the caller's folder comes back whether the file loads or not. Instances
// list the asset's own Mesh objects, and a path in other letters that
// names the same file finds the cached asset.
TEST_F(ModelAssets, FolderRestoredMeshesSharedCacheIgnoresCase)
{
    const std::string elsewhere = folder.Path() + "/elsewhere";
    folder.Write("elsewhere/keep", "");
    auto wandering = std::make_shared<SignatureLoader>("TWDR", [&](Stream& stream, ModelBase& asset) {
        ChangeDir(WString(elsewhere));
        std::dynamic_pointer_cast<Model>(asset.prototype)->AddMesh(MESH_TRIANGLES, 0);
        return stream.ReadByte() == 1;
    });
    ScopedModelLoaders wanderers{{wandering}};
    folder.Write("good.tst", std::string("TWDR\x01", 5));
    folder.Write("bad.tst", std::string("TWDR\x00", 5));
    ScopedWorkingFolder here(folder.Path());
    const WString start = CurrentDir();

    std::shared_ptr<Model> first, second, failed;
    std::string printed = Printed([&] {
        first = LoadModel(nullptr, WString("good.tst"));
        EXPECT_EQ(CurrentDir(), start);
        second = LoadModel(nullptr, WString("GOOD.TST"));
        failed = LoadModel(nullptr, WString("bad.tst"));
        EXPECT_EQ(CurrentDir(), start);
    });
    EXPECT_NE(printed.find("Error: Failed to load model \"bad.tst\""), std::string::npos) << printed;
    EXPECT_FALSE(failed);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(wandering->offers.size(), 2u);
    EXPECT_NE(first, second);
    ASSERT_EQ(first->lods[0]->meshes.size(), 1u);
    EXPECT_EQ(first->lods[0]->meshes, second->lods[0]->meshes);
    auto prototype = std::dynamic_pointer_cast<Model>(first->modelbase->prototype);
    EXPECT_EQ(first->lods[0]->meshes[0], prototype->lods[0]->meshes[0]);
    Printed([&] {
        first.reset();
        second.reset();
    });
}
