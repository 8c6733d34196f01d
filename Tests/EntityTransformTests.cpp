// Entity transforms and bounds. Expected matrices are worked out by hand
// from the rotations about single axes (column vectors, degrees):
//   Rx(a): j = (0, cos a, sin a), k = (0, -sin a, cos a)
//   Ry(a): i = (cos a, 0, -sin a), k = (sin a, 0, cos a)
//   Rz(a): i = (cos a, sin a, 0), j = (-sin a, cos a, 0)
// so Ry(90) takes X to -Z and Z to X, Rz(90) takes X to Y.

#include <cmath>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Audio/Speaker.h"
#include "Math/TransformFunctions.h"
#include "Render/RenderNode.h"
#include "Scene/EntityTransforms.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace EntityTransformTests
{
    // The matrix with axes i, j, k scaled by s and translation t.
    Mat4 Axes(const Vec3& i, const Vec3& j, const Vec3& k, const Vec3& t, float s = 1.0f)
    {
        // The factor s reaches the three axes but not the translation, so a scale of 2 at (10, 0,
        // -2) is written with those numbers as they are. The fourth component is 0 for an axis and
        // 1 for the position.
        return Mat4(Vec4(i.x * s, i.y * s, i.z * s, 0), Vec4(j.x * s, j.y * s, j.z * s, 0),
                    Vec4(k.x * s, k.y * s, k.z * s, 0), Vec4(t.x, t.y, t.z, 1));
    }

    constexpr float half = 0.70710678f;

    class CountingComponent : public Component
    {
    public:
        int changes = 0;
        void MatrixChanged() override { ++changes; }
    };

    // A parent at (10, 0, 0) turned by Ry(90) and scaled by 2, with a kid
    // at local (1, 0, 0): the kid stands at (10, 0, -2), its axes those of
    // Ry(90) times 2.
    class ScaledParentFixture : public EntityFixture
    {
    protected:
        void SetUp() override
        {
            EntityFixture::SetUp();
            parent = CreatePivot(world);
            parent->SetPosition(10, 0, 0);
            parent->SetRotation(0, 90, 0);
            parent->SetScale(2);
            kid = CreatePivot(world);
            kid->SetPosition(1, 0, 0);
            kid->SetParent(parent, false);
            Render();
        }

        std::shared_ptr<Pivot> parent, kid;
    };
}
using namespace EntityTransformTests;

// Each change runs on a new entity standing where the kid stands, and is judged twice: by the
// global matrix and by the local position that goes with it.
TEST_F(ScaledParentFixture, MovesOfAKidUnderATurnedScaledParent)
{
    ExpectNearMat4(kid->matrix, Axes({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {10, 0, -2}, 2), 1e-5f, "start");
    // The second axis leans towards the first, which one position, rotation and scale cannot
    // express together.
    Mat4 sheared = Axes({1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {4, 5, 6}, 2);
    struct Case
    {
        const char* name;
        std::function<void(Entity&)> change;
        Mat4 global;
        Vec3 local;
    };
    // The parent doubles lengths and turns X to -Z. One local unit along X therefore moves the
    // entity two units, from z = -2 to -4, while Move counts in world units: z goes to -3 and the
    // local x grows by half a unit to 1.5. For the world's X, the global offset (1, 0, -2) from
    // the parent turns back to (2, 0, 1) and halves to (1, 0, 0.5).
    const Case cases[] = {
        {"Translate along the parent's X", [](Entity& e) { e.Translate(1, 0, 0); },
         Axes({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {10, 0, -4}, 2), {2, 0, 0}},
        {"Translate along the world's X", [](Entity& e) { e.Translate(1, 0, 0, true); },
         Axes({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {11, 0, -2}, 2), {1, 0, 0.5f}},
        {"Move one unit along its own X", [](Entity& e) { e.Move(1, 0, 0); },
         Axes({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {10, 0, -3}, 2), {1.5f, 0, 0}},
        // Ry(90) Rx(90): the pitch about its own X axis, which points at -Z.
        {"Turn about its own X", [](Entity& e) { e.Turn(90, 0, 0); },
         Axes({0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {10, 0, -2}, 2), {1, 0, 0}},
        // Rx(90) Ry(90).
        {"Turn about the world's X", [](Entity& e) { e.Turn(90, 0, 0, true); },
         Axes({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {10, 0, -2}, 2), {1, 0, 0}},
        // The parent times T(1, 2, 3) Rz(90) S(3).
        {"SetMatrix local", [](Entity& e) { e.SetMatrix(Mat4(Vec3(1, 2, 3), Quat(Vec3(0, 0, 90)), Vec3(3)), false); },
         Axes({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {16, 4, -2}, 6), {1, 2, 3}},
        // Kept as given, shear and all: (4, 5, 6) back through the parent.
        {"SetMatrix global", [&](Entity& e) { e.SetMatrix(sheared, true); }, sheared, {-3, 2.5f, -3}},
    };
    for (const Case& c : cases)
    {
        auto entity = CreatePivot(world);
        entity->SetPosition(1, 0, 0);
        entity->SetParent(parent, false);
        c.change(*entity);
        ExpectNearMat4(entity->matrix, c.global, 1e-5f, c.name);
        ExpectNearVec3(entity->position, c.local, 1e-5f, c.name);
    }

    // The global matrix stays exactly what was given; the local scale is
    // the global one over the parent's.
    kid->SetMatrix(sheared, true);
    EXPECT_EQ(kid->matrix, sheared);
    // The global axes have the lengths 2, 2.828 and 2; divided by the parent's 2 they give 1,
    // 1.414 and 1.
    ExpectNearVec3(kid->scale, Vec3(1, std::sqrt(2.0f), 1), 1e-5f, "local scale");
}

// A kid with a mass does not follow its parent's moves, even without a physics node. The fixture's
// own kid, which was given no mass, is the control under the same parent.
TEST_F(ScaledParentFixture, AKidWithAMassStaysWhereItIs)
{
    auto body = CreatePivot(world);
    body->SetParent(parent, false);
    PhysicsOf(*body).mass = 1;
    Mat4 before = body->matrix;
    parent->SetPosition(20, 0, 0);
    EXPECT_EQ(body->matrix, before);
    ExpectNearVec3(kid->GetPosition(true), Vec3(20, 0, -2), 1e-5f, "a kid without mass follows");
}

// The kid's local position is (1, 0, 0), its global one (10, 0, -2). Measured from the local one,
// the first distance would be about 9.06 instead of 3.
TEST_F(ScaledParentFixture, DistancesAreBetweenGlobalPositions)
{
    auto other = CreatePivot(world);
    other->SetPosition(10, 0, 1);
    EXPECT_NEAR(kid->GetDistance(other), 3.0f, 1e-5f);
    EXPECT_NEAR(kid->GetDistance(10, 4, -2), 4.0f, 1e-5f);
    EXPECT_NEAR(kid->GetDistance(Vec3(13, 0, -2)), 3.0f, 1e-5f);
    EXPECT_EQ(RuntimeErrorOf([&] { kid->GetDistance(std::shared_ptr<Entity>()); }), "Assert failed.");
}

// The rows marked false end without an update, because the new value equals the old one or the
// step is zero. The two marked true go through a full update although the matrix ends where it
// began.
TEST_F(EntityFixture, SettersThatChangeNothingDoNothing)
{
    auto pivot = CreatePivot(world);
    pivot->SetPosition(1, 2, 3);
    pivot->SetRotation(0, 30, 0);
    Render();
    world->movedentities.clear();
    struct Case
    {
        const char* name;
        std::function<void(Entity&)> change;
        bool updates;
    };
    const Case cases[] = {
        {"SetPosition to the same local value", [](Entity& e) { e.SetPosition(1, 2, 3); }, false},
        {"SetPosition to the same global value", [](Entity& e) { e.SetPosition(e.GetPosition(true), true); }, false},
        {"SetRotation to the same local angles", [](Entity& e) { e.SetRotation(0, 30, 0); }, false},
        {"SetRotation to the same quaternion", [](Entity& e) { e.SetRotation(e.quaternion); }, false},
        {"Turn by nothing", [](Entity& e) { e.Turn(0, 0, 0, true); }, false},
        {"Move by nothing", [](Entity& e) { e.Move(0, 0, 0); }, false},
        {"Translate by nothing", [](Entity& e) { e.Translate(0, 0, 0); }, false},
        {"AlignToVector to no direction", [](Entity& e) { e.AlignToVector(0, 0, 0); }, false},
        // Global angles are never compared, scales never.
        {"SetRotation to the same global angles", [](Entity& e) { e.SetRotation(0, 30, 0, true); }, true},
        {"SetScale to the same scale", [](Entity& e) { e.SetScale(1); }, true},
    };
    for (const Case& c : cases)
    {
        Mat4 before = pivot->matrix;
        c.change(*pivot);
        ExpectNearMat4(pivot->matrix, before, 1e-5f, c.name);
        EXPECT_EQ(Render(), c.updates ? Posted{"SetBounds"} : Posted{}) << c.name;
        EXPECT_EQ(world->movedentities.count(pivot), c.updates ? 1u : 0u) << c.name;
        world->movedentities.clear();
    }
}

// The entity keeps the angles it was given beside the quaternion, so 400 degrees is not folded to
// 40 on reading.
TEST_F(EntityFixture, EulerAnglesReadBackAsGiven)
{
    auto pivot = CreatePivot(world);
    pivot->SetRotation(400, 0, 0);
    EXPECT_EQ(pivot->GetRotation(), Vec3(400, 0, 0));
    // A root answers with the stored angles for global too.
    EXPECT_EQ(pivot->GetRotation(true), Vec3(400, 0, 0));
    // The quaternion holds the wrapped turn, 40 degrees about X.
    Quat wrapped(Vec3(40, 0, 0));
    EXPECT_NEAR(pivot->quaternion.x, wrapped.x, 1e-6f);
    EXPECT_NEAR(pivot->quaternion.w, wrapped.w, 1e-6f);
    // A quaternion holds the sine of half the angle, here sin 20, about 0.342. The absolute value
    // leaves the sign open, as it depends on the convention for the direction of turning.
    EXPECT_NEAR(std::fabs(wrapped.x), std::sin(20.0f * 3.14159265f / 180.0f), 1e-6f);
    ExpectNearMat4(pivot->matrix, Mat4(Vec3(), Quat(Vec3(40, 0, 0)), Vec3(1)), 1e-6f, "matrix");

    // Under a parent, global angles come from the matrix.
    auto parent = CreatePivot(world);
    parent->SetRotation(0, 90, 0);
    pivot->SetParent(parent, false);
    // The kid's Rx(40) under the parent's Ry(90) makes Ry(90) Rx(40). The expected angles are
    // passed through a quaternion as well, since one orientation can be written with several sets
    // of angles.
    ExpectNearVec3(pivot->GetRotation(true), Quat(Vec3(40, 90, 0)).GetRotation(), 1e-4f, "global");
}

TEST_F(EntityFixture, AStaticEntityIgnoresEveryTransformSetter)
{
    auto pivot = CreatePivot(world);
    pivot->SetPosition(1, 2, 3);
    // Set after the position, since a static entity would have ignored SetPosition and stayed at
    // the origin.
    TransformOf(*pivot).isstatic = true;
    Render();
    const std::function<void(Entity&)> changes[] = {
        [](Entity& e) { e.SetPosition(5, 5, 5); },
        [](Entity& e) { e.SetPosition(5, 5, 5, true); },
        [](Entity& e) { e.SetRotation(10, 20, 30); },
        [](Entity& e) { e.SetRotation(Quat(Vec3(0, 45, 0)), true); },
        [](Entity& e) { e.Translate(1, 0, 0); },
        [](Entity& e) { e.Turn(0, 45, 0); },
        [](Entity& e) { e.Turn(0, 45, 0, true); },
        [](Entity& e) { e.SetScale(3); },
        [](Entity& e) { e.Move(0, 0, 1); },
        [](Entity& e) { e.SetMatrix(Mat4(Vec3(7, 7, 7), Quat(), Vec3(2))); },
        [](Entity& e) { e.AlignToVector(1, 0, 0); },
        [](Entity& e) { e.Point(10, 0, 0); },
        [](Entity& e) { e.Point(10, 0, 0, 0, 0.5f, 0); },
    };
    Mat4 before = pivot->matrix;
    int n = 0;
    for (const auto& change : changes)
    {
        change(*pivot);
        EXPECT_EQ(pivot->matrix, before) << "change " << n;
        // The stored position and scale are compared beside the matrix: a setter that wrote them
        // and skipped the update would pass on the matrix alone and show up later.
        EXPECT_EQ(pivot->position, Vec3(1, 2, 3)) << "change " << n;
        EXPECT_EQ(pivot->scale, Vec3(1)) << "change " << n;
        EXPECT_EQ(Render(), Posted{}) << "change " << n;
        ++n;
    }
}

// The pivot starts at (1, 2, 3) with a scale of 2, so each row also shows that the turn keeps the
// position and neither loses the scale nor applies it twice.
TEST_F(EntityFixture, AlignToVectorTurnsTheChosenAxis)
{
    struct Case
    {
        const char* name;
        Vec3 direction;
        int axis;
        float rate;
        float roll;
        Vec3 i, j, k;
    };
    // The direction's length does not matter, as (3, 0, 0) shows. A rate of 0.5 goes half of the
    // 90 degrees, which gives Ry(45). In the rolled row X moves to where Y was, from (0, 0, -1) to
    // (0, 1, 0), and Y to the opposite of the old X, (0, 0, 1).
    const Case cases[] = {
        {"Z to +X", {3, 0, 0}, 2, 1, 0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {"Z straight up", {0, 2, 0}, 2, 1, 0, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"Z to +X, rolled 90", {1, 0, 0}, 2, 1, 90, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {"Z half way to +X", {1, 0, 0}, 2, 0.5f, 0, {half, 0, -half}, {0, 1, 0}, {half, 0, half}},
        {"Y to +X", {1, 0, 0}, 1, 1, 0, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        // Z is kept on the side of +Z, which here turns Y downwards.
        {"X to +Z", {0, 0, 1}, 0, 1, 0, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}},
        // No such axis: the matrix stays, its scale applied once.
        {"axis 3", {1, 0, 0}, 3, 1, 0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        auto pivot = CreatePivot(world);
        pivot->SetPosition(1, 2, 3);
        pivot->SetScale(2);
        pivot->AlignToVector(c.direction, c.axis, c.rate, c.roll);
        ExpectNearMat4(pivot->matrix, Axes(c.i, c.j, c.k, {1, 2, 3}, 2), 1e-5f, c.name);
        ExpectNearVec3(pivot->scale, Vec3(2), 1e-5f, c.name);
    }
}

// The pivot stands at the origin without scale, so a target's position is also its direction. The
// target is given as numbers, as a vector and as another entity to cover the overloads.
TEST_F(EntityFixture, PointTurnsTheChosenAxisAtTheTarget)
{
    auto target = CreatePivot(world);
    target->SetPosition(0, 3, 3);
    struct Case
    {
        const char* name;
        std::function<void(Entity&)> point;
        Vec3 i, j, k;
    };
    // Point and AlignToVector settle the other two axes differently: with X on +Z, Point leaves Y
    // at (0, 1, 0), while AlignToVector turns it to (0, -1, 0). For the target at (0, 3, 3) the
    // direction is (0, half, half), a pitch of -45. In the row aimed at its own place there is no
    // direction, so the roll of 90 is the whole turn.
    const Case cases[] = {
        {"Z at +X", [](Entity& e) { e.Point(5, 0, 0); }, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        // Pitch -90: Rx(-90).
        {"Z straight up", [](Entity& e) { e.Point(Vec3(0, 5, 0)); }, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
        {"Z half way to +X", [](Entity& e) { e.Point(5, 0, 0, 2, 0.5f, 0); }, {half, 0, -half}, {0, 1, 0},
         {half, 0, half}},
        // Rx(-45): up and forward.
        {"Z at another entity", [&](Entity& e) { e.Point(target); }, {1, 0, 0}, {0, half, -half}, {0, half, half}},
        {"Z at its own place, rolled", [](Entity& e) { e.Point(0, 0, 0, 2, 1, 90); }, {0, 1, 0}, {-1, 0, 0},
         {0, 0, 1}},
        // X at +Z keeps Y up: Ry(-90).
        {"X at +Z", [](Entity& e) { e.Point(0, 0, 5, 0, 1, 0); }, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        {"Y at +X", [](Entity& e) { e.Point(5, 0, 0, 1, 1, 0); }, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    };
    for (const Case& c : cases)
    {
        auto pivot = CreatePivot(world);
        c.point(*pivot);
        ExpectNearMat4(pivot->matrix, Axes(c.i, c.j, c.k, {0, 0, 0}), 1e-5f, c.name);
    }
    // Under a turned parent the turn is taken into the parent's space.
    auto parent = CreatePivot(world);
    parent->SetRotation(0, 0, 90);
    auto kid = CreatePivot(world);
    kid->SetParent(parent);
    kid->Point(0, 0, 5, 0, 1, 0);
    // The matrix is global, so its first axis is the world direction of the kid's X, which must
    // meet the target whatever the parent's turn.
    ExpectNearVec3(kid->matrix.i.xyz(), Vec3(0, 0, 1), 1e-5f, "kid's X");
}

// A lock holds back the update, not the change: the local values are stored at once and the global
// matrix follows at the unlock. Move and SetMatrix are the rows that write the matrix straight
// away.
TEST_F(EntityFixture, LockedSettersStoreAndUnlockingUpdates)
{
    Mat4 moved = Axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 0, 0});
    struct Case
    {
        const char* name;
        std::function<void(Entity&)> change;
        bool updatesnow;
    };
    const Case cases[] = {
        {"SetPosition", [](Entity& e) { e.SetPosition(5, 0, 0); }, false},
        {"SetRotation", [](Entity& e) { e.SetRotation(0, 90, 0); }, false},
        {"SetScale", [](Entity& e) { e.SetScale(2); }, false},
        {"Turn", [](Entity& e) { e.Turn(0, 90, 0); }, false},
        {"Move", [](Entity& e) { e.Move(1, 0, 0); }, true},
        {"SetMatrix", [&](Entity& e) { e.SetMatrix(moved); }, true},
    };
    for (const Case& c : cases)
    {
        auto pivot = CreatePivot(world);
        pivot->LockTransform();
        c.change(*pivot);
        if (c.updatesnow)
            ExpectNearMat4(pivot->matrix, pivot->GetMatrix(false), 1e-6f, c.name);
        else
            EXPECT_EQ(pivot->matrix, Mat4()) << c.name;
        EXPECT_NE(pivot->GetMatrix(false), Mat4()) << c.name;
        pivot->UnlockTransform(1);
        ExpectNearMat4(pivot->matrix, pivot->GetMatrix(false), 1e-6f, c.name);
    }

    // A global turn has already turned the matrix, in place.
    auto turned = CreatePivot(world);
    turned->SetPosition(3, 0, 0);
    turned->LockTransform();
    turned->Turn(0, 90, 0, true);
    // The entity turns about its own place. A turn about the world's origin would have carried it
    // from (3, 0, 0) to (0, 0, -3).
    ExpectNearMat4(turned->matrix, Axes({0, 0, -1}, {0, 1, 0}, {1, 0, 0}, {3, 0, 0}), 1e-5f, "global turn");
    turned->UnlockTransform(0);
    EXPECT_EQ(turned->transformlock, 0);
}

// Locks are counted. Of the two taken here the first unlock leaves one, so the update waits for
// the second, which then posts a single SetBounds.
TEST_F(EntityFixture, TransformLocksNestAndUnlockByMode)
{
    auto pivot = CreatePivot(world);
    Render();
    pivot->LockTransform();
    pivot->LockTransform();
    pivot->SetPosition(5, 0, 0);
    pivot->UnlockTransform(1);
    EXPECT_EQ(pivot->matrix, Mat4());
    EXPECT_EQ(Render(), Posted{});
    pivot->UnlockTransform(1);
    EXPECT_EQ(pivot->GetPosition(true), Vec3(5, 0, 0));
    EXPECT_EQ(Render(), Posted{"SetBounds"});

    // Mode 2 rebuilds the matrices down the tree, nothing more.
    auto kid = CreatePivot(world);
    kid->SetParent(pivot, false);
    Render();
    pivot->LockTransform();
    pivot->SetPosition(9, 0, 0);
    pivot->UnlockTransform(2);
    EXPECT_EQ(kid->GetPosition(true), Vec3(9, 0, 0));
    EXPECT_EQ(Render(), Posted{});

    // One unlock too many is refused, and nothing is held back afterwards.
    EXPECT_EQ(RuntimeErrorOf([&] { pivot->UnlockTransform(1); }), "Assert failed.");
    EXPECT_EQ(pivot->transformlock, 0);
    pivot->SetPosition(1, 1, 1);
    EXPECT_EQ(pivot->GetPosition(true), Vec3(1, 1, 1));
}

// One transform update tells the components, moves the playing speakers and drops from the list
// those that do not play.
TEST_F(EntityFixture, TransformUpdatesReachSoundsAndComponents)
{
    auto entity = MakePlainEntity(world);
    auto component = std::make_shared<CountingComponent>();
    entity->GiveComponent(component);
    auto playing = std::make_shared<Speaker>();
    playing->state = SPEAKER_PLAYING;
    auto stopped = std::make_shared<Speaker>();
    entity->audio.sounds = {playing, stopped};

    entity->SetPosition(1, 2, 3);
    EXPECT_EQ(component->changes, 1);
    EXPECT_EQ(playing->position, Vec3(1, 2, 3));
    EXPECT_EQ(entity->audio.sounds, std::list<std::shared_ptr<Speaker>>{playing});
    entity->SetMatrix(Mat4());
    EXPECT_EQ(component->changes, 2);
    EXPECT_EQ(playing->position, Vec3(0, 0, 0));
}

TEST_F(EntityFixture, TransformFunctionsTakeEntitiesForSpaces)
{
    auto a = CreatePivot(world);
    a->SetMatrix(Mat4(Vec3(1, 0, 0), Quat(Vec3(0, 90, 0)), Vec3(2)));
    auto b = CreatePivot(world);
    b->SetPosition(0, 0, 5);
    std::shared_ptr<Entity> none;
    // The point (1, 0, 0) doubles to (2, 0, 0), turns to (0, 0, -2) and moves to (1, 0, -2). The
    // next line goes the same way back, and the one after takes off b's offset of (0, 0, 5),
    // giving z = -7.
    ExpectNearVec3(TransformPoint(Vec3(1, 0, 0), a, none), Vec3(1, 0, -2), 1e-5f, "point to the world");
    ExpectNearVec3(TransformPoint(1, 0, -2, none, a), Vec3(1, 0, 0), 1e-5f, "point from the world");
    ExpectNearVec3(TransformPoint(Vec3(1, 0, 0), a, b), Vec3(1, 0, -7), 1e-5f, "point between entities");
    // A vector is turned and scaled but not moved. A normal loses its length too: 3 along X comes
    // out as a unit vector along -Z.
    ExpectNearVec3(TransformVector(Vec3(1, 0, 0), a, none), Vec3(0, 0, -2), 1e-5f, "vector");
    ExpectNearVec3(TransformNormal(3, 0, 0, a, none), Vec3(0, 0, -1), 1e-5f, "normal");
    ExpectNearVec3(TransformRotation(Vec3(0, 0, 0), a, none), Vec3(0, 90, 0), 1e-4f, "rotation");
    Quat q = TransformRotation(Quat(), none, a);
    // Compared as matrices, because a quaternion and its negative are the same rotation and would
    // differ number by number.
    ExpectNearMat4(Mat4(Vec3(), q, Vec3(1)), Mat4(Vec3(), Quat(Vec3(0, -90, 0)), Vec3(1)), 1e-5f, "quaternion");
    Aabb box = TransformAabb(Aabb(Vec3(0, 0, 0), Vec3(1, 1, 1)), a, none, true);
    // The box's x of 0 to 1 becomes z of 0 to -2 and its z becomes x of 1 to 3, so the corners
    // have to be sorted again into min and max.
    ExpectNearVec3(box.min, Vec3(1, 0, -2), 1e-5f, "box min");
    ExpectNearVec3(box.max, Vec3(3, 2, 0), 1e-5f, "box max");
}

// A plane holds the points where the normal times the point plus d is 0, so d = -2 means y = 2.
// Raised by the entity's 3 it is y = 5, which is d = -5.
TEST_F(EntityFixture, PlanesAndBoxesBetweenEntitiesAndTheWorld)
{
    auto up = CreatePivot(world);
    up->SetPosition(0, 3, 0);
    std::shared_ptr<Entity> none;
    struct Case
    {
        const char* name;
        std::function<Plane()> carry;
        Plane expected;
    };
    const Case cases[] = {
        {"y = 2 of the entity into the world", [&] { return TransformPlane(Plane(0, 1, 0, -2), up, none); },
         Plane(0, 1, 0, -5)},
        {"as four floats", [&] { return TransformPlane(0, 1, 0, -2, up, none); }, Plane(0, 1, 0, -5)},
        {"y = 5 of the world into the entity", [&] { return TransformPlane(0, 1, 0, -5, none, up); },
         Plane(0, 1, 0, -2)},
        {"the entity into itself", [&] { return TransformPlane(Plane(0, 1, 0, -2), up, up); }, Plane(0, 1, 0, -2)},
        // Nothing moves, so a normal that is not unit length stays as given.
        {"the world into the world", [&] { return TransformPlane(Plane(0, 2, 0, -4), none, none); },
         Plane(0, 2, 0, -4)},
        {"four floats, the world into the world", [&] { return TransformPlane(0, 2, 0, -4, none, none); },
         Plane(0, 2, 0, -4)},
    };
    for (const Case& c : cases)
    {
        Plane p = c.carry();
        EXPECT_NEAR(p.x, c.expected.x, 1e-6f) << c.name;
        EXPECT_NEAR(p.y, c.expected.y, 1e-6f) << c.name;
        EXPECT_NEAR(p.z, c.expected.z, 1e-6f) << c.name;
        EXPECT_NEAR(p.d, c.expected.d, 1e-5f) << c.name;
    }

    // A box kept in the world comes back as it was, in the fast form too
    // (not the cube around it).
    const Aabb box(Vec3(-1, 0, 2), Vec3(3, 1, 4));
    for (bool exact : {false, true})
    {
        Aabb same = TransformAabb(box, none, none, exact);
        EXPECT_EQ(same.min, box.min) << exact;
        EXPECT_EQ(same.max, box.max) << exact;
        EXPECT_EQ(same.center, box.center) << exact;
        EXPECT_EQ(same.radius, box.radius) << exact;
    }
}

// A pivot has no extent, so its box is a single point at its place. The second half gives a plain
// entity a collider, whose box reaches the bounds once they are recomputed.
TEST_F(EntityFixture, BoundsOfAPlainEntityAndOfItsCollider)
{
    auto pivot = CreatePivot(world);
    pivot->SetPosition(1, 2, 3);
    EXPECT_EQ(pivot->GetBounds(BOUNDS_LOCAL).max, Vec3());
    Aabb global = pivot->GetBounds();
    EXPECT_EQ(global.min, Vec3(1, 2, 3));
    EXPECT_EQ(global.max, Vec3(1, 2, 3));
    EXPECT_EQ(global.center, Vec3(1, 2, 3));
    EXPECT_EQ(global.radius, 0.0f);

    auto entity = MakePlainEntity(world);
    entity->SetPosition(10, 0, 0);
    entity->SetScale(2);
    auto collider = std::make_shared<Collider>();
    collider->bounds = Aabb(Vec3(2, 2, 2), Vec3(3, 3, 3));
    entity->GiveCollider(collider);
    // The local box is only as fresh as the last recomputation.
    EXPECT_EQ(entity->GetBounds(BOUNDS_LOCAL).max, Vec3());
    entity->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL);
    // Stretched to hold the entity's own origin.
    EXPECT_EQ(entity->GetBounds(BOUNDS_LOCAL).min, Vec3(0, 0, 0));
    EXPECT_EQ(entity->GetBounds(BOUNDS_LOCAL).max, Vec3(3, 3, 3));
    // The local box from 0 to 3 doubles to 0 to 6 and moves by 10 along X, hence (10, 0, 0) to
    // (16, 6, 6).
    ExpectNearVec3(entity->GetBounds(BOUNDS_GLOBAL).min, Vec3(10, 0, 0), 1e-5f, "global min");
    ExpectNearVec3(entity->GetBounds(BOUNDS_GLOBAL).max, Vec3(16, 6, 6), 1e-5f, "global max");
    // Every transform update carries the box along.
    entity->Translate(1, 0, 0);
    ExpectNearVec3(entity->GetBounds(BOUNDS_GLOBAL).min, Vec3(11, 0, 0), 1e-5f, "moved");

    // GetBounds takes a single kind of box, unlike UpdateBounds, which accepts several combined
    // with the bitwise or, as used above.
    for (int mode : {0, 3, 5, 8, -1})
    {
        EXPECT_EQ(RuntimeErrorOf([&] { pivot->GetBounds(mode); }), "Invalid parameter.") << mode;
    }
}

TEST_F(EntityFixture, ADeepKidsMoveReachesTheRootsBoxWhenAskedFor)
{
    auto chain = MakeChain(4);
    auto root = chain[0], a = chain[1], b = chain[2], c = chain[3];
    auto sibling = CreatePivot(world);
    sibling->SetParent(root);
    // The positions are local, so a, b and c stand at x = 1, 2 and 3, and with the sibling the
    // root's box runs from (0, -1, 0) to (3, 0, 0).
    for (const auto& e : {a, b, c}) e->SetPosition(1, 0, 0);
    sibling->SetPosition(0, -1, 0);
    Aabb box = root->GetBounds(BOUNDS_RECURSIVE);
    EXPECT_EQ(box.min, Vec3(0, -1, 0));
    EXPECT_EQ(box.max, Vec3(3, 0, 0));
    Render();
    world->octreeupdates.clear();

    // A move marks the path up to the root and queues the root for the octree ...
    c->SetPosition(5, 0, 0);
    // Just the moved entity sends its box now; the ancestors' nodes hear nothing until someone
    // asks for the recursive box.
    EXPECT_EQ(Render(), Posted{"SetBounds"});
    for (const auto& e : {root, a, b, c}) EXPECT_TRUE(e->recursiveboundsdirty);
    EXPECT_FALSE(sibling->recursiveboundsdirty);
    EXPECT_EQ(world->octreeupdates.count(root), 1u);
    // ... and the next one stops at the first mark.
    world->octreeupdates.clear();
    c->SetPosition(6, 0, 0);
    EXPECT_EQ(Render(), Posted{"SetBounds"});
    EXPECT_EQ(world->octreeupdates.count(root), 0u);

    // Asking recomputes the marked path once, deepest first.
    box = root->GetBounds(BOUNDS_RECURSIVE);
    EXPECT_EQ(box.max, Vec3(8, 0, 0));
    EXPECT_EQ(Render(), (Posted{"SetBounds", "SetBounds", "SetBounds", "SetBounds"}));
    // Index 1 holds the box with the kids, index 0 the entity's own.
    EXPECT_EQ(root->render.node->bounds[1].max, Vec3(8, 0, 0));
    EXPECT_EQ(c->render.node->bounds[0].center, Vec3(8, 0, 0));
    EXPECT_EQ(root->GetBounds(BOUNDS_RECURSIVE).max, Vec3(8, 0, 0));
    // The marks went with the last question, so asking again answers from the stored box and posts
    // nothing.
    EXPECT_EQ(Render(), Posted{});
}

// The kid's local values stay the same while its place in the world changes from x = 1 to 11, so
// its own box and the parent's recursive box have to follow from SetParent alone.
TEST_F(EntityFixture, AKidParentedWithItsLocalValuesTakesItsBoxAlong)
{
    auto parent = CreatePivot(world);
    parent->SetPosition(10, 0, 0);
    auto kid = CreatePivot(world);
    kid->SetPosition(1, 0, 0);
    kid->SetParent(parent, false);
    EXPECT_EQ(kid->GetBounds(BOUNDS_GLOBAL).center, Vec3(11, 0, 0));
    EXPECT_EQ(parent->GetBounds(BOUNDS_RECURSIVE).max, Vec3(11, 0, 0));
}
