// Entities as records in a world: defaults, registration, what reaches the
// mirrors, destruction, parents and the world's bookkeeping.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Audio/Speaker.h"
#include "Physics/Joint.h"
#include "Physics/NavTile.h"
#include "Physics/PhysicsPlayer.h"
#include "Render/RenderNode.h"
#include "Render/RenderWorld.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace EntityTests
{
    bool Queued(const World::EntitySet& queue, const std::shared_ptr<Entity>& entity)
    {
        return queue.count(entity) == 1;
    }

    Mat4 Place(const Vec3& position, const Vec3& euler, const Vec3& scale)
    {
        return Mat4(position, Quat(euler), scale);
    }
}
using namespace EntityTests;

// One table is read against a plain entity and a pivot, both fresh from their factory. Each member
// is read as a double, so that floats, integers, flags and whole-vector comparisons fit the same
// row type.
TEST_F(EntityFixture, NewEntitiesStartFromTheDefaults)
{
    auto pivot = CreatePivot(world);
    auto plain = MakePlainEntity(world);
    struct Default
    {
        const char* member;
        // A plain function pointer is enough because the lambdas capture nothing. A comparison
        // such as the one for the scale comes back as 1 when it holds and 0 when it does not.
        double (*read)(const Entity&);
        double value;
    };
    const Default defaults[] = {
        {"staticfriction", [](const Entity& e) { return double(e.physics.staticfriction); }, 0.9},
        {"kineticfriction", [](const Entity& e) { return double(e.physics.kineticfriction); }, 0.5},
        {"elasticity", [](const Entity& e) { return double(e.physics.elasticity); }, 0.4},
        {"linear damping", [](const Entity& e) { return double(e.physics.damping.x); }, 0.1},
        {"angular damping", [](const Entity& e) { return double(e.physics.damping.y); }, 0.1},
        {"collisiontype", [](const Entity& e) { return double(e.physics.collisiontype); }, COLLISION_PROP},
        {"renderlayers", [](const Entity& e) { return double(e.renderlayers); }, 1},
        {"reflection", [](const Entity& e) { return double(e.render.reflection); }, 2},
        {"gravitymode", [](const Entity& e) { return double(e.physics.gravitymode); }, 1},
        {"scale (1, 1, 1)", [](const Entity& e) { return double(e.scale == Vec3(1.0f)); }, 1},
        {"color (1, 1, 1, 1)", [](const Entity& e) { return double(e.color == Vec4(1.0f)); }, 1},
        {"identity matrix", [](const Entity& e) { return double(e.matrix == Mat4()); }, 1},
        {"identity quaternion", [](const Entity& e) { return double(e.quaternion == Quat()); }, 1},
        {"worldslot", [](const Entity& e) { return double(e.worldslot); }, -1},
        {"playerheight", [](const Entity& e) { return double(e.physics.playerheight); }, 1.8},
        {"playerradius", [](const Entity& e) { return double(e.physics.playerradius); }, 0.4},
        {"playerstepheight", [](const Entity& e) { return double(e.physics.playerstepheight); }, 0.51},
        {"playercrouchheight", [](const Entity& e) { return double(e.physics.playercrouchheight); }, 1.2},
        {"mass", [](const Entity& e) { return double(e.physics.mass); }, 0},
        {"physicsmode", [](const Entity& e) { return double(e.physics.mode); }, PHYSICS_DISABLED},
        {"pickmode", [](const Entity& e) { return double(e.physics.pickmode); }, PICK_NONE},
        {"octreecategory", [](const Entity& e) { return double(e.octree.category); }, 3},
        {"boundsmargin", [](const Entity& e) { return double(e.boundsmargin); }, 0.5},
        {"renderablecount", [](const Entity& e) { return double(e.render.renderablecount); }, 0},
        {"transformlock", [](const Entity& e) { return double(e.transformlock); }, 0},
        {"recursiveboundsdirty", [](const Entity& e) { return double(e.recursiveboundsdirty); }, 1},
        {"newrender", [](const Entity& e) { return double(e.render.newrender); }, 1},
        {"castshadows", [](const Entity& e) { return double(e.render.castshadows); }, 0},
        {"isstatic", [](const Entity& e) { return double(e.transform.isstatic); }, 0},
    };
    for (const Default& d : defaults)
    {
        // The tolerance is for members stored as float: 0.9 in single precision differs from the
        // double 0.9 by about 2e-8, which an exact comparison would report.
        EXPECT_NEAR(d.read(*plain), d.value, 1e-6) << d.member;
        // A pivot differs in its collision type only.
        double forPivot = std::string(d.member) == "collisiontype" ? double(COLLISION_NONE) : d.value;
        // The exception is found by the label text in the table, so renaming the row
        // "collisiontype" would make the pivot fail against the plain entity's value.
        EXPECT_NEAR(d.read(*pivot), forPivot, 1e-6) << "pivot " << d.member;
    }
    EXPECT_TRUE(pivot->render.node);
    EXPECT_FALSE(plain->render.node);
    EXPECT_FALSE(pivot->physics.node);
}

// A pivot outside a world still takes moves, counts and a physics node, but has no queue to tell.
// Both recorders are expected to stay empty, the render recorder also after the pivot's
// destruction.
TEST_F(EntityFixture, WithoutAWorldNothingIsPosted)
{
    auto pivot = CreatePivot(nullptr);
    EXPECT_EQ(pivot->GetWorld(), nullptr);
    EXPECT_TRUE(world->pivots.empty());
    pivot->SetPosition(1, 2, 3);
    pivot->AddRenderableCount(1);
    pivot->CreatePhysicsNode();
    pivot->Turn(0, 30, 0);
    EXPECT_EQ(Render(), Posted{});
    EXPECT_EQ(Physics(), Posted{});
    EXPECT_TRUE(pivot->render.node->world.expired());
    ASSERT_TRUE(pivot->physics.node);
    pivot.reset();
    EXPECT_EQ(Render(), Posted{});
}

TEST_F(EntityFixture, APivotJoinsItsWorldAndItsRenderWorld)
{
    auto pivot = CreatePivot(world);
    EXPECT_EQ(pivot->GetWorld(), world);
    ASSERT_EQ(world->pivots.size(), 1u);
    EXPECT_EQ(world->pivots[0].lock(), pivot);
    // Filed in the octree at the world's next pass.
    EXPECT_TRUE(Queued(world->octreeupdates, pivot));
    EXPECT_EQ(Render(), Posted{"SetWorld"});
    EXPECT_EQ(pivot->render.node->world.lock(), world->renderworld);
    EXPECT_EQ(Physics(), Posted{});
}

// Checks when an entity may post: a move and the destruction reach the queues while the world
// exists and go unreported once it is gone, although the pivot and its nodes live on.
TEST_F(EntityFixture, MirrorsHearOnlyWhileTheWorldLives)
{
    struct Case
    {
        const char* name;
        bool worldlives;
        bool physicsnode;
        Posted render;
        Posted physics;
        Posted renderatdestruction;
        Posted physicsatdestruction;
    };
    const Case cases[] = {
        {"live world", true, false, {"SetBounds"}, {}, {"Remove"}, {}},
        {"live world and a body", true, true, {"SetBounds"}, {"SetMatrix"}, {"Remove"}, {"DestroyBody"}},
        {"world gone", false, true, {}, {}, {}, {}},
    };
    for (const Case& c : cases)
    {
        // Each case gets its own world because one of them drops it. The physics recorder belongs
        // to that world and is replaced too, while render commands still go to the recorder behind
        // Render().
        auto other = CreateWorld();
        auto physicsqueue = std::make_shared<PhysicsCommandRecorder>();
        other->physicsthreadmanager = physicsqueue;
        auto pivot = CreatePivot(other);
        if (c.physicsnode) pivot->CreatePhysicsNode();
        Render();
        physicsqueue->Take();
        if (!c.worldlives) other.reset();

        pivot->SetPosition(1, 2, 3);
        EXPECT_EQ(Render(), c.render) << c.name;
        EXPECT_EQ(physicsqueue->Take(), c.physics) << c.name;

        // Weak pointers watch the two nodes without prolonging their lives. They have to be taken
        // while the pivot still exists, since its members cannot be read after the reset.
        std::weak_ptr<Render::RenderNode> rendernode = pivot->render.node;
        std::weak_ptr<Physics::PhysicsNode> physicsnode = pivot->physics.node;
        pivot.reset();
        EXPECT_EQ(Render(), c.renderatdestruction) << c.name;
        EXPECT_EQ(physicsqueue->Take(), c.physicsatdestruction) << c.name;
        // Once their commands have run, nothing keeps the mirrors but the
        // render thread's keep-alive list, until the next visibility list.
        EXPECT_EQ(rendernode.expired(), !c.worldlives) << c.name;
        RenderCommands()->keepalive.clear();
        EXPECT_TRUE(rendernode.expired()) << c.name;
        // Without a physics node in the first case this pointer was empty from the start, so the
        // line tells something for the two cases with a body.
        EXPECT_TRUE(physicsnode.expired()) << c.name;
    }
}

TEST_F(EntityFixture, DestructionLetsGoOfWhatTheEntityHeld)
{
    auto entity = MakePlainEntity(world);
    auto component = std::make_shared<Component>();
    entity->GiveComponent(component);
    auto joint = std::make_shared<Joint>();
    PhysicsOf(*entity).joints.push_back(joint);
    // The temporary joint dies with this statement and leaves an expired pointer in the list,
    // which the destructor has to step over when it breaks the other one.
    PhysicsOf(*entity).joints.push_back(std::make_shared<Joint>()); // already gone
    // A shadow record the world's pass has not taken yet.
    RenderOf(*entity).castshadows = true;
    // QueueShadowUpdate records an entity with shadows on and at least one renderable, so both
    // have to be set before the call.
    entity->AddRenderableCount(1);
    entity->QueueShadowUpdate();
    ASSERT_EQ(world->shadowupdates.size(), 1u);
    auto tile = std::make_shared<Navigation::NavTile>();
    NavigationOf(*entity).obstacle = true;
    NavigationOf(*entity).tiles.insert(tile);
    EXPECT_EQ(component->GetEntity(), entity);

    entity.reset();
    EXPECT_EQ(component->GetEntity(), nullptr);
    EXPECT_TRUE(joint->broken);
    // Leaving the navigation mesh does not rebuild the tiles it was in.
    EXPECT_FALSE(tile->invalidated);
    // The record stays in the world's list after its entity has died, so whoever takes it must be
    // ready for an empty pointer.
    EXPECT_TRUE(world->shadowupdates.front()->entity.expired());
}

// A parent's list owns its kids. When the parent dies, a kid with another owner lives on as a
// root, and a kid without one dies too.
TEST_F(EntityFixture, AHeldKidOfADroppedParentBecomesARootWhereItStands)
{
    auto parent = CreatePivot(world);
    parent->SetPosition(10, 0, 0);
    parent->SetRotation(0, 90, 0);
    parent->SetScale(2);
    auto held = CreatePivot(world);
    held->SetPosition(1, 0, 0);
    held->SetParent(parent, false);
    std::weak_ptr<Entity> unheld;
    {
        auto kid = CreatePivot(world);
        kid->SetParent(parent);
        unheld = kid;
    }
    Mat4 before = held->matrix;
    // Ry(90) turns the parent's X axis onto -Z, scaled by 2.
    ExpectNearVec3(held->GetPosition(true), Vec3(10, 0, -2), 1e-5f, "before");
    Render();
    world->octreeupdates.clear();
    std::shared_ptr<Render::RenderNode> heldnode = held->render.node;
    ASSERT_FALSE(heldnode->parent.expired());

    parent.reset();
    EXPECT_TRUE(unheld.expired());
    EXPECT_EQ(held->GetParent(), nullptr);
    // Compared exactly, because the global matrix is to be left alone and not rebuilt from the new
    // local values, which could round differently.
    EXPECT_EQ(held->matrix, before);
    // With no parent, local and global are the same, so the local position goes from (1, 0, 0) to
    // (10, 0, -2) and the local scale from 1 to 2.
    ExpectNearVec3(held->position, Vec3(10, 0, -2), 1e-5f, "local position");
    ExpectNearVec3(held->scale, Vec3(2), 1e-5f, "local scale");
    // The parent's node goes, each kid's node becomes a root, then the
    // unheld kid goes with the parent's list.
    EXPECT_EQ(Render(), (Posted{"Remove", "SetParent", "SetParent", "Remove"}));
    EXPECT_TRUE(heldnode->parent.expired());
    EXPECT_TRUE(Queued(world->octreeupdates, held));
    // Its next move starts from where it stood.
    held->Translate(1, 0, 0);
    ExpectNearVec3(held->GetPosition(true), Vec3(11, 0, -2), 1e-5f, "after a move");
}

// A refused SetParent throws before it changes anything. The loop therefore compares the chain and
// the render queue after each attempt, using one tree for all the cases.
TEST_F(EntityFixture, SetParentRefusalsLeaveTheTreeAsItWas)
{
    auto chain = MakeChain(3);
    auto root = chain[0], kid = chain[1], grandkid = chain[2];
    // The stranger belongs to a world created for it, so the second case meets a parent whose
    // world differs from the kid's. Nothing here keeps that world alive after the statement.
    auto stranger = CreatePivot(CreateWorld());
    Render();
    struct Case
    {
        std::shared_ptr<Entity> entity;
        std::shared_ptr<Entity> parent;
        const char* message;
    };
    // The last two rows ask for a descendant two steps down and one step down, so looking just at
    // direct kids would not be enough to find the cycle.
    const Case cases[] = {
        {kid, kid, "Cannot parent an entity to itself."},
        {kid, stranger, "Entities must be in same world."},
        {root, grandkid, "Cannot parent an entity to its own subhierarchy."},
        {root, kid, "Cannot parent an entity to its own subhierarchy."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RuntimeErrorOf([&] { c.entity->SetParent(c.parent); }), c.message);
        EXPECT_EQ(root->GetParent(), nullptr) << c.message;
        EXPECT_EQ(kid->GetParent(), root) << c.message;
        EXPECT_EQ(grandkid->GetParent(), kid) << c.message;
        EXPECT_EQ(root->kids.size(), 1u) << c.message;
        EXPECT_EQ(kid->kids.size(), 1u) << c.message;
        EXPECT_EQ(Render(), Posted{}) << c.message;
    }
}

// The flag picks which transform survives: true keeps the place in the world and derives local
// values, false keeps the local values and lets the kid move with the parent. Both are tried
// against the same turned, raised and doubled parent.
TEST_F(EntityFixture, SetParentKeepsTheGlobalOrTheLocalTransform)
{
    for (bool global : {true, false})
    {
        auto parent = CreatePivot(world);
        parent->SetMatrix(Place(Vec3(0, 5, 0), Vec3(0, 0, 90), Vec3(2)));
        auto kid = CreatePivot(world);
        kid->SetPosition(1, 0, 0);
        kid->SetParent(parent, global);
        if (global)
        {
            ExpectNearVec3(kid->GetPosition(true), Vec3(1, 0, 0), 1e-5f, "global kept");
            // Back through the parent: (1, -5, 0) turned by Rz(-90), halved.
            ExpectNearVec3(kid->position, Vec3(-2.5f, -0.5f, 0), 1e-5f, "local derived");
        }
        else
        {
            ExpectNearVec3(kid->position, Vec3(1, 0, 0), 1e-6f, "local kept");
            // The local (1, 0, 0) doubles to (2, 0, 0), Rz(90) turns it to (0, 2, 0), and the
            // parent's height of 5 makes it (0, 7, 0).
            ExpectNearVec3(kid->GetPosition(true), Vec3(0, 7, 0), 1e-5f, "global follows the parent");
        }
        Render();
        // The same parent again changes nothing, whatever the flag.
        Mat4 before = kid->matrix;
        // The opposite flag would give a different transform if the call were carried out, so an
        // unchanged matrix shows that it ended early.
        kid->SetParent(parent, !global);
        EXPECT_EQ(kid->matrix, before);
        EXPECT_EQ(parent->kids.size(), 1u);
        EXPECT_EQ(Render(), Posted{});
    }
}

// An ancestor's counts include those of its descendants, so moving a kid has to take its counts
// off the old chain and add them to the new one.
TEST_F(EntityFixture, RenderableCountsMoveBetweenAncestors)
{
    auto oldroot = CreatePivot(world);
    auto oldparent = CreatePivot(world);
    oldparent->SetParent(oldroot);
    auto newroot = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->AddRenderableCount(2);
    kid->AddLightCount(1);
    kid->SetParent(oldparent);
    EXPECT_EQ(oldroot->render.renderablecount, 2);
    EXPECT_EQ(oldroot->render.lightcount, 1);
    Render();

    kid->SetParent(newroot);
    EXPECT_EQ(oldroot->render.renderablecount, 0);
    EXPECT_EQ(oldparent->render.renderablecount, 0);
    EXPECT_EQ(newroot->render.renderablecount, 2);
    EXPECT_EQ(oldroot->render.lightcount, 0);
    EXPECT_EQ(newroot->render.lightcount, 1);
    // Counts reach the render nodes; lights never do.
    Render();
    EXPECT_EQ(oldroot->render.node->renderablecount, 0);
    EXPECT_EQ(oldparent->render.node->renderablecount, 0);
    EXPECT_EQ(newroot->render.node->renderablecount, 2);
    EXPECT_EQ(kid->render.node->parent.lock(), newroot->render.node);
    EXPECT_EQ(newroot->kids, std::vector<std::shared_ptr<Entity>>{kid});
    EXPECT_TRUE(oldparent->kids.empty());
}

// A change climbs from the entity to the root and posts a command for each node it passes. From
// the bottom of three pivots that makes three, and the plain entity hung beneath them adds a step
// without a node.
TEST_F(EntityFixture, AddRenderableCountClimbsWithOneCommandPerNode)
{
    auto chain = MakeChain(3);
    auto root = chain[0], parent = chain[1], grandkid = chain[2];
    auto plain = MakePlainEntity(world);
    plain->SetParent(grandkid);
    Render();

    grandkid->AddRenderableCount(0);
    EXPECT_EQ(Render(), Posted{});
    grandkid->AddRenderableCount(1);
    EXPECT_EQ(Render(), (Posted{"SetRenderableCount", "SetRenderableCount", "SetRenderableCount"}));
    for (const auto& e : {root, parent, grandkid})
    {
        EXPECT_EQ(e->render.renderablecount, 1);
        EXPECT_EQ(e->render.node->renderablecount, 1);
    }
    // An entity without a render node counts without a command.
    plain->AddRenderableCount(1);
    EXPECT_EQ(Render(), (Posted{"SetRenderableCount", "SetRenderableCount", "SetRenderableCount"}));
    EXPECT_EQ(root->render.renderablecount, 2);

    // The grandkid stands at 2, so -3 takes it and its ancestors to -1, which raises the error.
    EXPECT_EQ(RuntimeErrorOf([&] { grandkid->AddRenderableCount(-3); }), "Renderable entity count error.");
    // The change stands.
    EXPECT_EQ(root->render.renderablecount, -1);
    EXPECT_EQ(plain->render.renderablecount, 1);
}

// Sets the physics members by hand, creates the node and compares three things: the mode that
// results, the commands in their order and the node's own fields. A second call must then leave
// the node in place.
TEST_F(EntityFixture, CreatePhysicsNodeMakesTheBodyOfTheMode)
{
    auto collider = std::make_shared<Collider>();
    struct Case
    {
        const char* name;
        int32_t mode;
        bool swept;
        bool withcollider;
        bool callbacks;
        // Differs from mode in one row: an entity with physics disabled is turned into a rigid
        // body by asking for a node.
        int32_t modeafter;
        bool player;
        Posted posted;
    };
    const Case cases[] = {
        {"disabled", PHYSICS_DISABLED, false, false, false, PHYSICS_RIGIDBODY, false, {"CreateBody", "SetMass"}},
        {"rigid, swept, shaped", PHYSICS_RIGIDBODY, true, true, false, PHYSICS_RIGIDBODY, false,
         {"CreateBody", "SetShape", "SetMass", "SetSweptCollision"}},
        {"kinematic, reporting", PHYSICS_KINEMATICBODY, false, false, true, PHYSICS_KINEMATICBODY, false,
         {"CreateBody", "SetMass", "SetRecordCollisions"}},
        {"mode 6", 6, false, false, false, 6, false, {"CreateBody", "SetMass"}},
        {"player", PHYSICS_PLAYER, false, false, false, PHYSICS_PLAYER, true, {"CreateBody", "SetMass"}},
        {"soft body", PHYSICS_SOFTBODY, false, false, false, PHYSICS_SOFTBODY, false, {}},
    };
    for (const Case& c : cases)
    {
        auto entity = MakePlainEntity(world);
        PhysicsOf(*entity).mode = c.mode;
        PhysicsOf(*entity).sweptcollision = c.swept;
        PhysicsOf(*entity).collisioncallbacks = c.callbacks;
        if (c.withcollider) entity->GiveCollider(collider);
        PhysicsOf(*entity).mass = 3;
        entity->SetMatrix(Place(Vec3(1, 2, 3), Vec3(0, 45, 0), Vec3(2)));
        Physics();

        entity->CreatePhysicsNode();
        EXPECT_EQ(entity->physics.mode, c.modeafter) << c.name;
        EXPECT_EQ(Physics(), c.posted) << c.name;
        // A reference to the entity's own pointer, so it would follow a replacement. That is why
        // the check on the second call compares with a copy taken before it.
        const auto& node = entity->physics.node;
        if (c.posted.empty())
        {
            EXPECT_FALSE(node) << c.name;
            continue;
        }
        ASSERT_TRUE(node) << c.name;
        EXPECT_EQ(dynamic_cast<Physics::PhysicsPlayer*>(node.get()) != nullptr, c.player) << c.name;
        EXPECT_EQ(node->entity.lock(), entity) << c.name;
        EXPECT_EQ(node->mass, 3.0f) << c.name;
        EXPECT_EQ(node->modesix, c.mode == 6) << c.name;
        EXPECT_TRUE(node->bodycreated) << c.name;
        EXPECT_EQ(node->recordCollisions, c.callbacks) << c.name;
        // The body gets the matrix without its scale.
        ExpectNearVec3(node->matrix.GetScale(), Vec3(1), 1e-5f, c.name);
        ExpectNearVec3(node->matrix.GetTranslation(), Vec3(1, 2, 3), 1e-6f, c.name);
        // A second call makes nothing new; only the reporting flag is sent again.
        auto first = node;
        entity->CreatePhysicsNode();
        EXPECT_EQ(entity->physics.node, first) << c.name;
        EXPECT_EQ(Physics(), c.callbacks ? Posted{"SetRecordCollisions"} : Posted{}) << c.name;
    }
}

// A caster's record is made for its root, whichever member of the tree asks, and needs shadows on,
// something to render and an entity that is not static. Each failing row takes away one of these.
TEST_F(EntityFixture, ShadowCastersReportTheirRootOnce)
{
    struct Case
    {
        const char* name;
        bool castshadows;
        int32_t renderables;
        bool isstatic;
        bool askkid;
        bool recorded;
    };
    const Case cases[] = {
        {"shadow caster", true, 1, false, false, true},
        {"asked through a kid", true, 1, false, true, true},
        {"no shadows", false, 1, false, false, false},
        {"nothing to render", true, 0, false, false, false},
        {"static", true, 1, true, false, false},
    };
    for (const Case& c : cases)
    {
        world->shadowupdates.clear();
        auto root = CreatePivot(world);
        root->SetPosition(3, 0, 0);
        auto kid = CreatePivot(world);
        kid->SetParent(root, false);
        RenderOf(*root).castshadows = c.castshadows;
        RenderOf(*kid).castshadows = c.castshadows;
        // The count climbs to the root, so the row with 0 leaves the root without anything to
        // render as well.
        kid->AddRenderableCount(c.renderables);
        TransformOf(*root).isstatic = c.isstatic;
        TransformOf(*kid).isstatic = c.isstatic;

        (c.askkid ? kid : root)->QueueShadowUpdate();
        (c.askkid ? kid : root)->QueueShadowUpdate();
        if (!c.recorded)
        {
            EXPECT_TRUE(world->shadowupdates.empty()) << c.name;
            continue;
        }
        // Two requests were made, so a size of 1 shows that the second found the root already
        // queued.
        ASSERT_EQ(world->shadowupdates.size(), 1u) << c.name;
        const ShadowUpdate& record = *world->shadowupdates.front();
        EXPECT_EQ(record.entity.lock(), root) << c.name;
        EXPECT_TRUE(root->octree.shadowupdatequeued) << c.name;
        EXPECT_EQ(root->octree.shadowupdaterecord.lock(), world->shadowupdates.front()) << c.name;
        ExpectNearVec3(record.bounds.center, Vec3(3, 0, 0), 1e-6f, c.name);
    }
}

// UpdateNavObstacle drops the entity's tiles in each row, but invalidates them and queues the
// entity just when both it and its parent are obstacles.
TEST_F(EntityFixture, ObstaclesCountOnlyUnderObstacles)
{
    struct Case
    {
        const char* name;
        bool obstacle;
        bool parentobstacle;
        bool invalidated;
        bool queued;
    };
    const Case cases[] = {
        {"obstacle under an obstacle", true, true, true, true},
        {"obstacle under a plain parent", true, false, false, false},
        {"no obstacle", false, true, false, false},
    };
    for (const Case& c : cases)
    {
        world->movedobstacles.clear();
        auto parent = CreatePivot(world);
        auto entity = CreatePivot(world);
        entity->SetParent(parent);
        NavigationOf(*parent).obstacle = c.parentobstacle;
        NavigationOf(*entity).obstacle = c.obstacle;
        auto tile = std::make_shared<Navigation::NavTile>();
        NavigationOf(*entity).tiles.insert(tile);

        entity->UpdateNavObstacle();
        EXPECT_TRUE(entity->navigation.tiles.empty()) << c.name;
        EXPECT_EQ(tile->invalidated, c.invalidated) << c.name;
        EXPECT_EQ(Queued(world->movedobstacles, entity), c.queued) << c.name;
    }
}

// Values set before a mirror exists are kept on the entity and handed over when the mirror is
// made: the render node has them written in, the body gets them as commands.
TEST_F(EntityFixture, MirrorsMadeLaterStartFromTheEntity)
{
    auto entity = MakePlainEntity(world);
    entity->AddRenderableCount(2);
    entity->EnsureRenderNode();
    ASSERT_TRUE(entity->render.node);
    // No other thread knows the new node: it is written, not told.
    EXPECT_EQ(entity->render.node->renderablecount, 2);
    EXPECT_EQ(Render(), Posted{});

    entity->SetCollisionCallbacks(true);
    // No body exists yet, so the flag is just stored; CreatePhysicsNode sends it as the last of
    // its three commands.
    EXPECT_EQ(Physics(), Posted{});
    entity->CreatePhysicsNode();
    EXPECT_EQ(Physics(), (Posted{"CreateBody", "SetMass", "SetRecordCollisions"}));
    EXPECT_TRUE(entity->physics.node->recordCollisions);
    entity->SetCollisionCallbacks(true);
    EXPECT_EQ(Physics(), Posted{});
    entity->SetCollisionCallbacks(false);
    EXPECT_EQ(Physics(), Posted{"SetRecordCollisions"});
    EXPECT_FALSE(entity->physics.node->recordCollisions);
}

// The render and physics recorders on worker threads while the main thread
// moves pivots: the mirrors must end up with the last values sent.
TEST_F(EntityFixture, MirrorsOnWorkerThreadsFollowTheMainThread)
{
    constexpr int pivots = 1024;
    constexpr int frames = 8;
    auto renderworker = std::make_shared<RenderCommandRecorder>(false);
    auto physicsworker = std::make_shared<PhysicsCommandRecorder>(false);
    // Puts things back on any way out. A failed ASSERT returns from the middle of the test, and
    // the workers must still be stopped and the fixture's recorder installed again.
    struct Workers
    {
        std::shared_ptr<RenderCommandRecorder> render;
        std::shared_ptr<PhysicsCommandRecorder> physics;
        ~Workers()
        {
            // On the normal way out both recorders have already been shut down below, so Shutdown
            // has to accept a second call.
            render->Shutdown();
            physics->Shutdown();
            Core::GameEngine::UseRenderingThreadManager(RenderCommands());
        }
    } workers{renderworker, physicsworker};
    Core::GameEngine::UseRenderingThreadManager(renderworker);
    world->physicsthreadmanager = physicsworker;

    std::vector<std::shared_ptr<Pivot>> moved;
    for (int n = 0; n < pivots; ++n)
    {
        moved.push_back(CreatePivot(world));
        moved.back()->CreatePhysicsNode();
    }
    for (int frame = 1; frame <= frames; ++frame)
    {
        // The y value is the frame number, from 1 up, so each call is a real move, for pivot 0 as
        // well. A setter given the value it already holds posts nothing and would upset the
        // counts.
        for (int n = 0; n < pivots; ++n) moved[n]->SetPosition(float(n), float(frame), 0);
        renderworker->Submit();
        physicsworker->Submit();
    }
    Posted render = renderworker->Take();
    Posted physics = physicsworker->Take();
    // Joins the workers: what they wrote is ours to read.
    renderworker->Shutdown();
    physicsworker->Shutdown();

    // Per pivot one SetWorld and 8 SetBounds, 9 together, which makes 9216 commands.
    EXPECT_EQ(render.size(), size_t(pivots * (frames + 1)));
    // Per pivot CreateBody, SetMass and 8 SetMatrix, 10 together, which makes 10240 commands.
    EXPECT_EQ(physics.size(), size_t(pivots * (frames + 2)));
    for (int n = 0; n < pivots; ++n)
    {
        Vec3 last(float(n), float(frames), 0);
        // The coordinates are small whole numbers, which floats hold exactly, so equality is fair.
        // ASSERT stops at the first mismatch instead of reporting up to 1024.
        ASSERT_EQ(moved[n]->render.node->bounds[0].center, last) << n;
        ASSERT_EQ(moved[n]->physics.node->matrix.GetTranslation(), last) << n;
    }
}
