// Whole-mesh geometry: bounds, normals, tangents, displacement, transforms,
// primitive conversion, appending, validation, winding and picking.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Math/Mat4.h"
#include "Math/dMat4.h"
#include "MeshTestSupport.h"
#include "Models/Material.h"
#include "Math/PickInfo.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace MeshGeometryTests
{
    // Works out the expected unit normal without the mesh code under test. Counterclockwise
    // corners give a normal towards the viewer: for (0,0,0), (1,0,0), (1,1,0) the cross product of
    // (0,1,0) and (-1,0,0) is (0,0,1).
    Vec3 FaceOf(const Vec3& a, const Vec3& b, const Vec3& c)
    {
        return (c - b).Cross(a - b).Normalize();
    }

    // The square's two triangles with corner 3 lifted, so the faces differ.
    std::shared_ptr<Mesh> FoldedSquare()
    {
        // Vertices 0 and 2 belong to both triangles and 3 only to the second, so lifting 3 tilts
        // the second face and leaves the first flat.
        std::vector<Vertex> corners = SquareCorners();
        corners[3].position.z = 1.0f;
        return CreateMesh(MESH_TRIANGLES, corners, {0, 1, 2, 0, 2, 3});
    }

    dMat4 Widen(const Mat4& m)
    {
        auto column = [](const Vec4& c) { return dVec4(c.x, c.y, c.z, c.w); };
        return dMat4(column(m.i), column(m.j), column(m.k), column(m.t));
    }

    // Two unit squares facing +z, at x 0 to 1 and 2 to 3, as quads.
    std::shared_ptr<Mesh> TwoQuads()
    {
        std::vector<Vertex> corners = SquareCorners();
        for (Vertex v : SquareCorners())
        {
            v.position.x += 2.0f;
            corners.push_back(v);
        }
        // Quads list their corners the other way round from triangles: 0, 3, 2, 1 runs clockwise
        // seen from +z and still faces +z. With 0, 1, 2, 3 the quads would face away and picks
        // from above would miss.
        return CreateMesh(MESH_QUADS, corners, {0, 3, 2, 1, 4, 7, 6, 5});
    }
}
using namespace MeshGeometryTests;

using MeshGeometry = MeshFixture;

// UpdateNormals adds the unit normal of each adjacent face to the normal already stored, then
// normalises the sum. Faces therefore count equally, whatever their area, and old normals blend
// into the result unless they are cleared first.
TEST_F(MeshGeometry, NormalsSumTheAdjacentFacesOntoTheStoredNormal)
{
    auto folded = FoldedSquare();
    const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 1)};
    Vec3 first = FaceOf(p[0], p[1], p[2]), second = FaceOf(p[0], p[2], p[3]);

    auto leaning = SquareTriangles();
    // The stored (1,0,0) plus the face normal (0,0,1) gives (1,0,1) before normalising; a sum
    // started from zero would give (0,0,1).
    leaning->SetVertexNormal(1, Vec3(1, 0, 0));

    auto lines = CreateMesh(MESH_LINES, SquareCorners(), {0, 1, 2, 3});
    lines->SetVertexNormal(0, Vec3(0, 5, 0));

    auto quad = SquareQuad();

    struct Case
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
        std::vector<Vec3> normals;
    };
    const Case cases[] = {
        {"shared vertices take both faces", folded,
         {(first + second).Normalize(), first, (first + second).Normalize(), second}},
        {"the sum starts from the stored normal", leaning,
         {Vec3(0, 0, 1), Vec3(1, 0, 1).Normalize(), Vec3(0, 0, 1), Vec3(0, 0, 1)}},
        {"a line mesh is left alone", lines, {Vec3(0, 5, 0), Vec3(), Vec3(), Vec3()}},
        {"a quad's corners share its face", quad, {Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1), Vec3(0, 0, 1)}},
    };
    for (const Case& c : cases)
    {
        c.mesh->UpdateNormals();
        for (uint32_t n = 0; n < 4; ++n)
            ExpectNearVec3(c.mesh->GetVertexNormal(n), c.normals[n], 1e-6f,
                           std::string(c.what) + ", vertex " + std::to_string(n));
    }
}

// UpdateNormals also refreshes the tangents, but leaves them alone when the texture coordinates
// are all zero.
TEST_F(MeshGeometry, NormalsRecomputeTangentsOnlyForTexturedMeshes)
{
    auto textured = SquareTriangles();
    std::vector<Vertex> plain = SquareCorners();
    for (Vertex& v : plain) v.texcoords = Vec4();
    auto untextured = CreateMesh(MESH_TRIANGLES, plain, {0, 1, 2, 0, 2, 3});
    untextured->UpdateNormals();
    textured->UpdateNormals();
    for (uint32_t n = 0; n < 4; ++n)
    {
        EXPECT_EQ(untextured->GetVertexTangent(n), Vec3()) << n;
        EXPECT_EQ(textured->GetVertexTangent(n), Vec3(1, 0, 0)) << n;
    }
}

TEST_F(MeshGeometry, TangentsComeFromTheFirstPrimitiveReachingEachVertex)
{
    // The second triangle's texture runs the other way along x.
    std::vector<Vertex> mirrored = SquareCorners();
    // In the second triangle u now falls from 2 at corner 3 to 1 at corner 2 while x grows from 0
    // to 1, so its tangent is (-1,0,0). Vertices 0 and 2 were reached by the first triangle and
    // keep (1,0,0); vertex 3 alone takes the new one.
    mirrored[3].texcoords = Vec4(2, 1, 0, 0);
    auto shared = CreateMesh(MESH_TRIANGLES, mirrored, {0, 1, 2, 0, 2, 3});

    // All corners share one texture coordinate: nothing to derive.
    std::vector<Vertex> flat = SquareCorners();
    for (Vertex& v : flat)
    {
        v.texcoords = Vec4(0.5f, 0.5f, 0, 0);
        v.tangent = Vec3(0, 9, 0);
    }
    auto degenerate = CreateMesh(MESH_TRIANGLES, flat, {0, 1, 2, 0, 2, 3});

    struct Case
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
        std::vector<Vec3> tangents;
    };
    const Case cases[] = {
        {"a quad shares the tangent of corners 0, 1, 2", SquareQuad(),
         {Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0)}},
        {"shared vertices keep the first triangle's", shared,
         {Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(-1, 0, 0)}},
        {"det 0 leaves them", degenerate, {Vec3(0, 9, 0), Vec3(0, 9, 0), Vec3(0, 9, 0), Vec3(0, 9, 0)}},
    };
    for (const Case& c : cases)
    {
        // True does not mean that a tangent was written: the degenerate mesh returns true as well,
        // and its stored (0,9,0) is not even normalised.
        EXPECT_TRUE(c.mesh->UpdateTangents()) << c.what;
        for (uint32_t n = 0; n < 4; ++n)
        {
            ExpectNearVec3(c.mesh->GetVertexTangent(n), c.tangents[n], 1e-6f,
                           std::string(c.what) + ", vertex " + std::to_string(n));
            EXPECT_EQ(c.mesh->GetVertexBitangent(n), Vec3()) << c.what;
        }
    }
    EXPECT_FALSE(CreateMesh(MESH_LINES, SquareCorners(), {0, 1, 2, 3})->UpdateTangents());
}

// A vertex gets 1 when it lies on an edge used by two primitives and 0 otherwise. The square's
// triangles share the diagonal from 0 to 2, so those two vertices get 1 and the other corners 0.
TEST_F(MeshGeometry, DisplacementMarksEdgesSharedByTwoPrimitives)
{
    auto mesh = SquareTriangles();
    // Emptying the list first makes the Modified check below speak for UpdateDisplacement alone.
    Veltrane::Core::GameEngine::Get()->modifiedmeshes.clear();
    mesh->UpdateDisplacement();
    const float expected[] = {1, 0, 1, 0};
    for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(mesh->GetVertexDisplacement(n), expected[n]) << n;
    EXPECT_FALSE(Modified(mesh));

    auto lines = CreateMesh(MESH_LINES, SquareCorners(), {0, 1, 2, 3});
    EXPECT_EQ(RuntimeErrorOf([&] { lines->UpdateDisplacement(); }), "Assert failed.");
    // Had the call gone ahead, vertex 0 would now hold 0, because it lies on no shared edge.
    EXPECT_EQ(lines->GetVertexDisplacement(0), 1.0f) << "unchanged";
}

// The box runs from (1,2,3) to (3,6,7), so its centre is (2,4,5). With x and z flagged the
// positions move by (-2,0,-5), and the bounds follow without a separate update.
TEST_F(MeshGeometry, RecenterMovesOnlyTheFlaggedAxes)
{
    auto mesh = CreateMesh();
    mesh->AddVertex(Vec3(1, 2, 3));
    mesh->AddVertex(Vec3(3, 6, 7));
    mesh->Recenter(true, false, true);
    Aabb bounds = mesh->GetBounds();
    ExpectNearVec3(bounds.center, Vec3(0, 4, 0), 1e-6f, "centre");
    EXPECT_EQ(bounds.min, Vec3(-1, 2, -2));
    EXPECT_EQ(bounds.max, Vec3(1, 6, 2));
    EXPECT_EQ(mesh->GetVertexPosition(0), Vec3(-1, 2, -2));
}

TEST_F(MeshGeometry, TransformsCarryPositionsAndDirections)
{
    std::vector<Vertex> corners = SquareCorners();
    for (Vertex& v : corners)
    {
        v.normal = Vec3(0, 0, 1);
        v.tangent = Vec3(1, 0, 0);
    }
    auto scaled = CreateMesh(MESH_TRIANGLES, corners, {0, 1, 2, 0, 2, 3});
    // Normals and tangents are multiplied by the same factors as positions, so a factor of 3 in z
    // leaves a normal of length 3. Code that needs unit normals has to normalise them after Scale.
    scaled->Scale(2, 1, 3);
    EXPECT_EQ(scaled->GetVertexPosition(2), Vec3(2, 1, 0));
    EXPECT_EQ(scaled->GetVertexNormal(2), Vec3(0, 0, 3)) << "not renormalised";
    EXPECT_EQ(scaled->GetVertexTangent(2), Vec3(2, 0, 0));
    EXPECT_EQ(scaled->GetBounds().max, Vec3(2, 1, 0));

    auto turned = CreateMesh(MESH_TRIANGLES, corners, {0, 1, 2, 0, 2, 3});
    // A half turn about y negates x and z. Sine and cosine leave small errors, hence the
    // tolerance, while Scale and Translate are compared exactly.
    turned->Rotate(0, 180, 0);
    ExpectNearVec3(turned->GetVertexPosition(1), Vec3(-1, 0, 0), 1e-6f, "turned position");
    ExpectNearVec3(turned->GetVertexNormal(1), Vec3(0, 0, -1), 1e-6f, "turned normal");
    ExpectNearVec3(turned->GetBounds().min, Vec3(-1, 0, 0), 1e-6f, "turned bounds");

    auto moved = SquareTriangles();
    moved->Translate(1, 2, 3);
    EXPECT_EQ(moved->GetVertexPosition(0), Vec3(1, 2, 3));
    EXPECT_EQ(moved->GetBounds().min, Vec3(1, 2, 3));
    EXPECT_EQ(moved->GetBounds().center, Vec3(1.5f, 2.5f, 3));
}

// For a line the result points from corner 1 to corner 0 of that primitive. For a quad, part
// selects one of its two triangles, and a part beyond them gives the zero vector instead of an
// error.
TEST_F(MeshGeometry, PrimitiveNormalsFollowTheWinding)
{
    auto points = CreateMesh(MESH_POINTS, SquareCorners());
    auto lines = CreateMesh(MESH_LINES, SquareCorners(), {0, 1, 2, 3});
    auto triangles = SquareTriangles();
    auto quad = SquareQuad();
    struct Case
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
        uint32_t primitive;
        int part;
        Vec3 normal;
    };
    const Case cases[] = {
        {"a point", points, 1, 0, Vec3()},
        {"a line points from corner 1 to corner 0", lines, 0, 0, Vec3(-1, 0, 0)},
        {"the second line", lines, 1, 0, Vec3(1, 0, 0)},
        {"a triangle", triangles, 1, 0, Vec3(0, 0, 1)},
        {"a quad, part 0", quad, 0, 0, Vec3(0, 0, 1)},
        {"a quad, part 1", quad, 0, 1, Vec3(0, 0, 1)},
        {"a quad, part 2", quad, 0, 2, Vec3()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.mesh->GetPrimitiveNormal(c.primitive, c.part), c.normal) << c.what;

    for (uint32_t n = 0; n < 4; ++n) quad->SetVertexNormal(n, Vec3(0, 0, 1));
    EXPECT_TRUE(quad->IsPrimitiveFlat(0, 0.0f));
    // The face normal is (0,0,1), so this normal has a dot product of 0.8 with it and deviates by
    // 1 - 0.8 = 0.2: over the limit 0.1, within 0.25.
    quad->SetVertexNormal(2, Vec3(0, 0.6f, 0.8f));
    EXPECT_FALSE(quad->IsPrimitiveFlat(0, 0.1f));
    EXPECT_TRUE(quad->IsPrimitiveFlat(0, 0.25f));
}

TEST_F(MeshGeometry, NormalsDifferIgnoresTheirSign)
{
    auto mesh = CreateMesh(MESH_POINTS);
    const Vec3 normals[] = {Vec3(), Vec3(), Vec3(0, 0, 1), Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(0, 0.1f, 0.995f)};
    for (const Vec3& n : normals) mesh->AddVertex(Vec3(), n);
    struct Case
    {
        uint32_t a, b;
        bool differ;
    };
    // Vertices 2 and 5 have a dot product of 0.995, and 1 - 0.995 = 0.005 is under the tolerance
    // 0.01. Zero normals are a case of their own: two zeros count as equal, while a zero against a
    // unit normal differs, in either order.
    const Case cases[] = {{0, 1, false}, {0, 2, true}, {2, 0, true}, {2, 3, false},
                          {2, 4, true},  {2, 5, false}, {4, 5, true}};
    for (const Case& c : cases) EXPECT_EQ(mesh->NormalsDiffer(c.a, c.b, 0.01f), c.differ) << c.a << ", " << c.b;
}

TEST_F(MeshGeometry, FlipReversesTheWindingAndTheNormals)
{
    std::vector<Vertex> corners = SquareCorners();
    corners[1].normal = Vec3(0, 0, 1);
    auto quad = CreateMesh(MESH_QUADS, corners, {0, 3, 2, 1});
    quad->Flip();
    // The first and third index change places, which reverses the winding and leaves the other two
    // where they were.
    EXPECT_EQ(quad->GetIndices(), (std::vector<uint32_t>{2, 3, 0, 1}));
    EXPECT_EQ(quad->GetVertexNormal(1), Vec3(0, 0, -1));
    EXPECT_EQ(quad->GetPrimitiveNormal(0), Vec3(0, 0, -1));
    EXPECT_TRUE(Modified(quad));

    // Flip needs indices and a face type. Both refusals come before any change, as the normal and
    // the indices below show.
    auto unindexed = CreateMesh(MESH_TRIANGLES, corners);
    auto lines = CreateMesh(MESH_LINES, corners, {0, 1});
    EXPECT_EQ(RuntimeErrorOf([&] { unindexed->Flip(); }), "Assert failed.");
    EXPECT_EQ(RuntimeErrorOf([&] { lines->Flip(); }), "Assert failed.");
    EXPECT_EQ(unindexed->GetVertexNormal(1), Vec3(0, 0, 1));
    EXPECT_EQ(lines->GetIndices(), (std::vector<uint32_t>{0, 1}));
}

// Each triangle contributes its longest edge, here the diagonal of length sqrt(2), and the mean is
// taken over those. The line mesh's two indices form no full triple, and the result is 0 rather
// than a division by zero.
TEST_F(MeshGeometry, AverageEdgeLengthTakesEachTriplesLongestEdge)
{
    EXPECT_FLOAT_EQ(SquareTriangles()->GetAverageEdgeLength(), std::sqrt(2.0f));
    auto mesh = CreateMesh(MESH_LINES, SquareCorners(), {0, 1});
    EXPECT_EQ(mesh->GetAverageEdgeLength(), 0.0f);
}

TEST_F(MeshGeometry, ValidateReportsTheFirstFault)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> indices;
        const char* printed;
    };
    // Four vertices make 0 to 3 the valid indices. Checks run triangle by triangle, range before
    // repeats: 0, 0, 9 reports the range, but when 0, 0, 1 is followed by 0, 1, 9 the repeat in
    // the first triangle is found first. One fault ends the validation, so one line is printed.
    const Case cases[] = {
        {"sound", {0, 1, 2, 0, 2, 3}, ""},
        {"a bad fifth index", {0, 1, 2, 0, 4, 3}, "Error: Indice out of range.\n"},
        {"a size that is no multiple", {0, 1, 2, 0}, "Error: Invalid mesh indices array size.\n"},
        {"a repeated vertex", {0, 1, 2, 0, 2, 2}, "Error: Polygon uses vertex more than once.\n"},
        {"the range before the repeat", {0, 0, 9}, "Error: Indice out of range.\n"},
        {"primitives in order", {0, 0, 1, 0, 1, 9}, "Error: Polygon uses vertex more than once.\n"},
    };
    for (const Case& c : cases)
    {
        auto mesh = CreateMesh(MESH_TRIANGLES, SquareCorners());
        for (uint32_t index : c.indices) mesh->AddIndice(index);
        bool valid = true;
        EXPECT_EQ(PrintedBy([&] { valid = mesh->Validate(); }), c.printed) << c.what;
        // An empty expected text stands for a sound mesh, so it also gives the expected return
        // value.
        EXPECT_EQ(valid, *c.printed == 0) << c.what;
    }
}

// Indices are stored unchecked; what reads vertices through them refuses
// a bad one before it changes anything.
TEST_F(MeshGeometry, OperationsReadingThroughBadIndicesChangeNothing)
{
    std::vector<Vertex> corners = SquareCorners();
    // Triangle 0, 1, 2 is sound and the second one refers to vertex 7, past the last vertex 3. A
    // check made while walking would already have added the first face to these normals before it
    // met the bad index, so the indices have to be checked up front.
    for (Vertex& v : corners) v.normal = Vec3(0, 1, 0);
    auto mesh = CreateMesh(MESH_TRIANGLES, corners, {0, 1, 2});
    mesh->AddPrimitive(0, 2, 7, 15);
    // This must be a copy and not a reference, since it is compared with the mesh's vertices after
    // each call.
    const std::vector<Vertex> before = mesh->GetVertices();
    struct Case
    {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"UpdateNormals", [&] { mesh->UpdateNormals(); }},
        {"UpdateTangents", [&] { mesh->UpdateTangents(); }},
        {"UpdateDisplacement", [&] { mesh->UpdateDisplacement(); }},
        {"GetAverageEdgeLength", [&] { mesh->GetAverageEdgeLength(); }},
        {"GetPrimitiveNormal", [&] { mesh->GetPrimitiveNormal(1); }},
        {"ConvertPrimitives", [&] { ConvertPrimitives(mesh, MESH_QUADS); }},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RuntimeErrorOf(c.call), "Assert failed.") << c.what;
        for (std::size_t n = 0; n < before.size(); ++n)
        {
            EXPECT_EQ(mesh->GetVertices()[n].normal, before[n].normal) << c.what;
            EXPECT_EQ(mesh->GetVertices()[n].tangent, before[n].tangent) << c.what;
            EXPECT_EQ(mesh->GetVertices()[n].displacement, before[n].displacement) << c.what;
        }
    }
    PickInfo pick;
    // Pick answers false on bad indices, where the calls above raise the assertion.
    EXPECT_FALSE(mesh->Pick(Vec3(0.5f, 0.2f, 1), Vec3(0.5f, 0.2f, -1), pick)) << "no pick geometry to build";
}

TEST_F(MeshGeometry, ConvertPrimitivesBetweenQuadsAndTriangles)
{
    auto quad = CreateMesh(MESH_QUADS, SquareCorners(), {0, 1, 2, 3});
    quad->SetMaterial(CreateMaterial());
    quad->SetSkinned(true);
    auto triangles = ConvertPrimitives(quad, MESH_TRIANGLES);
    ASSERT_NE(triangles, nullptr);
    EXPECT_EQ(triangles->GetPrimitiveSize(), MESH_TRIANGLES);
    // A quad a, b, c, d becomes a, c, b and c, a, d. The order is reversed because quads and
    // triangles wind oppositely, so both triangles still face the way the quad did.
    EXPECT_EQ(triangles->GetIndices(), (std::vector<uint32_t>{0, 2, 1, 2, 0, 3}));
    EXPECT_EQ(triangles->CountVertices(), 4u);
    EXPECT_EQ(triangles->GetBounds().max, Vec3(1, 1, 0));
    // The material and the skinned flag are not carried over; a caller that wants them has to set
    // them again.
    EXPECT_EQ(triangles->GetMaterial(), nullptr);
    EXPECT_FALSE(triangles->GetSkinned());
    EXPECT_TRUE(Modified(triangles));

    auto quads = ConvertPrimitives(SquareTriangles(), MESH_QUADS);
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(quads->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 3}));
    const std::vector<Vertex> source = SquareCorners();
    // The triangles are joined across their shared diagonal, and the quad's vertices are stored in
    // the source order 1, 0, 3, 2. That runs clockwise seen from +z, so the quad faces +z as the
    // triangles did.
    const uint32_t order[] = {1, 0, 3, 2};
    for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(quads->GetVertexPosition(n), source[order[n]].position) << n;
    EXPECT_EQ(quads->GetBounds().max, Vec3(1, 1, 0));

    // Three triangles sharing nothing: no pair makes a quad, the odd one is dropped.
    std::vector<Vertex> nine;
    for (int n = 0; n < 9; ++n) nine.push_back(VertexAt(Vec3(float(n), float(n % 3), 0)));
    auto unrelated = ConvertPrimitives(CreateMesh(MESH_TRIANGLES, nine, {0, 1, 2, 3, 4, 5, 6, 7, 8}), MESH_QUADS);
    ASSERT_NE(unrelated, nullptr);
    EXPECT_EQ(unrelated->CountVertices(), 0u);
    EXPECT_TRUE(unrelated->GetIndices().empty());

    struct Refused
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
        MeshPrimitives target;
    };
    const Refused refused[] = {
        {"triangles to triangles", SquareTriangles(), MESH_TRIANGLES},
        {"quads to quads", quad, MESH_QUADS},
        {"lines to triangles", CreateMesh(MESH_LINES, SquareCorners()), MESH_TRIANGLES},
        {"no mesh", nullptr, MESH_TRIANGLES},
    };
    // An unsupported pair or a null mesh gives nullptr and no exception, unlike a bad index, which
    // raises the assertion.
    for (const Refused& r : refused) EXPECT_EQ(ConvertPrimitives(r.mesh, r.target), nullptr) << r.what;
}

TEST_F(MeshGeometry, AppendToAddsGeometryPastTheTargetsVertices)
{
    auto target = CreateMesh();
    auto source = SquareTriangles();
    // Moving the source off the origin tells a stretched box from a replaced one: the target's box
    // starts at zero and grows to (6,6,5), keeping its minimum at the origin.
    source->Translate(5, 5, 5);
    source->AppendTo(target);
    EXPECT_EQ(target->GetBounds().min, Vec3(0, 0, 0)) << "the empty target's zero box takes in the origin";
    EXPECT_EQ(target->GetBounds().max, Vec3(6, 6, 5));
    source->AppendTo(target);
    EXPECT_EQ(target->CountVertices(), 8u);
    EXPECT_EQ(target->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_TRUE(Modified(target));

    // Appended to itself, a mesh reads only what it had.
    source->AppendTo(source);
    EXPECT_EQ(source->CountVertices(), 8u);
    EXPECT_EQ(source->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));

    auto quads = SquareQuad();
    auto before = quads->GetIndices();
    EXPECT_EQ(RuntimeErrorOf([&] { SquareTriangles()->AppendTo(quads); }), "Mesh polygon vertices do not match.");
    // The two matrices differ because an equal pair takes a plain copying path. The primitive
    // sizes are checked before anything is added, so the target stays as it was.
    EXPECT_EQ(RuntimeErrorOf([&] { SquareTriangles()->AppendTo(quads, Mat4(), Mat4(2.0f)); }),
              "Mesh polygon vertices do not match.");
    EXPECT_EQ(RuntimeErrorOf([&] { SquareTriangles()->AppendTo(quads, dMat4()); }),
              "Mesh polygon vertices do not match.");
    EXPECT_EQ(quads->GetIndices(), before);
    EXPECT_EQ(quads->CountVertices(), 4u);
}

TEST_F(MeshGeometry, AppendToThroughMatrices)
{
    std::vector<Vertex> corners = SquareCorners();
    for (Vertex& v : corners)
    {
        v.normal = Vec3(0, 0, 1);
        // A length of 2 makes normalisation visible: a carried tangent of length 1 proves that it
        // took place.
        v.tangent = Vec3(2, 0, 0);
        v.color = Vec4(0.5f);
        v.boneweights = Vec4(1, 0, 0, 0);
        v.displacement = 0.25f;
    }
    auto source = CreateMesh(MESH_TRIANGLES, corners, {0, 1, 2, 0, 2, 3});
    Mat4 shift;
    shift.MakeTranslation(0, 0, 2);
    Mat4 stretch;
    stretch.MakeScale(Vec3(1, 1, 3));

    // One matrix: positions as points, directions as unit normals.
    auto single = CreateMesh(MESH_TRIANGLES, {VertexAt(Vec3(-1, 0, 0))}, {});
    // The right-hand matrix acts first: z 0 is shifted to 2 and then stretched to 6. Source corner
    // 2 becomes vertex 3, because the target already held one vertex.
    source->AppendTo(single, stretch * shift);
    EXPECT_EQ(single->GetVertexPosition(3), Vec3(1, 1, 6));
    EXPECT_EQ(single->GetVertexNormal(3), Vec3(0, 0, 1));
    EXPECT_EQ(single->GetVertexTangent(3), Vec3(1, 0, 0));
    EXPECT_EQ(single->GetVertexColor(3), Vec4(0.5f)) << "the rest of the record comes along";
    EXPECT_EQ(single->GetIndices(), (std::vector<uint32_t>{1, 2, 3, 1, 3, 4}));
    EXPECT_EQ(single->GetBounds().min, Vec3(-1, 0, 0));
    EXPECT_EQ(single->GetBounds().max, Vec3(1, 1, 6));

    // Two equal matrices: copied as they are, bounds and modified state kept.
    auto same = CreateMesh(MESH_TRIANGLES, {VertexAt(Vec3(-1, 0, 0))}, {});
    Veltrane::Core::GameEngine::Get()->modifiedmeshes.clear();
    // Equal matrices cancel out, so corner 1 arrives at z 0 and not 2. The box still ends at x -1
    // although the new corners reach x 1.
    source->AppendTo(same, shift, shift);
    EXPECT_EQ(same->GetVertexPosition(2), Vec3(1, 0, 0));
    EXPECT_EQ(same->GetBounds().max, Vec3(-1, 0, 0));
    EXPECT_FALSE(Modified(same));

    // A pair: from the first space into the second, through AddVertex.
    Mat4 identity;
    // The first matrix takes a point out of the source's space and the inverse of the second takes
    // it into the target's. Undoing a shift of -2 turns z 0 into 2, and the float and double forms
    // must agree.
    for (bool twice : {false, true})
    {
        auto target = CreateMesh();
        if (twice)
            source->AppendTo(target, Widen(identity), Widen(shift.Inverse()));
        else
            source->AppendTo(target, identity, shift.Inverse());
        std::string form = twice ? "double pair" : "single pair";
        EXPECT_EQ(target->GetVertexPosition(2), Vec3(1, 1, 2)) << form;
        EXPECT_EQ(target->GetVertexNormal(2), Vec3(0, 0, 1)) << form;
        EXPECT_EQ(target->GetVertexTangent(2), Vec3(1, 0, 0)) << form;
        EXPECT_EQ(target->GetVertexTexCoords(2), Vec2(1, 1)) << form;
        EXPECT_EQ(target->GetVertexDisplacement(2), 0.25f) << form;
        EXPECT_EQ(target->GetVertices()[2].boneweights, Vec4(1, 0, 0, 0)) << form;
        EXPECT_EQ(target->GetVertexColor(2), Vec4(1.0f)) << form << ": colour is not carried";
        // Unlike the plain append, the empty target's zero box does not count here: the minimum
        // has z 2, taken from the added vertices.
        EXPECT_EQ(target->GetBounds().min, Vec3(0, 0, 2)) << form;
        EXPECT_EQ(target->GetIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3})) << form;
        EXPECT_TRUE(Modified(target)) << form;
    }

    // The double single-matrix form goes to the identity.
    auto doubled = CreateMesh();
    // Leaving the stretched space multiplies z by 3. The normal becomes (0,0,3) and is brought
    // back to length 1; the tangent (2,0,0) is shortened to (1,0,0) first, and a stretch along z
    // does not alter it.
    source->AppendTo(doubled, Widen(stretch));
    EXPECT_EQ(doubled->GetVertexPosition(2), Vec3(1, 1, 0));
    EXPECT_EQ(doubled->GetVertexNormal(2), Vec3(0, 0, 1)) << "normalised after carrying";
    EXPECT_EQ(doubled->GetVertexTangent(2), Vec3(1, 0, 0)) << "normalised before carrying";
}

TEST_F(MeshGeometry, PickFindsFrontFacesAndNamesTheQuad)
{
    auto quads = TwoQuads();
    struct Case
    {
        const char* what;
        Vec3 p0, p1;
        float radius;
        bool hit;
        int face;
        Vec3 position, normal;
    };
    // The second quad is probed on both sides of its diagonal, and both halves must report face 1.
    // The grazing sphere of radius 0.3 passes 0.2 beside the edge at x 1, so its centre stops at
    // height sqrt(0.09 - 0.04) = sqrt(0.05); the normal points from the edge to the centre,
    // divided by 0.3 to give length 1.
    const Case cases[] = {
        {"the first quad", Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, -1), 0, true, 0, Vec3(0.5f, 0.5f, 0), Vec3(0, 0, 1)},
        {"the second quad's first half", Vec3(2.25f, 0.75f, 1), Vec3(2.25f, 0.75f, -1), 0, true, 1,
         Vec3(2.25f, 0.75f, 0), Vec3(0, 0, 1)},
        {"the second quad's other half", Vec3(2.75f, 0.25f, 1), Vec3(2.75f, 0.25f, -1), 0, true, 1,
         Vec3(2.75f, 0.25f, 0), Vec3(0, 0, 1)},
        {"from behind", Vec3(0.5f, 0.5f, -1), Vec3(0.5f, 0.5f, 1), 0, false, -1, Vec3(), Vec3()},
        {"between the quads", Vec3(1.5f, 0.5f, 1), Vec3(1.5f, 0.5f, -1), 0, false, -1, Vec3(), Vec3()},
        {"short of the face", Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, 0.1f), 0, false, -1, Vec3(), Vec3()},
        {"a sphere on the face", Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, -1), 0.25f, true, 0, Vec3(0.5f, 0.5f, 0.25f),
         Vec3(0, 0, 1)},
        {"a sphere grazing the edge a ray misses", Vec3(1.2f, 0.5f, 1), Vec3(1.2f, 0.5f, -1), 0.3f, true, 0,
         Vec3(1.2f, 0.5f, std::sqrt(0.05f)), Vec3(0.2f, 0, std::sqrt(0.05f)) * (1 / 0.3f)},
        {"a sphere from behind", Vec3(0.5f, 0.5f, -1), Vec3(0.5f, 0.5f, 1), 0.25f, false, -1, Vec3(), Vec3()},
    };
    for (const Case& c : cases)
    {
        // Each case needs a new PickInfo, because a miss is expected to show face -1 and a null
        // mesh, and a reused one could still hold an earlier hit.
        PickInfo pick;
        EXPECT_EQ(quads->Pick(c.p0, c.p1, pick, c.radius, true), c.hit) << c.what;
        EXPECT_EQ(pick.face, c.face) << c.what;
        if (!c.hit)
        {
            EXPECT_EQ(pick.mesh, nullptr) << c.what;
            continue;
        }
        EXPECT_EQ(pick.mesh, quads) << c.what;
        ExpectNearVec3(pick.position, c.position, 0.01f, c.what);
        ExpectNearVec3(pick.normal, c.normal, 0.02f, c.what);
    }
}

TEST_F(MeshGeometry, PickSeesTheMeshAsItIsNow)
{
    // Two layers under the segment: the nearer one answers a closest pick.
    std::vector<Vertex> corners = SquareCorners();
    for (Vertex v : SquareCorners())
    {
        v.position.z = -0.5f;
        corners.push_back(v);
    }
    // The far layer at z -0.5 is listed first and so owns primitives 0 and 1. The segment crosses
    // both layers, and the answer 2 shows that distance decides and not list order.
    auto layers = CreateMesh(MESH_TRIANGLES, corners, {4, 5, 6, 4, 6, 7, 0, 1, 2, 0, 2, 3});
    PickInfo pick;
    ASSERT_TRUE(layers->Pick(Vec3(0.7f, 0.2f, 1), Vec3(0.7f, 0.2f, -1), pick, 0.0f, true));
    EXPECT_EQ(pick.face, 2);
    EXPECT_NEAR(pick.position.z, 0.0f, 1e-5f);

    // Moving the geometry drops the pick collider; the next pick rebuilds it.
    layers->Translate(10, 0, 0);
    // The segment stays at x 0.7 while the mesh now spans 10 to 11, so a hit could only come from
    // stale pick geometry.
    EXPECT_FALSE(layers->Pick(Vec3(0.7f, 0.2f, 1), Vec3(0.7f, 0.2f, -1), pick, 0.0f, true));
    // Vertices 0 to 2 now span a large triangle that covers (0.7, 0.2). Primitive 3 shares
    // vertices 0 and 2 and covers that point too, but with vertex 3 left at (10, 1) its winding is
    // reversed, so it faces away and primitive 2 answers.
    layers->SetVertexPosition(0, Vec3(-1, -1, 0));
    layers->SetVertexPosition(1, Vec3(20, -1, 0));
    layers->SetVertexPosition(2, Vec3(20, 20, 0));
    EXPECT_TRUE(layers->Pick(Vec3(0.7f, 0.2f, 1), Vec3(0.7f, 0.2f, -1), pick, 0.0f, true));
    EXPECT_EQ(pick.face, 2);

    struct Case
    {
        const char* what;
        std::shared_ptr<Mesh> mesh;
    };
    const Case unpickable[] = {
        {"lines", CreateMesh(MESH_LINES, SquareCorners(), {0, 1, 2, 3})},
        {"points", CreateMesh(MESH_POINTS, SquareCorners())},
        {"triangles without indices", CreateMesh(MESH_TRIANGLES, SquareCorners())},
        {"an empty mesh", CreateMesh()},
    };
    // None of these meshes holds an indexed face, so BuildPickCollider returns false, and Pick
    // reports a miss without raising an error.
    for (const Case& c : unpickable)
    {
        PickInfo none;
        EXPECT_FALSE(c.mesh->Pick(Vec3(0.5f, 0.5f, 1), Vec3(0.5f, 0.5f, -1), none, 0.0f, true)) << c.what;
        EXPECT_FALSE(c.mesh->BuildPickCollider()) << c.what;
    }
}
