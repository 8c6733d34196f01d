/*
 * Keeps a model's meshes in one list per level of detail and repeats each change of the lists to
 * the culling model as a command. Everything else, such as placement and the GPU record, comes
 * from the node it derives from.
 */
#include "Render/RenderModel.h"

#include "Core/Print.h"
#include "Culling/CullingModel.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderMesh.h"

namespace Veltrane::Render
{
    namespace RenderModelDetail
    {
        // The cast is unchecked. It holds because the constructor passes a CullingModel to the
        // node, so cullingnode must not be replaced by another kind.
        std::shared_ptr<Culling::CullingModel> CullingModelOf(const RenderNode& node)
        {
            return std::static_pointer_cast<Culling::CullingModel>(node.cullingnode);
        }
    }

    RenderModel::RenderModel() : RenderNode(std::make_shared<Culling::CullingModel>())
    {
        // A moved model's record is written again.
        renderable = true;
    }

    // A model that already has an id keeps it when it changes worlds.
    void RenderModel::SetWorld(std::shared_ptr<RenderWorld> value)
    {
        if (id < 0) AllocateID();
        RenderNode::SetWorld(std::move(value));
    }

    void RenderModel::SetLodDistance(int lod, float distance)
    {
        if (lod < 0)
        {
            Print("Error: LOD index out of range.");
            return;
        }
        Culling::PostCullingCommand(RenderModelDetail::CullingModelOf(*this), "SetLodDistance",
                                    &Culling::CullingModel::SetLodDistance, lod, distance);
    }

    void RenderModel::AddMesh(std::shared_ptr<RenderMesh> mesh, int lod)
    {
        if (lod < 0 || !mesh)
        {
            Print(lod < 0 ? "Error: LOD index out of range." : "Error: Mesh is null.");
            return;
        }
        // Levels may arrive in any order: adding to level 2 of a new model makes three lists and
        // leaves levels 0 and 1 empty.
        if (int(lods.size()) <= lod) lods.resize(std::size_t(lod) + 1);
        lods[std::size_t(lod)].push_back(mesh);
        Culling::PostCullingCommand(RenderModelDetail::CullingModelOf(*this), "AddSurface",
                                    &Culling::CullingModel::AddSurface, mesh->surface, lod);
    }

    void RenderModel::ClearMeshes()
    {
        lods.assign(1, {});
        Culling::PostCullingCommand(RenderModelDetail::CullingModelOf(*this), "ClearSurfaces",
                                    &Culling::CullingModel::ClearSurfaces);
    }
}
