/*
 * Places a mesh's arrays in ranges of the shared vertex, index and element buffers and tells the
 * culling surface where they lie. SetData stores the bounds and queues the arrays; Upload takes or
 * reuses ranges, writes the bytes and posts the geometry last, so the surface hears of a new range
 * only after that point. Small setters such as SetRenderLayers keep a copy and post the value on.
 * Index ranges are held as bare start numbers that must be freed by hand, while vertex and element
 * ranges are held through handles.
 */
#include "Render/RenderMesh.h"

#include <algorithm>
#include <utility>

#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Render/PendingUploads.h"
#include "Render/RenderCheck.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

namespace Veltrane::Render
{
    namespace RenderMeshDetail
    {
        constexpr int QuadVariantWithoutTriangles = 3;

        // Writes the bytes at offset, growing the buffer first, by the factor
        // when it is given so that later meshes find room.
        void WriteGrowing(GPUBuffer& buffer, const void* data, uint64_t offset, uint64_t bytes, bool spare)
        {
            if (bytes == 0) return;
            const uint64_t end = offset + bytes;
            // The buffer grows but does not shrink here. A write ending at byte 1000 of a smaller
            // buffer makes it 1300 bytes with spare and exactly 1000 without.
            if (buffer.GetSize() < end) buffer.SetSize(spare ? uint64_t(double(end) * 1.3) : end);
            buffer.Write(data, offset, bytes);
        }

        // The member to read comes in as a pointer, so one function serves the vertex, index and
        // element allocators. The result is null when no engine exists, and callers have to check
        // for that.
        std::shared_ptr<Core::IDSystem> Allocator(std::shared_ptr<Core::IDSystem> Core::GameEngine::*which)
        {
            Core::GameEngine* engine = Core::GameEngine::Existing();
            return engine ? engine->*which : nullptr;
        }

        // Keeps the furthest end reached so far; it does not fall when a mesh gives its range back
        // or moves to a lower one.
        void Raise(uint64_t& counter, uint64_t value)
        {
            counter = std::max(counter, value);
        }
    }

    RenderMesh::RenderMesh() : surface(std::make_shared<Culling::CullingSurface>()) {}

    // The index ranges are plain integers, so nothing returns them to the allocator unless it is
    // done here.
    RenderMesh::~RenderMesh()
    {
        FreeIndices(indexrangestart);
        FreeIndices(trianglerangestart);
    }

    // Takes the start by reference and sets it to -1, the mark for no range, so a second call for
    // the same range does nothing.
    void RenderMesh::FreeIndices(int& start)
    {
        if (start < 0) return;
        if (indexallocator) indexallocator->Free(start);
        start = -1;
    }

    void RenderMesh::SetParameter(float value)
    {
        parameter = value;
        Culling::PostCullingCommand(surface, "SetParameter", &Culling::CullingSurface::SetParameter, value);
    }

    void RenderMesh::SetRenderLayers(uint32_t layers)
    {
        renderlayers = layers;
        Culling::PostCullingCommand(surface, "SetRenderLayers", &Culling::CullingSurface::SetRenderLayers, layers);
    }

    // The value is only passed on; the mesh keeps no copy of it.
    void RenderMesh::SetRecordValue(int value)
    {
        Culling::PostCullingCommand(surface, "SetRecordValue", &Culling::CullingSurface::SetRecordValue, value);
    }

    void RenderMesh::SetSkinned(bool value)
    {
        skinned = value;
        Culling::PostCullingCommand(surface, "SetSkinned", &Culling::CullingSurface::SetSkinned, value);
    }

    // Nothing is posted here. The surface learns the variant with the geometry of the next Upload,
    // which is also when a quad mesh gains or loses its triangle list.
    void RenderMesh::SetTessellationVariant(int variant)
    {
        tessellationvariant = variant;
    }

    // The size of the last non-empty array given to Upload. It differs from vertexcount, the size
    // of the range held, when no range could be taken for that array.
    int RenderMesh::CountVertices()
    {
        return uploadedvertexcount;
    }

    int RenderMesh::CountIndices()
    {
        return uploadedindexcount;
    }

    // The surface is given a weak link back, because the mesh owns the surface and a strong link
    // could keep both alive for good. Without a manager nothing is posted and the material stays
    // as it was.
    void RenderMesh::Initialize()
    {
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        if (!manager) return;
        material = manager->GetDefaultMaterial();
        Culling::PostCullingCommand(surface, "SetMesh", &Culling::CullingSurface::SetMesh,
                                    std::weak_ptr<RenderMesh>(std::static_pointer_cast<RenderMesh>(Self())));
        Culling::PostCullingCommand(surface, "SetMaterial", &Culling::CullingSurface::SetMaterial,
                                    material->cullingmaterial);
    }

    // Nothing to do: Upload compares the array sizes with the ranges itself and takes new ones
    // when they differ.
    void RenderMesh::Resize(int)
    {
    }

    void RenderMesh::Release()
    {
        GetPendingUploads().Drop(std::static_pointer_cast<RenderMesh>(Self()));
        if (RenderingThreadManager* manager = RenderingThreadManager::Get()) manager->KeepAlive(Self());
    }

    void RenderMesh::SetMaterial(std::shared_ptr<RenderMaterial> value)
    {
        if (value == material) return;
        // Has to be read before value is moved into the member below, which leaves value empty.
        std::shared_ptr<Culling::CullingMaterial> culling = value ? value->cullingmaterial : nullptr;
        material = std::move(value);
        if (!material)
            if (RenderingThreadManager* manager = RenderingThreadManager::Get())
                material = manager->GetDefaultMaterial();
        Culling::PostCullingCommand(surface, "SetMaterial", &Culling::CullingSurface::SetMaterial, std::move(culling));
    }

    // The bounds change here at once, but the surface sees them only with the geometry that Upload
    // posts. The arrays are moved into the queue, not copied.
    void RenderMesh::SetData(GPUVertexArray vertices, std::vector<uint32_t> indices, const Vec3& boundsmin,
                             const Vec3& boundsmax, std::vector<GPUPrimitive> elements)
    {
        boundsMin = boundsmin;
        boundsMax = boundsmax;
        GetPendingUploads().Put(std::static_pointer_cast<RenderMesh>(Self()),
                                MeshUpload{std::move(vertices), std::move(indices), std::move(elements)});
    }

    // Swaps the vertex range and the main index range for new ones. When an allocation fails the
    // mesh is left without either and with both counts at 0, so the next Upload with data tries
    // again.
    bool RenderMesh::AllocateRanges(int vertices, int indices)
    {
        using namespace RenderMeshDetail;
        auto vertexranges = Allocator(&Core::GameEngine::vertexranges);
        auto indexranges = Allocator(&Core::GameEngine::indexranges);
        if (!vertexranges || !indexranges) return false;
        // A start number means something only to the allocator that issued it, so the triangle
        // range must go back to the old one before indexallocator is replaced below.
        if (indexallocator != indexranges)
        {
            FreeIndices(trianglerangestart);
            triangleindexcount = 0;
        }
        // The old ranges go back first, so a mesh that grows in place can
        // take its own space again.
        vertexrange.reset();
        FreeIndices(indexrangestart);
        vertexcount = 0;
        indexcount = 0;
        vertexrange = vertexranges->AllocateHandle(vertices);
        const int indexstart = indexranges->Allocate(indices);
        // Both ranges are kept or neither: if only one was granted, it is handed back here.
        if (!vertexrange || indexstart < 0)
        {
            vertexrange.reset();
            if (indexstart >= 0) indexranges->Free(indexstart);
            Print("Error: The shared geometry buffers are full.");
            return false;
        }
        indexrangestart = indexstart;
        indexallocator = std::move(indexranges);
        vertexcount = vertices;
        indexcount = indices;
        return true;
    }

    // The count stays 0 when no range is granted. Upload then writes no element records, posts -1
    // as the element start, and asks again the next time it is given elements.
    void RenderMesh::AllocateElements(int count)
    {
        elementrange.reset();
        elementcount = 0;
        if (count <= 0) return;
        auto elementranges = RenderMeshDetail::Allocator(&Core::GameEngine::elementranges);
        if (elementranges) elementrange = elementranges->AllocateHandle(count);
        if (elementrange)
            elementcount = count;
        else
            Print("Error: The shared element buffer is full.");
    }

    // The ranges come first because their starts give the write offsets. Empty vertices leave
    // everything as it was; empty indices update the uploaded counts but keep the old ranges and
    // post nothing.
    void RenderMesh::Upload(const GPUVertexArray& vertices, const std::vector<uint32_t>& indices,
                            const std::vector<GPUPrimitive>& elements)
    {
        using namespace RenderMeshDetail;
        if (vertices.empty()) return;
        uploadedvertexcount = int(vertices.size());
        uploadedindexcount = int(indices.size());
        const bool quads = primitives == 4;
        // The loop below appends, so without this a second upload of a quad mesh would still carry
        // the triangles of the first.
        if (quads) trianglelist.clear();
        if (indices.empty()) return;

        // Equal counts overwrite the present ranges in place; a change in either count replaces
        // both.
        if (!vertexrange || int(vertices.size()) != vertexcount || int(indices.size()) != indexcount)
            if (!AllocateRanges(int(vertices.size()), int(indices.size()))) return;
        // The element array is either empty or one record per primitive:
        // its range follows its count, so records are never written past
        // the array nor left unwritten in a range the mesh owns.
        if (int(elements.size()) != elementcount) AllocateElements(int(elements.size()));

        const bool triangles = quads && tessellationvariant != QuadVariantWithoutTriangles;
        // Each whole quad turns 4 indices into 6. 8 indices give 12, and 10 also give 12, since
        // the division drops the incomplete quad just as the loop below does.
        const int wantedtriangles = triangles ? int(indices.size() / 4) * 6 : 0;
        if (wantedtriangles != triangleindexcount || (wantedtriangles > 0 && trianglerangestart < 0))
        {
            FreeIndices(trianglerangestart);
            triangleindexcount = 0;
            if (wantedtriangles > 0)
            {
                trianglerangestart = indexallocator->Allocate(wantedtriangles);
                // On failure the count stays 0, so the quads go up without a triangle list and the
                // next upload asks for the range again.
                if (trianglerangestart >= 0) triangleindexcount = wantedtriangles;
            }
        }
        if (triangleindexcount > 0)
        {
            trianglelist.reserve(size_t(triangleindexcount));
            for (size_t i = 0; i + 3 < indices.size(); i += 4)
            {
                // Splits along the diagonal from b to d: the quad 0, 1, 2, 3 becomes 0, 3, 1 and
                // 1, 3, 2. Both triangles run the opposite way round to the quad, so a change of
                // order here must keep the two alike.
                const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2], d = indices[i + 3];
                trianglelist.insert(trianglelist.end(), {a, d, b, b, d, c});
            }
        }

        // The writes below take their offsets from the ranges but their sizes from the arrays. If
        // the two disagreed, a write could run into the range of another mesh.
        if (!RenderCheck(indexcount == int(indices.size()) && vertexcount == int(vertices.size()))) return;

        RenderingThreadManager* manager = RenderingThreadManager::Get();
        const std::shared_ptr<GPUDevice> device = manager ? manager->device : nullptr;
        const int vertexstart = vertexrange->first;
        const int elementstart = elementrange ? elementrange->first : -1;
        if (device)
        {
            Raise(device->vertexextent, uint64_t(vertexstart + vertexcount) * sizeof(GPUVertex));
            uint64_t indexbytes = uint64_t(indexrangestart + indexcount) * 4;
            // The triangle range may lie before or after the main one, so the further end counts:
            // ends at index 300 and 120 give 1200 bytes.
            if (triangleindexcount > 0)
                indexbytes = std::max(indexbytes, uint64_t(trianglerangestart + triangleindexcount) * 4);
            Raise(device->indexbytes, indexbytes);

            const auto& vertexbuffer = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES);
            const auto& indexbuffer = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_INDICES);
            WriteGrowing(*vertexbuffer, vertices.data(), uint64_t(vertexstart) * sizeof(GPUVertex),
                         vertices.size() * sizeof(GPUVertex), true);
            WriteGrowing(*indexbuffer, indices.data(), uint64_t(indexrangestart) * 4, indices.size() * 4, false);
            if (triangleindexcount > 0)
                WriteGrowing(*indexbuffer, trianglelist.data(), uint64_t(trianglerangestart) * 4,
                             trianglelist.size() * 4, true);
            if (elementcount > 0)
            {
                Raise(device->elementbytes, uint64_t(elementstart + elementcount) * sizeof(GPUPrimitive));
                WriteGrowing(*device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_PRIMITIVES), elements.data(),
                             uint64_t(elementstart) * sizeof(GPUPrimitive), elements.size() * sizeof(GPUPrimitive),
                             true);
            }
        }

        // Filled from the ranges held now, not from the arrays. A start of -1 tells the surface
        // that the mesh has no triangle list or no element records.
        Culling::SurfaceGeometry geometry;
        geometry.vertexstart = vertexstart;
        geometry.vertexcount = vertexcount;
        geometry.indexstart = indexrangestart;
        geometry.indexcount = indexcount;
        geometry.trianglestart = triangleindexcount > 0 ? trianglerangestart : -1;
        geometry.triangleindexcount = triangleindexcount;
        geometry.elementstart = elementstart;
        geometry.elementcount = elementcount;
        geometry.primitives = primitives;
        geometry.tessellationvariant = tessellationvariant;
        geometry.boundsmin = boundsMin;
        geometry.boundsmax = boundsMax;
        Culling::PostCullingCommand(surface, "SetGeometry", &Culling::CullingSurface::SetGeometry, geometry);
    }
}
