#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Graphics/GPUVertex.h"

namespace Veltrane::Render
{
    class RenderMesh;

    // A mesh's arrays on their way to the shared GPU buffers.
    struct MeshUpload
    {
        GPUVertexArray vertices;
        std::vector<uint32_t> indices;
        std::vector<GPUPrimitive> elements;
    };

    // The geometry render meshes were sent since the last upload, at most one
    // entry per mesh: a newer one replaces it. Entries are keyed by the
    // mesh's ownership, so a new mesh at a dead one's address never finds the
    // dead one's data. Render thread only; the render pass that uploads
    // takes them and hands the arrays to the spare arrays once written.
    // Replaced and dropped entries go there at once.
    class PendingUploads
    {
    public:
        void Put(const std::shared_ptr<RenderMesh>& mesh, MeshUpload upload);
        // Null when the mesh has no entry.
        const MeshUpload* Find(const std::shared_ptr<RenderMesh>& mesh) const;
        void Drop(const std::shared_ptr<RenderMesh>& mesh);
        // Every entry; the holder is empty afterwards.
        std::map<std::weak_ptr<RenderMesh>, MeshUpload, std::owner_less<>> TakeAll();

    private:
        std::map<std::weak_ptr<RenderMesh>, MeshUpload, std::owner_less<>> entries;
    };

    // The render thread's pending uploads.
    PendingUploads& GetPendingUploads();
}
