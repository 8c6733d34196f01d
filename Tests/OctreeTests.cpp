// The scene octree: its cells, how roots are filed and re-filed, what the
// walks find, and what reaches the cells' render mirrors.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingOctreeNode.h"
#include "Render/RenderNode.h"
#include "Render/RenderOctreeNode.h"
#include "Render/RenderWorld.h"
#include "Scene/OctreeNode.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace OctreeTests
{
    using Cell = std::shared_ptr<Core::OctreeNode>;

    // An entity whose local box is the given one, placed at the point.
    std::shared_ptr<PlainEntity> Boxed(const std::shared_ptr<World>& world, const Aabb& local, const Vec3& at)
    {
        // Boxes given here are local, so the world box is the local one shifted by the point:
        // (0,0,0)-(16,4,16) placed at (16,0,16) reaches from 16 to 32 on x and z.
        auto entity = MakePlainEntity(world);
        auto collider = std::make_shared<Collider>();
        collider->bounds = local;
        entity->GiveCollider(collider);
        entity->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
        entity->SetPosition(at);
        entity->UpdateOctreePlacement(false);
        return entity;
    }

    // From the root down to the cell.
    std::vector<Cell> PathTo(const Cell& cell)
    {
        // Follows the weak parent links upward and puts each cell in front, so the root ends up
        // first and the given cell last. The walk ends when a parent cannot be locked; a null cell
        // gives an empty path.
        std::vector<Cell> path;
        for (Cell c = cell; c; c = c->parent.lock()) path.insert(path.begin(), c);
        return path;
    }

    // Copies the counters by value, so a snapshot taken before a change stays as it was and can be
    // compared with a later one.
    std::vector<std::array<int32_t, 8>> CountsOf(const std::vector<Cell>& path)
    {
        std::vector<std::array<int32_t, 8>> counts;
        for (const Cell& c : path) counts.push_back(c->counts);
        return counts;
    }

    // Collects what a ForEachEntityInArea walk calls back with.
    class Found : public Object
    {
    public:
        std::vector<std::shared_ptr<Entity>> entities;
    };

    // The walk hands back the object its caller passed in as extra. The cast is unchecked, so this
    // callback may only be used with a Found.
    void Collect(const std::shared_ptr<Entity>& entity, const std::shared_ptr<Object>& extra)
    {
        static_cast<Found&>(*extra).entities.push_back(entity);
    }

    // Compares by pointer, so it asks for this very entity and not for an equal one.
    bool Holds(const std::vector<std::shared_ptr<Entity>>& list, const std::shared_ptr<Entity>& entity)
    {
        return std::find(list.begin(), list.end(), entity) != list.end();
    }

}
using namespace OctreeTests;

TEST_F(EntityFixture, AWorldOf1024HasASixLevelRootWith16UnitLeaves)
{
    Cell root = world->octree;
    ASSERT_TRUE(root);
    EXPECT_EQ(root->level, 6);
    // The root is 1024 wide but 1034 high, since its floor lies at -522. Halving it six times
    // gives leaves of 1024 / 64 = 16 by 1034 / 64 = 16.15625, and puts the middle on y at -5
    // instead of 0.
    ExpectNearVec3(root->bounds.min, Vec3(-512, -522, -512), 0.0f, "root min");
    ExpectNearVec3(root->bounds.max, Vec3(512, 512, 512), 0.0f, "root max");
    EXPECT_EQ(root->world.lock(), world);
    // Only the root exists until a search passes through it.
    for (const auto& child : root->children) EXPECT_FALSE(child);

    // The search makes the cells it passes through. This unit box lies well inside the leaf from 0
    // to 16 on x and z, so it can go all the way down.
    Cell leaf = root->FindNode(Aabb(Vec3(3, 3, 3), Vec3(4, 4, 4)));
    EXPECT_EQ(leaf->level, 0);
    EXPECT_FLOAT_EQ(leaf->bounds.size.x, 16.0f);
    EXPECT_FLOAT_EQ(leaf->bounds.size.z, 16.0f);
    EXPECT_FLOAT_EQ(leaf->bounds.size.y, 1034.0f / 64.0f);
    EXPECT_EQ(leaf->world.lock(), world);
    std::vector<Cell> path = PathTo(leaf);
    // Levels 6 down to 0 make seven cells.
    ASSERT_EQ(path.size(), 7u);
    EXPECT_EQ(path.front(), root);
    for (size_t n = 1; n < path.size(); ++n)
    {
        EXPECT_EQ(path[n]->level, 6 - int(n));
        // The index has a 0 or 1 per axis, and x weighs most in the slot number: (1,0,1) is slot 1
        // * 4 + 0 * 2 + 1 = 5.
        const iVec3 i = path[n]->indexinparent;
        EXPECT_EQ(path[n - 1]->children[i.x * 4 + i.y * 2 + i.z], path[n]) << "level " << path[n]->level;
    }
    // The point search lands in the same leaf.
    EXPECT_EQ(root->FindNode(Vec3(3.5f, 3.5f, 3.5f)), leaf);
}

TEST_F(EntityFixture, BoxesAreFiledInTheDeepestCellThatHoldsThem)
{
    // The box from -1 to 1 crosses the middle on x and z only; on y the split is at -5, below it.
    // Crossing one axis is enough to keep a box at the root.
    Cell root = world->octree;
    // Straddling the middle: every child is tried, and made, and none holds it.
    EXPECT_EQ(root->FindNode(Aabb(-1, -1, -1, 1, 1, 1)), root);
    for (const auto& child : root->children) EXPECT_TRUE(child);

    // A box lying on a cell's borders still belongs to that cell, at every level.
    Cell leaf = root->FindNode(Vec3(100.5f, 20.5f, -40.5f));
    // The half units keep the point off the cell borders on x and z, so just one leaf can be
    // meant.
    ASSERT_EQ(leaf->level, 0);
    EXPECT_EQ(root->FindNode(leaf->bounds), leaf);
    Cell parent = leaf->parent.lock();
    // The parent's box is twice as wide as any of its children, so the search has to stop one
    // level above the leaves.
    EXPECT_EQ(root->FindNode(parent->bounds), parent);

    // Through the entity's own filing: a straddling root at the root cell,
    // one touching a border in the cell below it.
    auto straddling = Boxed(world, Aabb(-2, -2, -2, 2, 2, 2), Vec3(0, 0, 0));
    // Exactly one leaf wide on x and z, with faces on the borders at 16 and 32. If touching a
    // border counted as sticking out, it would be filed higher up.
    auto onborder = Boxed(world, Aabb(0, 0, 0, 16, 4, 16), Vec3(16, 0, 16));
    world->UpdateOctree();
    EXPECT_EQ(straddling->octree.node, root);
    ASSERT_TRUE(onborder->octree.node);
    EXPECT_TRUE(onborder->octree.node->bounds.ContainsAabb(onborder->recursivebounds));
    // Both ends are checked because a cell one level up would still contain the box, but would run
    // from 0 to 32.
    EXPECT_EQ(onborder->octree.node->bounds.min.x, 16.0f);
    EXPECT_EQ(onborder->octree.node->bounds.max.x, 32.0f);
}

TEST_F(EntityFixture, InsertingAndRemovingRestoresEveryCounterOnThePath)
{
    // The delta covers counters 0 to 4; counters 5 to 7 must not change. Counter 4 counts category
    // 4 and light holders alike, but an entity that is both adds 1 and not 2, and its number of
    // lights does not matter: two lights in category 4 still give {0,0,0,0,1}.
    struct Case
    {
        const char* name;
        int category;
        int lights;
        std::array<int32_t, 5> delta;
    };
    const Case cases[] = {
        {"category 3", 3, 0, {0, 0, 0, 1, 0}},
        {"category 0", 0, 0, {1, 0, 0, 0, 0}},
        {"category 4", 4, 0, {0, 0, 0, 0, 1}},
        {"a light holder", 1, 1, {0, 1, 0, 0, 1}},
        {"a light holder of category 4", 4, 2, {0, 0, 0, 0, 1}},
    };
    Cell leaf = world->octree->FindNode(Vec3(-200.5f, 7.5f, 300.5f));
    std::vector<Cell> path = PathTo(leaf);
    // Stays in the leaf through all cases, so that each removal has a neighbour in list 3 which it
    // must leave alone.
    auto resident = MakePlainEntity(world);
    leaf->AddEntity(resident);
    for (const Case& c : cases)
    {
        // Empties the queue of changed cells first. Otherwise the comparison with
        // changedoctreenodes below would also see cells left over from the previous case.
        world->UpdateOctree();
        Render();
        auto before = CountsOf(path);
        auto entity = MakePlainEntity(world);
        // Category and light count have to be in place before AddEntity, which picks the list and
        // the counters by them.
        OctreeOf(*entity).category = c.category;
        RenderOf(*entity).lightcount = c.lights;

        leaf->AddEntity(entity);
        EXPECT_EQ(entity->octree.node, leaf) << c.name;
        EXPECT_EQ(entity->octree.subtreelisted, c.lights != 0) << c.name;
        for (size_t n = 0; n < path.size(); ++n)
            for (int k = 0; k < 8; ++k)
                EXPECT_EQ(path[n]->counts[k], before[n][k] + (k < 5 ? c.delta[k] : 0))
                    << c.name << ", level " << path[n]->level << ", counter " << k;
        leaf->RemoveEntity(entity);
        EXPECT_EQ(CountsOf(path), before) << c.name;
        EXPECT_FALSE(entity->octree.node) << c.name;
        EXPECT_FALSE(entity->octree.subtreelisted) << c.name;
        // Every cell of the path is queued for its mirror, once, from the leaf up.
        EXPECT_EQ(world->changedoctreenodes, std::vector<Cell>(path.rbegin(), path.rend())) << c.name;
        // Only the resident is left, also after the category 3 case, which had put a second entity
        // in the same list.
        EXPECT_EQ(leaf->categorylists[3].size(), 1u) << c.name;
    }
    // Removing by the wrong cell is refused.
    EXPECT_EQ(RuntimeErrorOf([&] { world->octree->RemoveEntity(resident); }), "Assert failed.");
    // The resident lies below the root and is counted there, yet only the cell it is filed in may
    // remove it. The refused call leaves its filing as it was.
    EXPECT_EQ(resident->octree.node, leaf);
}

TEST_F(EntityFixture, AreaWalksFindWhatTheyShould)
{
    Cell root = world->octree;
    Cell leaf = root->FindNode(Vec3(40.5f, 0.5f, 40.5f));
    // Sets the hidden flag directly, because SetHidden would take the entity out of the octree and
    // leave the walks nothing to skip. The category is also written before AddEntity files the
    // entity by it.
    auto file = [&](int category, bool hidden, const Vec3& at) {
        auto entity = Boxed(world, Aabb(-1, -1, -1, 1, 1, 1), at);
        OctreeOf(*entity).category = category;
        RenderOf(*entity).hidden = hidden;
        root->FindNode(entity->GetBounds(BOUNDS_RECURSIVE))->AddEntity(entity);
        return entity;
    };
    // Boxes are two units wide, so this one covers 39 to 41 and fits the leaf from 32 to 48. The
    // one at the origin crosses the root's middle and stays at the root, so the walks must look at
    // more than leaves.
    auto visible = file(3, false, Vec3(40, 0, 40));
    auto near = file(0, false, Vec3(44, 0, 44));
    auto hidden = file(2, true, Vec3(41, 0, 41));
    auto always = file(4, false, Vec3(42, 0, 42));
    auto straddling = file(1, false, Vec3(0, 0, 0));
    auto outside = file(3, false, Vec3(100, 0, 100));
    ASSERT_EQ(visible->octree.node, leaf);
    ASSERT_EQ(straddling->octree.node, root);
    const Aabb area(Vec3(-1, -1, -1), Vec3(45, 1, 45));

    std::vector<std::shared_ptr<Entity>> got;
    root->GetEntitiesInArea(area, got);
    auto found = std::make_shared<Found>();
    root->ForEachEntityInArea(area, Collect, found);
    struct Expect
    {
        // The two walks differ in one row: GetEntitiesInArea returns hidden entities and
        // ForEachEntityInArea skips them. Both leave out category 4, even inside the area.
        const char* name;
        std::shared_ptr<Entity> entity;
        bool bybox;
        bool bywalk;
    };
    const Expect expected[] = {
        {"visible", visible, true, true},     {"category 0", near, true, true},
        {"hidden", hidden, true, false},      {"category 4", always, false, false},
        {"at the root", straddling, true, true}, {"outside", outside, false, false},
    };
    for (const Expect& e : expected)
    {
        EXPECT_EQ(Holds(got, e.entity), e.bybox) << e.name;
        EXPECT_EQ(Holds(found->entities, e.entity), e.bywalk) << e.name;
    }
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(found->entities.size(), 3u);
    // Children first: the root's own entities come last.
    EXPECT_EQ(found->entities.back(), straddling);
}

TEST_F(EntityFixture, OnlyRootsAreFiledAndTheyFollowTheirMoves)
{
    auto root = CreatePivot(world);
    root->SetPosition(3, 2, 3);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    world->UpdateOctree();
    ASSERT_TRUE(root->octree.node);
    // A kid has no cell of its own, even after UpdateOctree has run.
    EXPECT_FALSE(kid->octree.node);
    Cell cell = root->octree.node;
    EXPECT_EQ(cell->level, 0);

    // Within its cell it stays, and only that cell is sent again.
    world->UpdateOctree();
    // Takes away what the first filing posted, so that the count below belongs to the short move
    // alone.
    Render();
    root->SetPosition(5, 2, 5);
    world->UpdateOctree();
    EXPECT_EQ(root->octree.node, cell);
    // The move from 3 to 5 stays within the leaf from 0 to 16. No counter changes, so the cells
    // above have nothing new to send.
    EXPECT_EQ(CountPosted(Render(), "SetContents"), 1);

    // Out of it, it moves to the new cell with the counters.
    root->SetPosition(-100, 2, 5);
    // At x = -100 the pivot is in the other half of the world, so the old and new paths share only
    // the root cell. Its counter staying at 1 shows that the old path was counted down as well as
    // the new one up.
    world->UpdateOctree();
    ASSERT_TRUE(root->octree.node);
    EXPECT_NE(root->octree.node, cell);
    EXPECT_EQ(cell->counts[3], 0);
    EXPECT_EQ(root->octree.node->counts[3], 1);
    EXPECT_EQ(world->octree->counts[3], 1);

    // A root that becomes a kid leaves the octree.
    auto newparent = CreatePivot(world);
    root->SetParent(newparent);
    // SetParent takes it out at once, before the next UpdateOctree.
    EXPECT_FALSE(root->octree.node);
    world->UpdateOctree();
    EXPECT_TRUE(newparent->octree.node);
    // Still 1, but now for the new parent, which was filed as a root; the former root is no longer
    // counted.
    EXPECT_EQ(world->octree->counts[3], 1);
}

TEST_F(EntityFixture, HidingARootTakesItOutAndShowingQueuesIt)
{
    auto pivot = CreatePivot(world);
    pivot->SetPosition(3.5f, 2.5f, 3.5f);
    world->UpdateOctree();
    Cell cell = pivot->octree.node;
    ASSERT_TRUE(cell);
    Render();

    pivot->SetHidden(true);
    // Hiding works immediately, while showing only queues the entity in octreeupdates and leaves
    // the filing to UpdateOctree. The two are checked in that order below.
    EXPECT_FALSE(pivot->octree.node);
    EXPECT_EQ(cell->counts[3], 0);
    EXPECT_EQ(Render(), Posted{"SetHidden"});
    EXPECT_TRUE(pivot->render.node->hidden);
    // Moving while hidden files nothing.
    pivot->SetPosition(4.5f, 2.5f, 3.5f);
    world->UpdateOctree();
    EXPECT_FALSE(pivot->octree.node);

    pivot->SetHidden(false);
    EXPECT_FALSE(pivot->octree.node);
    EXPECT_EQ(world->octreeupdates.count(pivot), 1u);
    world->UpdateOctree();
    // The move made while hidden went from 3.5 to 4.5, inside the same leaf, so the pivot returns
    // to the cell it left.
    EXPECT_EQ(pivot->octree.node, cell);

    // A hidden kid keeps nothing to take out; its root stays where it is.
    auto kid = CreatePivot(world);
    kid->SetParent(pivot);
    kid->SetHidden(true);
    EXPECT_EQ(pivot->octree.node, cell);
    // GetHidden(false) reads the entity's own flag and GetHidden(true) also asks the parents.
    // Hiding goes downward only: the hidden kid does not make its root hidden, but the hidden root
    // makes the shown kid count as hidden.
    EXPECT_TRUE(kid->GetHidden(false));
    EXPECT_FALSE(pivot->GetHidden(true));
    pivot->SetHidden(true);
    kid->SetHidden(false);
    EXPECT_TRUE(kid->GetHidden(true));
    EXPECT_FALSE(kid->GetHidden(false));
}

TEST_F(EntityFixture, EntitiesLeaveTheirCellsWhateverTheOrder)
{
    // Several in one cell, taken out first, last and in the middle by
    // every way out: destruction, hiding, re-parenting and moving away.
    std::vector<std::shared_ptr<Pivot>> pivots;
    for (int n = 0; n < 6; ++n)
    {
        pivots.push_back(CreatePivot(world));
        pivots.back()->SetPosition(float(n) + 0.5f, 0.5f, 0.5f);
        // Pivots 1, 3 and 5 hold lights, so the light list has three entries beside the six of the
        // category list, and removals have to keep both right.
        RenderOf(*pivots.back()).lightcount = n % 2;
    }
    world->UpdateOctree();
    Cell cell = pivots[0]->octree.node;
    for (const auto& p : pivots) ASSERT_EQ(p->octree.node, cell);
    EXPECT_EQ(cell->categorylists[3].size(), 6u);
    EXPECT_EQ(cell->lightentities.size(), 3u);

    // The vector holds the only owning pointer, as the cell's entries are weak, so this reset
    // destroys the pivot while it is filed.
    pivots[2].reset();
    pivots[0]->SetHidden(true);
    pivots[5]->SetParent(pivots[1]);
    pivots[3]->SetPosition(200, 0, 0);
    world->UpdateOctree();
    // Pivots 1 and 4 are left: 2 is destroyed, 0 hidden, 5 a kid and 3 moved away.
    EXPECT_EQ(cell->categorylists[3].size(), 2u);
    for (const auto& entry : cell->categorylists[3])
    {
        std::shared_ptr<Entity> entity = entry.entity.lock();
        ASSERT_TRUE(entity);
        EXPECT_EQ(entity.get(), entry.filed);
        // Each entity remembers its index in the list. Whenever a removal shifts another entry,
        // that entity's index has to follow, or its own later removal would hit the wrong entry.
        EXPECT_EQ(cell->categorylists[3][entity->octree.entry].filed, entity.get());
    }
    pivots[1].reset();
    pivots[4].reset();
    EXPECT_TRUE(cell->categorylists[3].empty());
    EXPECT_TRUE(cell->lightentities.empty());
    EXPECT_EQ(cell->counts[3], 0);
    EXPECT_EQ(cell->counts[4], 0);
    // The one still counted is pivot 3, filed around x = 200.
    EXPECT_EQ(world->octree->counts[3], 1);
}

TEST_F(EntityFixture, OctreeCategoriesOutsideTheListsAreRefused)
{
    auto root = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    world->UpdateOctree();
    Cell cell = root->octree.node;
    ASSERT_TRUE(cell);
    // One below the first category, one past the last, and one far outside.
    for (int category : {-1, 5, 1000})
    {
        EXPECT_EQ(RuntimeErrorOf([&] { root->SetOctreeCategory(category, true); }), "Index out of range.")
            << category;
        // The check comes before any change, so neither the root nor the kid it would have passed
        // the category on to is touched.
        EXPECT_EQ(root->GetOctreeCategory(), 3) << category;
        EXPECT_EQ(kid->GetOctreeCategory(), 3) << category;
        EXPECT_EQ(cell->counts[3], 1) << category;
        EXPECT_EQ(root->octree.node, cell) << category;
    }
    // A filed entity moves to the list of its new category, here and above.
    root->SetOctreeCategory(1, true);
    EXPECT_EQ(kid->GetOctreeCategory(), 1);
    EXPECT_EQ(root->octree.node, cell);
    EXPECT_EQ(cell->categorylists[1].size(), 1u);
    EXPECT_TRUE(cell->categorylists[3].empty());
    // The kid also has category 1 now, but the counter shows 1, because only filed roots are
    // counted.
    EXPECT_EQ(world->octree->counts[1], 1);
    EXPECT_EQ(world->octree->counts[3], 0);
}

TEST_F(EntityFixture, CellsTellTheirMirrorsOnceARender)
{
    Cell root = world->octree;
    Render();
    Cell child = root->GetChild(1, 0, 1);
    EXPECT_EQ(Render(), (Posted{"LinkCullingNode", "SetBounds", "SetChild"}));
    EXPECT_EQ(root->rendernode->children[5], child->rendernode);
    // The render side relays cells to culling and keeps no contents.
    CullingCommands()->Take();
    const auto& cullingchild = child->rendernode->cullingnode;
    EXPECT_EQ(root->rendernode->cullingnode->children[5], cullingchild);
    EXPECT_EQ(cullingchild->rendernode.lock(), child->rendernode);
    ExpectNearVec3(cullingchild->cellbox.min, Vec3(0, -522, 0), 0.0f, "mirrored bounds");
    // Asking again returns the existing cell and posts nothing; only making a cell does.
    EXPECT_EQ(root->GetChild(1, 0, 1), child);
    EXPECT_EQ(Render(), Posted{});

    std::vector<std::shared_ptr<Pivot>> pivots;
    for (int n = 0; n < 3; ++n)
    {
        pivots.push_back(CreatePivot(world));
        pivots.back()->SetPosition(float(n) + 0.5f, 1, 1);
    }
    auto light = CreatePivot(world);
    RenderOf(*light).lightcount = 1;
    light->SetOctreeCategory(4);
    light->SetPosition(3.5f, 1, 1);
    world->UpdateOctree();
    Cell cell = pivots[0]->octree.node;
    std::vector<Cell> path = PathTo(cell);
    // Filing changes the counters of every cell from the pivots' cell up to the root, so each is
    // sent, and once only although four entities were added.
    EXPECT_EQ(CountPosted(Render(), "SetContents"), long(path.size()));
    CullingCommands()->Take();
    // A reference to the culling cell itself, so the checks after later Take calls see its updated
    // contents.
    const auto& cullingcell = *cell->rendernode->cullingnode;
    EXPECT_TRUE(std::equal(cell->counts.begin(), cell->counts.end(), cullingcell.counts.begin()));
    // The category list keeps no particular order.
    auto listed = [](const std::vector<std::shared_ptr<Culling::CullingNode>>& list, const std::shared_ptr<Pivot>& p) {
        return std::count(list.begin(), list.end(), p->render.node->cullingnode) == 1;
    };
    EXPECT_EQ(cullingcell.nodelists[3].size(), 3u);
    for (const auto& p : pivots) EXPECT_TRUE(listed(cullingcell.nodelists[3], p));
    // The light is category 4 and a light holder, and must still be listed only once.
    EXPECT_EQ(cullingcell.nodelists[4], std::vector<std::shared_ptr<Culling::CullingNode>>{light->render.node->cullingnode});
    // A cell holding more than a few keeps them all.
    std::vector<std::shared_ptr<Pivot>> crowd;
    for (int n = 0; n < 6; ++n)
    {
        crowd.push_back(CreatePivot(world));
        crowd.back()->SetPosition(5.5f, 1, 1);
    }
    world->UpdateOctree();
    Render();
    CullingCommands()->Take();
    // The three pivots and the crowd of six; the light is in list 4.
    EXPECT_EQ(cullingcell.nodelists[3].size(), 9u);
    for (const auto& p : crowd) EXPECT_TRUE(listed(cullingcell.nodelists[3], p));
    for (const Cell& c : path) EXPECT_FALSE(c->queued);

    // Three moves in the cell send it once; a pass with no change sends nothing.
    for (const auto& p : pivots) p->Translate(0.5f, 0, 0);
    // The pivots go from 0.5, 1.5 and 2.5 to 1, 2 and 3, still in the same cell, so the cells
    // above are not sent.
    world->UpdateOctree();
    EXPECT_EQ(CountPosted(Render(), "SetContents"), 1);
    world->UpdateOctree();
    EXPECT_EQ(Render(), Posted{});
}
