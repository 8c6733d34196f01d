#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "MathTestSupport.h"
#include "Models/Mesh.h"
#include "Render/PendingUploads.h"
#include "Render/RenderMesh.h"
#include "Support/CommandRecorder.h"
#include "Support/EngineTestSupport.h"

namespace VeltraneTest
{
    using Veltrane::Vec2;
    using Veltrane::Vec3;
    using Veltrane::Vertex;

    inline Vertex VertexAt(const Vec3& position, const Vec3& normal = Vec3(), const Vec2& uv = Vec2())
    {
        return Vertex(position, normal, uv, 1.0f);
    }

    // The unit square in z = 0 facing +z, corners counter-clockwise from
    // the origin, texture coordinates matching x and y.
    inline std::vector<Vertex> SquareCorners()
    {
        return {VertexAt(Vec3(0, 0, 0), Vec3(), Vec2(0, 0)), VertexAt(Vec3(1, 0, 0), Vec3(), Vec2(1, 0)),
                VertexAt(Vec3(1, 1, 0), Vec3(), Vec2(1, 1)), VertexAt(Vec3(0, 1, 0), Vec3(), Vec2(0, 1))};
    }

    // Meshes whose render commands go to the recorder in the engine's place
    // and run when a test takes their names. Each test starts with no
    // modified mesh and no pending upload.
    class MeshFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            UseCommandRecorders();
            Veltrane::Core::GameEngine::Get()->modifiedmeshes.clear();
            RenderCommands()->Take();
            Veltrane::Render::GetPendingUploads().TakeAll();
        }
        void TearDown() override
        {
            Veltrane::Core::GameEngine::Get()->modifiedmeshes.clear();
            RenderCommands()->Take();
            Veltrane::Render::GetPendingUploads().TakeAll();
        }

        // The operations posted since the last call, after they ran.
        static std::vector<std::string> Posted() { return RenderCommands()->Take(); }

        static bool Modified(const std::shared_ptr<Veltrane::Mesh>& mesh)
        {
            return Veltrane::Core::GameEngine::Get()->modifiedmeshes.count(mesh) == 1;
        }

        // What the mesh's last SetData left for upload (after Posted ran it).
        static const Veltrane::Render::MeshUpload* Upload(const std::shared_ptr<Veltrane::Mesh>& mesh)
        {
            return Veltrane::Render::GetPendingUploads().Find(mesh->GetRenderMesh());
        }

        // The square facing +z as one quad (quads wind the other way round
        // than triangles), or as the triangles (0, 1, 2) and (0, 2, 3).
        static std::shared_ptr<Veltrane::Mesh> SquareQuad()
        {
            return Veltrane::CreateMesh(Veltrane::MESH_QUADS, SquareCorners(), {0, 3, 2, 1});
        }
        static std::shared_ptr<Veltrane::Mesh> SquareTriangles()
        {
            return Veltrane::CreateMesh(Veltrane::MESH_TRIANGLES, SquareCorners(), {0, 1, 2, 0, 2, 3});
        }
    };

    // A primitive's flags: 15 while the mesh keeps no records.
    inline uint32_t PrimitiveFlagsOf(Veltrane::Mesh& mesh, uint32_t primitive)
    {
        return mesh.GetPrimitiveRecords().empty() ? 15u : mesh.GetPrimitiveFlags(primitive);
    }

    // What the call printed on standard output.
    template <class F>
    std::string PrintedBy(F&& call)
    {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
}
