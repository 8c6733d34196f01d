/*
 * Holds mesh data between its arrival and its upload, one entry per mesh. Keys are weak and
 * ordered by owner, so an entry does not keep its mesh alive and its place in the map survives the
 * mesh's end.
 */
#include "Rendering/PendingUploads.h"

#include <utility>

#include "Rendering/RenderMesh.h"

namespace Veltrane::Render
{
    void PendingUploads::Put(const std::shared_ptr<RenderMesh>& mesh, MeshUpload upload)
    {
        entries.insert_or_assign(std::weak_ptr<RenderMesh>(mesh), std::move(upload));
    }

    const MeshUpload* PendingUploads::Find(const std::shared_ptr<RenderMesh>& mesh) const
    {
        auto found = entries.find(std::weak_ptr<RenderMesh>(mesh));
        // Points into the map: dropping the mesh's entry invalidates it.
        return found == entries.end() ? nullptr : &found->second;
    }

    void PendingUploads::Drop(const std::shared_ptr<RenderMesh>& mesh)
    {
        entries.erase(std::weak_ptr<RenderMesh>(mesh));
    }

    std::map<std::weak_ptr<RenderMesh>, MeshUpload, std::owner_less<>> PendingUploads::TakeAll()
    {
        return std::exchange(entries, {});
    }

    PendingUploads& GetPendingUploads()
    {
        static PendingUploads uploads;
        return uploads;
    }
}
