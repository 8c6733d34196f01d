// What render meshes and render materials tell the culling thread: only
// commands, which give surfaces their mesh, material, ranges and ready flag,
// and culling materials their id and pipeline state. Both managers are
// inline recorders, so commands run when a test takes their names.

#include <gtest/gtest.h>

#include "Graphics/GPUVertex.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingSurface.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderShaderFamily.h"
#include "Render/Vulkan/RenderShader.h"
#include "Support/CommandRecorder.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Tests compare exact lists of command names, so the culling queue is emptied before and after
    // each one. A test must also take its names in steps: a list holds everything queued since the
    // last take.
    class RenderMirrorCommands : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            UseCommandRecorders();
            // Whatever is already queued would otherwise head the first list a test takes.
            CullingCommands()->Take();
        }
        void TearDown() override { CullingCommands()->Take(); }

        // Taking the names is also what runs the commands. A check placed before this call sees
        // the surface or material as it was, and one placed after it sees the new values.
        static std::vector<std::string> Culled() { return CullingCommands()->Take(); }

        // The vertices keep their default contents, since the tests look only at counts and
        // ranges.
        static GPUVertexArray Vertices(int count)
        {
            GPUVertexArray vertices;
            vertices.resize(size_t(count), GPUVertex{});
            return vertices;
        }
    };

    TEST_F(RenderMirrorCommands, ASurfaceLearnsItsMeshMaterialAndGeometryByCommand)
    {
        // The default material is fetched first and anything queued by that is dropped, so the
        // next list holds only what the mesh sends.
        auto defaultmaterial = RenderCommands()->GetDefaultMaterial();
        Culled();
        auto mesh = std::make_shared<Render::RenderMesh>();
        // Set before the upload, because the value travels inside the SetGeometry command and
        // shapes the triangle count checked below.
        mesh->primitives = 4;
        mesh->Initialize();
        // A reference to the live surface, so the same name shows its state before and after the
        // commands run.
        const auto& surface = *mesh->surface;
        EXPECT_EQ(surface.material, nullptr) << "nothing reaches the surface before its commands run";
        EXPECT_EQ(Culled(), (std::vector<std::string>{"SetMesh", "SetMaterial"}));
        EXPECT_EQ(surface.mesh.lock(), mesh);
        EXPECT_EQ(surface.material, defaultmaterial->cullingmaterial);

        // A null material draws with the default one; the surface gets none.
        auto material = std::make_shared<Render::RenderMaterial>();
        mesh->SetMaterial(material);
        // Setting the same material again queues nothing: two calls, one name in the list.
        mesh->SetMaterial(material);
        EXPECT_EQ(Culled(), std::vector<std::string>{"SetMaterial"});
        EXPECT_EQ(surface.material, material->cullingmaterial);
        mesh->SetMaterial(nullptr);
        EXPECT_EQ(Culled(), std::vector<std::string>{"SetMaterial"});
        EXPECT_EQ(surface.material, nullptr);
        EXPECT_EQ(mesh->material, defaultmaterial);

        // The variant has no command of its own. It waits on the mesh and goes out with the
        // geometry, which is why the list after the upload has a single name.
        mesh->SetTessellationVariant(4);
        mesh->Upload(Vertices(4), {0, 1, 2, 3}, {});
        // Checked before the names are taken: the upload has returned, but the surface turns ready
        // only when SetGeometry runs.
        EXPECT_FALSE(surface.ready);
        EXPECT_EQ(Culled(), std::vector<std::string>{"SetGeometry"});
        EXPECT_TRUE(surface.ready);
        const Culling::SurfaceGeometry& geometry = surface.geometry;
        // The starts are compared with the ranges the mesh holds, not with fixed numbers, as they
        // depend on what else has been allocated.
        EXPECT_EQ(geometry.vertexstart, mesh->vertexrange->first);
        EXPECT_EQ(geometry.vertexcount, 4);
        EXPECT_EQ(geometry.indexstart, mesh->indexrangestart);
        EXPECT_EQ(geometry.indexcount, 4);
        EXPECT_EQ(geometry.trianglestart, mesh->trianglerangestart);
        // One quad of four indices is cut into two triangles, and 2 x 3 gives 6.
        EXPECT_EQ(geometry.triangleindexcount, 6);
        // The third list of the upload was empty, which is told as start -1 and count 0.
        EXPECT_EQ(geometry.elementstart, -1);
        EXPECT_EQ(geometry.elementcount, 0);
        EXPECT_EQ(geometry.primitives, 4);
        EXPECT_EQ(geometry.tessellationvariant, 4);

        // Vertices without indices are never drawable.
        auto loose = std::make_shared<Render::RenderMesh>();
        // The mesh still counts its three vertices, but it takes no vertex range and sends no
        // command.
        loose->Upload(Vertices(3), {}, {});
        EXPECT_TRUE(Culled().empty());
        EXPECT_EQ(loose->CountVertices(), 3);
        EXPECT_EQ(loose->vertexrange, nullptr);

        mesh->SetParameter(0.5f);
        mesh->SetRenderLayers(6);
        mesh->SetRecordValue(3);
        mesh->SetSkinned(true);
        EXPECT_EQ(Culled(), (std::vector<std::string>{"SetParameter", "SetRenderLayers", "SetRecordValue", "SetSkinned"}));
        EXPECT_EQ(surface.parameter, 0.5f);
        EXPECT_EQ(surface.renderlayers, 6u);
        EXPECT_EQ(surface.recordvalue, 3);
        EXPECT_TRUE(surface.skinned);
    }

    TEST_F(RenderMirrorCommands, ACullingMaterialLearnsItsIdAndPipelineStateByCommand)
    {
        auto material = std::make_shared<Render::RenderMaterial>();
        const auto& culling = *material->cullingmaterial;
        // The id exists before Initialize. It has to differ from -1, or the change checked below
        // would prove nothing.
        ASSERT_GT(material->id, 0);
        material->Initialize();
        // Initialize has only queued its commands, so the culling side still has its starting id.
        EXPECT_EQ(culling.materialid, -1);
        EXPECT_EQ(Culled(), (std::vector<std::string>{"SetMaterialID", "SetRenderMaterial"}));
        EXPECT_EQ(culling.materialid, material->id);
        EXPECT_EQ(culling.rendermaterial.lock(), material);

        material->SetTransparent(1);
        material->SetShadow(false);
        material->SetAlphaMask(0.5f);
        material->SetBackfaceCulling(false);
        // Four calls queue six commands. Pipeline settings are sent anew for each change and are
        // not merged, so the list fixes their number as well as their order.
        EXPECT_EQ(Culled(), (std::vector<std::string>{"SetTransparent", "SetPipelineSettings", "SetPipelineSettings",
                                                      "SetShadow", "SetPipelineSettings", "SetPipelineSettings"}));
        EXPECT_TRUE(culling.transparent);
        EXPECT_FALSE(culling.shadow);
        // SetTransparent shows up twice on the culling side: as the transparent flag and as
        // blending in the pipeline settings.
        EXPECT_TRUE(culling.pipelinesettings.blend);
        EXPECT_EQ(culling.pipelinesettings.alphacutoff, 0.5f);
        EXPECT_FALSE(culling.pipelinesettings.cullbackfaces);
    }

    // The material's own family and settings pick the variant.
    TEST(RenderMaterialShader, TheFamilyAndTheAlphaCutoffPickTheVariant)
    {
        RenderCommands();
        auto material = std::make_shared<Render::RenderMaterial>();
        EXPECT_EQ(material->GetShader(0, 3, 0, 0, false), nullptr) << "no family";
        auto family = std::make_shared<Render::RenderShaderFamily>();
        auto triangles = std::make_shared<Render::RenderShader>();
        auto quads = std::make_shared<Render::RenderShader>();
        auto masked = std::make_shared<Render::RenderShader>();
        // The flag after the shader marks the alpha-masked variant, and the next number is 1 for
        // triangles and 4 for quads.
        family->SetShader(triangles, false, 1, 0, 0, 0, 0);
        family->SetShader(quads, false, 4, 0, 0, 0, 0);
        family->SetShader(masked, true, 1, 0, 0, 0, 0);
        material->SetShaderFamily(family);
        // Three vertices per primitive find the shader stored under 1, and four find the one
        // stored under 4. The 7 does not keep the triangle shader from being found.
        EXPECT_EQ(material->GetShader(0, 3, 0, 7, false), triangles);
        EXPECT_EQ(material->GetShader(0, 4, 0, 0, false), quads);
        // A variant that was not stored gives null; the plain shader does not stand in for it.
        EXPECT_EQ(material->GetShader(2, 3, 0, 0, false), nullptr) << "no shadow variant";
        EXPECT_EQ(material->GetShader(0, 3, 1, 0, false), nullptr) << "no skinned variant";
        // The same request gave the triangle shader before. A cutoff of 0.5 now leads it to the
        // masked one.
        material->SetAlphaMask(0.5f);
        EXPECT_EQ(material->GetShader(0, 3, 0, 0, false), masked);
        // This test runs without the fixture, so it empties the culling queue itself.
        CullingCommands()->Take();
    }
}
