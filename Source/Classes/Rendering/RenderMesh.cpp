/*
 * Keeps what a mesh sends: bounds and settings are stored in the object at once, while the vertex,
 * index and primitive arrays are moved to the pending uploads under this mesh's key.
 */
#include "Rendering/RenderMesh.h"

#include <utility>

#include "Rendering/PendingUploads.h"

namespace Veltrane::Render
{
    void RenderMesh::Initialize()
    {
    }

    void RenderMesh::SetData(GPUVertexArray vertices, std::vector<uint32_t> indices, const Vec3& boundsmin,
                             const Vec3& boundsmax, std::vector<GPUPrimitive> elements)
    {
        boundsMin = boundsmin;
        boundsMax = boundsmax;
        // A second call before the upload replaces the first one's arrays, so the newest data is
        // what gets uploaded.
        GetPendingUploads().Put(std::static_pointer_cast<RenderMesh>(Self()),
                                MeshUpload{std::move(vertices), std::move(indices), std::move(elements)});
    }

    void RenderMesh::SetMaterial(std::shared_ptr<RenderMaterial> value)
    {
        material = std::move(value);
    }

    void RenderMesh::SetRenderLayers(uint32_t layers)
    {
        renderlayers = layers;
    }

    void RenderMesh::SetSkinned(bool value)
    {
        skinned = value;
    }

    void RenderMesh::SetParameter(float value)
    {
        parameter = value;
    }

    void RenderMesh::Release()
    {
        // Does nothing when no data is waiting, since erasing an absent key is harmless.
        GetPendingUploads().Drop(std::static_pointer_cast<RenderMesh>(Self()));
    }
}
