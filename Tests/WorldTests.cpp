// Worlds: what a new one holds, collision responses, its end, and the
// per-frame passes that drain its queues.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Lights/Light.h"
#include "Physics/NavMesh.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderNode.h"
#include "Render/RenderOctreeNode.h"
#include "Render/RenderWorld.h"
#include "Scene/OctreeNode.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace WorldTests
{
    // A light whose volume is a sphere about it, counting how often its
    // shadows are to be drawn again.
    class TestLight : public Light
    {
    public:
        // Tests set this back to 0 after a first shadow pass, so that it counts just the redraws
        // caused by the move under test and not those of placing the light.
        int redraws = 0;

        // Sets the light up by hand, and in this order: the type, collider and world come first,
        // then the position, then the bounds worked out from both. Filing in the octree is last,
        // as it goes by those bounds; a light filed before them would be looked for in the wrong
        // place.
        static std::shared_ptr<TestLight> Make(const std::shared_ptr<World>& world, int type, const Vec3& at,
                                               float reach)
        {
            auto light = std::make_shared<TestLight>();
            light->descriptor_.type = type;
            light->reach = reach;
            // The light's box covers what it lights, so octree walks find it.
            light->collider_ = std::make_shared<Collider>();
            // Half a side equals the reach, so the box holds the whole sphere and its corners
            // stick out. With a reach of 20 a corner is about 34.6 away: a walk may find the light
            // by its box and IntersectsSphere still turn it down.
            light->collider_->bounds = Aabb(-reach, -reach, -reach, reach, reach, reach);
            light->world = world;
            light->SetPosition(at);
            light->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
            light->UpdateOctreePlacement(false);
            return light;
        }

        // Two spheres meet when their centres are no farther apart than both radii together,
        // touching included. A caster 6 units from a light with a reach of 20 passes whatever its
        // own radius is.
        bool IntersectsSphere(const Vec3& center, float radius) override
        {
            return GetPosition(true).DistanceToPoint(center) <= reach + radius;
        }
        // A padded point is a sphere with the padding as its radius, so both queries follow one
        // rule.
        bool IntersectsPoint(const Vec3& point, float padding) override { return IntersectsSphere(point, padding); }
        // Nothing is drawn here; the number of calls is the result the shadow tests compare.
        void UpdateShadow() override { ++redraws; }

        using Entity::Copy;
        using Entity::Instantiate;
        // Null will do, as no test here copies a light. The using lines above keep the base's
        // other overloads visible, which these two overrides would hide otherwise.
        std::shared_ptr<Entity> Copy(std::shared_ptr<World>, bool, bool) override { return nullptr; }
        std::shared_ptr<Entity> Instantiate(std::shared_ptr<World>, bool, bool) override { return nullptr; }

    private:
        // In world units. It has to be set before the collider box is built from it.
        float reach = 0.0f;
    };

    // An entity the world runs a hook on.
    class HookedEntity : public PlainEntity
    {
    public:
        // Goes up by one per call, so a hook run twice in one frame shows as well as one that was
        // missed.
        int hooks = 0;
        void UpdateHook() override { ++hooks; }
    };

}
using namespace WorldTests;

TEST_F(EntityFixture, ANewWorldStartsFromItsDefaults)
{
    auto fresh = CreateWorld();
    ASSERT_TRUE(fresh);
    // The whole list is compared, so an extra command or another order fails too. Render() also
    // empties the queue and applies the commands, which the checks on the render world below
    // depend on.
    EXPECT_EQ(Render(), (Posted{"SetAmbientLight", "LinkCullingNode", "SetBounds", "SetOctree"}));
    // Everything is widened to double so that floats, integers and flags can share one table and
    // one tolerance.
    struct Value
    {
        const char* name;
        double actual;
        double expected;
    };
    // A size of 1024 centred on the origin gives -512 to 512 on x and z. The lower y bound lies 10
    // units deeper, at -522, while the upper one stays at 512.
    const Value values[] = {
        {"gravity x", fresh->gravity.x, 0.0},
        {"gravity y", fresh->gravity.y, -9.81},
        {"gravity z", fresh->gravity.z, 0.0},
        {"ambient light", fresh->ambientlight.x, 0.25},
        {"ambient light in the render world", fresh->renderworld->ambientlight.y, 0.25},
        {"frequency", double(fresh->frequency), 60},
        {"IBL intensity", fresh->iblintensity, 1.0},
        {"size", fresh->size, 1024},
        {"bounds min x", fresh->bounds.min.x, -512},
        {"bounds min y", fresh->bounds.min.y, -522},
        {"bounds min z", fresh->bounds.min.z, -512},
        {"bounds max x", fresh->bounds.max.x, 512},
        {"bounds max y", fresh->bounds.max.y, 512},
        {"bounds max z", fresh->bounds.max.z, 512},
        {"view distance 0", fresh->viewdistances[0], 15},
        {"view distance 1", fresh->viewdistances[1], 30},
        {"view distance 2", fresh->viewdistances[2], 100},
        {"shadow quality", double(fresh->shadowquality), 1},
        {"physics flag", double(fresh->physicsflag), 1},
        {"render world colour 0", fresh->renderworld->colors[0].z, 0.75},
        {"render world colour 1", fresh->renderworld->colors[1].z, 0.25},
    };
    // A float holds -9.81 with an error of about 4e-7, so comparing with the double needs this
    // tolerance; the name tells which row failed.
    for (const Value& v : values) EXPECT_NEAR(v.actual, v.expected, 1e-6) << v.name;
    // The way back is a weak reference, so the render world doesn't keep its world alive.
    EXPECT_EQ(fresh->renderworld->world.lock(), fresh);
    ASSERT_TRUE(fresh->octree);
    // The render side relays the root cell to culling and keeps none.
    CullingCommands()->Take();
    // Valid only once Render() has relayed the commands and Take() has run the culling side's. The
    // chain goes from the world's root cell to its render node and on to the culling node, which
    // is the one the culling world must hold.
    EXPECT_EQ(fresh->renderworld->cullingworld->octree, fresh->octree->rendernode->cullingnode);
    EXPECT_EQ(fresh->octree->rendernode->cullingnode->rendernode.lock(), fresh->octree->rendernode);
    EXPECT_TRUE(fresh->clock);
    EXPECT_TRUE(fresh->mutex);
    // An unchanged colour posts nothing.
    fresh->SetAmbientLight(Vec3(0.25f));
    EXPECT_EQ(Render(), Posted{});
}

TEST_F(EntityFixture, CollisionResponsesNameAPairInEitherOrder)
{
    struct Pair
    {
        int a, b, response;
    };
    // Some pairs come in both orders, such as 1, 3 and 3, 1, and must agree. Pairs without a
    // response, such as 0, 0 or 6, 6, read as 0 and raise no error.
    const Pair defaults[] = {{1, 3, 1}, {3, 1, 1}, {5, 5, 0}, {3, 4, 2}, {4, 3, 2}, {4, 4, 0}, {2, 3, 1},
                             {3, 3, 1}, {2, 5, 1}, {1, 5, 1}, {1, 2, 1}, {1, 1, 1}, {1, 6, 1}, {6, 2, 1},
                             {0, 0, 0}, {6, 6, 0}, {2, 2, 0}};
    for (const Pair& p : defaults)
        EXPECT_EQ(world->GetCollisionResponse(p.a, p.b), p.response) << p.a << ", " << p.b;
    // Counted after the lookups, so a lookup that inserted the pairs it missed would change the
    // number.
    EXPECT_EQ(world->collisionresponses.size(), 11u);

    // Written as 3, 1 over the default that was read as 1, 3: the new value has to replace that
    // one, or one of the two orders would still give 1.
    world->SetCollisionResponse(3, 1, 0);
    EXPECT_EQ(world->GetCollisionResponse(1, 3), 0);
    EXPECT_EQ(world->GetCollisionResponse(3, 1), 0);
    // A pair that isn't among the defaults above, set in one order and read in the other.
    world->SetCollisionResponse(6, 4, 2);
    EXPECT_EQ(world->GetCollisionResponse(4, 6), 2);

    // With nothing stored, a missing pair means 0. The loops try 49 ordered pairs, so a leftover
    // under either order shows.
    world->ClearCollisionResponses();
    for (int a = 0; a <= 6; ++a)
        for (int b = 0; b <= 6; ++b) EXPECT_EQ(world->GetCollisionResponse(a, b), 0) << a << ", " << b;
}

TEST_F(EntityFixture, DroppingTheLastReferenceEndsTheWorld)
{
    auto doomed = CreateWorld();
    auto& listed = Core::GameEngine::Get()->worlds;
    // back() on an empty list is undefined, hence an assertion that stops the test. The next one
    // makes sure that the last entry is this world, as the check after the reset reads that same
    // entry.
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(listed.back().lock(), doomed);
    std::weak_ptr<World> watch = doomed;
    // Weak, as is the watch on the world: a shared pointer held by the test would itself keep the
    // tree alive and spoil the result.
    std::weak_ptr<Core::OctreeNode> root = doomed->octree;
    auto pivot = CreatePivot(doomed);
    pivot->SetPosition(1.5f, 2.5f, 3.5f);
    // Files the pivot in its cell. That has to be another cell than the root, since further down
    // the root must be gone while this cell lives on.
    doomed->UpdateOctree();
    std::weak_ptr<Core::OctreeNode> cell = pivot->octree.node;
    ASSERT_FALSE(cell.expired());
    // Empties the queue, so that whatever is found after the reset was posted by the end of the
    // world.
    Render();
    const size_t count = listed.size();

    doomed.reset();
    EXPECT_TRUE(watch.expired());
    // The entry stays in the engine's list and merely expires, so code that walks the list has to
    // lock an entry and check it before use.
    EXPECT_EQ(listed.size(), count);
    EXPECT_TRUE(listed.back().expired());
    // The world posts nothing as it goes, and its entities live on.
    EXPECT_EQ(Render(), Posted{});
    // An entity refers to its world without owning it; once the world is gone it reports null.
    EXPECT_EQ(pivot->GetWorld(), nullptr);
    // The tree goes with the world, but for the cell an entity is filed
    // in, which goes with the entity.
    EXPECT_TRUE(root.expired());
    // The entity shares ownership of its cell, so the cell outlives the tree around it and is left
    // without a living parent.
    EXPECT_FALSE(cell.expired());
    // Moving an entity that has no world and an orphaned cell has to work, and so does destroying
    // it afterwards.
    pivot->SetPosition(2, 2, 3);
    pivot.reset();
    EXPECT_TRUE(cell.expired());
}

TEST_F(EntityFixture, RenderNodesHearPlacementsOncePerRender)
{
    auto pivot = CreatePivot(world);
    pivot->SetPosition(2, 0, 0);
    // Two steps: this pass collects the queued placements into a command, and Render() applies it
    // to the render nodes. The nodes' values can't be checked before the second step.
    world->UpdateRenderNodes();
    Render();
    // Created and moved in one frame: no velocity yet.
    ExpectNearVec3(pivot->render.node->velocity, Vec3(0), 0.0f, "first frame");
    ExpectNearVec3(pivot->render.node->position, Vec3(2, 0, 0), 0.0f, "first position");
    // The first pass clears the mark of a new entity, so the next move yields a velocity.
    EXPECT_FALSE(pivot->render.newrender);

    pivot->SetPosition(2.5f, 0, 0);
    pivot->SetColor(Vec4(0.5f));
    world->UpdateRenderNodes();
    // Both the move and the new colour are queued for this frame, yet they travel in one command,
    // as the entity is in the queue once.
    EXPECT_EQ(CountPosted(Render(), "SetTransforms"), 1);
    ExpectNearVec3(pivot->render.node->velocity, Vec3(30, 0, 0), 1e-4f, "half a unit at 60 frames per second");
    EXPECT_EQ(pivot->render.node->color, Vec4(0.5f));
    EXPECT_TRUE(world->movedentities.empty());

    // Sync: the placement goes again with no velocity, and one reset.
    pivot->SetPosition(3, 0, 0);
    pivot->Sync();
    world->UpdateRenderNodes();
    // Two frames pass before Render(), so the counts of 1 below cover both: neither the placement
    // nor the reset is repeated.
    world->UpdateRenderNodes();
    Posted synced = Render();
    EXPECT_EQ(CountPosted(synced, "SetTransforms"), 1);
    EXPECT_EQ(CountPosted(synced, "SnapLocal"), 1);
    ExpectNearVec3(pivot->render.node->velocity, Vec3(0), 0.0f, "after Sync");
    // With the previous position equal to the current one, the half unit from 2.5 to 3 doesn't
    // show as motion.
    EXPECT_EQ(pivot->render.node->previousposition, Vec3(3, 0, 0)) << "the motion history starts over";
    EXPECT_EQ(pivot->physics.stamp, world->framenumber + 1);

    // A static change goes once.
    pivot->Staticize();
    world->UpdateRenderNodes();
    pivot->Sync();
    world->UpdateRenderNodes();
    // Covers two passes: the first after Staticize, the second after Sync. The placement goes both
    // times, while the static state, unchanged in between, goes with the first alone.
    Posted sent = Render();
    EXPECT_EQ(CountPosted(sent, "SetStatic"), 1);
    EXPECT_EQ(CountPosted(sent, "SetTransforms"), 2);
    EXPECT_TRUE(pivot->render.node->isstatic);

    // Entities without a render node leave the queue too, and gone ones are skipped.
    auto plain = MakePlainEntity(world);
    // Put into the queue directly, as the point is how the pass treats such entries and not how
    // they get there.
    world->movedentities.insert(plain);
    // The temporary entity dies at the end of this statement, so the queue is left with an expired
    // reference.
    world->movedentities.insert(std::weak_ptr<Entity>(MakePlainEntity(world)));
    world->UpdateRenderNodes();
    EXPECT_TRUE(world->movedentities.empty());
    EXPECT_EQ(Render(), Posted{});
}

TEST_F(EntityFixture, PlacementsWaitingForTheRenderThreadKeepTheirOwnList)
{
    auto first = CreatePivot(world);
    auto second = CreatePivot(world);
    // Gets the placements of the two new pivots out of the way, so the counts below are those of
    // the moves.
    world->UpdateRenderNodes();
    Render();
    // Two frames' placements wait at once: the second frame must not write
    // into the list the first one handed over.
    first->SetPosition(1, 0, 0);
    // No Render() follows, so the list this pass filled is still waiting to be read when the next
    // pass runs.
    world->UpdateRenderNodes();
    second->SetPosition(0, 2, 0);
    world->UpdateRenderNodes();
    // Both commands are applied in one go. Had they shared a list, the first position would have
    // been overwritten before it was read.
    EXPECT_EQ(CountPosted(Render(), "SetTransforms"), 2);
    EXPECT_EQ(first->render.node->position, Vec3(1, 0, 0));
    EXPECT_EQ(second->render.node->position, Vec3(0, 2, 0));
    // An applied list is filled again, and a node moved in it hears only
    // its new placement.
    const size_t lists = world->placementlists.size();
    second->SetPosition(0, 3, 0);
    world->UpdateRenderNodes();
    Render();
    // Two lists were enough for two waiting frames. Both are applied by now, so the third frame
    // takes one of them again and the number of lists doesn't grow.
    EXPECT_EQ(world->placementlists.size(), lists);
    EXPECT_EQ(second->render.node->position, Vec3(0, 3, 0));
    EXPECT_EQ(first->render.node->position, Vec3(1, 0, 0));
}

TEST_F(EntityFixture, ShadowsAreRedrawnAroundMovedCasters)
{
    // One way of moving the caster and the number of redraws it must cost the light close by. A
    // null change means a plain move.
    struct Case
    {
        const char* name;
        float move;
        void (*change)(Pivot& caster);
        int nearby;
    };
    // The caster starts at x 2.5. Moved by 3 it ends at 5.5, and one walk over the joined boxes
    // reaches the light once. Moved by 10 it ends at 12.5; the old and new boxes are walked
    // separately, and the light, 6 units from one and 4 from the other, is reached twice. A caster
    // that no longer casts leaves just its old place to redraw.
    const Case cases[] = {
        {"3 units in the cell: one walk over both boxes", 3, nullptr, 1},
        {"10 units in the cell: a walk per box", 10, nullptr, 2},
        {"hidden: the old place only", 10, [](Pivot& c) { c.SetHidden(true); }, 1},
        {"static: the old place only", 10, [](Pivot& c) { c.Staticize(); }, 1},
        {"shadows off: the old place only", 10, [](Pivot& c) { c.SetShadows(false); }, 1},
    };
    for (const Case& c : cases)
    {
        auto caster = CreatePivot(world);
        // A bare pivot has nothing to draw. The count and the shadow flag together make it a
        // shadow caster for the world.
        caster->AddRenderableCount(1);
        caster->SetShadows(true);
        caster->SetPosition(2.5f, 2.5f, 2.5f);
        // The reach of 20 takes in the old and the new place in each case, so the count depends on
        // the number of walks and not on the distance.
        auto nearby = TestLight::Make(world, Light::LIGHT_POINT, Vec3(8.5f, 2.5f, 2.5f), 20);
        // Same place and reach as the light above, so its type alone explains why it hears
        // nothing.
        auto directional = TestLight::Make(world, Light::LIGHT_DIRECTIONAL, Vec3(8.5f, 2.5f, 2.5f), 20);
        // About 420 units from the caster with a reach of 5: a redraw here would mean that the
        // walk doesn't test the distance.
        auto far = TestLight::Make(world, Light::LIGHT_SPOT, Vec3(300, 2.5f, 300), 5);
        // The octree goes first, since the shadow pass finds lights through it. This round also
        // uses up what placing the caster and the lights has queued, after which the counters can
        // start from 0.
        world->UpdateOctree();
        world->UpdateShadows();
        nearby->redraws = directional->redraws = far->redraws = 0;
        std::shared_ptr<Core::OctreeNode> cell = caster->octree.node;

        caster->Translate(c.move, 0, 0);
        if (c.change) c.change(*caster);
        // The flag goes up with the move and stays up when the caster then stops casting, as the
        // shadow it left behind still has to go.
        EXPECT_TRUE(caster->octree.shadowupdatequeued) << c.name;
        world->UpdateOctree();
        // The caster stays in its cell even after 10 units, so whether there are one or two walks
        // follows from the distance and not from a change of cell. A hidden caster is left out, as
        // it need not stay filed there.
        if (!caster->render.hidden) EXPECT_EQ(caster->octree.node, cell) << c.name;
        world->UpdateShadows();
        EXPECT_EQ(nearby->redraws, c.nearby) << c.name;
        EXPECT_EQ(directional->redraws, 0) << c.name;
        EXPECT_EQ(far->redraws, 0) << c.name;
        // The queue and the flag on the caster have to be cleared together, since the flag stands
        // for a place in the queue.
        EXPECT_TRUE(world->shadowupdates.empty()) << c.name;
        EXPECT_FALSE(caster->octree.shadowupdatequeued) << c.name;
    }
}

TEST_F(EntityFixture, MovesWithoutLightsEmptyTheQueueAndLaterLightsHearTheNextMove)
{
    auto caster = CreatePivot(world);
    caster->AddRenderableCount(1);
    caster->SetShadows(true);
    caster->SetPosition(2.5f, 2.5f, 2.5f);
    world->UpdateOctree();
    world->UpdateShadows();
    // No light exists yet, but the move is queued all the same; a pass with nothing to redraw must
    // still empty the queue.
    caster->Translate(3, 0, 0);
    EXPECT_TRUE(caster->octree.shadowupdatequeued);
    world->UpdateOctree();
    world->UpdateShadows();
    EXPECT_TRUE(world->shadowupdates.empty());
    EXPECT_FALSE(caster->octree.shadowupdatequeued);

    auto light = TestLight::Make(world, Light::LIGHT_POINT, Vec3(8.5f, 2.5f, 2.5f), 20);
    world->UpdateOctree();
    world->UpdateShadows();
    // Drops what adding the light itself may have caused, leaving the count to the move that
    // follows.
    light->redraws = 0;
    caster->Translate(3, 0, 0);
    world->UpdateOctree();
    world->UpdateShadows();
    // The second move, from x 5.5 to 8.5, is short enough for a single walk. A count of 0 would
    // mean that the earlier pass without lights had left the caster unable to queue again.
    EXPECT_EQ(light->redraws, 1);
}

TEST_F(EntityFixture, ShadowsReachLightsInAncestorsAndBelowLitEntities)
{
    // A light carried by a root filed high up, and a light in another
    // cell's branch: the walk climbs to the first and descends to the second.
    auto carrier = CreatePivot(world);
    auto carried = TestLight::Make(world, Light::LIGHT_BOX, Vec3(0, 0, 0), 4);
    // The light now moves and is filed with its parent, so the walk has to get to it through the
    // carrier.
    carried->SetParent(carrier, false);
    auto below = TestLight::Make(world, Light::LIGHT_PROBE, Vec3(40.5f, 2.5f, 40.5f), 3);
    auto caster = CreatePivot(world);
    caster->AddRenderableCount(1);
    caster->SetShadows(true);
    caster->SetPosition(1.5f, 1.5f, 1.5f);
    world->UpdateOctree();
    world->UpdateShadows();
    // If the carrier weren't in the root, the walk would have no climb to make and the checks
    // below would prove nothing.
    ASSERT_EQ(carrier->octree.node, world->octree);
    carried->redraws = below->redraws = 0;

    // The caster goes from 1.5 to 2 on x, within the carried light's reach of 4 about the origin.
    // The other light is more than 50 units away with a reach of 3.
    caster->Translate(0.5f, 0, 0);
    world->UpdateOctree();
    world->UpdateShadows();
    EXPECT_EQ(carried->redraws, 1);
    EXPECT_EQ(below->redraws, 0);

    // A caster gone before the pass still redraws around its old place.
    auto moved = CreatePivot(world);
    moved->AddRenderableCount(1);
    moved->SetShadows(true);
    moved->SetPosition(40.5f, 2.5f, 41.5f);
    world->UpdateOctree();
    world->UpdateShadows();
    below->redraws = 0;
    moved->Translate(0, 0, 1);
    // The entity dies with its move still queued. The queue has to hold the old box itself, as
    // there is no entity left to ask; the light is 1 unit from that place.
    moved.reset();
    world->UpdateShadows();
    EXPECT_EQ(below->redraws, 1);
}

TEST_F(EntityFixture, TheNavigationPassDropsMeshesThatAreGone)
{
    auto kept = std::make_shared<NavMesh>();
    auto gone = std::make_shared<NavMesh>();
    // The one that will vanish stands first, so removing it must not lose the one behind it. The
    // world's references are weak, which is why the reset below is enough to end it.
    world->navmeshes = {gone, kept};
    auto obstacle = CreatePivot(world);
    // Set before the move, because it is moving as an obstacle that puts the entity in the queue.
    NavigationOf(*obstacle).obstacle = true;
    obstacle->SetPosition(4, 5, 6);
    auto former = CreatePivot(world);
    NavigationOf(*former).obstacle = true;
    // Queued while it is an obstacle and stripped of that right after, so the pass has to check
    // again when it drains the queue.
    former->UpdateNavObstacle();
    NavigationOf(*former).obstacle = false;
    ASSERT_EQ(world->movedobstacles.size(), 2u);
    gone.reset();

    world->UpdateNavigation(30);
    ASSERT_EQ(world->navmeshes.size(), 1u);
    EXPECT_EQ(world->navmeshes[0].lock(), kept);
    EXPECT_TRUE(world->movedobstacles.empty());
    // Only the entity that is still an obstacle, by its box in the world.
    ASSERT_EQ(kept->invalidatedareas.size(), 1u);
    ExpectNearVec3(kept->invalidatedareas[0].center, Vec3(4, 5, 6), 1e-6f, "obstacle box");
    // The remaining mesh is stepped once, with the frequency given to the pass.
    EXPECT_EQ(kept->frames, 1);
    EXPECT_EQ(kept->frequency, 30);
}

TEST_F(EntityFixture, HookedEntitiesRunTheirHookEveryFrame)
{
    auto hooked = std::make_shared<HookedEntity>();
    hooked->world = world;
    world->hookedentities.insert(hooked);
    // Expired by the end of the statement; the pass has to step over it.
    world->hookedentities.insert(std::weak_ptr<Entity>(MakePlainEntity(world)));
    world->UpdateEntities();
    world->UpdateEntities();
    EXPECT_EQ(hooked->hooks, 2);
    // The expired entry is still there: unlike the queue of moved entities, this set isn't emptied
    // by its pass.
    EXPECT_EQ(world->hookedentities.size(), 2u);
}
