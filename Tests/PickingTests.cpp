// Picking and world queries: camera picks through a framebuffer pixel,
// world picks and area walks through the octree, texture coordinates at
// the hit, tags.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "LuaTestSupport.h"
#include "MeshTestSupport.h"
#include "Math/PickInfo.h"
#include "Math/TransformFunctions.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/TextureBuffer.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // A pick filter that turns down each entity it is asked about, so a pick using it must miss
    // even with a box straight ahead.
    bool RefuseAll(std::shared_ptr<Entity>, std::shared_ptr<Object>)
    {
        return false;
    }

    // A model holding one mesh of the primitive size, its vertices at the
    // positions with texture coordinates (u, v) = (x, y) in both sets.
    std::shared_ptr<Mesh> MeshOf(MeshPrimitives type, const std::vector<Vec3>& positions,
                                 const std::vector<std::vector<uint32_t>>& primitives)
    {
        auto mesh = CreateMesh(type);
        for (const Vec3& p : positions)
        {
            // The vertex call carries one set of coordinates; the second set is written on its
            // own, so both sets agree and a test can expect the same value from either.
            const uint32_t v = mesh->AddVertex(p, Vec3(0, 0, 1), Vec2(p.x, p.y));
            mesh->SetVertexTexCoords(v, Vec2(p.x, p.y), 1);
        }
        // The index count chooses the overload, so lists of four belong with quad meshes and lists
        // of three with triangle meshes.
        for (const auto& c : primitives)
            if (c.size() == 4)
                mesh->AddPrimitive(c[0], c[1], c[2], c[3], 15);
            else
                mesh->AddPrimitive(c[0], c[1], c[2], 15);
        return mesh;
    }

    // The unit cube's 8 corners and 12 triangles; 10 and 11 make the face at z = 1.
    std::shared_ptr<Mesh> ClosedBox()
    {
        std::vector<Vec3> corners;
        // The bits of n are the coordinates: bit 0 is x, bit 1 is y, bit 2 is z. Corner 5 (binary
        // 101) is (1, 0, 1), and corners 4 to 7 form the side at z = 1.
        for (int n = 0; n < 8; ++n) corners.emplace_back(float(n & 1), float((n >> 1) & 1), float((n >> 2) & 1));
        return MeshOf(MESH_TRIANGLES, corners,
                      {{0, 2, 1}, {1, 2, 3}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                       {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {4, 5, 7}, {4, 7, 6}});
    }

    class Picking : public EntityFixture
    {
    protected:
        // The caller has to hold the returned pointer for as long as the box should be found,
        // because letting go of it takes the box out of the world's queries.
        std::shared_ptr<Model> BoxAt(const Vec3& position, const Vec3& rotation = Vec3())
        {
            auto box = CreateBox(world);
            box->SetPosition(position, true);
            box->SetRotation(rotation, true);
            return box;
        }
    };

    class PickingScripts : public EntityFixture
    {
    protected:
        void SetUp() override
        {
            // The base fixture goes first. The stack height is noted before a test pushes
            // anything, as the reference for TearDown.
            EntityFixture::SetUp();
            L = GetLuaState();
            top = lua_gettop(L);
        }
        // Each test must pop what it pushed: a value left on the Lua stack fails the test here.
        void TearDown() override { EXPECT_EQ(lua_gettop(L), top); }
        // Compiles and runs a chunk, returning an empty string on success and the error message
        // otherwise. A chunk that fails to load is not called, and either failure leaves one
        // message on the stack. It is copied before the pop, since Lua may free the string
        // afterwards.
        std::string Run(const std::string& code)
        {
            if (luaL_loadbuffer(L, code.data(), code.size(), "test") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            {
                std::string message = lua_tostring(L, -1);
                lua_pop(L, 1);
                return message;
            }
            return {};
        }
        lua_State* L = nullptr;
        int top = 0;
    };
}

TEST_F(Picking, CameraPicksThroughAPixel)
{
    // At 80 by 60, the pixel (40, 30) picked below is the centre, so the ray runs along the view
    // axis. A box 3 units aside spans x from 2.5 to 3.5 and is missed.
    auto target = CreateTextureBuffer(80, 60, 1, true);
    ASSERT_NE(target, nullptr);
    struct Case
    {
        std::string name;
        // Boxes placed along the camera's view axis (z) and aside (x), in
        // the camera's space.
        std::vector<Vec3> boxes;
        bool closest = false;
        PickFilter filter = nullptr;
        bool inworld = true;
        // The box expected, -1 for a miss.
        int hit = -1;
    };
    const std::vector<Case> cases = {
        {"ahead, not aside", {Vec3(3, 0, 10), Vec3(0, 0, 10)}, false, nullptr, true, 1},
        {"only aside: a miss", {Vec3(3, 0, 10)}, false, nullptr, true, -1},
        {"closest: the nearer", {Vec3(0, 0, 20), Vec3(0, 0, 10)}, true, nullptr, true, 1},
        {"a filter refusing all", {Vec3(0, 0, 10)}, false, &RefuseAll, true, -1},
        {"no world", {Vec3(0, 0, 10)}, false, nullptr, false, -1},
    };
    for (const Case& c : cases)
    {
        auto camera = CreateCamera(c.inworld ? world : nullptr);
        // Turned and moved, so the view axis is not a world axis.
        camera->SetPosition(Vec3(1, 2, 3), true);
        camera->SetRotation(Vec3(10, 35, 0), true);
        // Despite its name this matrix maps the camera's space to the world: it is the source
        // space when boxes are placed, and the target space when the hit is brought back for
        // checking.
        const Mat4 view = camera->GetMatrix(true);
        std::vector<std::shared_ptr<Model>> boxes;
        // Turned as the camera is, so their near faces face it.
        for (const Vec3& b : c.boxes) boxes.push_back(BoxAt(TransformPoint(b, view, Mat4()), Vec3(10, 35, 0)));

        const PickInfo info = camera->Pick(target, 40.0f, 30.0f, 0.0f, c.closest, c.filter);
        // A miss has a fixed form: distance and face are -1, and entity and mesh are null.
        if (c.hit < 0)
        {
            EXPECT_FALSE(info.success) << c.name;
            EXPECT_EQ(info.distance, -1.0f) << c.name;
            EXPECT_EQ(info.face, -1) << c.name;
            EXPECT_EQ(info.entity, nullptr) << c.name;
            EXPECT_EQ(info.mesh, nullptr) << c.name;
        }
        else
        {
            ASSERT_TRUE(info.success) << c.name;
            EXPECT_EQ(info.entity, boxes[size_t(c.hit)]) << c.name;
            EXPECT_NE(info.mesh, nullptr) << c.name;
            // The box's near face, half a unit before its centre.
            const Vec2 range = camera->GetRange();
            const float along = c.boxes[size_t(c.hit)].z - 0.5f;
            // The distance is a fraction of the camera's range, not a length: 0 at its start and 1
            // at its end. For a box at z = 10 the near face is at 9.5, which in a range of 0 to 19
            // would give 0.5.
            EXPECT_NEAR(info.distance, (along - range.x) / (range.y - range.x), 1e-3f) << c.name;
            EXPECT_NEAR((TransformPoint(info.position, Mat4(), view) - Vec3(0, 0, along)).Length(), 0.0f, 1e-3f)
                << c.name;
            // Other boxes on the axis must lie farther away than the hit. Those aside are skipped,
            // as the ray does not reach them.
            for (size_t n = 0; n < c.boxes.size(); ++n)
                if (int(n) != c.hit && c.boxes[n].x == 0.0f)
                    EXPECT_LT(info.distance, (c.boxes[n].z - 0.5f - range.x) / (range.y - range.x)) << c.name;
        }
        // The cases share one world. A box from the first case still alive in the second would
        // turn its expected miss into a hit.
        for (auto& box : boxes) box.reset();
    }

    auto camera = CreateCamera(world);
    // Setting the mode is outside the lambda, so the message checked is the one raised by the pick
    // itself.
    camera->SetProjectionMode(CameraProjectionMode(0));
    EXPECT_EQ(RuntimeErrorOf([&] { camera->Pick(target, Vec2(40, 30)); }), "Invalid projection mode.");
}

TEST_F(Picking, TextureCoordinatesAtTheHit)
{
    // Through the world: the quad's second triangle (y above x) still reads
    // corners 0, 1 and 2 of the quad, in the model's own space.
    auto model = CreateModel(world);
    model->AddMesh(MeshOf(MESH_QUADS, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)}, {{0, 1, 2, 3}}), 0);
    model->SetPosition(Vec3(10, 0, 0), true);
    model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
    // The points lie on the diagonal, in the second triangle and in the first. Corners 0, 1 and 2
    // serve all of them because the coordinates vary linearly: (0.2, 0.8) has weights 0.8, -0.6
    // and 0.8, and -0.6 * (1, 0) + 0.8 * (1, 1) gives (0.2, 0.8) again.
    for (const Vec2 at : {Vec2(0.5f, 0.5f), Vec2(0.2f, 0.8f), Vec2(0.9f, 0.1f)})
    {
        // The quad's front faces -z (its corners turn clockwise seen from there).
        const PickInfo info = world->Pick(Vec3(10 + at.x, at.y, -5), Vec3(10 + at.x, at.y, 5), 0.0f, true);
        ASSERT_TRUE(info.success) << at.x << ", " << at.y;
        // A quad counts as one face, whichever of its triangles was hit.
        EXPECT_EQ(info.face, 0);
        for (int set = 0; set < 2; ++set)
        {
            EXPECT_NEAR(info.texcoords[size_t(set)].x, at.x, 1e-5f) << "set " << set;
            EXPECT_NEAR(info.texcoords[size_t(set)].y, at.y, 1e-5f) << "set " << set;
        }
    }

    struct Case
    {
        std::string name;
        std::function<std::shared_ptr<Mesh>()> mesh;
        int32_t face;
        Vec3 position;
        Vec2 expected;
    };
    // Face 10 is past the box's 8 vertices but within its 12 triangles, so a range check has to
    // count faces. The last three cases yield (0, 0): the degenerate one does not return its
    // shared 0.3.
    const std::vector<Case> cases = {
        {"a closed box's face beyond its vertex count", ClosedBox, 10, Vec3(0.75f, 0.25f, 1), Vec2(0.75f, 0.25f)},
        {"a closed box's last face", ClosedBox, 11, Vec3(0.25f, 0.75f, 1), Vec2(0.25f, 0.75f)},
        {"equal coordinates (det 0)",
         [] {
             auto mesh = MeshOf(MESH_TRIANGLES, {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, {{0, 1, 2}});
             for (uint32_t v = 0; v < 3; ++v)
                 for (int set = 0; set < 2; ++set) mesh->SetVertexTexCoords(v, Vec2(0.3f, 0.3f), set);
             return mesh;
         },
         0, Vec3(0.2f, 0.2f, 0), Vec2(0, 0)},
        {"a face out of range", ClosedBox, 12, Vec3(0.5f, 0.5f, 1), Vec2(0, 0)},
        {"no mesh", [] { return std::shared_ptr<Mesh>(); }, 0, Vec3(0.5f, 0.5f, 1), Vec2(0, 0)},
    };
    for (const Case& c : cases)
    {
        // Mesh, face and position are filled in by hand and no entity is set, so the position is
        // read directly in the mesh's space.
        PickInfo info;
        info.mesh = c.mesh();
        info.face = c.face;
        info.position = c.position;
        info.UpdateTexCoords();
        for (int set = 0; set < 2; ++set)
        {
            EXPECT_NEAR(info.texcoords[size_t(set)].x, c.expected.x, 1e-5f) << c.name << ", set " << set;
            EXPECT_NEAR(info.texcoords[size_t(set)].y, c.expected.y, 1e-5f) << c.name << ", set " << set;
        }
    }

    PickInfo outside;
    outside.mesh = ClosedBox();
    outside.face = 10;
    // The meshes have sets 0 and 1 only. Asking for set 2 raises, whereas a face out of range just
    // gives zeros.
    outside.texturesets = iVec2(2, 0);
    EXPECT_EQ(RuntimeErrorOf([&] { outside.UpdateTexCoords(); }), "Index out of range.");
}

TEST_F(Picking, QueriesSeeAnEntityMovedJustBefore)
{
    auto box = BoxAt(Vec3(0, 0, 0));
    // The octree first takes in the box at the origin. The move comes after, with no further
    // update call, so the queries themselves must account for it, both at the new place and at the
    // old one.
    world->UpdateOctree();
    box->SetPosition(Vec3(50, 0, 0), true);

    const PickInfo info = world->Pick(Vec3(50, 0, -5), Vec3(50, 0, 5));
    EXPECT_TRUE(info.success);
    EXPECT_EQ(info.entity, box);
    EXPECT_FALSE(world->Pick(Vec3(0, 0, -5), Vec3(0, 0, 5)).success);

    const auto found = world->GetEntitiesInArea(Vec3(49, -1, -1), Vec3(51, 1, 1));
    EXPECT_EQ(found, std::vector<std::shared_ptr<Entity>>{box});
    EXPECT_TRUE(world->GetEntitiesInArea(Vec3(-1, -1, -1), Vec3(1, 1, 1)).empty());
}

TEST_F(Picking, TaggedEntitiesAreFoundInLowerCase)
{
    auto enemy = CreatePivot(world);
    enemy->AddTag(WString("enemy"));
    auto other = CreatePivot(world);
    other->AddTag(WString("friend"));
    EXPECT_EQ(world->GetTaggedEntities(WString("Enemy")), std::vector<std::shared_ptr<Entity>>{enemy});
    EXPECT_TRUE(world->GetTaggedEntities(WString("stranger")).empty());
    // This was the only owner, so the tag lookup must not keep an entity alive or return one that
    // is gone.
    enemy.reset();
    EXPECT_TRUE(world->GetTaggedEntities(WString("enemy")).empty());
}

TEST_F(PickingScripts, AnAreaFunctionThatWalksAgainKeepsTheOuterWalk)
{
    std::vector<std::shared_ptr<Pivot>> pivots;
    for (int n = 0; n < 3; ++n)
    {
        pivots.push_back(CreatePivot(world));
        pivots.back()->SetPosition(Vec3(float(n), 0, 0), true);
    }
    // Only native code walks with a script function; the test gives scripts one.
    static std::weak_ptr<World> walked;
    // A Lua C function cannot capture, so the world reaches it through a static. A weak pointer
    // keeps that static from prolonging the world's life past the test.
    walked = world;
    lua_pushcfunction(L, [](lua_State* state) -> int {
        LuaFunction function(LuaReference(state, 1));
        walked.lock()->ForEachEntityInArea(Aabb(Vec3(-10), Vec3(10)), function, nullptr);
        return 0;
    });
    lua_setglobal(L, "WalkArea");
    // The inner walk starts during the first outer call and visits all 3 pivots. The outer walk
    // must then go on to its other two, giving 3 and 3; state shared between the walks would upset
    // the outer count.
    ASSERT_EQ(Run(R"(
        outer, inner = 0, 0
        WalkArea(function(entity)
            outer = outer + 1
            if outer == 1 then WalkArea(function() inner = inner + 1 end) end
        end)
    )"),
              "");
    // A failing call is reported for each entity, and the walk goes on.
    std::string printed;
    // The script error is printed for the entity concerned and does not reach the chunk that
    // started the walk, hence the empty result from Run.
    printed = PrintedBy([&] { EXPECT_EQ(Run(R"(WalkArea(function() error("walk failed") end))"), ""); });
    size_t reports = 0;
    for (size_t at = printed.find("walk failed"); at != std::string::npos; at = printed.find("walk failed", at + 1))
        ++reports;
    EXPECT_EQ(reports, 3u) << printed;
    lua_getglobal(L, "outer");
    EXPECT_EQ(lua_tointeger(L, -1), 3);
    lua_getglobal(L, "inner");
    EXPECT_EQ(lua_tointeger(L, -1), 3);
    // Both globals read above are still on the stack, and TearDown checks its height.
    lua_pop(L, 2);
    // Clearing the global keeps the function from outlasting the test in the Lua state.
    lua_pushnil(L);
    lua_setglobal(L, "WalkArea");
}
