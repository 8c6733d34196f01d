#pragma once

#include <memory>
#include <vector>

#include "Render/RenderNode.h"

namespace Veltrane::Render
{
    // The render thread's mirror of a model: its meshes per level of detail.
    // Every change of the lists goes on to its culling model by command,
    // which is where the level a camera sees is chosen; the switch
    // distances are kept only there.
    //
    // Render thread only once made; the culling model is fixed at
    // construction.
    class RenderModel : public RenderNode
    {
    public:
        RenderModel();

        // Level 0 first; grows on demand, never fewer than one level.
        std::vector<std::vector<std::shared_ptr<RenderMesh>>> lods{1};

        // Takes the model's id first; culling learns the id and the link
        // back before it learns the world.
        void SetWorld(std::shared_ptr<RenderWorld> world) override;
        void AddToWorld(std::shared_ptr<RenderWorld> world) { SetWorld(std::move(world)); }

        // Commands, from the model. A negative level or a null mesh prints
        // an "Error: " line and is skipped.
        virtual void SetLodDistance(int lod, float distance);
        virtual void AddMesh(std::shared_ptr<RenderMesh> mesh, int lod);
        // Leaves one empty level.
        virtual void ClearMeshes();
    };
}
