// An entity's physics and render settings: what reaches the mirrors,
// the scene-file keys, velocities in the entity's space and the colour,
// reflection, fog and occlusion settings.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "EntityTestSupport.h"
#include "Models/Material.h"
#include "Physics/NavTile.h"
#include "Physics/PhysicsNode.h"
#include "Physics/PhysicsPlayer.h"
#include "Render/RenderNode.h"
#include "Scene/OctreeNode.h"

using namespace Veltrane;
using namespace VeltraneTest;

// Runs entity setters and checks the entity's own values against what arrives in its physics node,
// render node, JSON data and the world's queues. Commands are only recorded when posted: the
// fixture's Physics() and Render() return the names since the last call and run them. A test
// therefore calls them once to drop what the set-up posted, and again before it reads a node. Most
// checks are tables of cases, some sharing one entity so that state carries from row to row.
// PhysicsOf and NavigationOf put an entity in a state directly, and the last test compares
// Settings snapshots taken before and after a JSON block is applied.
TEST_F(EntityFixture, PhysicsSettersPostChangesToTheBody)
{
    struct Case
    {
        const char* name;
        std::function<void(Entity&)> change;
        // With a body; nothing is posted without one.
        Posted posted;
        std::vector<std::string> keys;
        // Whether the keys are written even when there is no body. It has no effect in rows with
        // an empty key list.
        bool keyswithoutbody;
    };
    // The "as it is" rows pass the values a new entity already has, such as friction 0.5 and 0.9,
    // so they must post nothing and write no key. Each stands before the row that changes the same
    // setting, which the single-entity pass below relies on.
    const Case cases[] = {
        {"friction as it is", [](Entity& e) { e.SetFriction(0.5f, 0.9f); }, {}, {}, false},
        {"new friction", [](Entity& e) { e.SetFriction(0.3f, 0.6f); }, {"SetFriction"},
         {"staticFriction", "kineticFriction"}, false},
        {"elasticity as it is", [](Entity& e) { e.SetElasticity(0.4f); }, {}, {}, false},
        {"new elasticity", [](Entity& e) { e.SetElasticity(0.7f); }, {"SetElasticity"}, {"elasticity"}, false},
        {"damping as it is", [](Entity& e) { e.SetDamping(0.1f, 0.1f); }, {}, {}, false},
        {"new damping", [](Entity& e) { e.SetDamping(0.2f, 0.3f); }, {"SetDamping"},
         {"linearDamping", "angularDamping"}, true},
        {"gravity as it is", [](Entity& e) { e.SetGravityMode(true); }, {}, {}, false},
        {"no gravity", [](Entity& e) { e.SetGravityMode(false); }, {"SetGravityMode"}, {}, false},
        {"swept collision as it is", [](Entity& e) { e.SetSweptCollision(false); }, {}, {}, false},
        {"swept collision", [](Entity& e) { e.SetSweptCollision(true); }, {"SetSweptCollision"}, {}, false},
        {"velocity, every time", [](Entity& e) { e.SetVelocity(0, 0, 0); }, {"SetVelocity"}, {}, false},
        {"angular velocity, every time", [](Entity& e) { e.SetAngularVelocity(0, 1, 0); }, {"SetOmega"}, {},
         false},
        {"force", [](Entity& e) { e.AddForce(1, 0, 0); }, {"AddForce"}, {}, false},
        {"torque", [](Entity& e) { e.AddTorque(0, 2, 0); }, {"AddTorque"}, {}, false},
        {"point force", [](Entity& e) { e.AddPointForce(Vec3(0, 0, 3), Vec3(1, 0, 0), false); },
         {"AddPointForce"}, {}, false},
        {"navigation obstacle", [](Entity& e) { e.SetNavObstacle(true); }, {}, {"navobstacle"}, true},
        {"pick mode", [](Entity& e) { e.SetPickMode(PICK_COLLIDER); }, {}, {"pickmode"}, true},
    };
    for (bool withbody : {false, true})
    {
        for (const Case& c : cases)
        {
            const std::string name = std::string(c.name) + (withbody ? ", with a body" : ", without a body");
            // A fresh entity for each case, so that a change made by one row can't turn the next
            // into a no-op.
            auto entity = CreatePivot(world);
            if (withbody) entity->SetPhysicsMode(PHYSICS_RIGIDBODY);
            // Setting the mode may itself write data. Clearing it means that keys found afterwards
            // come from the change alone.
            PhysicsOf(*entity).data.reset();
            // Drops the commands posted by creation and by the mode switch.
            Physics();
            c.change(*entity);
            EXPECT_EQ(Physics(), withbody ? c.posted : Posted{}) << name;
            const bool written = withbody || c.keyswithoutbody;
            // The data may still be null when nothing was written, so the pointer is tested before
            // the lookup. Friction without a body, for example, must leave its two keys out, while
            // damping must write them.
            for (const std::string& key : c.keys)
                EXPECT_EQ(entity->physics.data && entity->physics.data->contains(key), written) << name << ": " << key;
            if (c.keys.empty()) EXPECT_TRUE(!entity->physics.data || entity->physics.data->empty()) << name;
        }
    }

    // The body holds what it was sent; the getters read the entity's values.
    auto entity = CreatePivot(world);
    entity->SetPhysicsMode(PHYSICS_RIGIDBODY);
    // The rows now run in order on one entity, so the last value given for each setting is the one
    // that stays: friction goes to 0.5 and 0.9 first, then to 0.3 and 0.6.
    for (const Case& c : cases) c.change(*entity);
    // Runs the recorded commands. Until then the node doesn't hold the new values.
    Physics();
    const Physics::PhysicsNode& node = *entity->physics.node;
    EXPECT_EQ(entity->GetFriction(), Vec2(0.3f, 0.6f));
    // The first argument of SetFriction is the kinetic value and the second the static one.
    EXPECT_EQ(node.kineticFriction, 0.3f);
    EXPECT_EQ(node.staticFriction, 0.6f);
    EXPECT_EQ(entity->GetElasticity(), 0.7f);
    EXPECT_EQ(node.elasticity, 0.7f);
    EXPECT_EQ(entity->GetDamping(), Vec2(0.2f, 0.3f));
    EXPECT_EQ(node.damping, Vec2(0.2f, 0.3f));
    EXPECT_FALSE(entity->GetGravityMode());
    EXPECT_FALSE(node.gravity);
    EXPECT_TRUE(entity->GetSweptCollision());
    EXPECT_TRUE(node.swept);
    EXPECT_EQ(node.omega, Vec3(0, 1, 0));
    // Forces add up: (1, 0, 0) from AddForce plus (0, 0, 3) from AddPointForce, whose first
    // argument is the force and second the point.
    EXPECT_EQ(node.force, Vec3(1, 0, 3));
    // Only AddTorque counts here. The point force's own turning effect, (1, 0, 0) x (0, 0, 3) =
    // (0, -3, 0), isn't added to the node's torque.
    EXPECT_EQ(node.torque, Vec3(0, 2, 0));
    EXPECT_TRUE(entity->GetNavObstacle());
    EXPECT_EQ(entity->GetPickMode(), PICK_COLLIDER);
}

// The long form of SetMass stores its values on the entity and marks them as explicit; the short
// form takes the mark away and posts to the body again.
TEST_F(EntityFixture, TheSevenValueMassIsKeptAsGiven)
{
    auto entity = CreatePivot(world);
    entity->SetMass(2);
    // Runs the first SetMass, so the body holds mass 2 before the long form is tried.
    Physics();
    // A negative mass shows that the value is stored without clamping.
    entity->SetMass(-3, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(entity->GetMass(), -3.0f);
    EXPECT_TRUE(entity->physics.explicitmass);
    EXPECT_EQ(entity->physics.massextras, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
    // No command: the body keeps its mass.
    EXPECT_EQ(Physics(), Posted{});
    // Still the 2 from the first call, although the entity itself now reports -3.
    EXPECT_EQ(entity->physics.node->mass, 2.0f);
    entity->SetMass(4);
    EXPECT_FALSE(entity->physics.explicitmass);
    EXPECT_EQ(Physics(), Posted{"SetMass"});
}

// SetInput posts a command for a player body only; with no body or a rigid one the call has no
// effect on the physics side.
TEST_F(EntityFixture, InputSteersOnlyPlayerBodies)
{
    struct Case
    {
        const char* name;
        int mode;
        bool steered;
    };
    const Case cases[] = {
        {"no body", PHYSICS_DISABLED, false},
        {"rigid body", PHYSICS_RIGIDBODY, false},
        {"player", PHYSICS_PLAYER, true},
    };
    for (const Case& c : cases)
    {
        auto entity = CreatePivot(world);
        entity->SetPhysicsMode(c.mode);
        Physics();
        entity->SetInput(90, 3, -1, 2, true);
        EXPECT_EQ(Physics(), c.steered ? Posted{"SetInput"} : Posted{}) << c.name;
        // The cast below is unchecked and needs a node that really is a PhysicsPlayer, so the
        // other modes must stop here.
        if (!c.steered) continue;
        const auto& input = std::static_pointer_cast<Physics::PhysicsPlayer>(entity->physics.node)->input;
        EXPECT_EQ(input.angle, 90.0f);
        EXPECT_EQ(input.move, 3.0f);
        EXPECT_EQ(input.strafe, -1.0f);
        EXPECT_EQ(input.jump, 2.0f);
        EXPECT_TRUE(input.crouch);
        // The call gives no acceleration limits, so 40 and 15 are what SetInput sends when they
        // are left out.
        EXPECT_EQ(input.maxAcceleration, 40.0f);
        EXPECT_EQ(input.maxDeceleration, 15.0f);
    }
}

// The stored airborne flag counts only in player mode; GetAirborne answers false in the other
// modes even when the flag is set.
TEST_F(EntityFixture, OnlyPlayersAreAirborne)
{
    for (int mode : {PHYSICS_DISABLED, PHYSICS_RIGIDBODY, PHYSICS_PLAYER, PHYSICS_KINEMATICBODY})
    {
        auto entity = CreatePivot(world);
        entity->SetPhysicsMode(mode);
        // Set directly for every mode, so that the mode alone decides the answer.
        PhysicsOf(*entity).airborne = true;
        EXPECT_EQ(entity->GetAirborne(), mode == PHYSICS_PLAYER) << mode;
    }
}

// Global reads give back the vector as it was set. Local reads project it on the entity's axes,
// and divide linear velocity, but not spin, by the scale.
TEST_F(EntityFixture, VelocitiesReadBackInTheEntitysSpace)
{
    for (float scale : {1.0f, 2.0f})
    {
        // Turned a quarter about Y, moving along the world's X axis.
        auto entity = CreatePivot(world);
        entity->SetRotation(0, 90, 0);
        entity->SetScale(scale);
        entity->SetVelocity(3, 0, 0);
        const Vec3 own = entity->GetVelocity(false);
        ExpectNearVec3(entity->GetVelocity(true), Vec3(3, 0, 0), 0.0f, "global");
        // Along the entity's own Z axis, which now points along world X;
        // local units are scaled.
        const Vec3 k = Vec3(entity->matrix.k.x, entity->matrix.k.y, entity->matrix.k.z).Normalize();
        // The sign is taken from k.x, so this line doesn't depend on which way a positive turn
        // goes. At scale 2 the length is 3 / 2 = 1.5.
        ExpectNearVec3(own, Vec3(0, 0, 3.0f * k.x / scale), 1e-5f, "local");
        EXPECT_NEAR(std::abs(own.z), 3.0f / scale, 1e-5f);

        // Spinning about world Y, turned a quarter about X: a spin about one
        // of its own axes, at the same rate whatever the scale.
        entity->SetRotation(90, 0, 0);
        entity->SetAngularVelocity(0, 2, 0);
        const Vec3 spin = entity->GetAngularVelocity(false);
        const Vec3 i = Vec3(entity->matrix.i.x, entity->matrix.i.y, entity->matrix.i.z).Normalize();
        const Vec3 j = Vec3(entity->matrix.j.x, entity->matrix.j.y, entity->matrix.j.z).Normalize();
        const Vec3 kk = Vec3(entity->matrix.k.x, entity->matrix.k.y, entity->matrix.k.z).Normalize();
        const Vec3 w(0, 2, 0);
        // Each local component is the dot product of the world spin with one unit axis, without
        // the division by scale that linear velocity gets.
        ExpectNearVec3(spin, Vec3(w.Dot(i), w.Dot(j), w.Dot(kk)), 1e-5f, "spin");
        EXPECT_NEAR(spin.Length(), 2.0f, 1e-5f);
        // After the quarter turn about X the entity's Z axis lies along world Y, so the whole spin
        // shows up in z.
        EXPECT_NEAR(std::abs(spin.z), 2.0f, 1e-5f);
    }

    // A point one unit up on a body moving along X and spinning about Z.
    auto body = CreatePivot(world);
    body->SetPosition(5, 0, 0);
    body->SetVelocity(1, 0, 0);
    body->SetAngularVelocity(0, 0, 2);
    // Linear velocity plus spin x offset: the offset from the centre is (0, 1, 0), the cross
    // product (0, 0, 2) x (0, 1, 0) is (-2, 0, 0), and adding (1, 0, 0) gives (-1, 0, 0).
    ExpectNearVec3(body->GetPointVelocity(5, 1, 0), Vec3(-1, 0, 0), 1e-6f, "point velocity");
    ExpectNearVec3(body->GetPointVelocity(Vec3(5, 0, 0)), Vec3(1, 0, 0), 1e-6f, "at the centre");
}

// Tiles that were built around the obstacle must be rebuilt once it no longer blocks, so switching
// it off invalidates them, unlinks them and queues the entity in the world.
TEST_F(EntityFixture, SwitchingANavigationObstacleOffRenewsItsTiles)
{
    auto entity = CreatePivot(world);
    entity->SetNavObstacle(true);
    auto tile = std::make_shared<Navigation::NavTile>();
    // Links the tile by hand, since no navigation mesh is built here.
    NavigationOf(*entity).tiles.insert(tile);
    // Emptied so that the entry counted below can come only from switching the obstacle off.
    world->movedobstacles.clear();
    entity->SetNavObstacle(false);
    EXPECT_TRUE(tile->invalidated);
    EXPECT_TRUE(entity->navigation.tiles.empty());
    EXPECT_EQ(world->movedobstacles.count(entity), 1u);
    // The key stays in the data with the value false; it isn't erased.
    EXPECT_EQ((*entity->physics.data)["navobstacle"], false);
}

// Without the recursive flag a pick mode stays on the entity it is set on; with it, the kids get
// both the value and their own data key.
TEST_F(EntityFixture, PickModesReachTheKidsWhenRecursive)
{
    auto root = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    kid->SetPickMode(PICK_MESH);
    root->SetPickMode(PICK_MESH, true);
    root->SetPickMode(PICK_MESH, false);
    EXPECT_EQ(root->GetPickMode(), PICK_MESH);
    // The flag is left out here, and the kid keeps PICK_MESH, so the default is not recursive.
    root->SetPickMode(PICK_NONE);
    EXPECT_EQ(kid->GetPickMode(), PICK_MESH);
    root->SetPickMode(PICK_COLLIDER, true);
    EXPECT_EQ(kid->GetPickMode(), PICK_COLLIDER);
    EXPECT_EQ((*kid->physics.data)["pickmode"], PICK_COLLIDER);
}

// A colour isn't posted by the setter. It puts the entity in the world's movedentities, and
// UpdateRenderNodes sends it from there.
TEST_F(EntityFixture, ColoursReachTheRenderNodeWithThePlacement)
{
    auto root = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    // Empties the queue filled by creating and parenting the pivots, so the counts below belong to
    // SetColor.
    world->UpdateRenderNodes();
    // One number fills red, green and blue and leaves alpha at 1.
    root->SetColor(0.5f);
    EXPECT_EQ(root->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(world->movedentities.count(root), 1u);
    // Two steps are needed before the node can be read: this one posts the queued change, and
    // Render() then runs it.
    world->UpdateRenderNodes();
    Render();
    EXPECT_EQ(root->render.node->color, Vec4(0.5f, 0.5f, 0.5f, 1.0f));

    // Unchanged, nothing is queued; recursive still recolours the kids.
    root->SetColor(0.5f, 0.5f, 0.5f);
    EXPECT_TRUE(world->movedentities.empty());
    root->SetColor(Vec4(0.5f, 0.5f, 0.5f, 1.0f), true);
    EXPECT_EQ(kid->GetColor(), Vec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(world->movedentities.count(kid), 1u);
    // The root already had this colour, so only the kid is queued.
    EXPECT_EQ(world->movedentities.count(root), 0u);
}

// Render settings are posted when the value differs from the stored one; render parameters are the
// exception and are posted on each call.
TEST_F(EntityFixture, RenderSettingsPostOnlyChanges)
{
    struct Case
    {
        const char* name;
        std::function<void(Entity&)> change;
        Posted posted;
    };
    // All rows act on the same pivot, so their order matters: "on again" posts nothing only
    // because the row before it has already sent true.
    const Case cases[] = {
        // A new entity's reflection is neither of the two values yet.
        {"reflection on", [](Entity& e) { e.SetReflection(true); }, {"SetReflection"}},
        {"reflection on again", [](Entity& e) { e.SetReflection(true); }, {}},
        {"reflection off", [](Entity& e) { e.SetReflection(false); }, {"SetReflection"}},
        {"fog as it is", [](Entity& e) { e.SetFogMode(true); }, {}},
        {"no fog", [](Entity& e) { e.SetFogMode(false); }, {"SetFogMode"}},
        {"occlusion culling as it is", [](Entity& e) { e.SetOcclusionCulling(false); }, {}},
        {"occlusion culling", [](Entity& e) { e.SetOcclusionCulling(true); }, {"SetOcclusionCulling"}},
        {"render parameters, every time", [](Entity& e) { e.SetRenderParameters(1, 2, 3, 4); },
         {"SetRenderParameters"}},
    };
    auto pivot = CreatePivot(world);
    // The getter already says true, yet the first SetReflection(true) below still posts.
    EXPECT_TRUE(pivot->GetReflection());
    // Drops the commands from creating the pivot.
    Render();
    for (const Case& c : cases)
    {
        c.change(*pivot);
        EXPECT_EQ(Render(), c.posted) << c.name;
    }
    EXPECT_FALSE(pivot->GetReflection());
    // The render node passes reflection on to its culling node.
    EXPECT_FALSE(pivot->GetFogMode());
    // The bit runs opposite to the mode: it is set on the node while the entity's fog mode is
    // false.
    EXPECT_EQ(pivot->render.node->flags & Render::RenderNode::FLAG_FOG, Render::RenderNode::FLAG_FOG);
    EXPECT_TRUE(pivot->GetOcclusionCulling());
    EXPECT_TRUE(pivot->render.node->occlusionculling);
    EXPECT_EQ(pivot->render.node->packedparameters, (std::array<float, 4>{1, 2, 3, 4}));

    // Without a render node the values change and nothing is posted.
    auto plain = MakePlainEntity(world);
    for (const Case& c : cases) c.change(*plain);
    EXPECT_EQ(Render(), Posted{});
    // The value of the last reflection row, kept on the entity even with no node to send it to.
    EXPECT_FALSE(plain->GetReflection());
}

// Changing occlusion culling also marks the octree cell that holds the entity as changed, and
// reaches the kids only when asked to.
TEST_F(EntityFixture, OcclusionCullingReachesTheKidsAndTheCell)
{
    auto root = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    // Puts the pivots into octree cells; before this the root has no cell that could be marked.
    world->UpdateOctree();
    ASSERT_TRUE(root->octree.node);
    // A second update works off the changes left by the first, so the count below starts from
    // zero.
    world->UpdateOctree();
    ASSERT_TRUE(world->changedoctreenodes.empty());
    root->SetOcclusionCulling(true);
    EXPECT_EQ(world->changedoctreenodes.size(), 1u);
    EXPECT_FALSE(kid->GetOcclusionCulling());
    // The root's value is already true, but the recursive call must still go down to the kid.
    root->SetOcclusionCulling(true, true);
    EXPECT_TRUE(kid->GetOcclusionCulling());
}

// GetModelRoot climbs from an entity through its parents. The entity and those between it and the
// root must be model nodes, or the search ends with null.
TEST_F(EntityFixture, TheModelRootIsFoundThroughModelNodesOnly)
{
    struct Case
    {
        const char* name;
        bool rootflag, middlenode, leafnode;
        int found; // index in the chain, -1 for none
    };
    // The third row has a valid root and leaf, but the middle entity breaks the path. In the last
    // row the path is whole, but no entity on it is marked as the root.
    const Case cases[] = {
        {"a node under the root", true, true, true, 0},
        {"a leaf that is no model node", true, true, false, -1},
        {"a gap in the nodes", true, false, true, -1},
        {"no root", false, true, true, -1},
    };
    for (const Case& c : cases)
    {
        auto chain = MakeChain(3);
        chain[0]->modelroot = c.rootflag;
        chain[1]->modelnode = c.middlenode;
        chain[2]->modelnode = c.leafnode;
        EXPECT_EQ(chain[2]->GetModelRoot(), c.found < 0 ? nullptr : chain[c.found]) << c.name;
    }
    auto root = CreatePivot(world);
    root->modelroot = true;
    // A root is its own answer, without having been marked as a model node here.
    EXPECT_EQ(root->GetModelRoot(), root);
}

// Materials go down the chain only when recursive, mapping offsets are wrapped into [0, 1), and
// mapping scales are clamped to [-16, 16].
TEST_F(EntityFixture, MaterialsAndStoredSettings)
{
    auto chain = MakeChain(3);
    auto material = CreateMaterial();
    chain[0]->SetMaterial(material, false);
    EXPECT_EQ(chain[1]->material, nullptr);
    chain[0]->SetMaterial(material, true);
    EXPECT_EQ(chain[2]->material, material);

    Entity& e = *chain[0];
    struct Case
    {
        Vec2 offset, wrapped, scale, clamped;
    };
    // Wrapping keeps the part above the next lower whole number: 1.5 gives 0.5 and -0.25 gives
    // 0.75. For -1e-9 that sum is so close to 1 that a float rounds it to 1.0, which has to become
    // 0. Scales of 20 and -17 end at 16 and -16, while negative and zero scales within the range
    // are kept.
    const Case cases[] = {
        {Vec2(0.25f, 1.5f), Vec2(0.25f, 0.5f), Vec2(2, -3), Vec2(2, -3)},
        {Vec2(-0.25f, 3.0f), Vec2(0.75f, 0.0f), Vec2(20, -17), Vec2(16, -16)},
        {Vec2(-1e-9f, 0.0f), Vec2(0.0f, 0.0f), Vec2(0, 16), Vec2(0, 16)},
    };
    for (const Case& c : cases)
    {
        e.SetMappingOffset(c.offset);
        e.SetMappingScale(c.scale);
        ExpectNearVec3(Vec3(e.mappingoffset.x, e.mappingoffset.y, 0), Vec3(c.wrapped.x, c.wrapped.y, 0), 1e-6f,
                       "offset");
        EXPECT_EQ(e.mappingscale, c.clamped);
        // The upper end is exclusive, which the -1e-9 row puts to the test.
        EXPECT_LT(e.mappingoffset.x, 1.0f);
    }
    // From here on the values of a new entity are read first, then changed where there is a
    // setter.
    EXPECT_TRUE(e.GetFlag());
    e.SetFlag(false);
    EXPECT_FALSE(e.GetFlag());
    EXPECT_EQ(e.GetIntSetting(), 1);
    e.SetIntSetting(7);
    EXPECT_EQ(e.GetIntSetting(), 7);
    EXPECT_EQ(e.GetVectorSetting(), Vec3());
    EXPECT_EQ(e.GetAttachedObject(), nullptr);
    EXPECT_FALSE(e.AcceptsObject(chain[1]));
}

namespace EntityPropertyTestsDetail
{
    // What the vendor settings of a glTF node can change.
    struct Settings
    {
        Vec4 color;
        int physicsmode = 0, collisiontype = 0, pickmode = 0;
        float mass = 0.0f, elasticity = 0.0f;
        bool navobstacle = false, gravity = false, shadows = false, hidden = false;
        // No row expects damping to change; it is compared to show that the damping keys in a
        // block are left unapplied.
        Vec2 damping;

        // Copies the values out through the getters, so a snapshot stays as it was when the entity
        // changes later.
        static Settings Of(Entity& e)
        {
            Settings s;
            s.color = e.GetColor();
            s.physicsmode = e.GetPhysicsMode();
            s.collisiontype = e.GetCollisionType();
            s.pickmode = e.GetPickMode();
            s.mass = e.GetMass();
            s.elasticity = e.GetElasticity();
            s.navobstacle = e.GetNavObstacle();
            s.gravity = e.GetGravityMode();
            s.shadows = e.GetShadows();
            s.hidden = e.GetHidden(false);
            s.damping = e.GetDamping();
            return s;
        }

        // Uses EXPECT rather than ASSERT, so one run reports each setting that differs.
        void ExpectEqual(const Settings& o) const
        {
            EXPECT_EQ(color, o.color);
            EXPECT_EQ(physicsmode, o.physicsmode);
            EXPECT_EQ(collisiontype, o.collisiontype);
            EXPECT_EQ(pickmode, o.pickmode);
            EXPECT_EQ(mass, o.mass);
            EXPECT_EQ(elasticity, o.elasticity);
            EXPECT_EQ(navobstacle, o.navobstacle);
            EXPECT_EQ(gravity, o.gravity);
            EXPECT_EQ(shadows, o.shadows);
            EXPECT_EQ(hidden, o.hidden);
            EXPECT_EQ(damping, o.damping);
        }
    };
}

// ApplyProperties takes a key only when its JSON value has the right kind and range, and otherwise
// leaves that setting as it was, without failing.
TEST_F(EntityFixture, VendorSettingsApplyOnlyWhenOfTheirOwnKind)
{
    using EntityPropertyTestsDetail::Settings;
    struct Case
    {
        const char* text;
        // Edits a snapshot of the untouched entity into the expected result, so an empty function
        // means that the block changes nothing.
        std::function<void(Settings&)> expect;
    };
    // The parser keeps whole and floating numbers apart, and so do the settings: modes refuse 4.0,
    // while mass and elasticity refuse 2 and 1. 4294967300 is 2^32 + 4, which cut to 32 bits would
    // pass for the valid mode 4, so the range must be checked before narrowing. Likewise 1e300 is
    // a proper number but too large for a float. A colour needs three or four numbers, and one bad
    // element rejects it whole.
    const Case cases[] = {
        {"null", [](Settings&) {}},
        {"[1, 2]", [](Settings&) {}},
        {"{}", [](Settings&) {}},
        {R"({"color": [0.5, 0.25, 1, 0.5]})", [](Settings& s) { s.color = Vec4(0.5f, 0.25f, 1.0f, 0.5f); }},
        {R"({"color": [0.5, 0.25, 1]})", [](Settings& s) { s.color = Vec4(0.5f, 0.25f, 1.0f, 1.0f); }},
        {R"({"color": [0.5, 0.25]})", [](Settings&) {}},
        {R"({"color": [0.5, 0.25, 1, 1, 1]})", [](Settings&) {}},
        {R"({"color": [0.5, "red", 1]})", [](Settings&) {}},
        {R"({"color": [0.5, 1e300, 1]})", [](Settings&) {}},
        {R"({"color": 0.5})", [](Settings&) {}},
        {R"({"physicsmode": 4})", [](Settings& s) { s.physicsmode = PHYSICS_KINEMATICBODY; }},
        {R"({"physicsmode": 4.0})", [](Settings&) {}},
        {R"({"physicsmode": -1})", [](Settings&) {}},
        {R"({"physicsmode": "4"})", [](Settings&) {}},
        {R"({"physicsmode": 4294967300})", [](Settings&) {}},
        // A mass makes a rigid body, as SetMass does.
        {R"({"mass": 2.0})",
         [](Settings& s) {
             s.mass = 2.0f;
             s.physicsmode = PHYSICS_RIGIDBODY;
         }},
        {R"({"mass": 25e-1})",
         [](Settings& s) {
             // The exponent makes the parser read 25e-1 as a floating number, so it is accepted
             // although it has no decimal point.
             s.mass = 2.5f;
             s.physicsmode = PHYSICS_RIGIDBODY;
         }},
        {R"({"mass": 2})", [](Settings&) {}},
        {R"({"mass": 1e300})", [](Settings&) {}},
        {R"({"collisiontype": 3})", [](Settings& s) { s.collisiontype = COLLISION_PLAYER; }},
        {R"({"collisiontype": 3.0})", [](Settings&) {}},
        {R"({"elasticity": 0.75})", [](Settings& s) { s.elasticity = 0.75f; }},
        {R"({"elasticity": 1})", [](Settings&) {}},
        {R"({"pickmode": 2})", [](Settings& s) { s.pickmode = PICK_COLLIDER; }},
        {R"({"pickmode": true})", [](Settings&) {}},
        {R"({"navobstacle": true, "gravity": false, "shadows": false, "hidden": true})",
         [](Settings& s) {
             s.navobstacle = true;
             // A new entity has gravity on, so false is a visible change. In the next row the
             // number 0 must not count as false.
             s.gravity = false;
             s.shadows = false;
             s.hidden = true;
         }},
        {R"({"navobstacle": 1, "gravity": 0, "shadows": 0, "hidden": "true"})", [](Settings&) {}},
        // Damping and friction travel in the block but are not applied.
        {R"({"linearDamping": 0.5, "angularDamping": 0.5, "user": {"mass": 3.0}})", [](Settings&) {}},
    };
    for (const Case& c : cases)
    {
        // Failures are reported from inside ExpectEqual, which is the same for each row; the trace
        // adds the JSON text that caused them.
        SCOPED_TRACE(c.text);
        auto entity = CreatePivot(world);
        auto kid = CreatePivot(world);
        kid->SetParent(entity);
        // Both snapshots must be taken before the block is applied, or they would already contain
        // its effects.
        Settings expected = Settings::Of(*entity);
        const Settings kidbefore = Settings::Of(*kid);
        c.expect(expected);
        // The text may parse to null or an array, so ApplyProperties also has to cope with a value
        // that isn't an object.
        nlohmann::json properties = nlohmann::json::parse(c.text);
        entity->ApplyProperties(properties);
        Settings::Of(*entity).ExpectEqual(expected);
        // Never passed on to the kids.
        Settings::Of(*kid).ExpectEqual(kidbefore);
    }

    // The alias the model loaders call, with a document built in code,
    // whose whole numbers are signed.
    auto entity = CreatePivot(world);
    // Parsed text stores whole numbers without a minus sign as unsigned, while an int put in by
    // code is stored as signed. The check on whole numbers has to accept both.
    nlohmann::json built = {{"collisiontype", int(COLLISION_SCENE)}, {"mass", 1.5}};
    entity->LoadExtras(built);
    EXPECT_EQ(entity->GetCollisionType(), COLLISION_SCENE);
    EXPECT_EQ(entity->GetMass(), 1.5f);
}
