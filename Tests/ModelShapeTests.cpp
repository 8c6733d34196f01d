// Shapes built in code: counts, vertex order, coordinates, displacements
// and flags that scripts and the tessellation rely on, the counts below
// which a shape is refused, and primitive types that cannot hold it.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MeshTestSupport.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ModelShapeTests
{
    // What one mesh of a shape must report. The type is compared with GetPrimitiveSize(), which
    // works because the value of a primitive type is its number of corners, 3 for triangles and 4
    // for quads.
    struct MeshShape
    {
        MeshPrimitives type;
        uint32_t vertices;
        uint32_t primitives;
    };

    // Every primitive's corners, in order.
    std::vector<uint32_t> Corners(Mesh& mesh)
    {
        // Flat list: corner c of primitive p is at p * size + c, so the first three entries are
        // the first triangle of a triangle mesh.
        std::vector<uint32_t> corners;
        for (uint32_t p = 0; p < mesh.CountPrimitives(); ++p)
            for (uint32_t c = 0; c < uint32_t(mesh.GetPrimitiveSize()); ++c)
                corners.push_back(mesh.GetPrimitiveVertex(p, c));
        return corners;
    }

    std::vector<float> Displacements(Mesh& mesh)
    {
        // One value per vertex in vertex order; in the tests 0 marks a pinned vertex and 1 one
        // that moves fully.
        std::vector<float> values;
        for (uint32_t v = 0; v < mesh.CountVertices(); ++v) values.push_back(mesh.GetVertexDisplacement(v));
        return values;
    }

    void ExpectNear(const Vec3& actual, const Vec3& expected)
    {
        // For values that come from sines, cosines or square roots. Halves and zeros set directly
        // are compared exactly elsewhere.
        EXPECT_NEAR(actual.x, expected.x, 1e-5f);
        EXPECT_NEAR(actual.y, expected.y, 1e-5f);
        EXPECT_NEAR(actual.z, expected.z, 1e-5f);
    }
}
using namespace ModelShapeTests;

class ModelShapes : public MeshFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the world is created, and TearDown runs the other way
        // round, so the world is gone before the base is taken down.
        MeshFixture::SetUp();
        world = CreateWorld();
    }
    void TearDown() override
    {
        world.reset();
        MeshFixture::TearDown();
    }

    // The fixture is the owner that keeps the world alive: a model refers to it weakly, and the
    // test has to lock that reference to compare it.
    std::shared_ptr<World> world;
};

// Each shape's meshes as level 0 lists them, then the details that set the
// shape apart.
TEST_F(ModelShapes, CountsOrderAndValues)
{
    struct Case
    {
        const char* name;
        // Takes the world as an argument, so the lambdas in the table need no captures.
        std::function<std::shared_ptr<Model>(std::shared_ptr<World>)> make;
        std::vector<MeshShape> meshes;
        // Runs after the number of levels and meshes has been asserted, so it may index them
        // directly.
        std::function<void(Model&)> check;
    };
    const Case cases[] = {
        {"plane",
         [](auto w) { return CreatePlane(w); },
         {{MESH_TRIANGLES, 4, 2}},
         [](Model& model) {
             Mesh& mesh = *model.lods[0]->meshes[0];
             // The vertices run along x first, then along z, centred on the origin at y = 0.
             const Vec3 expected[] = {Vec3(-0.5f, 0, -0.5f), Vec3(0.5f, 0, -0.5f), Vec3(-0.5f, 0, 0.5f),
                                      Vec3(0.5f, 0, 0.5f)};
             for (uint32_t v = 0; v < 4; ++v)
             {
                 EXPECT_EQ(mesh.GetVertexPosition(v), expected[v]);
                 EXPECT_EQ(mesh.GetVertexNormal(v), Vec3(0, 1, 0));
             }
             EXPECT_EQ(mesh.GetVertexTexCoords(3), Vec2(1, 1));
             // With one segment each way all four vertices are on the rim, yet none is pinned;
             // pinning starts where a direction has more than one segment.
             EXPECT_EQ(Displacements(mesh), std::vector<float>(4, 1.0f));
             // Both triangles share the diagonal from vertex 0 to vertex 3.
             EXPECT_EQ(Corners(mesh), (std::vector<uint32_t>{2, 3, 0, 0, 3, 1}));
             EXPECT_EQ(model.GetPickMode(), PICK_MESH);
             EXPECT_EQ(model.GetBounds(BOUNDS_LOCAL).max, Vec3(0.5f, 0, 0.5f));
         }},
        {"plane of 2 x 2 quads",
         [](auto w) { return CreatePlane(w, 2, 1, 2, 2, MESH_QUADS); },
         {{MESH_QUADS, 9, 4}},
         [](Model& model) {
             Mesh& mesh = *model.lods[0]->meshes[0];
             // Only the centre moves; the rim is pinned.
             std::vector<float> rim(9, 0.0f);
             // Three rows of three vertices, so index 4 is the middle one.
             rim[4] = 1.0f;
             EXPECT_EQ(Displacements(mesh), rim);
             EXPECT_EQ(mesh.GetVertexPosition(8), Vec3(1, 0, 0.5f));
             const auto corners = Corners(mesh);
             // The first quad starts at its inner corner: with three vertices to a row it covers 0
             // and 1 in the first row and 3 and 4 in the second.
             EXPECT_EQ(std::vector<uint32_t>(corners.begin(), corners.begin() + 4),
                       (std::vector<uint32_t>{4, 3, 0, 1}));
         }},
        {"box",
         [](auto w) { return CreateBox(w); },
         {{MESH_TRIANGLES, 24, 12}},
         [](Model& model) {
             Mesh& mesh = *model.lods[0]->meshes[0];
             // Face 0 is +x, its grid running along z, then y.
             EXPECT_EQ(mesh.GetVertexPosition(0), Vec3(0.5f, -0.5f, -0.5f));
             EXPECT_EQ(mesh.GetVertexPosition(1), Vec3(0.5f, -0.5f, 0.5f));
             // The faces share no vertices, which is why there are 6 x 4 = 24 and each can have a
             // flat normal. Vertex 23 is the last one of the last face, -z.
             EXPECT_EQ(mesh.GetVertexNormal(23), Vec3(0, 0, -1));
             EXPECT_EQ(mesh.GetVertexTexCoords(0), Vec2(0, 1));
             EXPECT_EQ(Displacements(mesh), std::vector<float>(24, 1.0f));
             EXPECT_EQ(model.GetBounds(BOUNDS_LOCAL).min, Vec3(-0.5f, -0.5f, -0.5f));
             // Picked by its mesh until colliders exist.
             EXPECT_EQ(model.GetPickMode(), PICK_MESH);
         }},
        {"box of 1 x 2 x 1 segments",
         [](auto w) { return CreateBox(w, 1, 2, 3, 1, 2, 1); },
         {{MESH_TRIANGLES, 32, 20}},
         [](Model& model) {
             // The x and z faces have 2 x 3 vertices and the y faces 2 x 2, which makes 12 + 8 +
             // 12 = 32. In triangles that is 8 + 4 + 8 = 20.
             Mesh& mesh = *model.lods[0]->meshes[0];
             // The +y face follows two faces of 2 x 3 vertices.
             for (uint32_t v : {12u, 13u}) EXPECT_EQ(mesh.GetVertexTexCoords(v).y, 1.0f);
             for (uint32_t v : {14u, 15u}) EXPECT_EQ(mesh.GetVertexTexCoords(v).y, 0.0f);
             EXPECT_EQ(mesh.GetVertexPosition(12), Vec3(-0.5f, 1.0f, -1.5f));
             // Two rows on the x faces: their top and bottom rows are pinned.
             EXPECT_EQ(mesh.GetVertexDisplacement(0), 0.0f);
             // Vertex 2 begins the middle row. It lies on the side edge of its face but still
             // moves, because there is only one segment across.
             EXPECT_EQ(mesh.GetVertexDisplacement(2), 1.0f);
             // The +y face has one segment each way, so its corners are not pinned.
             EXPECT_EQ(mesh.GetVertexDisplacement(12), 1.0f);
         }},
        {"cylinder",
         [](auto w) { return CreateCylinder(w); },
         {{MESH_TRIANGLES, 36, 32}, {MESH_QUADS, 34, 16}},
         [](Model& model) {
             // The order of the meshes is fixed: caps first, then the side. Each cap has 16 + 1
             // ring vertices and a centre, 2 x 18 = 36 in all, and the side has two rows of 17.
             Mesh& caps = *model.lods[0]->meshes[0];
             Mesh& side = *model.lods[0]->meshes[1];
             // The outer ring: its first and last vertex coincide; then the centre.
             ExpectNear(caps.GetVertexPosition(0), Vec3(0.5f, 0.5f, 0));
             ExpectNear(caps.GetVertexPosition(16), Vec3(0.5f, 0.5f, 0));
             EXPECT_EQ(caps.GetVertexPosition(17), Vec3(0, 0.5f, 0));
             // The second cap starts at vertex 18, so its centre is 18 + 17 = 35.
             EXPECT_EQ(caps.GetVertexPosition(35), Vec3(0, -0.5f, 0));
             EXPECT_EQ(caps.GetVertexDisplacement(0), 0.0f);
             EXPECT_EQ(caps.GetVertexDisplacement(17), 1.0f);
             // Vertex 4 of 16 steps is a quarter turn, which points along +z. At the centre no
             // outward direction exists, so the edge normal there is zero.
             ExpectNear(caps.GetVertexEdgeNormal(4), Vec3(0, 0, 1));
             EXPECT_EQ(caps.GetVertexEdgeNormal(17), Vec3());
             const auto corners = Corners(caps);
             EXPECT_EQ(std::vector<uint32_t>(corners.begin(), corners.begin() + 3),
                       (std::vector<uint32_t>{17, 1, 0}));
             EXPECT_EQ(PrimitiveFlagsOf(caps, 0), 17u);
             // Each cap has 16 triangles, so index 16 is the first one of the bottom cap.
             EXPECT_EQ(PrimitiveFlagsOf(caps, 16), 18u);
             EXPECT_EQ(PrimitiveFlagsOf(side, 0), 5u);
             // Rows hold 17 vertices, so 18 is the second vertex of the second row.
             EXPECT_EQ(Corners(side)[0], 18u);
             // u as the cone's, v one row ahead.
             EXPECT_EQ(side.GetVertexTexCoords(17 + 8), Vec2(1.0f, -1.0f));
             ExpectNear(side.GetVertexNormal(4), Vec3(0, 0, 1));
         }},
        {"cone without a base",
         [](auto w) { return CreateCone(w, 0.5f, 1, 16, 1, 0); },
         {{MESH_TRIANGLES, 34, 16}},
         [](Model& model) {
             // Two rows of 17 vertices, the upper one drawn together at the tip. Each of the 16
             // sides therefore gives one triangle and not two.
             Mesh& mesh = *model.lods[0]->meshes[0];
             for (uint32_t p = 0; p < 16; ++p) EXPECT_EQ(PrimitiveFlagsOf(mesh, p), 6u);
             EXPECT_EQ(Corners(mesh)[0], 18u);
             // Vertex 20 is 17 + 3, in the upper row; any vertex of that row has the same position
             // but can keep its own normal and texture coordinates.
             ExpectNear(mesh.GetVertexPosition(20), Vec3(0, 0.5f, 0));
             ExpectNear(mesh.GetVertexEdgeNormal(4), Vec3(0, 0, 1));
             EXPECT_EQ(mesh.GetVertexEdgeNormal(20), Vec3());
             // The side's normals lean up and out.
             const Vec3 n = mesh.GetVertexNormal(4);
             EXPECT_GT(n.y, 0.1f);
             EXPECT_GT(n.z, 0.1f);
         }},
        {"cone with two rings of base and two rows",
         [](auto w) { return CreateCone(w, 1, 2, 8, 2, 2); },
         {{MESH_TRIANGLES, 9 + 9 + 1 + 27, 8 * 2 + 8 + 8 * 2 + 8}},
         [](Model& model) {
             // The vertices are two base rings of 9, the centre, then three side rows of 9. The
             // triangles are 16 in the outer base ring, 8 around the centre, 16 in the lower side
             // row and 8 at the tip, so 16, 24 and 40 start new groups.
             Mesh& mesh = *model.lods[0]->meshes[0];
             EXPECT_EQ(PrimitiveFlagsOf(mesh, 1), 18u);
             EXPECT_EQ(PrimitiveFlagsOf(mesh, 16), 16u);
             EXPECT_EQ(PrimitiveFlagsOf(mesh, 24), 7u);
             EXPECT_EQ(PrimitiveFlagsOf(mesh, 47), 6u);
             EXPECT_EQ(mesh.GetVertexDisplacement(9), 1.0f);
             // Vertex 19 follows 9 + 9 + 1 base vertices and so begins the bottom row of the side,
             // which is pinned, while the inner base ring at vertex 9 moves.
             EXPECT_EQ(mesh.GetVertexDisplacement(19), 0.0f);
         }},
        {"sphere of 2 segments",
         [](auto w) { return CreateSphere(w, 1, 2); },
         {{MESH_TRIANGLES, 16, 8}},
         [](Model& model) {
             Mesh& mesh = *model.lods[0]->meshes[0];
             // There are twice as many columns as segments, here 4, so one column spans 2 / 4 =
             // 0.5 in u. The pole vertex takes the middle of its column, 2 - 0.25 = 1.75, and
             // vertex 3 its end, 1.5.
             EXPECT_EQ(mesh.GetVertexTexCoords(0), Vec2(1.75f, 0));
             ExpectNear(mesh.GetVertexPosition(2), Vec3(0, 0, 1));
             ExpectNear(mesh.GetVertexPosition(3), Vec3(1, 0, 0));
             EXPECT_EQ(mesh.GetVertexTexCoords(3), Vec2(1.5f, 0.5f));
         }},
        {"sphere",
         [](auto w) { return CreateSphere(w); },
         {{MESH_TRIANGLES, 1984, 960}},
         [](Model& model) {
             Mesh& mesh = *model.lods[0]->meshes[0];
             EXPECT_EQ(mesh.GetVertexPosition(0), Vec3(0, 0.5f, 0));
             EXPECT_EQ(mesh.GetVertexPosition(1), Vec3(0, -0.5f, 0));
             // The same rule with 32 columns: a column spans 1 / 16 in u and half of that is 1 /
             // 32.
             for (uint32_t v : {0u, 1u}) EXPECT_EQ(mesh.GetVertexTexCoords(v).x, 2.0f - 1.0f / 32.0f);
             // The caps take 192 vertices; the first band starts after them
             // with its pinned upper row.
             EXPECT_EQ(mesh.GetVertexDisplacement(192), 0.0f);
             EXPECT_EQ(mesh.GetVertexDisplacement(193), 1.0f);
             // The first band lies between rows 1 and 2 of 16, and vertex 193 is in the lower one.
             // The 14 bands add 128 vertices each: 192 + 14 x 128 = 1984.
             EXPECT_EQ(mesh.GetVertexTexCoords(193).y, 2.0f / 16.0f);
             for (uint32_t v = 0; v < mesh.CountVertices(); ++v)
             {
                 // An assertion, so that a wrong radius stops at the first vertex and does not
                 // report nearly two thousand.
                 ASSERT_NEAR(mesh.GetVertexPosition(v).Length(), 0.5f, 1e-5f) << v;
                 // With a radius of 0.5, doubling the position gives the unit normal.
                 ExpectNear(mesh.GetVertexNormal(v), mesh.GetVertexPosition(v) * 2.0f);
             }
             EXPECT_EQ(mesh.GetBounds().max, Vec3(0.5f, 0.5f, 0.5f));
         }},
        {"cube sphere",
         [](auto w) { return CreateCubeSphere(w); },
         {{MESH_TRIANGLES, 6 * 81, 6 * 128}},
         [](Model& model) {
             // Eight segments to a face give 9 x 9 = 81 vertices and 8 x 8 x 2 = 128 triangles.
             // Unlike a plane with several segments, no face has a pinned rim.
             Mesh& mesh = *model.lods[0]->meshes[0];
             for (uint32_t v = 0; v < mesh.CountVertices(); ++v)
             {
                 ASSERT_NEAR(mesh.GetVertexPosition(v).Length(), 0.5f, 1e-5f) << v;
                 ASSERT_EQ(mesh.GetVertexDisplacement(v), 1.0f) << v;
             }
             EXPECT_EQ(mesh.GetVertexTexCoords(0), Vec2(0, 1));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = c.make(world);
        // Null is how a shape is refused, so this has to stop the test before the model is used.
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->lods.size(), 1u);
        const auto& meshes = model->lods[0]->meshes;
        // Must be an assertion, because the loop below indexes the expected list by the meshes
        // found.
        ASSERT_EQ(meshes.size(), c.meshes.size());
        for (size_t n = 0; n < meshes.size(); ++n)
        {
            EXPECT_EQ(meshes[n]->GetPrimitiveSize(), c.meshes[n].type);
            EXPECT_EQ(meshes[n]->CountVertices(), c.meshes[n].vertices);
            EXPECT_EQ(meshes[n]->CountPrimitives(), c.meshes[n].primitives);
            EXPECT_TRUE(meshes[n]->Validate());
            EXPECT_TRUE(Modified(meshes[n]));
        }
        EXPECT_EQ(model->world.lock(), world);
        c.check(*model);
    }
}

// Counts below the minimum, and types no mesh has, give null; types that
// cannot hold triangles raise at the first one.
TEST_F(ModelShapes, RefusedArguments)
{
    // Most entries lie just under a limit that the other test meets: one segment for planes, boxes
    // and cube spheres, two for spheres. Types 0, 5 and 9 belong to no mesh.
    const std::pair<const char*, std::function<std::shared_ptr<Model>()>> nulls[] = {
        {"plane of 0 columns", [&] { return CreatePlane(world, 1, 1, 0, 1); }},
        {"plane of 0 rows", [&] { return CreatePlane(world, 1, 1, 1, 0); }},
        {"box of 0 depth segments", [&] { return CreateBox(world, 1, 2, 3, 1, 1, 0); }},
        {"box of type 0", [&] { return CreateBox(world, 1, 1, 1, 1, 1, 1, MeshPrimitives(0)); }},
        {"box of type 5", [&] { return CreateBox(world, 1, 1, 1, 1, 1, 1, MeshPrimitives(5)); }},
        {"cylinder of 2 sides", [&] { return CreateCylinder(world, 0.5f, 1, 2); }},
        {"cylinder of 0 rows", [&] { return CreateCylinder(world, 0.5f, 1, 16, 0); }},
        {"cone of 2 sides", [&] { return CreateCone(world, 0.5f, 1, 2); }},
        {"cone of 0 rows", [&] { return CreateCone(world, 0.5f, 1, 16, 0); }},
        {"sphere of 1 segment", [&] { return CreateSphere(world, 1, 1); }},
        {"cube sphere of 0 segments", [&] { return CreateCubeSphere(world, 1, 0); }},
        {"cube sphere of type 9", [&] { return CreateCubeSphere(world, 1, 2, MeshPrimitives(9)); }},
    };
    for (const auto& [name, make] : nulls)
    {
        SCOPED_TRACE(name);
        // The call is made inside the capture, so both the null result and the silence of the
        // refusal are checked.
        std::string printed = PrintedBy([&] { EXPECT_EQ(make(), nullptr); });
        EXPECT_EQ(printed, "");
    }
    // Points and lines are valid mesh types and pass the check on arguments; the error comes only
    // when a triangle's three indices are added. The message is compared in full, spelling
    // included.
    EXPECT_EQ(RuntimeErrorOf([&] { CreateBox(world, 1, 1, 1, 1, 1, 1, MESH_POINTS); }),
              "Wrong number of primtive indices.");
    EXPECT_EQ(RuntimeErrorOf([&] { CreateCubeSphere(world, 1, 2, MESH_LINES); }),
              "Wrong number of primtive indices.");
    // A capless cylinder has only its side; shapes need no world.
    auto open = CreateCylinder(nullptr, 1, 1, 3, 1, 0);
    // Three sides are the fewest accepted, and the final 0 leaves out the caps.
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->lods[0]->meshes.size(), 1u);
    // Without caps the side moves up from index 1 to index 0, so code that looks for it must not
    // rely on a fixed index.
    EXPECT_EQ(open->lods[0]->meshes[0]->GetPrimitiveSize(), MESH_QUADS);
}
