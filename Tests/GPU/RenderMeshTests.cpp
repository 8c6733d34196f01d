// Render meshes in the device's shared vertex, index and element buffers:
// the ranges they take, give back and reuse, and the bytes they write. The
// engine's range allocators are swapped for new ones, so ranges are known;
// the ranges these hand out overlap those of the engine's own meshes (the
// full-screen quad), whose bytes are put back afterwards.

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "GPUTestSupport.h"

#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Files/Buffer.h"
#include "Render/PendingUploads.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace
    {
        constexpr GPUDevice::SharedBuffer ElementBuffer = GPUDevice::SHAREDBUFFER_PRIMITIVES;

        // Vertex i gets seed + i as its x position and everything else stays value-initialised, so
        // a vertex read back from the shared buffer shows which upload wrote it: Vertices(3, 50)
        // ends with x = 52.
        GPUVertexArray Vertices(int count, float seed)
        {
            GPUVertexArray vertices;
            vertices.resize(size_t(count), GPUVertex{});
            for (int i = 0; i < count; ++i) vertices[size_t(i)].position[0] = seed + float(i);
            return vertices;
        }

        // All elements carry the same flags, so a test that uploads twice with different flags can
        // tell new bytes from leftovers.
        std::vector<GPUPrimitive> Elements(int count, uint32_t flags)
        {
            std::vector<GPUPrimitive> elements(size_t(count), GPUPrimitive{flags, {}, {}});
            return elements;
        }

        // The mesh has no ranges and no material yet: Upload takes the ranges, Initialize sets the
        // material. Here primitives is 3 for triangles and 4 for quads, and a variant other than 0
        // marks the mesh as drawn tessellated.
        std::shared_ptr<RenderMesh> Mesh(int primitives, int variant = 0)
        {
            auto mesh = std::make_shared<RenderMesh>();
            mesh->primitives = primitives;
            mesh->SetTessellationVariant(variant);
            return mesh;
        }

        // Every id the allocator handed out came back.
        bool AllReturned(Core::IDSystem& ids)
        {
            // The lengths of the free runs must add up to the high-water mark. A range still held
            // by a mesh leaves the sum short by its length.
            int free = 0;
            for (const auto& [first, count] : ids.GetFreeRuns()) free += count;
            return free == ids.GetHighWaterMark();
        }

        // The shadow bytes of a shared buffer.
        template <class T>
        std::vector<T> Read(GPUDevice::SharedBuffer number, int first, size_t count)
        {
            // Both first and count are in elements of T, not bytes. A range that runs past the end
            // of the buffer gives an empty vector instead of a partial one. The bytes come from
            // the shadow, so nothing is read back from the GPU.
            const auto& buffer = GPU().device->GetSharedBuffer(number);
            std::vector<T> values(count);
            if (buffer->GetSize() < (uint64_t(first) + count) * sizeof(T)) return {};
            std::memcpy(values.data(), static_cast<const uint8_t*>(buffer->GetShadow()->Data()) + first * sizeof(T),
                        count * sizeof(T));
            return values;
        }
    }

    class RenderMeshTest : public GPUTest
    {
    protected:
        // GoogleTest builds a new fixture object for each test, so these allocators start empty
        // and the first range of every test begins at 0.
        std::shared_ptr<Core::IDSystem> vertices = Core::CreateIDSystem();
        std::shared_ptr<Core::IDSystem> indices = Core::CreateIDSystem();
        std::shared_ptr<Core::IDSystem> elements = Core::CreateIDSystem();
        // The engine's own allocators, in the order vertices, indices, elements. An empty first
        // entry means SetUp never got as far as the swap.
        std::array<std::shared_ptr<Core::IDSystem>, 3> saved;
        // Entry n here belongs to entry n of savedbytes, so the two arrays must keep the same
        // order.
        static constexpr std::array<GPUDevice::SharedBuffer, 3> SharedBuffers = {
            GPUDevice::SHAREDBUFFER_VERTICES, GPUDevice::SHAREDBUFFER_INDICES, ElementBuffer};
        std::array<std::vector<uint8_t>, 3> savedbytes;

        void SetUp() override
        {
            GPUTest::SetUp();
            // A fatal failure in the base SetUp only leaves that function, so it has to be checked
            // here before the device is used.
            if (HasFatalFailure()) return;
            OnRenderThread([&] {
                Core::GameEngine& engine = *Core::GameEngine::Get();
                saved = {engine.vertexranges, engine.indexranges, engine.elementranges};
                engine.vertexranges = vertices;
                engine.indexranges = indices;
                engine.elementranges = elements;
                for (size_t n = 0; n < SharedBuffers.size(); ++n)
                {
                    const auto& buffer = GPU().device->GetSharedBuffer(SharedBuffers[n]);
                    const auto* bytes = static_cast<const uint8_t*>(buffer->GetShadow()->Data());
                    // The whole buffer is copied, because a test may write to any range from 0
                    // upwards.
                    savedbytes[n].assign(bytes, bytes + buffer->GetSize());
                }
            });
        }
        void TearDown() override
        {
            // Meshes are locals of the test bodies and are gone by now, so their ranges went back
            // to the fixture's allocators and not to the engine's.
            if (saved[0]) OnRenderThread([&] {
                Core::GameEngine& engine = *Core::GameEngine::Get();
                engine.vertexranges = saved[0];
                engine.indexranges = saved[1];
                engine.elementranges = saved[2];
                for (size_t n = 0; n < SharedBuffers.size(); ++n)
                    if (!savedbytes[n].empty())
                        GPU().device->GetSharedBuffer(SharedBuffers[n])->Write(savedbytes[n].data(), 0,
                                                                              savedbytes[n].size());
            });
            GPUTest::TearDown();
        }
    };

    TEST_F(RenderMeshTest, EqualCountsRewriteTheSameRanges)
    {
        OnRenderThread([&] {
            // This mesh takes vertices 0 to 4 and indices 0 to 2, which pushes the tested mesh to
            // 5 and 3. With starts of 0, a write that ignored the start would go unnoticed.
            auto other = Mesh(3);
            other->Upload(Vertices(5, 100), {0, 1, 2}, {});
            auto mesh = Mesh(3);
            mesh->Upload(Vertices(3, 0), {0, 1, 2}, {});
            ASSERT_NE(mesh->vertexrange, nullptr);
            const int vertexstart = mesh->vertexrange->first, indexstart = mesh->indexrangestart;
            EXPECT_EQ(vertexstart, 5);
            EXPECT_EQ(indexstart, 3);

            // The counts are unchanged, so the ranges stay and only their bytes are replaced. The
            // last vertex then holds 50 + 2 = 52.
            mesh->Upload(Vertices(3, 50), {2, 1, 0}, {});
            EXPECT_EQ(mesh->vertexrange->first, vertexstart);
            EXPECT_EQ(mesh->indexrangestart, indexstart);
            EXPECT_EQ(mesh->CountVertices(), 3);
            EXPECT_EQ(mesh->CountIndices(), 3);
            const auto written = Read<GPUVertex>(GPUDevice::SHAREDBUFFER_VERTICES, vertexstart, 3);
            ASSERT_EQ(written.size(), 3u);
            EXPECT_EQ(written[2].position[0], 52.0f);
            EXPECT_EQ(Read<uint32_t>(GPUDevice::SHAREDBUFFER_INDICES, indexstart, 3), (std::vector<uint32_t>{2, 1, 0}));
            EXPECT_EQ(Read<GPUVertex>(GPUDevice::SHAREDBUFFER_VERTICES, 0, 1)[0].position[0], 100.0f)
                << "the other mesh keeps its vertices";
            // The two meshes end at vertex 5 + 3 = 8. Earlier uploads may have raised the extent
            // further, so only a lower bound can be checked.
            EXPECT_GE(GPU().device->vertexextent, 8u * sizeof(GPUVertex));
        });
    }

    TEST_F(RenderMeshTest, VertexExtentCountsTheBytesOfGPUVertices)
    {
        OnRenderThread([&] {
            GPUDevice& device = *GPU().device;
            // The extent only grows; from zero, it shows what this upload raised it to.
            const uint64_t before = std::exchange(device.vertexextent, 0);
            // Five vertices in front give the second mesh a start of 5 * 48 = 240 bytes, so its
            // extent must be 240 + 48000 = 48240. The literal 48 also pins the size of GPUVertex.
            auto first = Mesh(3);
            first->Upload(Vertices(5, 0), {0, 1, 2}, {});
            auto mesh = Mesh(3);
            mesh->Upload(Vertices(1000, 0), {0, 1, 2}, {});
            ASSERT_NE(mesh->vertexrange, nullptr);
            const uint64_t start = uint64_t(mesh->vertexrange->first) * sizeof(GPUVertex);
            EXPECT_EQ(start, 5u * 48u);
            EXPECT_EQ(device.vertexextent, start + 1000u * 48u);
            // The larger value goes back, since the extent must still cover the meshes that were
            // uploaded before this test.
            device.vertexextent = std::max(before, device.vertexextent);
        });
    }

    TEST_F(RenderMeshTest, QuadsGetTriangleListsUnlessDrawnOnlyTessellated)
    {
        OnRenderThread([&] {
            auto quad = Mesh(4);
            quad->Upload(Vertices(4, 0), {0, 1, 2, 3}, {});
            // The quad 0, 1, 2, 3 is split along its 1-3 diagonal, giving the triangles 0, 3, 1
            // and 1, 3, 2.
            EXPECT_EQ(quad->trianglelist, (std::vector<uint32_t>{0, 3, 1, 1, 3, 2}));
            EXPECT_EQ(quad->triangleindexcount, 6);
            // The quad's own four indices take 0 to 3 of the index buffer, so the six triangle
            // indices follow at 4 to 9. That makes ten indices of four bytes in all.
            ASSERT_EQ(quad->trianglerangestart, 4);
            EXPECT_EQ(Read<uint32_t>(GPUDevice::SHAREDBUFFER_INDICES, quad->trianglerangestart, 6), quad->trianglelist);
            EXPECT_GE(GPU().device->indexbytes, 10u * 4u);

            // With a tessellation variant only the four quad indices are stored. A start of -1
            // marks the missing triangle range.
            auto tessellated = Mesh(4, 3);
            tessellated->Upload(Vertices(4, 0), {0, 1, 2, 3}, {});
            EXPECT_TRUE(tessellated->trianglelist.empty());
            EXPECT_EQ(tessellated->trianglerangestart, -1);
            EXPECT_EQ(tessellated->indexcount, 4);
        });
    }

    TEST_F(RenderMeshTest, NewCountsGiveTheOldRangesBackFirstAndTheMeshGivesAllBack)
    {
        OnRenderThread([&] {
            auto mesh = Mesh(3);
            mesh->Upload(Vertices(3, 0), {0, 1, 2}, {});
            EXPECT_EQ(mesh->indexrangestart, 0);
            // Taking six indices before freeing the old three would have put the new range at 3
            // instead of 0.
            mesh->Upload(Vertices(3, 0), {0, 1, 2, 2, 1, 0}, {});
            EXPECT_EQ(mesh->indexrangestart, 0) << "the three indices went back before six were taken";
            EXPECT_EQ(mesh->indexcount, 6);

            auto quad = Mesh(4);
            quad->Upload(Vertices(4, 0), {0, 1, 2, 3}, {});
            // Dropping the last reference gives the ranges back. The quad returns two index
            // ranges, its own indices and its triangle list.
            mesh.reset();
            quad.reset();
            EXPECT_TRUE(AllReturned(*indices));
            EXPECT_TRUE(AllReturned(*vertices));

            // A triangle mesh has no triangle range to give back: another
            // mesh's range 0 stays taken.
            auto holder = Mesh(3);
            holder->Upload(Vertices(3, 0), {0, 1, 2}, {});
            ASSERT_EQ(holder->indexrangestart, 0);
            // This mesh was never uploaded, so its destruction must free nothing at all.
            Mesh(3).reset();
            auto uploaded = Mesh(3);
            uploaded->Upload(Vertices(3, 0), {0, 1, 2}, {});
            uploaded.reset();
            // The holder still owns indices 0 to 2, so the next free one is 3. Had either
            // destroyed mesh given back a range it did not own at 0, this would return 0.
            EXPECT_EQ(indices->Allocate(1), 3);
        });
    }

    TEST_F(RenderMeshTest, ElementRangesFollowTheElementCount)
    {
        OnRenderThread([&] {
            auto mesh = Mesh(3);
            // Six indices make two triangles, which matches the two elements uploaded with them.
            const std::vector<uint32_t> triangles = {0, 1, 2, 2, 1, 3};
            mesh->Upload(Vertices(4, 0), triangles, Elements(2, 5));
            ASSERT_NE(mesh->elementrange, nullptr);
            EXPECT_EQ(mesh->elementcount, 2);
            // Uploading without elements gives the range back and clears the pointer, while the
            // mesh itself stays usable.
            mesh->Upload(Vertices(4, 0), triangles, {});
            EXPECT_EQ(mesh->elementcount, 0);
            EXPECT_EQ(mesh->elementrange, nullptr);
            EXPECT_TRUE(AllReturned(*elements));
            // The flags change from 5 to 9, so bytes left over from the first upload cannot pass
            // the check below.
            mesh->Upload(Vertices(4, 0), triangles, Elements(2, 9));
            ASSERT_NE(mesh->elementrange, nullptr);
            EXPECT_EQ(mesh->elementcount, 2);
            const auto written = Read<GPUPrimitive>(ElementBuffer, mesh->elementrange->first, 2);
            ASSERT_EQ(written.size(), 2u);
            EXPECT_EQ(written[0].flags, 9u);
            EXPECT_EQ(written[1].flags, 9u);
            EXPECT_GE(GPU().device->elementbytes, 2u * 16u);
        });
    }

    TEST_F(RenderMeshTest, AMeshReleasedBeforeItsUploadIsNeverWritten)
    {
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            auto mesh = Mesh(3);
            auto kept = Mesh(3);
            // SetData only queues the upload; ranges are taken when FlushPendingUploads runs. The
            // second mesh shows that the flush does work for a mesh that was not released.
            mesh->SetData(Vertices(3, 0), {0, 1, 2}, Vec3(0), Vec3(1), {});
            kept->SetData(Vertices(3, 0), {0, 1, 2}, Vec3(0), Vec3(1), {});
            mesh->Release();
            // Release hands the mesh to the keepalive list, so it still exists during the flush.
            // It must be skipped because it was released, not because it is gone.
            EXPECT_EQ(manager.keepalive.back(), mesh);
            manager.FlushPendingUploads();
            EXPECT_EQ(mesh->vertexrange, nullptr);
            EXPECT_EQ(mesh->CountVertices(), 0);
            EXPECT_EQ(kept->CountVertices(), 3);
            EXPECT_EQ(GetPendingUploads().Find(kept), nullptr);
            EXPECT_EQ(vertices->GetHighWaterMark(), 3) << "only the kept mesh took vertices";
            // Emptying the list lets the mesh die inside this test, while the fixture's allocators
            // are still in place.
            manager.keepalive.clear();
        });
    }

    TEST_F(RenderMeshTest, ANullMaterialMeansTheDefaultMaterial)
    {
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            auto mesh = Mesh(3);
            mesh->Initialize();
            EXPECT_EQ(mesh->material, manager.GetDefaultMaterial());
            auto material = std::make_shared<RenderMaterial>();
            mesh->SetMaterial(material);
            EXPECT_EQ(mesh->material, material);
            // Null is replaced by the default material rather than stored, so code that draws the
            // mesh finds a material after this call.
            mesh->SetMaterial(nullptr);
            EXPECT_EQ(mesh->material, manager.GetDefaultMaterial());
            EXPECT_GT(manager.GetDefaultMaterial()->id, 0);
        });
    }
}
