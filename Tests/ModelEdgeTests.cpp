// The hard-edge pass of models: which primitives get which edge flags,
// which vertices get which directions, across meshes of one level; clearing
// it again; and the grid search against the search that visits every edge,
// on random meshes.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MeshTestSupport.h"
#include "Models/EdgeNormals.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace ModelEdgeTests
{
    std::vector<uint32_t> AllFlags(Mesh& mesh)
    {
        std::vector<uint32_t> flags;
        for (uint32_t p = 0; p < mesh.CountPrimitives(); ++p) flags.push_back(PrimitiveFlagsOf(mesh, p));
        return flags;
    }

    std::vector<Vec3> EdgeNormals(Mesh& mesh)
    {
        std::vector<Vec3> normals;
        for (uint32_t v = 0; v < mesh.CountVertices(); ++v) normals.push_back(mesh.GetVertexEdgeNormal(v));
        return normals;
    }

    std::shared_ptr<Mesh> TriangleMesh(const Vec3 (&positions)[3], const Vec3 (&normals)[3])
    {
        auto mesh = CreateMesh(MESH_TRIANGLES);
        for (int n = 0; n < 3; ++n) mesh->AddVertex(positions[n], normals[n]);
        mesh->AddPrimitive(0, 1, 2, 15);
        return mesh;
    }

    std::shared_ptr<Model> ModelOf(std::initializer_list<std::shared_ptr<Mesh>> meshes)
    {
        auto model = CreateModel(nullptr);
        for (const auto& mesh : meshes) model->AddMesh(mesh, 0);
        return model;
    }

    const Vec3 Up(0, 0, 1);
    const Vec3 TiltX(0.6f, 0, 0.8f), TiltBack(-0.6f, 0, 0.8f), TiltY(0, 0.6f, 0.8f);
}
using namespace ModelEdgeTests;

class ModelEdges : public MeshFixture
{
};

TEST_F(ModelEdges, HardEdgesAndTheirDirections)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<Model>()> make;
        // Per mesh of level 0.
        std::vector<std::vector<uint32_t>> flags;
        std::vector<std::vector<Vec3>> edgenormals;
    };
    const Vec3 corner[3] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    const Case cases[] = {
        // Flat faces meet at the cube's edges, but no face has two normals.
        {"flat-shaded cube",
         [] { return ModelOf({CreateBox(nullptr)->lods[0]->meshes[0]}); },
         {std::vector<uint32_t>(12, 16)},
         {std::vector<Vec3>(24, Vec3())}},
        {"triangle of three normals",
         [&] { return ModelOf({TriangleMesh(corner, {TiltX, TiltBack, TiltY})}); },
         {{7}},
         {{TiltX, TiltBack, TiltY}}},
        // A zero normal is hard against any other.
        {"triangle with a zero normal",
         [&] { return ModelOf({TriangleMesh(corner, {Vec3(), Up, Up})}); },
         {{6}},
         {{Vec3(), Up, Up}}},
        {"quad whose edge c1-c2 is hard",
         [] {
             const Vec3 slight(std::sin(0.349f), 0, std::cos(0.349f)), steep(std::sin(0.698f), 0, std::cos(0.698f));
             auto mesh = CreateMesh(MESH_QUADS);
             mesh->AddVertex(Vec3(0, 0, 0), slight);
             mesh->AddVertex(Vec3(0, 1, 0), Up);
             mesh->AddVertex(Vec3(1, 1, 0), steep);
             mesh->AddVertex(Vec3(1, 0, 0), slight);
             mesh->AddPrimitive(0, 1, 2, 3, 15);
             return ModelOf({mesh});
         },
         {{10}},
         {{Vec3(), Up, Vec3(std::sin(0.698f), 0, std::cos(0.698f)), Vec3()}}},
        // The hard triangle's shared edge lies on the smooth one: its ends
        // bend into the smooth face's plane, and the smooth triangle takes
        // those directions over and marks that edge.
        {"hard edge along a smooth face",
         [&] {
             const Vec3 below[3] = {Vec3(1, 0, 0), Vec3(0, 0, 0), Vec3(0.5f, -1, 0)};
             return ModelOf({TriangleMesh(corner, {TiltX, TiltBack, TiltY}), TriangleMesh(below, {Up, Up, Up})});
         },
         {{7}, {4 | 16}},
         {{Vec3(1, 0, 0), Vec3(-1, 0, 0), TiltY}, {Vec3(-1, 0, 0), Vec3(1, 0, 0), Vec3()}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto model = c.make();
        const auto& meshes = model->lods[0]->meshes;
        model->UpdateEdgeNormals(0.01f, 0.1f);
        for (size_t n = 0; n < meshes.size(); ++n)
        {
            EXPECT_EQ(AllFlags(*meshes[n]), c.flags[n]) << "mesh " << n;
            const auto normals = EdgeNormals(*meshes[n]);
            ASSERT_EQ(normals.size(), c.edgenormals[n].size());
            for (size_t v = 0; v < normals.size(); ++v)
            {
                EXPECT_NEAR(normals[v].x, c.edgenormals[n][v].x, 1e-5f) << "mesh " << n << " vertex " << v;
                EXPECT_NEAR(normals[v].y, c.edgenormals[n][v].y, 1e-5f) << "mesh " << n << " vertex " << v;
                EXPECT_NEAR(normals[v].z, c.edgenormals[n][v].z, 1e-5f) << "mesh " << n << " vertex " << v;
            }
            EXPECT_TRUE(Modified(meshes[n]));
        }

        // Cleared, every primitive is plain and no vertex has a direction;
        // the meshes are not sent again for it.
        Core::GameEngine::Get()->modifiedmeshes.clear();
        model->ClearEdgeNormals();
        for (const auto& mesh : meshes)
        {
            EXPECT_EQ(AllFlags(*mesh), std::vector<uint32_t>(mesh->CountPrimitives(), 15u));
            EXPECT_EQ(EdgeNormals(*mesh), std::vector<Vec3>(mesh->CountVertices(), Vec3()));
            EXPECT_FALSE(Modified(mesh));
        }
    }
}

// Point and line meshes are no business of the pass; kids are, when asked.
TEST_F(ModelEdges, LinesUntouchedKidsOnRequest)
{
    auto lines = CreateMesh(MESH_LINES);
    lines->AddVertex(Vec3(0, 0, 0), Up);
    lines->AddVertex(Vec3(1, 0, 0), TiltX);
    lines->AddPrimitive(0, 1, 3);
    lines->SetVertexEdgeNormal(0, TiltY);
    auto model = ModelOf({lines});
    const Vec3 corner[3] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
    auto kidmesh = TriangleMesh(corner, {TiltX, TiltBack, TiltY});
    auto kid = ModelOf({kidmesh});
    kid->SetParent(model);

    model->UpdateEdgeNormals(0.01f, 0.1f);
    model->ClearEdgeNormals();
    EXPECT_EQ(lines->GetPrimitiveFlags(0), 3u);
    EXPECT_EQ(lines->GetVertexEdgeNormal(0), TiltY);
    EXPECT_EQ(AllFlags(*kidmesh), std::vector<uint32_t>{15});

    model->UpdateEdgeNormals(0.01f, 0.1f, true);
    EXPECT_EQ(AllFlags(*kidmesh), std::vector<uint32_t>{7});
    EXPECT_EQ(lines->GetPrimitiveFlags(0), 3u);
    model->ClearEdgeNormals(true);
    EXPECT_EQ(AllFlags(*kidmesh), std::vector<uint32_t>{15});
    EXPECT_EQ(lines->GetVertexEdgeNormal(0), TiltY);
}

// Random meshes whose vertices often meet within the distance, with a mix
// of hard and smooth edges, zero normals, both primitive types, a mesh
// listed in two levels and twice in one: the grid search must give exactly
// what visiting every edge gives.
TEST_F(ModelEdges, GridSearchEqualsVisitingEveryEdge)
{
    const Vec3 normals[] = {Up, TiltX, TiltBack, TiltY, Vec3(), Vec3(1, 0, 0), Vec3(0, -1, 0)};
    auto make = [&](uint32_t seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % uint32_t(n)); };
        std::vector<std::shared_ptr<Mesh>> meshes;
        for (int m = 0; m < 4; ++m)
        {
            const MeshPrimitives type = m % 2 ? MESH_QUADS : MESH_TRIANGLES;
            auto mesh = CreateMesh(type);
            for (int v = 0; v < 60; ++v)
            {
                // A small lattice, so that ends meet, some a little apart.
                const float jitter = pick(3) == 0 ? 0.004f * float(pick(5)) : 0.0f;
                mesh->AddVertex(Vec3(0.5f * float(pick(4)) + jitter, 0.5f * float(pick(4)), 0.5f * float(pick(2))),
                                normals[pick(7)]);
            }
            for (int p = 0; p < 50; ++p)
            {
                uint32_t c[4];
                for (int k = 0; k < int(type); ++k)
                {
                    bool repeated = true;
                    while (repeated)
                    {
                        c[k] = uint32_t(pick(60));
                        repeated = false;
                        for (int l = 0; l < k; ++l) repeated = repeated || c[l] == c[k];
                    }
                }
                if (type == MESH_QUADS)
                    mesh->AddPrimitive(c[0], c[1], c[2], c[3], 15);
                else
                    mesh->AddPrimitive(c[0], c[1], c[2], 15);
            }
            meshes.push_back(mesh);
        }
        auto first = std::make_shared<Lod>(), second = std::make_shared<Lod>();
        first->meshes = {meshes[0], meshes[1], meshes[2], meshes[0]};
        second->meshes = {meshes[3], meshes[2]};
        return std::vector<std::shared_ptr<Lod>>{first, second};
    };
    const float infinity = std::numeric_limits<float>::infinity();
    for (uint32_t seed : {1u, 2u, 3u})
        for (float distance : {0.01f, 0.02f, 0.6f, 0.0f, infinity})
        {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", distance " + std::to_string(distance));
            auto exhaustive = make(seed), hashed = make(seed);
            Core::UpdateEdgeNormals(exhaustive, distance, 0.1f, Core::EdgeSearch::Exhaustive);
            Core::UpdateEdgeNormals(hashed, distance, 0.1f, Core::EdgeSearch::Hashed);
            int hard = 0, directed = 0;
            for (size_t level = 0; level < 2; ++level)
                for (size_t n = 0; n < exhaustive[level]->meshes.size(); ++n)
                {
                    Mesh& a = *exhaustive[level]->meshes[n];
                    Mesh& b = *hashed[level]->meshes[n];
                    ASSERT_EQ(AllFlags(a), AllFlags(b)) << "level " << level << " mesh " << n;
                    ASSERT_EQ(EdgeNormals(a), EdgeNormals(b)) << "level " << level << " mesh " << n;
                    for (uint32_t f : AllFlags(a)) hard += (f & 15) != 0;
                    for (const Vec3& e : EdgeNormals(a)) directed += e != Vec3();
                }
            // The meshes are no trivial case.
            EXPECT_GT(hard, 0);
            EXPECT_GT(directed, 0);
        }
}
