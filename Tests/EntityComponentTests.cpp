// What connects an entity to the running scene: tags and the world's tag
// index, components with callbacks and the world's components pass,
// collisions handed to components, and the rules of sound.

#include <any>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Audio/Speaker.h"
#include "Scene/CComponent.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace EntityComponentTests
{
    // What the callbacks of one component were handed.
    struct Calls
    {
        int starts = 0;
        int updates = 0;
        int collides = 0;
        int copies = 0;
        Entity* other = nullptr;
        Vec3 position;
        Vec3 normal;
        float speed = 0.0f;
        std::u16string input;
        int arguments = 0;
        int firstargument = 0;
        // What the copy callback gives: the user data of the copy, or null.
        Calls* copyto = nullptr;
    };

    Calls& Of(void* userdata)
    {
        return *static_cast<Calls*>(userdata);
    }

    // Every callback, or only those asked for.
    ComponentCallbacks Callbacks(bool update = true, bool collide = true, bool copy = true)
    {
        ComponentCallbacks callbacks;
        callbacks.start = [](void* u) { ++Of(u).starts; };
        if (update) callbacks.update = [](void* u) { ++Of(u).updates; };
        if (collide)
            callbacks.collide = [](void* u, Entity* other, const Vec3* position, const Vec3* normal, float speed) {
                Calls& calls = Of(u);
                ++calls.collides;
                calls.other = other;
                calls.position = *position;
                calls.normal = *normal;
                calls.speed = speed;
            };
        if (copy)
            callbacks.copy = [](void* u) -> void* {
                ++Of(u).copies;
                return Of(u).copyto;
            };
        callbacks.input = [](void* u, const char16_t* name, const std::any* arguments, int count) {
            Calls& calls = Of(u);
            calls.input = name;
            calls.arguments = count;
            calls.firstargument = count > 0 ? std::any_cast<int>(arguments[0]) : 0;
        };
        return callbacks;
    }

    // A component of the base kind that counts how often the world calls it.
    class DecliningCounter : public Component
    {
    public:
        int updates = 0;
        void Update() override
        {
            ++updates;
            Component::Update();
        }
    };

    const WString enemy("enemy");
}
using namespace EntityComponentTests;

TEST_F(EntityFixture, TagsAreFoundUnderTheirLowerCase)
{
    auto pivot = CreatePivot(world);
    auto other = CreatePivot(world);
    pivot->AddTag(WString("Enemy"));
    pivot->AddTag(WString("Enemy"));
    other->AddTag(WString("enemy"));
    EXPECT_EQ(pivot->tags, std::set<WString>{WString("Enemy")});
    ASSERT_EQ(world->tags.count(enemy), 1u);
    EXPECT_EQ(world->tags.at(enemy).size(), 2u);

    // The entity's own set is case-sensitive.
    pivot->RemoveTag(enemy);
    EXPECT_EQ(pivot->tags, std::set<WString>{WString("Enemy")});
    EXPECT_EQ(world->tags.at(enemy).count(pivot), 1u);

    // While another of its tags lowers to the same text, the world still
    // finds the entity under it.
    pivot->AddTag(WString("ENEMY"));
    pivot->RemoveTag(WString("Enemy"));
    EXPECT_EQ(world->tags.at(enemy).count(pivot), 1u);
    pivot->RemoveTag(WString("ENEMY"));
    EXPECT_TRUE(pivot->tags.empty());
    EXPECT_EQ(world->tags.at(enemy).count(pivot), 0u);
    EXPECT_EQ(world->tags.at(enemy).count(other), 1u);

    other->AddTag(WString("Boss"));
    other->ClearTags();
    pivot->ClearTags();
    EXPECT_TRUE(other->tags.empty());
    EXPECT_TRUE(world->tags.empty());

    // Without a world only the entity keeps the tag.
    auto homeless = MakePlainEntity(nullptr);
    homeless->AddTag(WString("Solo"));
    EXPECT_EQ(homeless->tags.size(), 1u);
    EXPECT_TRUE(world->tags.empty());
}

TEST_F(EntityFixture, EntitiesWhoseComponentsAllDeclineLeaveTheComponentsPass)
{
    // A base component declines: it is called once, then not again.
    auto entity = MakePlainEntity(world);
    auto declining = std::make_shared<DecliningCounter>();
    entity->GiveComponent(declining);
    entity->AddToUpdateSet();
    EXPECT_EQ(world->updatingentities.count(entity), 1u);
    for (int n = 0; n < 3; ++n) world->Update(1000);
    EXPECT_EQ(declining->updates, 1);
    EXPECT_EQ(world->updatingentities.count(entity), 0u);
    // Asked back in, it is called once more and leaves again.
    entity->AddToUpdateSet();
    for (int n = 0; n < 2; ++n) world->Update(1000);
    EXPECT_EQ(declining->updates, 2);
    EXPECT_EQ(world->updatingentities.count(entity), 0u);

    // Another component brings the entity back, for every frame, and the
    // declining one is called along with it.
    Calls calls;
    Physics();
    auto added = entity->AddComponent(Callbacks(), &calls, false);
    EXPECT_EQ(added->GetEntity(), entity);
    EXPECT_EQ(calls.starts, 0);
    EXPECT_TRUE(entity->physics.collisioncallbacks);
    EXPECT_EQ(world->updatingentities.count(entity), 1u);
    for (int n = 0; n < 3; ++n) world->Update(1000);
    EXPECT_EQ(calls.updates, 3);
    EXPECT_EQ(declining->updates, 5);
    EXPECT_EQ(world->updatingentities.count(entity), 1u);

    // A callback component without an update callback declines too.
    Calls idle;
    auto quiet = CreatePivot(world);
    quiet->AddComponent(Callbacks(false), &idle, true);
    EXPECT_EQ(idle.starts, 1);
    world->Update(1000);
    EXPECT_EQ(world->updatingentities.count(quiet), 0u);

    // Without a world a component is only attached.
    auto homeless = MakePlainEntity(nullptr);
    homeless->AddComponent(Callbacks(), &idle, false);
    homeless->AddToUpdateSet();
    EXPECT_EQ(homeless->components.size(), 1u);
    EXPECT_FALSE(homeless->physics.collisioncallbacks);
}

TEST_F(EntityFixture, AnEntityDroppedByAnotherUpdateIsNotUpdatedInTheSamePass)
{
    // Two entities whose update drops the other's last reference: whichever
    // the pass visits first runs, and the other one is gone before its turn.
    struct Pair
    {
        std::shared_ptr<Entity> entities[2];
        int updates = 0;
    };
    struct Side
    {
        Pair* pair;
        int other;
    };
    Pair pair;
    Side sides[2] = {{&pair, 1}, {&pair, 0}};
    ComponentCallbacks callbacks;
    callbacks.update = [](void* u) {
        Side& side = *static_cast<Side*>(u);
        ++side.pair->updates;
        side.pair->entities[side.other].reset();
    };
    std::weak_ptr<Entity> watched[2];
    for (int n = 0; n < 2; ++n)
    {
        pair.entities[n] = CreatePivot(world);
        pair.entities[n]->AddComponent(callbacks, &sides[n], false);
        watched[n] = pair.entities[n];
    }
    world->Update(1000);
    EXPECT_EQ(pair.updates, 1);
    EXPECT_NE(watched[0].expired(), watched[1].expired());
    // The survivor goes on; the set lets go of the other one.
    world->Update(1000);
    EXPECT_EQ(pair.updates, 2);
    EXPECT_EQ(world->updatingentities.size(), 1u);
}

TEST_F(EntityFixture, WhatAnUpdateChangesReachesTheRestOfItsPass)
{
    // Two entities with one component each; on the first pass one of them
    // acts once. Each case gives, after the first and the second pass, the
    // updates of the component the action adds (or of the made entity's)
    // and of the other entity's component.
    enum Action
    {
        AddToOwn,
        AddToOther,
        DropOwn,
        MakeEntity
    };
    struct Case
    {
        const char* name;
        bool secondacts;
        Action action;
        int added[2];
        int other[2];
    };
    const Case cases[] = {
        {"adds to its own entity", false, AddToOwn, {1, 2}, {1, 2}},
        {"adds to an entity still to come", false, AddToOther, {1, 2}, {1, 2}},
        {"adds to an entity already updated", true, AddToOther, {0, 1}, {1, 2}},
        {"drops its own entity", false, DropOwn, {0, 0}, {1, 2}},
        {"drops its own entity last in the pass", true, DropOwn, {0, 0}, {1, 2}},
        {"makes an entity with a component", false, MakeEntity, {0, 1}, {1, 2}},
    };
    struct Scene
    {
        Action action;
        std::shared_ptr<Entity> entities[2];
        std::shared_ptr<Entity> made;
        Calls added;
        Calls calls[2];
        int actor = 0;
        bool acted = false;
        std::shared_ptr<World> world;
    };
    struct Side
    {
        Scene* scene;
        int index;
    };
    ComponentCallbacks callbacks;
    callbacks.update = [](void* u) {
        Side& side = *static_cast<Side*>(u);
        Scene& scene = *side.scene;
        ++scene.calls[side.index].updates;
        if (side.index != scene.actor || scene.acted) return;
        scene.acted = true;
        const ComponentCallbacks counting = Callbacks();
        switch (scene.action)
        {
        case AddToOwn:
            scene.entities[side.index]->AddComponent(counting, &scene.added, false);
            break;
        case AddToOther:
            scene.entities[1 - side.index]->AddComponent(counting, &scene.added, false);
            break;
        case DropOwn:
            scene.entities[side.index].reset();
            break;
        case MakeEntity:
            scene.made = CreatePivot(scene.world);
            scene.made->AddComponent(counting, &scene.added, false);
            break;
        }
    };
    for (const Case& c : cases)
    {
        Scene scene;
        scene.action = c.action;
        scene.world = world;
        Side sides[2] = {{&scene, 0}, {&scene, 1}};
        std::shared_ptr<Entity> made[2] = {CreatePivot(world), CreatePivot(world)};
        // Numbered in the order the pass visits them.
        if (world->updatingentities.key_comp()(made[1], made[0])) std::swap(made[0], made[1]);
        for (int n = 0; n < 2; ++n)
        {
            scene.entities[n] = made[n];
            made[n]->AddComponent(callbacks, &sides[n], false);
        }
        std::weak_ptr<Entity> actor = made[c.secondacts ? 1 : 0];
        made[0].reset();
        made[1].reset();
        scene.actor = c.secondacts ? 1 : 0;
        const int other = 1 - scene.actor;
        for (int pass = 0; pass < 2; ++pass)
        {
            world->Update(1000);
            EXPECT_EQ(scene.added.updates, c.added[pass]) << c.name << ", pass " << pass;
            EXPECT_EQ(scene.calls[other].updates, c.other[pass]) << c.name << ", pass " << pass;
        }
        EXPECT_EQ(actor.expired(), c.action == DropOwn) << c.name;
        EXPECT_EQ(scene.calls[scene.actor].updates, c.action == DropOwn ? 1 : 2) << c.name;
        EXPECT_EQ(world->updatingentities.size(), c.action == DropOwn ? 1u : c.action == MakeEntity ? 3u : 2u)
            << c.name;
        scene.entities[0].reset();
        scene.entities[1].reset();
        scene.made.reset();
        world->Update(1000);
        EXPECT_TRUE(world->updatingentities.empty()) << c.name;
    }
}

TEST_F(EntityFixture, CopiesTakeComponentsByTheCopyCallback)
{
    struct Case
    {
        const char* name;
        bool copycallback;
        bool copysucceeds;
        size_t components;
        int copies;
    };
    const Case cases[] = {
        {"no copy callback", false, false, 0, 0},
        {"copy callback giving null", true, false, 0, 1},
        {"copy callback giving user data", true, true, 1, 1},
    };
    for (const Case& c : cases)
    {
        Calls original;
        Calls copied;
        if (c.copysucceeds) original.copyto = &copied;
        auto source = CreatePivot(world);
        source->AddComponent(Callbacks(true, true, c.copycallback), &original, true);
        std::shared_ptr<Entity> copy = source->Copy();
        EXPECT_EQ(original.copies, c.copies) << c.name;
        ASSERT_EQ(copy->components.size(), c.components) << c.name;
        if (c.components == 0) continue;

        auto made = std::dynamic_pointer_cast<CComponent>(copy->components[0]);
        ASSERT_TRUE(made) << c.name;
        EXPECT_NE(made, source->components[0]) << c.name;
        EXPECT_EQ(made->userdata, &copied) << c.name;
        EXPECT_EQ(made->GetEntity(), copy) << c.name;
        EXPECT_EQ(copied.starts, 1) << c.name;
        // The world updates both, each with its own user data.
        world->Update(1000);
        EXPECT_EQ(original.updates, 1) << c.name;
        EXPECT_EQ(copied.updates, 1) << c.name;
    }
}

TEST_F(EntityFixture, AComponentOutlivingItsEntityReportsNone)
{
    Calls calls;
    std::shared_ptr<CComponent> kept;
    {
        auto pivot = CreatePivot(world);
        kept = pivot->AddComponent(Callbacks(), &calls, false);
        // The world's pass has the entity among its calls.
        world->Update(1000);
    }
    EXPECT_EQ(calls.updates, 1);
    EXPECT_EQ(kept->GetEntity(), nullptr);
    kept->Start();
    kept->Update();
    kept->Collide(nullptr, Vec3(), Vec3(), 1.0f);
    EXPECT_EQ(calls.starts + calls.updates + calls.collides, 1);
    // The world calls it no more and lets go of the entity that is gone.
    world->Update(1000);
    EXPECT_EQ(calls.updates, 1);
    EXPECT_TRUE(world->updatingentities.empty());
}

TEST_F(EntityFixture, InputsReachTheInputCallbackByName)
{
    Calls calls;
    auto pivot = CreatePivot(world);
    auto component = pivot->AddComponent(Callbacks(), &calls, false);
    component->ReceiveInput(nullptr, WString("Open"), {std::any(7), std::any(2.5)});
    EXPECT_EQ(calls.input, u"Open");
    EXPECT_EQ(calls.arguments, 2);
    EXPECT_EQ(calls.firstargument, 7);
    component->ReceiveInput(nullptr, WString("Close"), {});
    EXPECT_EQ(calls.input, u"Close");
    EXPECT_EQ(calls.arguments, 0);
}

TEST_F(EntityFixture, CollisionsNobodyHandlesSwitchReportsOff)
{
    struct Case
    {
        const char* name;
        // 0: no component, 1: one without a collide callback, 2: one with.
        int component;
        bool handled;
    };
    const Case cases[] = {{"no component", 0, false}, {"declining", 1, false}, {"handling", 2, true}};
    for (const Case& c : cases)
    {
        Calls calls;
        auto entity = CreatePivot(world);
        auto other = CreatePivot(world);
        entity->SetMass(1);
        if (c.component > 0) entity->AddComponent(Callbacks(true, c.component == 2), &calls, false);
        entity->SetCollisionCallbacks(true);
        Physics();

        EXPECT_EQ(entity->Collide(other, Vec3(1, 2, 3), Vec3(0, 1, 0), 4.5f, nullptr), c.handled) << c.name;
        EXPECT_EQ(entity->physics.collisioncallbacks, c.handled) << c.name;
        EXPECT_EQ(Physics(), c.handled ? Posted{} : Posted{"SetRecordCollisions"}) << c.name;
        if (!c.handled) continue;
        EXPECT_EQ(calls.collides, 1) << c.name;
        EXPECT_EQ(calls.other, other.get()) << c.name;
        EXPECT_EQ(calls.position, Vec3(1, 2, 3)) << c.name;
        EXPECT_EQ(calls.normal, Vec3(0, 1, 0)) << c.name;
        EXPECT_EQ(calls.speed, 4.5f) << c.name;
    }
}

TEST_F(EntityFixture, RecordingCollisionsSwitchesReportsOnButNotOff)
{
    auto entity = CreatePivot(world);
    entity->RecordCollisions(true);
    EXPECT_TRUE(entity->physics.collisioncallbacks);
    entity->RecordCollisions(false);
    EXPECT_TRUE(entity->physics.collisioncallbacks);
    // A collision nobody handles switches reports off; recording again
    // switches them back on, once recording was switched off.
    entity->Collide(nullptr, Vec3(), Vec3(), 0.0f, nullptr);
    EXPECT_FALSE(entity->physics.collisioncallbacks);
    entity->RecordCollisions(false);
    EXPECT_FALSE(entity->physics.collisioncallbacks);
    entity->RecordCollisions(true);
    EXPECT_TRUE(entity->physics.collisioncallbacks);
}

TEST_F(EntityFixture, SoundsAreCulledOnlyWhenMonoOnceAndOutOfRange)
{
    struct Case
    {
        const char* name;
        bool cull;
        int channels;
        bool loop;
        float range;
        float distance;
        bool culled;
    };
    const Case cases[] = {
        {"mono beyond range", true, 1, false, 10, 12, true},
        {"mono at the range", true, 1, false, 10, 10, false},
        {"mono within range", true, 1, false, 10, 3, false},
        {"looping", true, 1, true, 10, 12, false},
        {"stereo", true, 2, false, 10, 12, false},
        {"range 0", true, 1, false, 0, 12, false},
        {"culling off", false, 1, false, 10, 12, false},
    };
    const Vec3 source(1, 2, 3);
    for (const Case& c : cases)
        EXPECT_EQ(SoundCulled(c.cull, c.channels, c.loop, c.range, source, source + Vec3(0, 0, c.distance)), c.culled)
            << c.name;

    // Without a sound nothing plays, and the speaker leaves at the next
    // move; the listener is still chosen.
    auto pivot = CreatePivot(world);
    auto silent = pivot->EmitSound(nullptr);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->GetState(), SPEAKER_STOPPED);
    pivot->SetPosition(1, 0, 0);
    EXPECT_TRUE(pivot->audio.sounds.empty());
    pivot->Listen();
    EXPECT_EQ(world->listener.lock(), pivot);
    MakePlainEntity(nullptr)->Listen();
    EXPECT_EQ(world->listener.lock(), pivot);
}
