// Meshes on their way to the GPU: the 48-byte vertex and 16-byte primitive
// records, the once-per-frame walk over modified meshes and what the
// render mirror receives.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Math/Mat4.h"
#include "MeshTestSupport.h"
#include "Graphics/GPUVertex.h"
#include "Render/SpareArrays.h"
#include "Scene/World.h"
#include "Support/CommandRecorder.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace MeshSubmitTests
{
    // Widening to int lets signed and unsigned bytes be compared with plain lists of numbers: the
    // byte -128 stays -128, and 255 stays 255.
    std::vector<int> Bytes(const int8_t* bytes, int count)
    {
        return std::vector<int>(bytes, bytes + count);
    }
    std::vector<int> Bytes(const uint8_t* bytes, int count)
    {
        return std::vector<int>(bytes, bytes + count);
    }

    Vec3 PositionOf(const GPUVertex& v)
    {
        return Vec3(v.position[0], v.position[1], v.position[2]);
    }

    // The z axis of the frame the four snorm bytes encode.
    Vec3 FrameNormal(const GPUVertex& v)
    {
        // Dividing by 127.5 maps 127 to about 0.996 and -128 to about -1.004, so the decoded
        // quaternion is slightly off unit length. It must be normalised before it is turned into a
        // rotation, or the axis read from the matrix would be scaled.
        Quat q = Quat(v.tangentframe[0] / 127.5f, v.tangentframe[1] / 127.5f, v.tangentframe[2] / 127.5f,
                      v.tangentframe[3] / 127.5f)
                     .Normalize();
        Mat4 m;
        m.SetRotation(q);
        return m.k.xyz();
    }

    // A frame's mesh step, as World::Render runs it with a target.
    void SubmitFrame()
    {
        Veltrane::Core::SubmitModifiedMeshes();
    }

    // What the frame's mesh step posted.
    std::vector<std::string> FrameCommands()
    {
        // Taking empties the recorder, so a second call returns only what was posted since the
        // first.
        return RenderCommands()->Take();
    }
}
using namespace MeshSubmitTests;

using MeshSubmission = MeshFixture;

TEST(GPURecords, EncodingsRoundHalvesAwayFromZeroAndClamp)
{
    struct Case
    {
        float value;
        int unorm, snorm;
    };
    // Unorm scales by 255: 0.5 gives 127.5 and rounds up to 128, while 0.0019 gives 0.48 and
    // becomes 0. The snorm rows agree with a factor of 127.5: 0.5 gives 63.75 and so 64, 1 gives
    // 127.5 and is held at 127, and -1 reaches -128. NaN must come out as 0, and the infinities
    // clamp like any value out of range.
    const Case cases[] = {
        {0.0f, 0, 0},       {1.0f, 255, 127},        {-1.0f, 0, -128},       {0.5f, 128, 64},
        {-0.5f, 0, -64},    {2.0f, 255, 127},        {-2.0f, 0, -128},       {0.002f, 1, 0},
        {0.0019f, 0, 0},    {0.0039f, 1, 0},         {0.996f, 254, 127},     {-0.9961f, 0, -127},
        {NAN, 0, 0},        {INFINITY, 255, 127},    {-INFINITY, 0, -128},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(int(Detail::EncodeUnorm(c.value)), c.unorm) << c.value;
        EXPECT_EQ(int(Detail::EncodeSnorm(c.value)), c.snorm) << c.value;
    }
}

TEST(GPURecords, AVertexWithoutSkinning)
{
    Vertex v(Vec3(1, 2, 3), Vec3(), Vec2(0.25f, 0.5f), 0.5f);
    v.texcoords.z = 0.75f;
    v.texcoords.w = 1.0f;
    v.color = Vec4(1.0f, 0.5f, 0.0f, 1.0f);
    v.edgenormal = Vec3(1.0f, -1.0f, 0.5f);
    // These weights are set on purpose although the vertex is encoded as unskinned, so the zeros
    // expected further down show that they are ignored and not merely absent.
    v.boneweights = Vec4(0.5f, 0.5f, 0, 0);
    GPUVertex g = GPUVertex::Encode(v, false);
    EXPECT_EQ(PositionOf(g), Vec3(1, 2, 3));
    // Reserved fields need a fixed value because the batch test compares whole records with
    // memcmp; stray bytes there would make equal vertices look different.
    EXPECT_EQ(g.reserved0, 0u);
    EXPECT_EQ(Vec4(g.texcoords[0], g.texcoords[1], g.texcoords[2], g.texcoords[3]), Vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(Bytes(g.tangentframe, 4), (std::vector<int>{0, 0, 0, 127})) << "a zero normal: identity";
    EXPECT_EQ(Bytes(g.color, 4), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_EQ(Bytes(g.boneweights, 3), (std::vector<int>{0, 0, 0})) << "weights only in skinned meshes";
    EXPECT_EQ(g.displacement, 128);
    EXPECT_EQ(Bytes(g.edgenormal, 3), (std::vector<int>{127, -128, 64}));
    EXPECT_EQ(g.reserved1, 0);

    v.edgenormal = Vec3();
    EXPECT_EQ(Bytes(GPUVertex::Encode(v, false).edgenormal, 3), (std::vector<int>{0, 0, 0}));
}

TEST(GPURecords, TheTangentFrameTurnsZOntoTheNormal)
{
    // The list includes the direction opposite to z, where a half turn has no single natural axis,
    // and normals that are not of unit length, such as (0, -3, 0).
    const Vec3 normals[] = {Vec3(0, 0, 1),   Vec3(0, 1, 0),           Vec3(1, 0, 0),       Vec3(0, 0, -1),
                            Vec3(0.6f, 0, 0.8f), Vec3(-0.48f, 0.6f, 0.64f), Vec3(0, -3, 0), Vec3(0.7f, 0.7f, 0.1f)};
    for (const Vec3& n : normals)
    {
        Vertex v(Vec3(), n, Vec2(), 1.0f);
        GPUVertex g = GPUVertex::Encode(v, false);
        // Each quaternion component is stored in steps of about 1 / 127.5 = 0.008, so the decoded
        // axis can only be near the normal; 0.03 leaves room for the combined error of four
        // components.
        ExpectNearVec3(FrameNormal(g), n.Normalize(), 0.03f, "normal " + std::to_string(n.x) + ", " +
                                                                 std::to_string(n.y) + ", " + std::to_string(n.z));
    }
    Vertex up(Vec3(), Vec3(0, 0, 1), Vec2(), 1.0f);
    EXPECT_EQ(Bytes(GPUVertex::Encode(up, false).tangentframe, 4), (std::vector<int>{0, 0, 0, 127}));
}

// The batched conversion takes four tangent frames at once and must give
// the bytes of the one-vertex form, odd normals and values included.
TEST(GPURecords, EncodeAllGivesTheBytesOfEncode)
{
    // Several of these normals sit where float arithmetic breaks down: the square of 1e-30
    // underflows to 0, the square of 1e30 overflows to infinity, and NaN spreads through every
    // sum. The pairs near 0.7 and 0.714 have a squared length at or next to 1, where a test for
    // unit length could go either way.
    std::vector<Vertex> vertices;
    const Vec3 normals[] = {Vec3(),
                            Vec3(-0.0f, 0, 0),
                            Vec3(0, 0, 1),
                            Vec3(1, 0, 0),
                            Vec3(0, -1, 0),
                            Vec3(0.7f, 0.71414284f, 0),
                            Vec3(0.70000005f, 0.7141428f, 0),
                            Vec3(-0.7f, 0, 0.71414284f),
                            Vec3(1e-30f, 0, 0),
                            Vec3(1e-20f, 1e-20f, 0),
                            Vec3(1e30f, 1e30f, 0),
                            Vec3(3e38f, 1, 0),
                            Vec3(INFINITY, 1, 0),
                            Vec3(NAN, 0, 1),
                            Vec3(0, 0, -5),
                            Vec3(2, -3, 4)};
    for (const Vec3& n : normals) vertices.push_back(Vertex(Vec3(1, 2, 3), n, Vec2(0.5f, 0.25f), 0.5f));
    // Pseudo-random normals, colours, weights and edge normals, some negative or out of range.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The unsigned multiplication wraps, and the fixed seed keeps runs repeatable. The shift
        // leaves 24 bits, which a float holds exactly, so the quotient lies in 0 to 1 and the
        // result between about -1.2 and 1.2. The language does not fix the order in which one
        // call's arguments draw numbers; that is harmless, as both encoders get the same vertices.
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1 << 24) * 2.4f - 1.2f;
    };
    for (int n = 0; n < 4000; ++n)
    {
        Vertex v(Vec3(next(), next(), next()) * 100.0f, Vec3(next(), next(), next()), Vec2(next(), next()), next());
        if (n % 7 == 0) v.normal = v.normal.Normalize();
        v.color = Vec4(next(), next(), next(), next());
        // The third weight is nonzero at most in every third vertex and the fourth in every fifth,
        // so the ordering of bones meets many ties at 0 as well as negative weights.
        v.boneweights = Vec4(next(), next(), n % 3 == 0 ? next() : 0.0f, n % 5 == 0 ? next() : 0.0f);
        for (int k = 0; k < 4; ++k) v.boneindices[k] = uint8_t(n * 7 + k * 31);
        v.edgenormal = n % 2 ? Vec3(next(), next(), next()) : Vec3();
        vertices.push_back(v);
    }
    // The 16 listed normals and 4000 random vertices make 4016, a multiple of four. These two
    // bring the total to 4018, so groups of four leave a remainder of two, which has to be encoded
    // correctly as well.
    vertices.push_back(vertices[3]);
    vertices.push_back(vertices[5]);

    for (bool skinned : {false, true})
    {
        // Encoding can change the weights of its source, as the skinned test shows for negative
        // ones. Each form therefore gets its own copy, and the copies are compared afterwards
        // along with the records.
        std::vector<Vertex> batch = vertices, single = vertices;
        std::vector<GPUVertex> out(batch.size());
        Vec3 low, high;
        GPUVertex::EncodeAll(batch, skinned, out.data(), low, high);
        // The expected bounds start from the first vertex and not from a zero vector, which would
        // pull the origin into the box whether or not a vertex lies there.
        Vec3 expectedlow = single[0].position, expectedhigh = single[0].position;
        for (std::size_t n = 0; n < single.size(); ++n)
        {
            GPUVertex one = GPUVertex::Encode(single[n], skinned);
            ASSERT_EQ(std::memcmp(&one, &out[n], sizeof(GPUVertex)), 0) << "vertex " << n << ", skinned " << skinned;
            ASSERT_EQ(batch[n].boneweights, single[n].boneweights) << "vertex " << n;
            const Vec3& p = single[n].position;
            expectedlow = Vec3(std::min(expectedlow.x, p.x), std::min(expectedlow.y, p.y), std::min(expectedlow.z, p.z));
            expectedhigh =
                Vec3(std::max(expectedhigh.x, p.x), std::max(expectedhigh.y, p.y), std::max(expectedhigh.z, p.z));
        }
        EXPECT_EQ(low, expectedlow);
        EXPECT_EQ(high, expectedhigh);
    }
}

// Bone numbers go largest weight first; the weights of the first three
// follow; byte 43 keeps the displacement.
TEST_F(MeshSubmission, SkinnedVerticesCarryBonesAndWeights)
{
    struct Case
    {
        const char* what;
        Vec4 weights;
        std::vector<int> bones;
        std::vector<int> bonebytes, weightbytes;
    };
    // Equal weights keep their slot order, so (0, 2, 0, 2) lists bones 2, 4, 1, 3. Weights are
    // divided by their sum for the record: 2 / 4 = 0.5 gives 128, where an undivided 2 would clamp
    // to 255. In the second row plain rounding would turn 0.004 into 1, but 0 is expected. With no
    // weights at all the sum is 0, and the order and the zero bytes must survive that.
    const Case cases[] = {
        {"sorted already", Vec4(0.6f, 0.3f, 0.1f, 0), {4, 7, 9, 2}, {4, 7, 9, 2}, {153, 77, 26}},
        {"the fourth slot largest, a small weight dropped", Vec4(0.004f, 0, 0, 0.996f), {1, 2, 3, 4},
         {4, 1, 2, 3}, {254, 0, 0}},
        {"a negative weight counts as 0", Vec4(0.5f, -0.5f, 0.5f, 0), {1, 2, 3, 4}, {1, 3, 2, 4}, {128, 128, 0}},
        {"weights not summing to 1", Vec4(0, 2, 0, 2), {1, 2, 3, 4}, {2, 4, 1, 3}, {128, 128, 0}},
        {"no weights", Vec4(0), {5, 6, 7, 8}, {5, 6, 7, 8}, {0, 0, 0}},
    };
    auto mesh = CreateMesh(MESH_POINTS);
    for (const Case& c : cases)
    {
        uint32_t n = mesh->AddVertex(Vec3(float(mesh->CountVertices())));
        // The vertices are edited in a copy, so the weights and bones reach the mesh only through
        // SetVertices.
        std::vector<Vertex> vertices = mesh->GetVertices();
        vertices[n].boneweights = c.weights;
        for (int k = 0; k < 4; ++k) vertices[n].boneindices[k] = uint8_t(c.bones[k]);
        // A colour of 0.5 would encode as 128 in each byte. Skinned records carry the bone numbers
        // in the colour bytes, so a 128 showing up there would mean the colour had won.
        vertices[n].color = Vec4(0.5f);
        mesh->SetVertices(vertices);
    }
    // The flag has to be set before Submit, because the conversion decides there whether the
    // record holds colours or bones.
    mesh->SetSkinned(true);
    mesh->Submit();
    Posted();
    const Render::MeshUpload* upload = Upload(mesh);
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->vertices.size(), std::size(cases));
    for (std::size_t n = 0; n < std::size(cases); ++n)
    {
        const Case& c = cases[n];
        const GPUVertex& g = upload->vertices[n];
        EXPECT_EQ(Bytes(g.color, 4), c.bonebytes) << c.what;
        EXPECT_EQ(Bytes(g.boneweights, 3), c.weightbytes) << c.what;
        EXPECT_EQ(g.displacement, 255) << c.what;
    }
    EXPECT_EQ(mesh->GetVertices()[2].boneweights, Vec4(0.5f, 0, 0.5f, 0)) << "cleared in the mesh's vertex too";
    EXPECT_EQ(mesh->GetVertices()[3].boneweights, Vec4(0, 2, 0, 2)) << "the stored weights stay unnormalised";
}

TEST_F(MeshSubmission, SubmitPostsTheConvertedArraysAndBounds)
{
    auto mesh = SquareTriangles();
    mesh->SetVertexColor(1, 1.0f, 0.5f, 0.0f, 1.0f);
    mesh->Submit();
    // A mesh sent for the first time has its mirror initialised before the data arrives; later
    // submissions of the same mesh post SetData alone.
    EXPECT_EQ(Posted(), (std::vector<std::string>{"Initialize", "SetData"}));
    const Render::MeshUpload* upload = Upload(mesh);
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->vertices.size(), 4u);
    EXPECT_EQ(PositionOf(upload->vertices[2]), Vec3(1, 1, 0));
    EXPECT_EQ(Bytes(upload->vertices[1].color, 4), (std::vector<int>{255, 128, 0, 255}));
    EXPECT_EQ(upload->indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(upload->elements.empty());
    EXPECT_EQ(mesh->GetRenderMesh()->boundsMin, Vec3(0, 0, 0));
    EXPECT_EQ(mesh->GetRenderMesh()->boundsMax, Vec3(1, 1, 0));
}

TEST_F(MeshSubmission, PrimitiveRecordsBecomeElementsUnlessAllAre15)
{
    auto mesh = SquareTriangles();
    // A mesh whose flags were never touched has no records. Setting 7 and then 15 again creates
    // them while leaving every value at 15, which is the case to be told apart from having no
    // records.
    mesh->SetPrimitiveFlags(0, 7);
    mesh->SetPrimitiveFlags(0, 15);
    mesh->Submit();
    Posted();
    ASSERT_NE(Upload(mesh), nullptr);
    EXPECT_TRUE(Upload(mesh)->elements.empty()) << "records all 15 send an empty array";
    EXPECT_EQ(mesh->GetPrimitiveRecords().size(), 2u);

    mesh->SetPrimitiveFlags(1, 6);
    // Indices added one by one leave the record list short; Submit fills it.
    mesh->AddIndice(1);
    mesh->AddIndice(2);
    mesh->AddIndice(3);
    mesh->Submit();
    Posted();
    const std::vector<GPUPrimitive>& elements = Upload(mesh)->elements;
    ASSERT_EQ(elements.size(), 3u);
    const uint32_t flags[] = {15, 6, 15};
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_EQ(elements[n].flags, flags[n]) << n;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&elements[n]);
        EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 16), std::vector<uint8_t>(12, 0))
            << "colour and reserved bytes are zero";
    }
    EXPECT_EQ(mesh->GetPrimitiveRecords().size(), 3u);
}

TEST_F(MeshSubmission, EachModifiedMeshIsSubmittedOncePerFrame)
{
    auto edited = SquareTriangles();
    auto untouched = SquareTriangles();
    auto dropped = SquareTriangles();
    // This first frame sends the three new meshes, so that the commands counted later come from
    // the edits alone.
    SubmitFrame();
    Posted();
    // As if the render pass had uploaded them.
    Render::GetPendingUploads().TakeAll();

    edited->SetVertexPosition(0, Vec3(-1, 0, 0));
    edited->SetVertexColor(0, Vec4(0.5f));
    edited->MarkModified();
    dropped->SetVertexPosition(0, Vec3(-1, 0, 0));
    // The mesh is destroyed while it is marked as modified. The list of modified meshes must not
    // keep it alive or submit it: its Release is posted here, ahead of the frame, and no SetData
    // follows for it. The other mesh was changed three times and still yields one SetData.
    dropped.reset();
    SubmitFrame();
    EXPECT_EQ(FrameCommands(), (std::vector<std::string>{"Release", "SetData"}));
    EXPECT_TRUE(Veltrane::Core::GameEngine::Get()->modifiedmeshes.empty());
    ASSERT_NE(Upload(edited), nullptr);
    EXPECT_EQ(PositionOf(Upload(edited)->vertices[0]), Vec3(-1, 0, 0));
    EXPECT_EQ(Upload(untouched), nullptr);
    EXPECT_EQ(edited->GetRenderMesh()->boundsMin, Vec3(-1, 0, 0)) << "Submit updates the bounds";

    SubmitFrame();
    EXPECT_TRUE(FrameCommands().empty()) << "nothing changed since";
}

TEST_F(MeshSubmission, EditsAfterSubmitLeaveThePostedArrays)
{
    auto mesh = SquareTriangles();
    mesh->SetSkinned(true);
    mesh->Submit();
    // These edits fall between Submit and the moment the commands are taken. A command that read
    // the mesh instead of its own arrays would show the moved corner, the new indices or a fifth
    // vertex.
    mesh->SetVertexPosition(0, Vec3(5, 5, 5));
    mesh->SetIndices({3, 2, 1});
    mesh->AddVertex(Vec3(7));
    Posted();
    const Render::MeshUpload* upload = Upload(mesh);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->vertices.size(), 4u);
    EXPECT_EQ(PositionOf(upload->vertices[0]), Vec3(0, 0, 0));
    EXPECT_EQ(upload->indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(MeshSubmission, AReleasedMeshLeavesNoPendingUpload)
{
    auto mesh = SquareTriangles();
    // The test holds the mirror itself, so it can still look the upload up after the mesh is gone.
    // Finding it once before the reset gives the later null its meaning.
    std::shared_ptr<Render::RenderMesh> mirror = mesh->GetRenderMesh();
    mesh->Submit();
    Posted();
    ASSERT_NE(Render::GetPendingUploads().Find(mirror), nullptr);
    mesh.reset();
    Posted();
    EXPECT_EQ(Render::GetPendingUploads().Find(mirror), nullptr);
}

TEST_F(MeshSubmission, FlipReachesTheGPU)
{
    auto mesh = SquareTriangles();
    SubmitFrame();
    Posted();
    mesh->Flip();
    SubmitFrame();
    EXPECT_EQ(FrameCommands(), std::vector<std::string>{"SetData"});
    ASSERT_NE(Upload(mesh), nullptr);
    // Each triangle is reversed in its own place: 0, 1, 2 becomes 2, 1, 0 and 0, 2, 3 becomes 3,
    // 2, 0. Reversing the whole list would also have swapped the two triangles.
    EXPECT_EQ(Upload(mesh)->indices, (std::vector<uint32_t>{2, 1, 0, 3, 2, 0}));
}

// Indices are stored unchecked; a mesh the GPU would read beyond its own
// vertices through is never sent, and the GPU keeps its previous data.
TEST_F(MeshSubmission, BrokenIndicesAreReportedAndNotSent)
{
    struct Case
    {
        const char* what;
        std::function<void(Mesh&)> edit;
        const char* printed;
    };
    // The square has vertices 0 to 3, so 4 is the first index beyond them, and 0xFFFFFFFF is the
    // largest possible one, which would wrap to 0 if a check added 1 to it. The last row leaves
    // seven indices, which is not a multiple of three.
    const Case cases[] = {
        {"a corner beyond the vertices", [](Mesh& m) { m.AddPrimitive(1, 2, 4, 15); },
         "Error: Indice out of range.\n"},
        {"an index set beyond them", [](Mesh& m) { m.SetIndices({0, 1, 0xFFFFFFFF}); },
         "Error: Indice out of range.\n"},
        {"an unfinished primitive", [](Mesh& m) {
             m.AddIndice(1);
             m.MarkModified();
         },
         "Error: Invalid mesh indices array size.\n"},
    };
    for (const Case& c : cases)
    {
        auto mesh = SquareTriangles();
        SubmitFrame();
        Posted();
        // The indices are copied before the edit, so the comparison at the end is with what was
        // sent and not with whatever the upload holds by then.
        const std::vector<uint32_t> sent = Upload(mesh)->indices;

        c.edit(*mesh);
        // Output is captured around the frame alone: the edits store bad indices without
        // complaint, and the walk over modified meshes is what must report them.
        std::string printed = PrintedBy([&] { SubmitFrame(); });
        EXPECT_EQ(printed, c.printed) << c.what;
        EXPECT_TRUE(FrameCommands().empty()) << c.what;
        EXPECT_EQ(Upload(mesh)->indices, sent) << c.what;
    }

    // A primitive using a vertex twice draws nothing but harms nothing.
    auto mesh = SquareTriangles();
    mesh->SetIndices({0, 0, 1});
    std::string printed = PrintedBy([&] { SubmitFrame(); });
    EXPECT_EQ(printed, "");
    std::vector<std::string> posted = FrameCommands();
    ASSERT_FALSE(posted.empty());
    // This mesh was never sent before, so other commands may come first; what matters is that its
    // data goes out in the end.
    EXPECT_EQ(posted.back(), "SetData");
}

// The render thread takes the posted arrays while the main thread converts
// the next frame into arrays it handed back.
TEST_F(MeshSubmission, ConversionAndUploadRunOnTheirOwnThreads)
{
    auto worker = std::make_shared<RenderCommandRecorder>(false);
    Veltrane::Core::GameEngine::UseRenderingThreadManager(worker);
    std::vector<Vertex> vertices(40000, VertexAt(Vec3(), Vec3(0, 0, 1)));
    std::vector<uint32_t> indices;
    // Writing the bound as n + 2 avoids subtracting from an unsigned size. For 40000 vertices the
    // last triangle is 39996, 39997, 39998, which makes 13333 triangles and leaves the last vertex
    // unused.
    for (uint32_t n = 0; n + 2 < vertices.size(); n += 3) indices.insert(indices.end(), {n, n + 1, n + 2});
    auto mesh = CreateMesh(MESH_TRIANGLES, vertices, indices);
    // The loop never waits for the worker, so a new conversion can start while earlier arrays are
    // still in use. Vertex 0 carries the frame number, so the upload left at the end must show 11,
    // from the last of the 12 frames.
    for (int frame = 0; frame < 12; ++frame)
    {
        mesh->SetVertexPosition(0, Vec3(float(frame)));
        mesh->Submit();
        worker->Submit();
    }
    std::promise<void> done;
    // This command is queued after the frames, so once it has set the promise their commands have
    // run. It captures the promise by reference, and waiting on it keeps the promise alive long
    // enough.
    worker->AddCommand([&done] { done.set_value(); });
    worker->Submit();
    done.get_future().wait();
    // The recorder is put back before the mesh goes out of scope, so that the mesh's Release is
    // posted there and not to a worker that has been shut down.
    Veltrane::Core::GameEngine::UseRenderingThreadManager(RenderCommands());

    const Render::MeshUpload* upload = Upload(mesh);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->vertices.size(), vertices.size());
    EXPECT_EQ(PositionOf(upload->vertices[0]), Vec3(11));
    EXPECT_EQ(upload->indices, indices);
    worker->Shutdown();
}

TEST(SpareArrays, KeepLargeArraysForRequestsTheySuit)
{
    Render::SpareArrays spares;
    // Three times the minimum keeps the requests for about half of it above the minimum as well,
    // so the size ratio alone decides which of them are met.
    const std::size_t large = Render::SpareArrays::MinimumBytes / sizeof(GPUVertex) * 3;

    GPUVertexArray given(large);
    // The address identifies the array: moving a vector keeps its buffer, so getting the same
    // pointer back proves that the memory was reused.
    const GPUVertex* memory = given.data();
    spares.Give(std::move(given));
    GPUVertexArray taken = spares.TakeVertices(large / 2 + 1);
    EXPECT_EQ(taken.data(), memory) << "up to twice the request is taken";
    EXPECT_TRUE(taken.empty());
    spares.Give(std::move(taken));
    // The pool still holds the array during the two refused requests, so a fresh allocation cannot
    // share its address by chance. The last request, for exactly its size, shows that it was there
    // all along.
    EXPECT_NE(spares.TakeVertices(large / 2 - 1).data(), memory) << "far larger arrays wait for larger requests";
    EXPECT_NE(spares.TakeVertices(large + 1).data(), memory) << "smaller arrays are no use";
    EXPECT_EQ(spares.TakeVertices(large).data(), memory);

    std::vector<uint32_t> small(100);
    spares.Give(std::move(small));
    std::vector<uint32_t> fresh = spares.TakeIndices(100);
    EXPECT_EQ(fresh.capacity(), 100u) << "small arrays are left to the allocator";

    // Given one more than it keeps, the pool keeps the largest.
    std::vector<const uint32_t*> kept;
    const std::size_t base = Render::SpareArrays::MinimumBytes / sizeof(uint32_t);
    // One array too many is given, growing by 1000 elements each time, so number 0 is the smallest
    // and the one that must go. The pointers are kept for comparison and never read through.
    for (std::size_t n = 0; n <= Render::SpareArrays::Kept; ++n)
    {
        std::vector<uint32_t> array(base + n * 1000);
        kept.push_back(array.data());
        spares.Give(std::move(array));
    }
    // Each array taken is destroyed at the end of its statement and not given back, so the same
    // request meets the next larger one every time, from 1 up to Kept.
    for (std::size_t n = 1; n <= Render::SpareArrays::Kept; ++n)
        EXPECT_EQ(spares.TakeIndices(base).data(), kept[n]) << "the smallest suitable first: " << n;
}
