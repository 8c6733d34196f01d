/*
 * Holds the newest geometry sent for each mesh until the render pass takes it, and recycles the
 * arrays of entries that are replaced or dropped before that.
 */
#include "Render/PendingUploads.h"

#include <utility>

#include "Render/RenderMesh.h"
#include "Render/SpareArrays.h"

namespace Veltrane::Render
{
    namespace
    {
        // Moves out the vertices and indices only; the elements stay in the entry and go when it
        // is overwritten or erased.
        void Spend(MeshUpload& upload)
        {
            SpareArrays& spares = GetSpareArrays();
            spares.Give(std::move(upload.vertices));
            spares.Give(std::move(upload.indices));
        }
    }

    void PendingUploads::Put(const std::shared_ptr<RenderMesh>& mesh, MeshUpload upload)
    {
        // An existing entry is left untouched by try_emplace, so its arrays can still be recycled
        // before the assignment overwrites them.
        auto [entry, added] = entries.try_emplace(std::weak_ptr<RenderMesh>(mesh));
        if (!added) Spend(entry->second);
        entry->second = std::move(upload);
    }

    const MeshUpload* PendingUploads::Find(const std::shared_ptr<RenderMesh>& mesh) const
    {
        auto found = entries.find(std::weak_ptr<RenderMesh>(mesh));
        return found == entries.end() ? nullptr : &found->second;
    }

    void PendingUploads::Drop(const std::shared_ptr<RenderMesh>& mesh)
    {
        auto found = entries.find(std::weak_ptr<RenderMesh>(mesh));
        if (found == entries.end()) return;
        Spend(found->second);
        entries.erase(found);
    }

    std::map<std::weak_ptr<RenderMesh>, MeshUpload, std::owner_less<>> PendingUploads::TakeAll()
    {
        // Nothing is recycled on this path; the arrays now belong to the caller.
        return std::exchange(entries, {});
    }

    PendingUploads& GetPendingUploads()
    {
        // Never destroyed: at process exit the render thread may still run
        // commands that reach it after the statics are gone.
        static PendingUploads& uploads = *new PendingUploads;
        return uploads;
    }
}
