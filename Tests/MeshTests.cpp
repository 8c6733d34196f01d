// Meshes as data: creation, vertex and index editing, primitives and their
// records, whole-mesh properties and what reaches the render mirror.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MeshTestSupport.h"
#include "Models/Material.h"
#include "Render/RenderingThreadManager.h"

using namespace Veltrane;
using namespace VeltraneTest;

using MeshData = MeshFixture;

// A refused mesh shows only as a null result: nothing is printed and no command is posted, so a
// caller has to test the pointer.
TEST_F(MeshData, CreateMeshRefusesBadInputSilently)
{
    struct Case
    {
        const char* what;
        int primitives;
        int vertices;
        std::vector<uint32_t> indices;
    };
    // The last three cases pass no indices, so only the primitive size can be the reason for
    // refusal. In the second, index 3 with three vertices is the first value out of range.
    // 0xFFFFFFFF would wrap to 0 if a range check added one to it.
    const Case cases[] = {
        {"triangles with four indices", MESH_TRIANGLES, 4, {0, 1, 2, 3}},
        {"an index equal to the vertex count", MESH_TRIANGLES, 3, {0, 1, 3}},
        {"a huge index", MESH_LINES, 2, {0, 0xFFFFFFFF}},
        {"primitive size 5", 5, 5, {}},
        {"primitive size 0", 0, 0, {}},
        {"primitive size -1", -1, 3, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<Vertex> vertices(c.vertices);
        std::shared_ptr<Mesh> mesh;
        // The cast lets through sizes that are no enumerator. The mesh is assigned inside the
        // lambda because PrintedBy hands back only the text.
        std::string printed = PrintedBy([&] { mesh = CreateMesh(MeshPrimitives(c.primitives), vertices, c.indices); });
        EXPECT_EQ(mesh, nullptr) << c.what;
        EXPECT_EQ(printed, "") << c.what;
    }
    // The recorder keeps commands until they are taken, so one check after the loop covers all the
    // cases.
    EXPECT_TRUE(Posted().empty());
}

// The count is a whole-number division by the primitive size, taken over the indices if there are
// any and over the vertices otherwise.
TEST_F(MeshData, PrimitivesCountIndicesOrElseVertices)
{
    struct Case
    {
        const char* what;
        MeshPrimitives primitives;
        int vertices;
        std::vector<uint32_t> indices;
        uint32_t count;
    };
    // Five vertices give 5 / 3 = 1 triangle and the two left over are ignored. Six indices over
    // four vertices give 6 / 3 = 2, where counting the vertices would give 1.
    const Case cases[] = {
        {"five unindexed vertices as triangles", MESH_TRIANGLES, 5, {}, 1},
        {"six unindexed vertices as triangles", MESH_TRIANGLES, 6, {}, 2},
        {"two triangles over four vertices", MESH_TRIANGLES, 4, {0, 1, 2, 0, 2, 3}, 2},
        {"three points", MESH_POINTS, 3, {}, 3},
        {"empty quads", MESH_QUADS, 0, {}, 0},
    };
    for (const Case& c : cases)
    {
        auto mesh = CreateMesh(c.primitives, std::vector<Vertex>(c.vertices), c.indices);
        ASSERT_NE(mesh, nullptr) << c.what;
        EXPECT_EQ(mesh->CountPrimitives(), c.count) << c.what;
    }
}

TEST_F(MeshData, ANewMeshStartsFromTheDefaults)
{
    auto mesh = CreateMesh(MESH_QUADS);
    Aabb bounds = mesh->GetBounds();
    EXPECT_EQ(bounds.min, Vec3());
    EXPECT_EQ(bounds.max, Vec3());
    EXPECT_EQ(bounds.radius, 0.0f);
    // All 32 layer bits are set, so a new mesh is in every render layer.
    EXPECT_EQ(mesh->GetRenderLayers(), 0xFFFFFFFFu);
    EXPECT_EQ(mesh->GetMaterial(), nullptr);
    EXPECT_FALSE(mesh->GetSkinned());
    EXPECT_TRUE(mesh->GetPrimitiveRecords().empty());
    EXPECT_EQ(mesh->GetSurfaceParameter(), 1.0f);
    EXPECT_EQ(mesh->GetPrimitiveSize(), MESH_QUADS);
    // Empty: nothing to send until the first edit.
    EXPECT_FALSE(Modified(mesh));
    EXPECT_EQ(Posted(), std::vector<std::string>{"Initialize"});
    // The mirror learnt the primitive size before it was shared.
    EXPECT_EQ(mesh->GetRenderMesh()->primitives, 4);

    // Neither displacement nor colour is passed here, so the vertex gets displacement 1 and all
    // four colour components at 1. This first edit is also what marks the mesh as modified.
    uint32_t index = mesh->AddVertex(Vec3(1, 2, 3));
    EXPECT_EQ(mesh->GetVertexDisplacement(index), 1.0f);
    EXPECT_EQ(mesh->GetVertexColor(index), Vec4(1.0f));
    EXPECT_TRUE(Modified(mesh));

    // Made with vertices, it is sent at the next frame without an edit.
    EXPECT_TRUE(Modified(SquareTriangles()));
}

TEST_F(MeshData, AddedVerticesGrowTheBoundsFromTheFirstOne)
{
    auto mesh = CreateMesh();
    // An empty mesh reports a box at the origin. If the first vertex merely extended that box, min
    // would come out as (0, 0, 0) instead of (2, 3, 4).
    mesh->AddVertex(Vec3(2, 3, 4));
    EXPECT_EQ(mesh->GetBounds().min, Vec3(2, 3, 4)) << "the origin is not part of the first box";
    EXPECT_EQ(mesh->GetBounds().max, Vec3(2, 3, 4));
    // The numbers are position (-1, 5, 4), normal (0, 0, 1), texture coordinates (0.5, 0.25) and
    // displacement 0.5. The box now spans x from -1 to 2 and y from 3 to 5, while z stays at 4.
    mesh->AddVertex(-1, 5, 4, 0, 0, 1, 0.5f, 0.25f, 0.5f);
    Aabb bounds = mesh->GetBounds();
    EXPECT_EQ(bounds.min, Vec3(-1, 3, 4));
    EXPECT_EQ(bounds.max, Vec3(2, 5, 4));
    EXPECT_EQ(bounds.center, Vec3(0.5f, 4, 4));
    EXPECT_EQ(bounds.size, Vec3(3, 2, 0));
    // The radius is half the box diagonal: size (3, 2, 0) gives the square root of 9 + 4, halved,
    // about 1.8.
    EXPECT_FLOAT_EQ(bounds.radius, std::sqrt(13.0f) / 2);
    EXPECT_EQ(mesh->GetVertexNormal(1), Vec3(0, 0, 1));
    EXPECT_EQ(mesh->GetVertexTexCoords(1), Vec2(0.5f, 0.25f));
    EXPECT_EQ(mesh->GetVertexDisplacement(1), 0.5f);

    // Moving a vertex leaves the bounds as they were.
    mesh->SetVertexPosition(0, Vec3(10, 10, 10));
    // Adding a vertex extends the box, but a moved one needs UpdateBounds, which works the box out
    // again from the current positions.
    EXPECT_EQ(mesh->GetBounds().max, Vec3(2, 5, 4));
    mesh->UpdateBounds();
    EXPECT_EQ(mesh->GetBounds().max, Vec3(10, 10, 10));
}

// On a point mesh AddVertex also appends the new vertex's index, so each vertex is a primitive at
// once. A triangle mesh gets no indices until primitives are added.
TEST_F(MeshData, PointMeshesIndexEveryAddedVertex)
{
    auto points = CreateMesh(MESH_POINTS);
    auto triangles = CreateMesh(MESH_TRIANGLES);
    for (int n = 0; n < 3; ++n)
    {
        points->AddVertex(Vec3(float(n)));
        triangles->AddVertex(Vec3(float(n)));
        EXPECT_EQ(points->GetIndices().size(), std::size_t(n + 1));
    }
    EXPECT_EQ(points->GetIndices(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(triangles->GetIndices().empty());
}

TEST_F(MeshData, VertexSettersStoreWhatTheyAreGiven)
{
    auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners());
    // This vector is about 7 long and has one tiny component, so normalising or rounding it on the
    // way in would fail the exact comparison.
    Vec3 odd(0.3f, -7.0f, 1e-20f);
    mesh->SetVertexNormal(2, odd);
    EXPECT_EQ(mesh->GetVertexNormal(2), odd) << "stored as given, not normalised";
    mesh->SetVertexTexCoords(2, Vec2(0.7f, 0.8f), 1);
    EXPECT_EQ(mesh->GetVertexTexCoords(2, 1), Vec2(0.7f, 0.8f));
    EXPECT_EQ(mesh->GetVertexTexCoords(2, 0), Vec2(1, 1)) << "set 0 untouched";
    // The form with three colour components fills in alpha as 1.
    mesh->SetVertexColor(1, 0.1f, 0.2f, 0.3f);
    EXPECT_EQ(mesh->GetVertexColor(1), Vec4(0.1f, 0.2f, 0.3f, 1.0f));
    mesh->SetVertexDisplacement(3, 0.25f);
    EXPECT_EQ(mesh->GetVertexDisplacement(3), 0.25f);
    // Tangent and bitangent stay zero: making a mesh from vertices with texture coordinates does
    // not derive them.
    EXPECT_EQ(mesh->GetVertexTangent(0), Vec3());
    EXPECT_EQ(mesh->GetVertexBitangent(0), Vec3());
}

TEST_F(MeshData, FindOrAddVertexMatchesWithinItsTolerances)
{
    auto mesh = CreateMesh();
    mesh->AddVertex(Vec3(1, 1, 1), Vec3(0, 0, 1), Vec2(0.5f, 0.5f));
    struct Case
    {
        const char* what;
        Vec3 position, normal;
        Vec2 uv;
        bool found;
    };
    // The accepted offset of 0.009 and the refused one of 0.02 bracket the position tolerance.
    // Each of the last three cases differs from the first vertex in one attribute only, so that
    // attribute alone must cause the miss.
    const Case cases[] = {
        {"the same vertex", Vec3(1, 1, 1), Vec3(0, 0, 1), Vec2(0.5f, 0.5f), true},
        {"0.009 away", Vec3(1.009f, 1, 1), Vec3(0, 0, 1), Vec2(0.5f, 0.5f), true},
        {"0.02 away", Vec3(1.02f, 1, 1), Vec3(0, 0, 1), Vec2(0.5f, 0.5f), false},
        {"a normal 10 degrees off", Vec3(1, 1, 1), Vec3(0, std::sin(0.1745f), std::cos(0.1745f)), Vec2(0.5f, 0.5f),
         false},
        {"texture coordinates 0.02 off", Vec3(1, 1, 1), Vec3(0, 0, 1), Vec2(0.52f, 0.5f), false},
    };
    for (const Case& c : cases)
    {
        // The count is read on each pass because every miss adds a vertex. The three misses
        // therefore return 1, 2 and 3, and later lookups are compared with those vertices too.
        uint32_t before = mesh->CountVertices();
        uint32_t index = mesh->FindOrAddVertex(c.position, c.normal, c.uv);
        if (c.found)
        {
            EXPECT_EQ(index, 0u) << c.what;
            EXPECT_EQ(mesh->CountVertices(), before) << c.what;
        }
        else
        {
            EXPECT_EQ(index, before) << c.what;
            EXPECT_EQ(mesh->GetVertexDisplacement(index), 1.0f) << c.what;
        }
    }
}

TEST_F(MeshData, AddPrimitiveChecksItsCorners)
{
    auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners());
    Posted();
    uint32_t result = 0;
    // The last argument is the flags, so this asks for a triangle with corners 0, 0 and 1. A
    // repeated corner is reported by a printed line and the result 0xFFFFFFFF, not by an
    // exception, and no index is added.
    std::string printed = PrintedBy([&] { result = mesh->AddPrimitive(0, 0, 1, 15); });
    EXPECT_EQ(printed, "Error: Primtive uses same vertex multiple times\n");
    EXPECT_EQ(result, 0xFFFFFFFFu);
    EXPECT_TRUE(mesh->GetIndices().empty());

    // There is a form for each number of corners, and it has to match the mesh's primitive size.
    // Here 0, 1 are two corners and 15 the flags; a mismatch raises before any index is stored.
    EXPECT_EQ(RuntimeErrorOf([&] { mesh->AddPrimitive(0, 1, 15); }), "Wrong number of primtive indices.");
    EXPECT_EQ(RuntimeErrorOf([&] { mesh->AddPrimitive(0, 1, 2, 3, 15); }), "Wrong number of primtive indices.");
    auto quads = CreateMesh(MESH_QUADS, SquareCorners());
    EXPECT_EQ(RuntimeErrorOf([&] { quads->AddPrimitive(0, 1, 2, 15); }), "Wrong number of primtive indices.");
    EXPECT_TRUE(quads->GetIndices().empty());

    // Corners beyond the vertices are taken: Validate and Submit report them.
    EXPECT_EQ(mesh->AddPrimitive(0, 1, 2, 15), 0u);
    // The result is the number of the primitive, not the position of its first index: the second
    // triangle is 1, though its indices start at 3.
    EXPECT_EQ(mesh->AddPrimitive(0, 2, 9, 15), 1u);
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 9}));
}

TEST_F(MeshData, PrimitiveRecordsAppearWithTheFirstFlagsOtherThan15)
{
    auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners());
    mesh->AddPrimitive(0, 1, 2, 15);
    mesh->AddPrimitive(0, 2, 3, 15);
    EXPECT_TRUE(mesh->GetPrimitiveRecords().empty());
    // Without records there is nothing to read, so even a valid primitive number raises.
    // PrimitiveFlagsOf tests for empty records first for this reason.
    EXPECT_EQ(RuntimeErrorOf([&] { mesh->GetPrimitiveFlags(0); }), "Assert failed.");
    mesh->SetPrimitiveFlags(1, 15);
    EXPECT_TRUE(mesh->GetPrimitiveRecords().empty()) << "15 on no records changes nothing";

    // Flags of 7 create records for all three primitives at once, and the two earlier ones are
    // filled in with 15.
    EXPECT_EQ(mesh->AddPrimitive(1, 2, 3, 7), 2u);
    ASSERT_EQ(mesh->GetPrimitiveRecords().size(), 3u);
    EXPECT_EQ(mesh->GetPrimitiveFlags(0), 15u);
    EXPECT_EQ(mesh->GetPrimitiveFlags(1), 15u);
    EXPECT_EQ(mesh->GetPrimitiveFlags(2), 7u);

    // Once records exist, even a primitive with flags 15 gets one, which keeps the record number
    // equal to the primitive number.
    mesh->AddPrimitive(3, 1, 0, 15);
    ASSERT_EQ(mesh->GetPrimitiveRecords().size(), 4u) << "one record per primitive from now on";
    mesh->SetPrimitiveFlags(0, 5);
    EXPECT_EQ(mesh->GetPrimitiveFlags(0), 5u);
    EXPECT_EQ(RuntimeErrorOf([&] { mesh->SetPrimitiveFlags(4, 5); }), "Assert failed.");
    EXPECT_EQ(mesh->GetPrimitiveRecords().size(), 4u);
}

TEST_F(MeshData, IndexEditing)
{
    auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners(), {0, 1, 2, 0, 2, 3});
    // Creation with vertices marks the mesh as modified. The mark is removed here so that the
    // check after the single-index edits can show they add none.
    Veltrane::Core::GameEngine::Get()->modifiedmeshes.clear();

    // Single indices neither check nor mark the mesh.
    EXPECT_EQ(mesh->AddIndice(3), 6u);
    mesh->SetIndice(6, 1);
    // Primitive 0, corner 1 is index position 0 * 3 + 1 = 1, which changes from 1 to 3. With the
    // index just appended there are seven, no longer a multiple of three, and these calls accept
    // that.
    mesh->SetPrimitiveVertex(0, 1, 3);
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{0, 3, 2, 0, 2, 3, 1}));
    EXPECT_FALSE(Modified(mesh));

    // The length stays at seven: three values are replaced and the other four become 0. An array
    // longer than the present one is refused whole.
    mesh->SetIndices({3, 2, 1});
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{3, 2, 1, 0, 0, 0, 0})) << "the tail is zero-filled";
    EXPECT_TRUE(Modified(mesh));
    EXPECT_EQ(RuntimeErrorOf([&] { mesh->SetIndices(std::vector<uint32_t>(8, 1)); }), "Indice array too big");
    EXPECT_EQ(mesh->GetIndices(), (std::vector<uint32_t>{3, 2, 1, 0, 0, 0, 0}));

    std::vector<Vertex> replacement = {VertexAt(Vec3(5, 5, 5))};
    // A short vertex array overwrites only the vertices it covers, unlike a short index array, and
    // the bounds are updated without a call to UpdateBounds.
    mesh->SetVertices(replacement);
    EXPECT_EQ(mesh->GetVertexPosition(0), Vec3(5, 5, 5));
    EXPECT_EQ(mesh->GetVertexPosition(1), Vec3(1, 0, 0)) << "the rest stay";
    EXPECT_EQ(mesh->GetBounds().max, Vec3(5, 5, 5));
    EXPECT_EQ(RuntimeErrorOf([&] { mesh->SetVertices(std::vector<Vertex>(5)); }), "Vertex array too big");
    EXPECT_EQ(mesh->CountVertices(), 4u);
}

TEST_F(MeshData, EdgesRunRoundEachPrimitive)
{
    // Edge e belongs to primitive e / 3 and starts at corner e % 3. Edge 4 is corner 1 of (0, 2,
    // 3), so it runs from 2 to 3. The diagonal is counted once for each triangle, which makes six
    // edges, not five.
    auto triangles = SquareTriangles();
    EXPECT_EQ(triangles->CountEdges(), 6u);
    EXPECT_EQ(triangles->GetEdgeVertex(2, 0), 2u);
    EXPECT_EQ(triangles->GetEdgeVertex(2, 1), 0u) << "the last corner's edge ends at the first";
    EXPECT_EQ(triangles->GetEdgeVertex(4, 1), 3u);
    EXPECT_EQ(triangles->GetEdgeVertex(5, 1), 0u);
    auto quad = SquareQuad();
    // The quad's indices are 0, 3, 2, 1, so edge 3 starts at vertex 1 and wraps round to vertex 0,
    // and edge 2 runs from 2 to 1.
    EXPECT_EQ(quad->GetEdgeVertex(3, 1), 0u);
    EXPECT_EQ(quad->GetEdgeVertex(2, 1), 1u);

    struct Case
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
        uint32_t edges;
    };
    // Edges are counted for indexed triangles and quads; line meshes and meshes without indices
    // report 0.
    const Case counts[] = {
        {"lines", CreateMesh(MESH_LINES, SquareCorners(), {0, 1, 2, 3}), 0},
        {"unindexed triangles", CreateMesh(MESH_TRIANGLES, SquareCorners()), 0},
        {"a quad", quad, 4},
    };
    for (const Case& c : counts) EXPECT_EQ(c.mesh->CountEdges(), c.edges) << c.what;

    EXPECT_EQ(RuntimeErrorOf([&] { triangles->GetEdgeVertex(6, 0); }), "Index out of range.");
    EXPECT_EQ(RuntimeErrorOf([&] { triangles->GetEdgeVertex(0, 2); }), "Index out of range.");
}

// Out-of-range positions raise on the calling thread and change nothing.
TEST_F(MeshData, PositionsOutOfRangeRaiseAndLeaveTheMeshAsItWas)
{
    auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners(), {0, 1, 2, 0, 2, 3});
    auto unindexed = CreateMesh(MESH_TRIANGLES, SquareCorners());
    // These are copies taken before any call, so the checks below compare the mesh with its
    // earlier state and not with itself.
    const std::vector<Vertex> vertices = mesh->GetVertices();
    const std::vector<uint32_t> indices = mesh->GetIndices();
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* error;
    };
    // Most positions are the first one past the end: four vertices, six indices, two triangles.
    // Primitive 0x55555556 times 3 is 0x100000002, which wraps to position 2 in 32 bits and would
    // look valid. Unindexed primitive 1, corner 1 means vertex 4, one too many. Vertex 99 with set
    // 2 is wrong twice, so the message shows which check runs first.
    const Case cases[] = {
        {"GetVertexPosition", [&] { mesh->GetVertexPosition(4); }, "Assert failed."},
        {"SetVertexPosition", [&] { mesh->SetVertexPosition(4, Vec3(1)); }, "Assert failed."},
        {"SetVertexNormal", [&] { mesh->SetVertexNormal(0xFFFFFFFF, Vec3(1)); }, "Assert failed."},
        {"SetVertexColor", [&] { mesh->SetVertexColor(9, Vec4(1)); }, "Assert failed."},
        {"SetVertexDisplacement", [&] { mesh->SetVertexDisplacement(4, 0); }, "Assert failed."},
        {"GetVertexTangent", [&] { mesh->GetVertexTangent(4); }, "Assert failed."},
        {"texture set 2", [&] { mesh->GetVertexTexCoords(0, 2); }, "Index out of range"},
        {"texture set -1", [&] { mesh->SetVertexTexCoords(0, Vec2(), -1); }, "Index out of range"},
        {"the set is checked before the vertex", [&] { mesh->SetVertexTexCoords(99, Vec2(), 2); },
         "Index out of range"},
        {"a bad vertex with set 1", [&] { mesh->SetVertexTexCoords(4, Vec2(), 1); }, "Assert failed."},
        {"SetIndice", [&] { mesh->SetIndice(6, 0); }, "Assert failed."},
        {"SetPrimitiveVertex", [&] { mesh->SetPrimitiveVertex(2, 0, 0); }, "Assert failed."},
        {"a primitive number that wraps", [&] { mesh->SetPrimitiveVertex(0x55555556, 0, 0); }, "Assert failed."},
        {"GetPrimitiveVertex corner", [&] { mesh->GetPrimitiveVertex(0, 3); }, "Assert failed."},
        {"GetPrimitiveVertex primitive", [&] { mesh->GetPrimitiveVertex(2, 0); }, "Assert failed."},
        {"unindexed beyond the vertices", [&] { unindexed->GetPrimitiveVertex(1, 1); }, "Assert failed."},
        {"GetPrimitiveNormal", [&] { mesh->GetPrimitiveNormal(2); }, "Assert failed."},
        {"NormalsDiffer", [&] { mesh->NormalsDiffer(0, 4, 0.1f); }, "Assert failed."},
        {"AppendTo nothing", [&] { mesh->AppendTo(nullptr); }, "Assert failed."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RuntimeErrorOf(c.call), c.error) << c.what;
        EXPECT_EQ(mesh->GetIndices(), indices) << c.what;
        // A changed count stops the test here, because the loop below reads the mesh at every
        // position of the saved copy.
        ASSERT_EQ(mesh->CountVertices(), vertices.size()) << c.what;
        for (std::size_t n = 0; n < vertices.size(); ++n)
        {
            EXPECT_EQ(mesh->GetVertexPosition(uint32_t(n)), vertices[n].position) << c.what;
            EXPECT_EQ(mesh->GetVertexNormal(uint32_t(n)), vertices[n].normal) << c.what;
        }
    }
}

TEST_F(MeshData, SettersPostToTheMirrorOnlyOnChange)
{
    // The mesh is left empty so that creation does not mark it as modified; only a setter can do
    // so in this test.
    auto mesh = CreateMesh(MESH_TRIANGLES);
    auto material = CreateMaterial();
    Posted();

    // These values equal the defaults, so each setter sees no change and posts nothing.
    mesh->SetRenderLayers(0xFFFFFFFF);
    mesh->SetSkinned(false);
    mesh->SetSurfaceParameter(1.0f);
    mesh->SetMaterial(nullptr);
    EXPECT_TRUE(Posted().empty());
    EXPECT_FALSE(Modified(mesh));

    // The repeated calls for layers and material leave no second entry in the list, which
    // otherwise follows the order of the calls.
    mesh->SetRenderLayers(6);
    mesh->SetRenderLayers(6);
    mesh->SetSkinned(true);
    mesh->SetSurfaceParameter(0.5f);
    mesh->SetMaterial(material);
    mesh->SetMaterial(material);
    EXPECT_EQ(Posted(), (std::vector<std::string>{"SetRenderLayers", "SetSkinned", "SetParameter", "SetMaterial"}));
    EXPECT_TRUE(Modified(mesh)) << "the skinned flag changes the GPU vertex";
    // The mirror is read only after Posted has run the commands; until then its fields still hold
    // the old values.
    const auto& mirror = *mesh->GetRenderMesh();
    EXPECT_EQ(mirror.renderlayers, 6u);
    EXPECT_TRUE(mirror.skinned);
    EXPECT_EQ(mirror.parameter, 0.5f);
    EXPECT_EQ(mesh->GetMaterial(), material);

    // The mesh itself keeps null, while its mirror falls back to the rendering thread manager's
    // default material.
    mesh->SetMaterial(nullptr);
    EXPECT_EQ(Posted(), std::vector<std::string>{"SetMaterial"});
    EXPECT_EQ(mirror.material, Veltrane::Core::GameEngine::Get()->renderingthreadmanager->GetDefaultMaterial());
}

TEST_F(MeshData, CopyTakesTheGeometryRecordsFlagAndMaterial)
{
    auto mesh = SquareTriangles();
    // Flags other than 15 make the mesh keep records, so there is something for the copy to take
    // over.
    mesh->SetPrimitiveFlags(1, 3);
    mesh->SetSkinned(true);
    auto material = CreateMaterial();
    mesh->SetMaterial(material);
    mesh->SetRenderLayers(2);
    mesh->SetSurfaceParameter(4.0f);
    mesh->extra = CreateMaterial();
    // The commands from setting up the original are dropped, so the later list holds those of the
    // copy alone.
    Posted();

    auto copy = mesh->Copy();
    ASSERT_NE(copy, mesh);
    EXPECT_EQ(copy->GetPrimitiveSize(), MESH_TRIANGLES);
    EXPECT_EQ(copy->GetIndices(), mesh->GetIndices());
    EXPECT_EQ(copy->CountVertices(), 4u);
    EXPECT_EQ(copy->GetVertexTexCoords(2), Vec2(1, 1));
    EXPECT_EQ(copy->GetBounds().max, Vec3(1, 1, 0));
    EXPECT_EQ(copy->GetPrimitiveFlags(1), 3u);
    EXPECT_TRUE(copy->GetSkinned());
    EXPECT_EQ(copy->GetMaterial(), material);
    // Layers, surface parameter and extra are not copied. The original has 2, 4 and a material
    // there, so the defaults seen here cannot come from it.
    EXPECT_EQ(copy->GetRenderLayers(), 0xFFFFFFFFu);
    EXPECT_EQ(copy->GetSurfaceParameter(), 1.0f);
    EXPECT_EQ(copy->extra, nullptr);
    EXPECT_TRUE(Modified(copy));
    EXPECT_EQ(Posted(), (std::vector<std::string>{"Initialize", "SetSkinned", "SetMaterial"}));

    // Deep: editing the copy leaves the original.
    copy->SetVertexPosition(0, Vec3(9));
    copy->SetIndice(0, 3);
    EXPECT_EQ(mesh->GetVertexPosition(0), Vec3(0));
    EXPECT_EQ(mesh->GetIndices()[0], 0u);
}

TEST_F(MeshData, TheLastReferenceReleasesTheMirror)
{
    auto mesh = SquareTriangles();
    // The test holds its own reference to the mirror, so the Release command must come from the
    // end of the mesh and not from the destruction of the mirror.
    std::shared_ptr<Render::RenderMesh> mirror = mesh->GetRenderMesh();
    Posted();
    // The mesh was marked as modified when it was made, so this also relies on that mark not
    // keeping the mesh alive.
    mesh.reset();
    EXPECT_EQ(Posted(), std::vector<std::string>{"Release"});
}
