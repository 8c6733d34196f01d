// The script face of meshes and levels of detail: numbering from 1, the
// defaults of the short forms, errors for bad vertex and set numbers, and
// the debug tables.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "MeshTestSupport.h"
#include "Models/Lod.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Meshes made by scripts post their render commands to the recorder,
    // which each test starts and leaves empty.
    class MeshLua : public LuaTest
    {
    protected:
        void SetUp() override
        {
            // The recorder returned by RenderCommands is ignored here; the call is made for its
            // effect, and Clear then fetches the recorder again to empty it.
            LuaTest::SetUp();
            RenderCommands();
            Clear();
        }
        void TearDown() override
        {
            // A mesh held by a Lua global dies only when it is collected, and a dying mesh posts a
            // Release command. Dropping the globals and collecting while the state is still open
            // lets the Clear that follows remove that command too, so it can't reach the next
            // test.
            Run("m = nil; lod = nil; collectgarbage()");
            Clear();
            LuaTest::TearDown();
        }
        static void Clear()
        {
            // A mesh leaves traces in three places: the engine's list of modified meshes, the
            // recorded commands and the pending uploads. The uploads are emptied last, which also
            // catches one that appears while the commands are taken.
            Core::GameEngine::Get()->modifiedmeshes.clear();
            RenderCommands()->Take();
            Render::GetPendingUploads().TakeAll();
        }

        std::shared_ptr<Mesh> Global(const char* name)
        {
            // The shared pointer is read before the value is popped, so the caller holds the mesh
            // independently of the Lua stack. One push and one pop leave the stack as it was.
            lua_getglobal(L, name);
            auto mesh = Lua::ToShared<Mesh>(L, -1);
            lua_pop(L, 1);
            return mesh;
        }
    };

    // Results are compared as double, which holds whole numbers up to 4294967295 exactly, so one
    // table can mix counts, coordinates and 32-bit masks.
    struct Case
    {
        const char* expression;
        double expected;
    };
}

TEST_F(MeshLua, ConstantsAndCreation)
{
    // A line takes two indices, so {1, 0} makes 2 / 2 = 1 primitive. The values here are small
    // whole numbers, which is why the loop can compare exactly.
    const Case cases[] = {
        {"MESH_POINTS", 1},
        {"MESH_LINES", 2},
        {"MESH_TRIANGLES", 3},
        {"MESH_QUADS", 4},
        {"CreateMesh():CountVertices()", 0},
        {"CreateMesh():CountPrimitives()", 0},
        {"CreateMesh(MESH_LINES, {VertexClass.new(), VertexClass.new()}, {1, 0}):CountPrimitives()", 1},
        {"CreateMesh(MESH_QUADS, {}, {}):CountVertices()", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval<double>(c.expression), c.expected) << c.expression;

    // The index table holds native indices, counted from 0.
    ASSERT_EQ(Run("local v = VertexClass.new(); v.position = Vec3(5, 6, 7)\n"
                  "m = CreateMesh(MESH_LINES, {VertexClass.new(), v}, {1, 0})"),
              "");
    auto mesh = Global("m");
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetPrimitiveSize(), MESH_LINES);
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{1, 0}));
    // Script vertex 2 is native vertex 1, the one given the position (5, 6, 7), although the index
    // table above names it as 1.
    EXPECT_EQ(Eval<double>("m:GetVertexPosition(2).y"), 6.0);

    // Refused input gives nil, as the native call gives null.
    const char* refused[] = {
        "CreateMesh(7, {}, {})",
        "CreateMesh(4294967299, {}, {})",
        "CreateMesh(MESH_TRIANGLES, {VertexClass.new()}, {0, 0})",
        "CreateMesh(MESH_TRIANGLES, {VertexClass.new()}, {0, 0, 1})",
    };
    // The number 4294967299 is 2^32 + 3: cut to 32 bits it would become 3, the value of
    // MESH_TRIANGLES, so it must be refused before any narrowing. The last two rows have two
    // indices where a triangle needs three, and an index 1 with a single vertex.
    for (const char* code : refused) EXPECT_EQ(Eval<std::string>(std::string("tostring(") + code + ")"), "nil") << code;
}

TEST_F(MeshLua, MembersNumberFromOneAndFillDefaults)
{
    // The numbers AddVertex returns are passed straight to AddPrimitive, so both must count from 1
    // in the same way. The nine-number form reads position, normal, texture coordinates and
    // displacement in that order.
    ASSERT_EQ(Run("m = CreateMesh(MESH_TRIANGLES, {}, {})\n"
                  "a = m:AddVertex(1, 2, 3)\n"
                  "b = m:AddVertex(Vec3(4, 5, 6), Vec3(0, 0, 1))\n"
                  "c = m:AddVertex(7, 8, 9, 0, 1, 0, 0.25, 0.5, 0.75)\n"
                  "p = m:AddPrimitive(a, b, c)"),
              "");
    // The rows run in order on the same mesh, and those that add something change it for the rows
    // after them. Three vertices exist at the start, so the five AddVertex rows return 4 to 8, and
    // AddPrimitive(4, 5, 6) depends on the first three of them. Moving or removing a row changes
    // the later numbers.
    const Case cases[] = {
        {"a", 1},
        {"b", 2},
        {"c", 3},
        {"p", 1},
        {"m:CountPrimitives()", 1},
        {"m:GetVertexPosition(1).x", 1},
        {"m:GetVertexPosition(3).z", 9},
        {"m:GetVertexNormal(2).z", 1},
        {"m:GetVertexNormal(1):Length()", 0},
        {"m:GetVertexTexCoords(1).x + m:GetVertexTexCoords(1).y", 0},
        {"m:GetVertexTexCoords(3).y", 0.5},
        {"m:GetVertexTexCoords(3, 1).x", 0.25},
        {"m:GetVertexDisplacement(1)", 1},
        {"m:GetVertexDisplacement(2)", 1},
        {"m:GetVertexDisplacement(3)", 0.75},
        {"m:AddVertex(Vec3(0, 0, 1), Vec3(0), Vec2(1, 1), 0.5)", 4},
        {"m:AddVertex(0, 0, 2, 0, 0, 1, 1, 0)", 5},
        {"m:AddVertex(0, 0, 3, 0, 0, 1)", 6},
        {"m:AddVertex(Vec3(1, 1, 1), Vec3(0), Vec2(0.5, 0.5))", 7},
        {"m:AddVertex(Vec3(9, 9, 9))", 8},
        {"m:AddPrimitive(4, 5, 6)", 2},
        // A repeated corner is refused natively; scripts see 0.
        {"m:AddPrimitive(7, 7, 8)", 0},
        {"m:CountPrimitives()", 2},
        {"m:GetRenderLayers()", 4294967295.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(Eval<double>(c.expression), c.expected, 1e-6) << c.expression;

    auto mesh = Global("m");
    ASSERT_TRUE(mesh);
    // The first corner was script vertex 1 and is stored as 0. The last corner of the second
    // primitive was script vertex 6 and is stored as 5.
    EXPECT_EQ(mesh->GetPrimitiveVertex(0, 0), 0u);
    EXPECT_EQ(mesh->GetPrimitiveVertex(1, 2), 5u);
    EXPECT_TRUE(mesh->GetPrimitiveRecords().empty()) << "script primitives carry the plain flags 15";

    // Setters reach the vertex the script numbered, with native set 1 for set 2.
    ASSERT_EQ(Run("m:SetVertexPosition(2, 10, 11, 12)\n"
                  "m:SetVertexNormal(1, Vec3(0, 1, 0))\n"
                  "m:SetVertexColor(3, 0.1, 0.2, 0.3)\n"
                  "m:SetVertexColor(4, Vec4(1, 0, 0, 0.5))\n"
                  "m:SetVertexTexCoords(1, 0.5, 0.25, 2)\n"
                  "m:SetVertexTexCoords(2, Vec2(0.75, 1))\n"
                  "m:SetVertexDisplacement(1, 0.125)\n"
                  "m:SetRenderLayers(6)\n"
                  "m:SetSkinned(true)"),
              "");
    EXPECT_EQ(mesh->GetVertexPosition(1), Vec3(10, 11, 12));
    EXPECT_EQ(mesh->GetVertexNormal(0), Vec3(0, 1, 0));
    // The form with three numbers leaves out alpha, which is filled with 1; the Vec4 form below
    // keeps its own 0.5.
    EXPECT_EQ(mesh->GetVertexColor(2), Vec4(0.1f, 0.2f, 0.3f, 1.0f));
    EXPECT_EQ(mesh->GetVertexColor(3), Vec4(1, 0, 0, 0.5f));
    // The script wrote to set 2 of vertex 1, so native set 1 changes while native set 0 of that
    // vertex must stay at zero.
    EXPECT_EQ(mesh->GetVertexTexCoords(0, 1), Vec2(0.5f, 0.25f));
    EXPECT_EQ(mesh->GetVertexTexCoords(0, 0), Vec2(0, 0));
    EXPECT_EQ(mesh->GetVertexTexCoords(1, 0), Vec2(0.75f, 1));
    EXPECT_EQ(mesh->GetVertexDisplacement(0), 0.125f);
    EXPECT_EQ(Eval<double>("m:GetVertexTexCoords(1, 2).x"), 0.5);
    EXPECT_EQ(Eval<double>("m:GetRenderLayers()"), 6.0);
    EXPECT_TRUE(Eval<bool>("m:GetSkinned()"));
}

TEST_F(MeshLua, WholeMeshOperations)
{
    // Moving by 1 along x puts the corners at (1, 0), (3, 0) and (1, 2); doubling y then moves the
    // last to (1, 4). The largest x is therefore 3 and the largest y 4, in the vertices as in the
    // bounds. The triangle stays in the plane z = 0, so its normal lies along z, and its sign is
    // left open.
    ASSERT_EQ(Run("m = CreateMesh()\n"
                  "m:AddVertex(0, 0, 0); m:AddVertex(2, 0, 0); m:AddVertex(0, 2, 0)\n"
                  "m:AddPrimitive(1, 2, 3)\n"
                  "m:Translate(1, 0, 0)\n"
                  "m:Scale(1, 2, 1)\n"
                  "m:UpdateNormals()\n"
                  "m:UpdateBounds()"),
              "");
    const Case cases[] = {
        {"m:GetVertexPosition(2).x", 3},
        {"m:GetVertexPosition(3).y", 4},
        {"math.abs(m:GetVertexNormal(1).z)", 1},
        {"m.bounds.max.x", 3},
        {"m.bounds.max.y", 4},
        {"m:Copy():CountVertices()", 3},
    };
    for (const Case& c : cases) EXPECT_NEAR(Eval<double>(c.expression), c.expected, 1e-5) << c.expression;
    // Only the type of the result is pinned, not whether it is true or false for this mesh.
    EXPECT_EQ(Eval<std::string>("type(m:UpdateTangents())"), "boolean");
    EXPECT_EQ(Run("m:Recenter(true, false, false); m:Rotate(0, 90, 0); m:Transform(Mat4())"), "");
    // Equality in scripts goes by object and not by content: a copy with the same vertices is
    // still a different mesh.
    EXPECT_FALSE(Eval<bool>("m:Copy() == m"));

    // "extra" holds any engine object; "material" starts nil.
    EXPECT_EQ(Eval<std::string>("tostring(m.material)"), "nil");
    // The two meshes now refer to each other, so the test undoes both links further down. The
    // inner link has to go first, because once m.extra is nil the expression m.extra.extra would
    // index nil and raise an error.
    EXPECT_EQ(Run("m.extra = CreateMesh(); m.extra.extra = m"), "");
    EXPECT_TRUE(Eval<bool>("m.extra.extra == m"));
    EXPECT_EQ(Run("m.extra.extra = nil; m.extra = nil"), "");
    EXPECT_EQ(Eval<std::string>("tostring(m.extra)"), "nil");
}

// Numbers that reach no vertex or texture set raise the mesh's errors from
// the script call, with the mesh left as it was; argument lists that match
// no form raise the binding's error.
TEST_F(MeshLua, BadNumbersAndArgumentsRaiseErrors)
{
    ASSERT_EQ(Run("m = CreateMesh(); m:AddVertex(1, 1, 1); m:AddVertex(2, 2, 2)"), "");
    struct ErrorCase
    {
        const char* code;
        const char* message;
    };
    // With two vertices, the script numbers 1 and 2 are valid, and so are sets 1 and 2. The number
    // 4294967297 is 2^32 + 1 and would wrap to the valid vertex 1 if it were narrowed unchecked.
    // AddPrimitive(1, 2) matches a form of the binding and fails in the mesh, which holds
    // triangles; AddPrimitive(1) matches no form at all.
    const ErrorCase cases[] = {
        {"m:GetVertexPosition(0)", "Assert failed."},
        {"m:GetVertexPosition(3)", "Assert failed."},
        {"m:GetVertexPosition(-1)", "Assert failed."},
        {"m:GetVertexPosition(4294967297)", "Assert failed."},
        {"m:GetVertexNormal(3)", "Assert failed."},
        {"m:GetVertexTexCoords(0, 1)", "Assert failed."},
        {"m:GetVertexDisplacement(9)", "Assert failed."},
        {"m:SetVertexPosition(0, 5, 5, 5)", "Assert failed."},
        {"m:SetVertexNormal(3, Vec3(1, 0, 0))", "Assert failed."},
        {"m:SetVertexColor(3, 1, 1, 1)", "Assert failed."},
        {"m:SetVertexTexCoords(4294967297, 1, 1)", "Assert failed."},
        {"m:SetVertexDisplacement(0, 0.5)", "Assert failed."},
        {"m:SetVertexTexCoords(1, 0.5, 0.5, 3)", "Index out of range"},
        {"m:SetVertexTexCoords(1, Vec2(0.5, 0.5), 0)", "Index out of range"},
        {"m:GetVertexTexCoords(1, 3)", "Index out of range"},
        {"m:AddPrimitive(1, 2)", "Wrong number of primtive indices."},
        {"CreateMesh(MESH_LINES)", Lua::NoMatchingOverload},
        {"CreateMesh(MESH_LINES, {})", Lua::NoMatchingOverload},
        {"CreateMesh('triangles', {}, {})", Lua::NoMatchingOverload},
        {"m:AddVertex('x', 0, 0)", Lua::NoMatchingOverload},
        {"m:AddVertex(1, 2)", Lua::NoMatchingOverload},
        {"m:AddPrimitive(1)", Lua::NoMatchingOverload},
        {"m:SetVertexColor(1, 1, 1)", Lua::NoMatchingOverload},
    };
    // The message is searched for as a part of the error, so text that Lua puts around it does not
    // matter.
    for (const ErrorCase& c : cases)
        EXPECT_NE(ErrorOf(c.code).find(c.message), std::string::npos) << c.code;

    auto mesh = Global("m");
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->CountVertices(), 2u);
    EXPECT_EQ(mesh->GetVertexPosition(0), Vec3(1, 1, 1));
    EXPECT_EQ(mesh->GetVertexTexCoords(0, 1), Vec2(0, 0));
    EXPECT_EQ(mesh->CountPrimitives(), 0u);
}

TEST_F(MeshLua, DebugTablesOfMeshAndLod)
{
    // The primitive (2, 1) is stored as the native indices 1, 0. The debug table is itself
    // numbered from 1 but holds those native values, so d.indices[1] is 1 and d.indices[2] is 0.
    // The script never calls UpdateBounds, yet the bounds in the table must cover both vertices.
    ASSERT_EQ(Run("m = CreateMesh(MESH_LINES, {}, {})\n"
                  "m:AddVertex(1, 2, 3); m:AddVertex(4, 5, 6)\n"
                  "m:AddPrimitive(2, 1)\n"
                  "d = m:debug()"),
              "");
    const Case cases[] = {
        {"#d.vertices", 2},
        {"d.vertices[2].position.y", 5},
        {"d.vertices[1]:debug().displacement", 1},
        {"#d.indices", 2},
        {"d.indices[1]", 1},
        {"d.indices[2]", 0},
        {"d.bounds.max.z", 6},
        {"d.bounds.min.x", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval<double>(c.expression), c.expected) << c.expression;
    EXPECT_EQ(Eval<std::string>("tostring(d.material)"), "nil");

    // The tables are copies: changing them leaves the mesh alone.
    EXPECT_EQ(Run("d.indices[1] = 7; d.vertices[1] = nil"), "");
    auto mesh = Global("m");
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(mesh->CountVertices(), 2u);
    // TearDown clears just m and lod, so this table has to be dropped here.
    Run("d = nil");

    // The Lod is made natively and then handed to Lua, so the test keeps a pointer through which
    // it can watch what a script assignment does to the native list.
    auto lod = std::make_shared<Lod>();
    lod->meshes.push_back(mesh);
    Lua::PushObject(L, lod);
    lua_setglobal(L, "lod");
    EXPECT_EQ(Eval<int>("#lod.meshes"), 1);
    EXPECT_TRUE(Eval<bool>("lod.meshes[1] == m"));
    EXPECT_TRUE(Eval<bool>("lod:debug().meshes[1] == m"));
    EXPECT_EQ(Run("lod.meshes = {m, CreateMesh()}"), "");
    ASSERT_EQ(lod->meshes.size(), 2u);
    // Assigning a table replaces the list but keeps the identity of its meshes: the first entry is
    // the very mesh behind m, not a copy.
    EXPECT_EQ(lod->meshes[0], mesh);
    EXPECT_EQ(Eval<int>("#lod:debug().meshes"), 2);
}
