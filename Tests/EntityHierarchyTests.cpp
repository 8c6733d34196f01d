// Entity trees: finding descendants, attaching to bones and agents,
// copies and instances, and the settings copies carry over.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lua.hpp>
#include <nlohmann/json.hpp>

#include "EntityTestSupport.h"
#include "Models/Bone.h"
#include "Models/Model.h"
#include "Models/Skeleton.h"
#include "Physics/NavAgent.h"
#include "Physics/PhysicsNode.h"
#include "Render/RenderNode.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace EntityHierarchyTests
{
    // Base bounds belong to the entity kinds that shape them; the copy test
    // reaches them the way such a kind would.
    struct BaseBoundsOf : Entity
    {
        // Protected access is checked against the class named in the expression, so the address
        // has to be taken through this derived struct. The result is still a plain pointer to a
        // member of Entity, and applies to any entity, not only to a BaseBoundsOf.
        static constexpr Aabb Entity::*member = &BaseBoundsOf::basebounds_;
    };

    // The parent keeps its kids alive, so callers may drop the returned pointer when they pass
    // one. Without a parent the pivot is a root and lives only as long as the caller holds it.
    std::shared_ptr<Pivot> Named(const std::shared_ptr<World>& world, const char* name,
                                 const std::shared_ptr<Entity>& parent = nullptr)
    {
        auto pivot = CreatePivot(world);
        pivot->name = WString(name);
        if (parent) pivot->SetParent(parent);
        return pivot;
    }

    std::vector<std::string> Names(const std::vector<std::shared_ptr<Entity>>& entities)
    {
        std::vector<std::string> names;
        for (const auto& e : entities) names.push_back(e->name.ToUtf8());
        return names;
    }

    // A component that copies itself and counts its starts.
    class CopiedComponent : public Component
    {
    public:
        // Copy() does not carry this over, so a copy counts from 0 and a value of 1 means that it
        // was started exactly once since it was made.
        int starts = 0;
        // Tells copies apart: it is the one value Copy() carries over, so a copy can be traced to
        // its source.
        int label = 0;
        void Start() override { ++starts; }
        std::shared_ptr<Component> Copy() override
        {
            auto copy = std::make_shared<CopiedComponent>();
            copy->label = label;
            return copy;
        }
    };

    // Gives a model whose skeleton has two bones, "hip" at index 0 and "spine" at index 1. The
    // tests rely on that order when they take a bone by index and when they check the stored bone
    // index.
    std::shared_ptr<Model> RiggedModel(const std::shared_ptr<World>& world)
    {
        auto model = CreateModel(world);
        model->skeleton = std::make_shared<Skeleton>();
        for (const char* name : {"hip", "spine"})
        {
            auto bone = std::make_shared<Bone>(nullptr, model->skeleton);
            bone->name = WString(name);
            model->skeleton->bones.push_back(bone);
        }
        // The spine is moved 1.5 up and turned by 90 degrees, so a rider placed on it cannot be
        // mistaken for one left at the model's origin. The hip stays as it was constructed.
        model->skeleton->bones[1]->Place(Vec3(), Quat(), 1.0f, Mat4(Vec3(0, 1.5f, 0), Quat(Vec3(0, 90, 0)), Vec3(1)));
        return model;
    }
}
using namespace EntityHierarchyTests;

TEST_F(EntityFixture, FindChildSearchesDescendantsDepthFirst)
{
    auto body = Named(world, "Body");
    auto arm = Named(world, "arm", body);
    auto hand = Named(world, "Hand", arm);
    auto deepx = Named(world, "x", hand);
    // Made after arm, so it is the body's second kid. A depth-first search goes through arm and
    // Hand and meets deepx first, while a breadth-first one would return this pivot.
    auto shallowx = Named(world, "x", body);
    struct Case
    {
        const char* name;
        bool casesensitive;
        std::shared_ptr<Entity> expected;
    };
    // The entity that is asked is not part of its own search, so "Body" finds nothing even when
    // case is ignored. An empty name finds nothing either. Of the two pivots named "x" the deeper
    // one is expected, as its branch comes first.
    const Case cases[] = {
        {"Arm", false, arm},     {"Arm", true, nullptr}, {"arm", true, arm},  {"HAND", false, hand},
        {"Body", false, nullptr}, {"x", true, deepx},    {"foot", false, nullptr}, {"", false, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(body->FindChild(WString(c.name), c.casesensitive), c.expected)
            << c.name << (c.casesensitive ? " (case-sensitive)" : "");
}

// The tree under car has four wheels with two kids each, 4 * (1 + 2) = 12 descendants. The name of
// car itself fits "wheel*" as well, which lets the test show that the searching entity is left
// out.
TEST_F(EntityFixture, FindChildWithAPatternListsEveryMatchBeforeItsKids)
{
    auto car = Named(world, "wheelbase");
    for (int n = 0; n < 4; ++n)
    {
        auto wheel = Named(world, "Wheel", car);
        Named(world, "wheel_nut", wheel);
        Named(world, "hub", wheel);
    }
    // The list starts with an entry to show that matches are appended. The call returns only what
    // it added, 4 "Wheel" and 4 "wheel_nut", so 8 is returned while the list holds 9.
    std::vector<std::shared_ptr<Entity>> results{car};
    EXPECT_EQ(car->FindChild(WString("wheel*"), results, false), 8);
    ASSERT_EQ(results.size(), 9u);
    EXPECT_EQ(results[0], car);
    const std::vector<std::string> names = Names(results);
    // Entry 0 is the one put in beforehand, so the matches fill 1 to 8 in pairs: each wheel
    // directly followed by its own nut. The last round has n = 7 and reads entry 8, which the size
    // check above guarantees.
    for (size_t n = 1; n < names.size(); n += 2)
    {
        EXPECT_EQ(names[n], "Wheel");
        EXPECT_EQ(names[n + 1], "wheel_nut");
        EXPECT_EQ(results[n + 1]->GetParent(), results[n]);
    }
    struct Case
    {
        const char* pattern;
        bool casesensitive;
        int count;
    };
    // With case respected "wheel*" misses the four "Wheel" and gives only the nuts. The question
    // mark stands for one character, here the underscore of "wheel_nut" or the h of "hub".
    // "wheelbase" counts 0 because only car has that name.
    const Case cases[] = {{"wheel*", true, 4}, {"WHEEL?NUT", false, 4}, {"?ub", true, 4},
                          {"*", false, 12},    {"wheelbase", false, 0}, {"tyre*", false, 0}};
    for (const Case& c : cases)
    {
        std::vector<std::shared_ptr<Entity>> found;
        EXPECT_EQ(car->FindChild(WString(c.pattern), found, c.casesensitive), c.count) << c.pattern;
        EXPECT_EQ(int(found.size()), c.count) << c.pattern;
    }
}

TEST_F(EntityFixture, AttachingRidesOnABoneOrAnAgent)
{
    auto model = RiggedModel(world);
    auto bone = model->skeleton->bones[1];
    auto rider = CreatePivot(world);
    rider->SetPosition(1, 2, 3);
    // Taken before attaching, because the local matrix of this moment is what both the rider and
    // the bone's attachment entry must store as the offset.
    const Mat4 local = rider->GetMatrix(false);

    ASSERT_TRUE(rider->Attach(model, WString("spine")));
    EXPECT_EQ(rider->transform.bone.model.lock(), model);
    EXPECT_EQ(rider->transform.bone.entity.lock(), rider);
    EXPECT_EQ(rider->transform.bone.bone.lock(), bone);
    EXPECT_EQ(rider->transform.boneindex, 1);
    EXPECT_EQ(rider->transform.boneoffset, local);
    ASSERT_EQ(bone->attachments.size(), 1u);
    EXPECT_EQ(bone->attachments[0].entity.lock(), rider);
    EXPECT_EQ(bone->attachments[0].offset, local);
    EXPECT_EQ(bone->attachments[0].index, 1);
    // The offset is stored but does not show in the matrix yet: the rider stood at (1, 2, 3) and
    // right after attaching it has the global matrix of the bone itself.
    ExpectNearMat4(rider->matrix, bone->GlobalMatrix(), 1e-5f, "placed on the bone");

    // One attachment at a time: the agent takes the rider off the bone.
    auto agent = std::make_shared<NavAgent>();
    // Nothing else holds this pivot, so it is gone at the end of the statement and its entry in
    // the list is already dead. Attaching leaves that entry alone, hence the two entries counted
    // below, and detaching removes it with the rider's.
    agent->entities.push_back(std::weak_ptr<Entity>(CreatePivot(world)));
    // Read again, as the agent must store the local matrix the rider has now, not the one from
    // before the bone.
    const Mat4 onagent = rider->GetMatrix(false);
    ASSERT_TRUE(rider->Attach(agent));
    EXPECT_TRUE(bone->attachments.empty());
    ASSERT_EQ(agent->entities.size(), 2u);
    EXPECT_EQ(agent->entities[1].lock(), rider);
    EXPECT_EQ(rider->navigation.agent.lock(), agent);
    EXPECT_EQ(rider->navigation.agentoffset, onagent);
    // Leaving also clears the entries of entities that are gone.
    rider->Detach();
    EXPECT_TRUE(agent->entities.empty());
}

// Each way of failing is tried on a rider that is attached already, once to a bone and once to an
// agent. The call must return false and still undo the earlier attachment, so a caller cannot
// count on a failed Attach to leave things as they were.
TEST_F(EntityFixture, AFailedAttachLeavesTheEntityDetached)
{
    auto model = RiggedModel(world);
    auto bare = CreateModel(world);
    auto boneless = CreateModel(world);
    boneless->skeleton = std::make_shared<Skeleton>();
    // A bone that belongs to no skeleton, for the overload that takes the bone itself and not its
    // name.
    auto stranger = std::make_shared<Bone>(nullptr, nullptr);
    struct Case
    {
        const char* name;
        std::function<bool(Entity&)> attach;
    };
    // The typed null pointers choose between the overloads for a model and for an agent. Wide and
    // narrow bone names are separate overloads, so both get an unknown name; "Hip" fails for the
    // model's "hip", which shows that case counts there.
    const Case cases[] = {
        {"null model", [](Entity& e) { return e.Attach(std::shared_ptr<Model>(), WString("hip")); }},
        {"null model and bone", [](Entity& e) { return e.Attach(nullptr, std::shared_ptr<Bone>()); }},
        {"no skeleton", [&](Entity& e) { return e.Attach(bare, WString("hip")); }},
        {"no bones", [&](Entity& e) { return e.Attach(boneless, std::string("hip")); }},
        {"unknown wide name", [&](Entity& e) { return e.Attach(model, WString("tail")); }},
        {"unknown narrow name", [&](Entity& e) { return e.Attach(model, std::string("Hip")); }},
        {"a bone of no model's", [&](Entity& e) { return e.Attach(model, stranger); }},
        {"null agent", [](Entity& e) { return e.Attach(std::shared_ptr<NavAgent>()); }},
    };
    auto hip = model->skeleton->bones[0];
    auto agent = std::make_shared<NavAgent>();
    for (const Case& c : cases)
    {
        // The hip and the agent are shared by all rounds, but the rider is new in each. An entry
        // left behind by one round would therefore also fail the checks of later ones.
        for (bool onbone : {true, false})
        {
            auto rider = CreatePivot(world);
            ASSERT_TRUE(onbone ? rider->Attach(model, std::string("hip")) : rider->Attach(agent)) << c.name;
            EXPECT_FALSE(c.attach(*rider)) << c.name;
            EXPECT_TRUE(hip->attachments.empty()) << c.name;
            EXPECT_TRUE(agent->entities.empty()) << c.name;
        }
    }
}

// Runs the same checks on Copy and Instantiate, which differ here only in the UUID of the made
// root: the instance keeps the source's and the copy has an empty one.
TEST_F(EntityFixture, CopiesAndInstancesOfAParentWithTwoKids)
{
    auto parent = Named(world, "parent");
    parent->SetPosition(5, 0, 0);
    // With the parent moved and turned, the local and global positions of the kids differ, so the
    // two comparisons further down cannot stand in for each other.
    parent->SetRotation(0, 90, 0);
    parent->uuid = String("4b1c");
    auto left = Named(world, "left", parent);
    left->SetPosition(-1, 2, 0);
    auto right = Named(world, "right", parent);
    right->SetPosition(1, 2, 0.5f);
    for (bool instance : {false, true})
    {
        std::shared_ptr<Entity> made = instance ? parent->Instantiate() : parent->Copy();
        ASSERT_TRUE(made);
        EXPECT_NE(made, parent);
        EXPECT_TRUE(std::dynamic_pointer_cast<Pivot>(made));
        EXPECT_EQ(made->GetWorld(), world);
        EXPECT_EQ(made->GetParent(), nullptr);
        EXPECT_EQ(made->uuid, instance ? String("4b1c") : String());
        ExpectNearMat4(made->matrix, parent->matrix, 1e-5f, "the copy stands where the source does");
        ASSERT_EQ(made->kids.size(), 2u);
        const std::shared_ptr<Entity> sources[] = {left, right};
        for (int n = 0; n < 2; ++n)
        {
            const auto& kid = made->kids[n];
            EXPECT_NE(kid, sources[n]);
            EXPECT_EQ(kid->name, sources[n]->name);
            // The kids of the made entity are new ones that hang under it. Together with the
            // unchanged count of the source's kids this shows that none was taken over or added to
            // the wrong parent.
            EXPECT_EQ(kid->GetParent(), made);
            ExpectNearVec3(kid->position, sources[n]->position, 1e-6f, "local position");
            ExpectNearVec3(kid->GetPosition(true), sources[n]->GetPosition(true), 1e-5f, "global position");
            EXPECT_EQ(kid->uuid, sources[n]->uuid);
        }
        EXPECT_EQ(parent->kids.size(), 2u);
        // The copy's box holds its kids.
        EXPECT_TRUE(made->GetBounds(BOUNDS_RECURSIVE).ContainsAabb(made->kids[1]->GetBounds(BOUNDS_GLOBAL)));
        world->UpdateOctree();
        EXPECT_TRUE(made->octree.node);
    }
}

TEST_F(EntityFixture, ACopyOfAHiddenEntityIsHiddenOnItsRenderNode)
{
    for (bool hidden : {true, false})
    {
        auto source = CreatePivot(world);
        source->SetHidden(hidden);
        // Takes away what the setup posted, so that the next call returns only what copying posts.
        Render();
        std::shared_ptr<Entity> copy = source->Copy();
        const Posted sent = Render();
        // A visible copy posts no SetHidden at all, since that is how its render node starts out.
        EXPECT_EQ(CountPosted(sent, "SetHidden"), hidden ? 1 : 0) << hidden;
        EXPECT_EQ(copy->GetHidden(), hidden);
        EXPECT_EQ(copy->render.node->hidden, hidden);
        // The copy starts its motion afresh.
        EXPECT_TRUE(copy->render.resetmotion);
        EXPECT_EQ(world->movedentities.count(copy), 1u);
        world->UpdateOctree();
        EXPECT_EQ(bool(copy->octree.node), !hidden);
    }
}

// The source gets a value for every setting in question, then CopyTo writes into a target that
// already exists and has a parent of its own. Two lists follow, one of what must arrive and one of
// what must stay as the target had it. A new setting belongs in one of them.
TEST_F(EntityFixture, CopyToCarriesTheSettingsAndLeavesTheRest)
{
    auto source = CreatePivot(world);
    source->SetPosition(1, 2, 3);
    source->SetRotation(10, 20, 30);
    source->SetScale(2, 3, 4);
    source->SetColor(Vec4(0.1f, 0.2f, 0.3f, 0.4f));
    source->name = WString("source");
    source->uuid = String("source-uuid");
    PhysicsOf(*source).elasticity = 0.7f;
    PhysicsOf(*source).staticfriction = 0.2f;
    PhysicsOf(*source).kineticfriction = 0.1f;
    PhysicsOf(*source).sweptcollision = true;
    NavigationOf(*source).obstacle = true;
    source->SetRenderLayers(6);
    source->SetShadows(true);
    source->SetOctreeCategory(1);
    source->SetCollisionType(COLLISION_SCENE);
    source->modelnode = true;
    source->modelroot = true;
    PhysicsOf(*source).pickmode = PICK_COLLIDER;
    source->SetBoundsMargin(2);
    (*source).*BaseBoundsOf::member = Aabb(-1, -1, -1, 1, 1, 1);
    source->SetPhysicsMode(PHYSICS_PLAYER);
    source->SetMass(5);
    source->SetFloatSetting(0.75f);
    source->properties["health"] = 10;
    PhysicsOf(*source).damping = Vec2(0.5f, 0.6f);
    PhysicsOf(*source).gravitymode = false;
    RenderOf(*source).reflection = 0;
    RenderOf(*source).occlusionculling = true;
    PhysicsOf(*source).recordcollisions = true;
    source->scripts.push_back(WString("a.lua"));
    lua_State* L = GetLuaState();
    lua_pushinteger(L, 7);
    // Pop takes the 7 off the Lua stack into a reference, which the entity then keeps as its
    // field.
    source->SetField("speed", LuaReference::Pop(L));
    auto kid = CreatePivot(world);
    kid->SetParent(source);
    auto elsewhere = CreatePivot(world);
    auto target = CreatePivot(world);
    // The target gets a parent and the source has none, so it shows whether copying touches the
    // place in the tree.
    target->SetParent(elsewhere);
    Render();
    Physics();

    source->CopyTo(target, true);
    struct Item
    {
        const char* name;
        bool same;
    };
    // The results are worked out here, straight after the copy, and reported by name below, so one
    // wrong setting does not hide the others. The settings data is compared by value, after a test
    // that the target has any.
    const Item copied[] = {
        {"position", target->position == source->position},
        {"rotation", target->rotation == source->rotation},
        {"scale", target->scale == source->scale},
        {"quaternion", target->quaternion == source->quaternion},
        {"colour", target->color == source->color},
        {"name", target->name == source->name},
        {"elasticity", target->physics.elasticity == source->physics.elasticity},
        {"static friction", target->physics.staticfriction == source->physics.staticfriction},
        {"kinetic friction", target->physics.kineticfriction == source->physics.kineticfriction},
        {"swept collision", target->physics.sweptcollision == source->physics.sweptcollision},
        {"navigation obstacle", target->navigation.obstacle == source->navigation.obstacle},
        {"render layers", target->GetRenderLayers() == 6u},
        {"shadows", target->GetShadows()},
        {"octree category", target->GetOctreeCategory() == 1},
        {"collision type", target->GetCollisionType() == COLLISION_SCENE},
        {"model node and root", target->modelnode && target->modelroot},
        {"pick mode", target->physics.pickmode == PICK_COLLIDER},
        {"bounds margin", target->boundsmargin == 2.0f},
        {"base bounds", target->basebounds.max == Vec3(1)},
        {"mass", target->GetMass() == 5.0f},
        {"float setting", target->GetFloatSetting() == 0.75f},
        {"physics settings", target->physics.data && *target->physics.data == *source->physics.data},
        {"properties", double(target->properties["health"]) == 10},
        {"script fields", target->CountFields() == 1},
    };
    for (const Item& item : copied) EXPECT_TRUE(item.same) << "copied: " << item.name;
    // The source differs from the target in every one of these, so each entry that holds shows the
    // target's own value. Damping, for example, is (0.5, 0.6) on the source and must still be
    // (0.1, 0.1) here.
    const Item kept[] = {
        {"UUID of a full copy", target->uuid.empty()},
        {"damping", target->physics.damping == Vec2(0.1f, 0.1f)},
        {"gravity mode", target->physics.gravitymode},
        {"a player body becomes a rigid one", target->GetPhysicsMode() == PHYSICS_RIGIDBODY},
        {"reflection", target->render.reflection == 2},
        {"occlusion culling", !target->render.occlusionculling},
        {"collision recording", !target->physics.recordcollisions},
        {"scripts", target->scripts.empty()},
        {"kids", target->kids.empty()},
        {"parent", target->GetParent() == elsewhere},
    };
    for (const Item& item : kept) EXPECT_TRUE(item.same) << "not copied: " << item.name;
    // The source's local position, rotation and scale are read relative to the target's parent,
    // not turned into the source's global placement.
    ExpectNearMat4(target->matrix, elsewhere->matrix * Mat4(source->position, source->quaternion, source->scale),
                   1e-5f, "the local values under the target's own parent");
    // Deep copies: the target's own properties and script field slots.
    target->properties["health"] = 3;
    // The target was just set to 3. If both shared one object, the source would read 3 as well.
    EXPECT_EQ(double(source->properties["health"]), 10);
    target->GetField("speed").Push(L);
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    // Push left the value on the stack of the shared Lua state, so it is taken off again to keep
    // the stack balanced for later code.
    lua_pop(L, 1);
    // The body was made in the target's own mode and placed where the source is.
    ASSERT_TRUE(target->physics.node);
    const Posted physics = Physics();
    EXPECT_NE(std::find(physics.begin(), physics.end(), "CreateBody"), physics.end());
    // The mass has to come after the body it is meant for; other commands may stand between the
    // two.
    EXPECT_EQ(physics.back(), "SetMass");
    // The target's parent is at the origin, so the source's global position (1, 2, 3) is also
    // where the target's body belongs.
    ExpectNearVec3(target->physics.node->matrix.GetTranslation(), source->GetPosition(true), 1e-5f, "body placed");
}

TEST_F(EntityFixture, CopiedComponentsBelongToTheCopyAndStart)
{
    auto source = MakePlainEntity(world);
    auto copied = std::make_shared<CopiedComponent>();
    copied->label = 4;
    // A component of the base kind gives no copy of itself and is left out without an error, so
    // three components on the source become two on the copy.
    source->GiveComponent(std::make_shared<Component>());
    source->GiveComponent(copied);
    source->GiveComponent(std::make_shared<CopiedComponent>());
    std::shared_ptr<Entity> copy = source->Copy();
    ASSERT_EQ(copy->components.size(), 2u);
    for (const auto& component : copy->components)
    {
        auto c = std::dynamic_pointer_cast<CopiedComponent>(component);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->GetEntity(), copy);
        EXPECT_EQ(c->starts, 1);
    }
    // The copies keep the order of their sources: the one labelled 4 was given first of the two
    // that can be copied.
    EXPECT_EQ(std::static_pointer_cast<CopiedComponent>(copy->components[0])->label, 4);
    // Giving a component to an entity does not start it; only the copy's components were started.
    EXPECT_EQ(copied->starts, 0);
    EXPECT_EQ(copied->GetEntity(), source);
    EXPECT_EQ(world->updatingentities.count(copy), 1u);
    EXPECT_TRUE(copy->physics.collisioncallbacks);
    // Without a world the copy has components but no place in the world's updates.
    auto homeless = source->Copy(nullptr, true, true);
    EXPECT_EQ(homeless->components.size(), 2u);
    EXPECT_FALSE(homeless->physics.collisioncallbacks);
}

TEST_F(EntityFixture, DetachFromSceneLeavesAHiddenRootWithoutABody)
{
    auto parent = CreatePivot(world);
    parent->SetPosition(0, 4, 0);
    auto kid = CreatePivot(world);
    kid->SetPosition(1, 0, 0);
    // With false the kid keeps its local position (1, 0, 0) and moves along to the parent, to (1,
    // 4, 0) globally. Detaching must then turn that global position into its local one.
    kid->SetParent(parent, false);
    kid->SetPhysicsMode(PHYSICS_RIGIDBODY);
    ASSERT_TRUE(kid->physics.node);
    Render();
    Physics();

    kid->DetachFromScene();
    EXPECT_EQ(kid->GetParent(), nullptr);
    ExpectNearVec3(kid->GetPosition(true), Vec3(1, 4, 0), 1e-6f, "kept where it stood");
    EXPECT_TRUE(kid->GetHidden());
    EXPECT_EQ(kid->GetPhysicsMode(), PHYSICS_DISABLED);
    EXPECT_FALSE(kid->physics.node);
    EXPECT_EQ(Physics().back(), "DestroyBody");
    Render();
    // Looked at only after Render(), since the hidden flag and the parent of the node are changed
    // by posted commands.
    EXPECT_TRUE(kid->render.node->hidden);
    EXPECT_FALSE(kid->render.node->parent.lock());
    world->UpdateOctree();
    EXPECT_FALSE(kid->octree.node);
}

TEST_F(EntityFixture, PhysicsSettersReachTheBodyAndTheSceneKeys)
{
    auto root = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    root->SetCollisionType(2);
    Physics();
    // Without a body: the members change and nothing is posted.
    EXPECT_EQ(root->GetCollisionType(), 2);
    EXPECT_EQ((*root->physics.data)["collisiontype"], 2);

    // Recursive reaches a kid whose own type is already the new one.
    kid->SetCollisionType(3);
    // The root has type 2 already, and the call still goes down and turns the kid's 3 into 2.
    // Render layers behave differently: there an unchanged value on the root ends the call.
    root->SetCollisionType(2, true);
    EXPECT_EQ(kid->GetCollisionType(), 2);

    // A negative mass counts as 0 for the entity, while the settings data keeps the -5 that was
    // passed in. Setting a mass makes the body even when the result is 0.
    root->SetMass(-5);
    EXPECT_EQ(root->GetMass(), 0.0f);
    ASSERT_TRUE(root->physics.node);
    EXPECT_EQ(root->GetPhysicsMode(), PHYSICS_RIGIDBODY);
    EXPECT_EQ((*root->physics.data)["mass"], -5);
    Physics();
    root->SetCollisionType(1);
    root->SetCollisionType(1);
    // Two equal calls give one command, because the second finds the type unchanged.
    EXPECT_EQ(Physics(), Posted{"SetCollisionType"});
    EXPECT_EQ(root->physics.node->collisionType, 1);

    // A new kind of body: the old one is destroyed on its thread first.
    std::weak_ptr<Physics::PhysicsNode> old = root->physics.node;
    root->SetPhysicsMode(PHYSICS_PLAYER);
    const Posted switched = Physics();
    ASSERT_GE(switched.size(), 2u);
    EXPECT_EQ(switched[0], "DestroyBody");
    EXPECT_EQ(switched[1], "CreateBody");
    // The pointer is weak so that the test itself does not keep the old body alive. It expires
    // once the entity has let go of it and the posted commands have been run by Physics().
    EXPECT_TRUE(old.expired());
    EXPECT_EQ((*root->physics.data)["physicsmode"], PHYSICS_PLAYER);
    // Soft bodies are only stored.
    root->SetPhysicsMode(PHYSICS_SOFTBODY);
    EXPECT_EQ(Physics(), Posted{});
    // The body that is still there is the player's from the switch before, as the soft body mode
    // neither destroys nor creates one.
    EXPECT_TRUE(root->physics.node);
}

TEST_F(EntityFixture, ACollidersBodyAndItsRemoval)
{
    for (float mass : {0.0f, 2.0f})
    {
        auto entity = CreatePivot(world);
        // With a mass the body exists before the collider comes; without one it is the collider
        // that brings it. Which of the two gave the entity its body decides what removing the
        // collider does.
        if (mass > 0) entity->SetMass(mass);
        auto collider = std::make_shared<Collider>();
        collider->bounds = Aabb(-1, -2, -3, 1, 2, 3);
        Physics();
        entity->SetCollider(collider);
        EXPECT_EQ(entity->GetCollider(), collider);
        ASSERT_TRUE(entity->physics.node) << mass;
        EXPECT_EQ(entity->GetPhysicsMode(), PHYSICS_RIGIDBODY);
        EXPECT_EQ(Physics().back(), "SetShape");
        EXPECT_EQ(entity->GetBounds(BOUNDS_LOCAL).min, Vec3(-1, -2, -3));
        // The same collider again changes nothing, so no command may be posted.
        entity->SetCollider(collider);
        EXPECT_EQ(Physics(), Posted{});

        entity->SetCollider(nullptr);
        // A massless entity loses its body; one with mass keeps it, without a shape.
        EXPECT_EQ(Physics(), (mass > 0 ? Posted{"SetShape"} : Posted{"DestroyBody"})) << mass;
        EXPECT_EQ(bool(entity->physics.node), mass > 0) << mass;
        EXPECT_EQ(entity->GetBounds(BOUNDS_LOCAL).radius, 0.0f);
        Render();
    }
}

TEST_F(EntityFixture, RenderSettersPostOnlyChanges)
{
    auto root = CreatePivot(world);
    auto kid = CreatePivot(world);
    kid->SetParent(root);
    Render();
    // An unchanged mask leaves the kids alone.
    kid->SetRenderLayers(2);
    // The root's mask is 1 from the start, so this call ends before it reaches the kid. The single
    // command posted is the one from the kid's own change to 2.
    root->SetRenderLayers(1, true);
    EXPECT_EQ(kid->GetRenderLayers(), 2u);
    EXPECT_EQ(Render(), Posted{"SetRenderLayers"});
    // Now the root's mask changes, so the call goes on to the kid and overwrites its 2: one
    // command for each of them.
    root->SetRenderLayers(4, true);
    EXPECT_EQ(Render(), (Posted{"SetRenderLayers", "SetRenderLayers"}));
    EXPECT_EQ(kid->render.node->renderlayers, 4u);
    // With the engine running an entity needs a render node for its layers.
    auto plain = MakePlainEntity(world);
    EXPECT_EQ(RuntimeErrorOf([&] { plain->SetRenderLayers(8); }), "Assert failed.");

    root->AddRenderableCount(1);
    Render();
    root->SetShadows(true);
    root->SetShadows(true);
    const Posted sent = Render();
    // Only the SetShadows commands are counted, as turning shadows on may post others with it. The
    // second, equal call adds none.
    EXPECT_EQ(CountPosted(sent, "SetShadows"), 1);
    EXPECT_TRUE(root->render.node->shadows);
    EXPECT_TRUE(root->octree.shadowupdatequeued);
    root->SetHidden(false);
    EXPECT_EQ(Render(), Posted{});
}

TEST_F(EntityFixture, StaticizeReachesTheKidsWhenRecursive)
{
    for (bool recursive : {false, true})
    {
        // A new chain for each round, because the first round leaves its root static.
        auto chain = MakeChain(3);
        chain[0]->Staticize(recursive);
        for (size_t n = 0; n < chain.size(); ++n)
        {
            const bool expected = n == 0 || recursive;
            EXPECT_EQ(chain[n]->transform.isstatic, expected) << n << (recursive ? " recursive" : "");
            const Vec3 before = chain[n]->position;
            chain[n]->SetPosition(before + Vec3(1, 0, 0));
            // A static entity ignores SetPosition, so its position is the same as before exactly
            // where the flag is expected. In the round that is not recursive the two kids still
            // move by 1.
            EXPECT_EQ(chain[n]->position == before, expected) << n << (recursive ? " recursive" : "");
        }
    }
}
