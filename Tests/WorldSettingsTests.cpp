// World settings mirrored to the render world, the octree size, hooks
// and worlds drawn together.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Lights/Light.h"
#include "Models/Mesh.h"
#include "Models/Texture.h"
#include "Render/RenderOctreeNode.h"
#include "Render/RenderWorld.h"
#include "Scene/OctreeNode.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace WorldSettingsTests
{
    // A light that counts how often its shadows are to be drawn again.
    class CountingLight : public Light
    {
    public:
        // A running total: it never resets itself, so a test compares it with the sum of all
        // requests so far or sets it back to 0 first.
        int redraws = 0;

        bool IntersectsSphere(const Vec3&, float) override { return false; }
        bool IntersectsPoint(const Vec3&, float) override { return false; }
        // Counts the request and draws nothing, so the number shows how often the world asked.
        void UpdateShadow() override { ++redraws; }

        using Entity::Copy;
        using Entity::Instantiate;
        std::shared_ptr<Entity> Copy(std::shared_ptr<World>, bool, bool) override { return nullptr; }
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World>, bool, bool) override { return nullptr; }
    };

    // Empty, but with the signature AddHook takes; the hook test compares its address with the
    // stored callback.
    void NoHook(const Render::VkRenderer&, std::shared_ptr<Object>)
    {
    }

    // Climbs the parent links to the topmost node, so comparing the result with a world's octree
    // tells which tree a node is filed in. A null node comes back as null.
    std::shared_ptr<Core::OctreeNode> RootOf(std::shared_ptr<Core::OctreeNode> node)
    {
        while (node && !node->parent.expired()) node = node->parent.lock();
        return node;
    }
}
using namespace WorldSettingsTests;

// The cases run in order on one world and build on each other: each "same" case repeats the value
// the world starts with, and the checks after the table read what the last changes left.
TEST_F(EntityFixture, SettingsPostOnlyChangesToTheirMirrors)
{
    struct Case
    {
        const char* name;
        std::function<void(World&)> change;
        Posted posted;
        // A case that leaves this list out gets an empty one, so it also expects that nothing goes
        // to physics.
        Posted physics;
    };
    const Case cases[] = {
        {"the same ambient light", [](World& w) { w.SetAmbientLight(0.25f, 0.25f, 0.25f); }, {}},
        {"new ambient light", [](World& w) { w.SetAmbientLight(0.5f, 0.6f, 0.7f); }, {"SetAmbientLight"}},
        {"the same IBL intensity", [](World& w) { w.SetIblIntensity(1.0f); }, {}},
        {"new IBL intensity", [](World& w) { w.SetIblIntensity(2.5f); }, {"SetIblIntensity"}},
        {"statistics as they are", [](World& w) { w.RecordStats(false); }, {}},
        {"statistics on", [](World& w) { w.RecordStats(true); }, {"RecordStats"}, {"RecordStats"}},
        {"render parameters, always", [](World& w) { w.SetRenderParameters(1.5f, 3); }, {"SetWorldScalars"}},
        {"the same gravity", [](World& w) { w.SetGravity(0.0f, -9.81f, 0.0f); }, {}},
        {"new gravity", [](World& w) { w.SetGravity(0.0f, -1.0f, 0.0f); }, {}, {"SetGravity"}},
    };
    for (const Case& c : cases)
    {
        // Both queues are read after each change, so a case sees its own commands and none of an
        // earlier case's.
        c.change(*world);
        EXPECT_EQ(Render(), c.posted) << c.name;
        EXPECT_EQ(Physics(), c.physics) << c.name;
    }
    // Reading the render commands also ran them, so the mirror already holds the new values here.
    const auto& mirror = *world->renderworld;
    EXPECT_EQ(world->GetAmbientLight(), Vec3(0.5f, 0.6f, 0.7f));
    EXPECT_EQ(mirror.ambientlight, Vec3(0.5f, 0.6f, 0.7f));
    EXPECT_EQ(world->GetIblIntensity(), 2.5f);
    EXPECT_EQ(mirror.iblintensity, 2.5f);
    EXPECT_TRUE(world->statsenabled);
    EXPECT_TRUE(mirror.recordstats);
    EXPECT_EQ(mirror.worldscalar, 1.5f);
    EXPECT_EQ(mirror.worldinteger, 3);
    EXPECT_EQ(world->GetGravity(), Vec3(0, -1, 0));
}

TEST_F(EntityFixture, EnvironmentMapsHaveSevenSlots)
{
    // Described, never initialised: the recorder runs what is posted, and
    // a mirror is only made on a device.
    auto texture = std::make_shared<Texture>();
    texture->SetType(TEXTURE_CUBE);
    // The nearest indices outside the valid range 0 to 6.
    for (int index : {-1, 7})
    {
        EXPECT_EQ(RuntimeErrorOf([&] { world->SetEnvironmentMap(texture, index); }), "Index out of range") << index;
        EXPECT_EQ(RuntimeErrorOf([&] { world->GetEnvironmentMap(index); }), "Index out of range") << index;
    }
    // The index is refused before anything is posted, the sky included.
    EXPECT_EQ(Render(), Posted{});

    // The first map makes the sky that shows it, once.
    world->SetEnvironmentMap(texture, ENVIRONMENTMAP_BACKGROUND);
    // The same map in the same slot posts nothing: three calls here, but two SetEnvironmentMap
    // commands.
    world->SetEnvironmentMap(texture, ENVIRONMENTMAP_BACKGROUND);
    world->SetEnvironmentMap(texture, 6);
    Posted posted = Render();
    EXPECT_EQ(CountPosted(posted, "SetSkyMesh"), 1);
    EXPECT_EQ(CountPosted(posted, "SetEnvironmentMap"), 2);
    ASSERT_NE(world->skymesh, nullptr);
    ASSERT_NE(world->skymaterial, nullptr);
    // The last command is slot 6's, so the sky mesh was sent before it.
    EXPECT_EQ(posted.back(), "SetEnvironmentMap");
    const std::shared_ptr<Mesh> sky = world->skymesh;
    EXPECT_EQ(world->GetEnvironmentMap(ENVIRONMENTMAP_BACKGROUND), texture);
    EXPECT_EQ(world->GetEnvironmentMap(6), texture);
    EXPECT_EQ(world->GetEnvironmentMap(ENVIRONMENTMAP_SPECULAR), nullptr);
    world->SetEnvironmentMap(nullptr, ENVIRONMENTMAP_BACKGROUND);
    // Clearing a slot posts its one command and leaves the sky mesh in place.
    EXPECT_EQ(Render(), Posted{"SetEnvironmentMap"});
    EXPECT_EQ(world->GetEnvironmentMap(ENVIRONMENTMAP_BACKGROUND), nullptr);

    // The first three slots are sampled as cube maps: a flat texture is
    // kept but not sent. The further slots take any kind.
    auto flat = std::make_shared<Texture>();
    // The capture spans both calls, so the single error line shows that slot 0's kind of check
    // does not apply to slot 3.
    testing::internal::CaptureStdout();
    world->SetEnvironmentMap(flat, ENVIRONMENTMAP_BACKGROUND);
    world->SetEnvironmentMap(flat, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: Environment map must be a cubemap.\n");
    // This one command is slot 3's; the background's was held back, though the getter below still
    // returns the flat map.
    EXPECT_EQ(Render(), Posted{"SetEnvironmentMap"});
    EXPECT_EQ(world->GetEnvironmentMap(ENVIRONMENTMAP_BACKGROUND), flat);
    EXPECT_EQ(world->skymesh, sky);
}

TEST_F(EntityFixture, ShadowQualityRedrawsTheShadowsOfCastingLights)
{
    auto casting = std::make_shared<CountingLight>();
    casting->SetShadows(true);
    auto plain = std::make_shared<CountingLight>();
    plain->SetShadows(false);
    // Switching shadows off asked for one last redraw.
    plain->redraws = 0;
    // The middle light has no other owner and is gone once this statement ends, so its entry in
    // the list has expired before the first quality change.
    world->lights = {casting, std::make_shared<CountingLight>(), plain};

    struct Case
    {
        int quality;
        int expected;
        // The total since the start, not the count for this case: quality 2 brings it to 1, then
        // quality 0 to 2.
        int redraws;
    };
    // Out of range and unchanged values are ignored.
    const Case cases[] = {{5, 1, 0}, {-1, 1, 0}, {1, 1, 0}, {2, 2, 1}, {0, 0, 2}};
    for (const Case& c : cases)
    {
        world->SetShadowQuality(c.quality);
        EXPECT_EQ(world->GetShadowQuality(), c.expected) << c.quality;
        EXPECT_EQ(casting->redraws, c.redraws) << c.quality;
    }
    EXPECT_EQ(plain->redraws, 0);
    // The light that is gone left the list.
    EXPECT_EQ(world->lights.size(), 2u);
}

TEST_F(EntityFixture, ANewSizeMakesANewOctreeWithTheRootsFiledInIt)
{
    auto pivot = CreatePivot(world);
    pivot->SetPosition(100, 2, 3);
    pivot->AddRenderableCount(1);
    auto hidden = CreatePivot(world);
    world->UpdateOctree();
    hidden->SetHidden(true);
    // Checked first, since the later checks mean nothing unless the pivot starts out filed in the
    // old tree.
    ASSERT_EQ(RootOf(pivot->octree.node), world->octree);
    const std::shared_ptr<Core::OctreeNode> old = world->octree;
    Render();

    // The world already has this size, so the tree is kept and nothing is posted.
    world->SetSize(1024);
    EXPECT_EQ(world->octree, old);
    EXPECT_EQ(Render(), Posted{});

    // A moved shadow caster's record names cells of the old tree.
    pivot->SetShadows(true);
    // Moving a filed caster queues its shadow update, which the resize below must drop along with
    // the old tree.
    pivot->Translate(1, 0, 0);
    ASSERT_TRUE(pivot->octree.shadowupdatequeued);
    world->SetSize(2048);
    EXPECT_TRUE(world->shadowupdates.empty());
    EXPECT_FALSE(pivot->octree.shadowupdatequeued);
    EXPECT_EQ(world->size, 2048.0f);
    // Half of 2048 each way, but the lower y bound reaches 10 further down: -1024 - 10 = -1034.
    // The octree's own bounds checked below end at 1024.
    ExpectNearVec3(world->bounds.min, Vec3(-1024, -1034, -1024), 0.0f, "min");
    ExpectNearVec3(world->bounds.max, Vec3(1024, 1024, 1024), 0.0f, "max");
    ASSERT_NE(world->octree, old);
    EXPECT_EQ(world->octree->level, 7);
    EXPECT_EQ(world->octree->bounds.max, Vec3(1024));
    // The root that was filed is filed in the new tree at once; the hidden
    // one stays out.
    EXPECT_EQ(RootOf(pivot->octree.node), world->octree);
    // The pivot's renderable count has left the old root, so nothing is still counted there.
    EXPECT_EQ(old->counts[3], 0);
    EXPECT_FALSE(hidden->octree.node);
    // Filing happens inside SetSize itself; no entry is left waiting for the next UpdateOctree.
    EXPECT_TRUE(world->octreeupdates.empty());
    // The render world hands the new root's culling mirror to its culling
    // world; it keeps no octree of its own.
    Posted posted = Render();
    EXPECT_NE(std::find(posted.begin(), posted.end(), "SetOctree"), posted.end());
}

TEST_F(EntityFixture, HooksTakeIdOneOrTwo)
{
    for (int id : {0, 3, -1})
        EXPECT_EQ(RuntimeErrorOf([&] { world->AddHook(id, NoHook); }),
                  "Invalid function syntax fot hook ID " + std::to_string(id));
    EXPECT_EQ(Render(), Posted{});
    // A refused id leaves no empty list behind either.
    EXPECT_TRUE(world->hooks.empty());

    auto extra = std::make_shared<Object>();
    world->AddHook(1, NoHook, extra, true);
    world->AddHook(2, NoHook);
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(Render(), (Posted{"AddHook", "AddHook"}));
    ASSERT_EQ(world->hooks[1].size(), 1u);
    const WorldHook& hook = world->hooks[1][0];
    EXPECT_EQ(hook.callback, &NoHook);
    EXPECT_TRUE(hook.value);
    EXPECT_TRUE(hook.hasextra);
    // The hook holds its extra weakly, so the test keeps its own pointer to it alive.
    EXPECT_EQ(hook.extra.lock(), extra);
    EXPECT_FALSE(world->hooks[2][0].hasextra);
    const auto& mirrored = world->renderworld->hooks;
    ASSERT_EQ(mirrored.at(1).size(), 1u);
    EXPECT_EQ(mirrored.at(1)[0].extra.lock(), extra);
    EXPECT_EQ(mirrored.at(2).size(), 1u);
}

TEST_F(EntityFixture, AddWorldRefusesCycles)
{
    auto second = CreateWorld();
    auto third = CreateWorld();
    // Clears what making the two worlds posted, so the next check sees the links alone.
    Render();
    world->AddWorld(second);
    // Builds the chain world, second, third, which the refused cases below try to close.
    second->AddWorld(third);
    EXPECT_EQ(Render(), (Posted{"AddWorld", "AddWorld"}));
    ASSERT_EQ(world->renderworld->linkedworlds.size(), 1u);
    EXPECT_EQ(world->renderworld->linkedworlds[0], second->renderworld);

    struct Case
    {
        const char* name;
        std::shared_ptr<World> target;
        std::shared_ptr<World> added;
        const char* message;
    };
    // The second case closes a loop of two worlds. The third closes one of three: third would draw
    // world, which reaches third through second, so the check must follow links beyond the direct
    // ones.
    const Case cases[] = {
        {"itself", world, world, "A world cannot be added to itself."},
        {"a world it draws", second, world, "A world cannot be added to a world it draws."},
        {"through another world", third, world, "A world cannot be added to a world it draws."},
        {"null", world, nullptr, "Assert failed."},
    };
    for (const Case& c : cases)
    {
        // A copy, so that a refused call that still changed the list would show.
        const auto before = c.target->worlds;
        EXPECT_EQ(RuntimeErrorOf([&] { c.target->AddWorld(c.added); }), c.message) << c.name;
        EXPECT_EQ(c.target->worlds, before) << c.name;
        EXPECT_EQ(Render(), Posted{}) << c.name;
    }
    EXPECT_EQ(world->worlds.size(), 1u);
    EXPECT_TRUE(third->worlds.empty());
    // Drawing one world twice makes no cycle.
    third->AddWorld(CreateWorld());
    // Now third is reached both directly and through second, yet no path leads from it back to
    // world.
    world->AddWorld(third);
    EXPECT_EQ(world->worlds.size(), 2u);
}
