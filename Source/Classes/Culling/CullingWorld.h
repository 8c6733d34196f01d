#pragma once

#include <array>
#include <list>
#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane::Render
{
    class RenderMesh;
}

namespace Veltrane::Culling
{
    class CullingBuffer;
    class CullingCamera;
    class CullingLight;
    class CullingMaterial;
    class CullingOctreeNode;
    class CullingSurface;
    class VisibilityList;

    // The culling thread's copy of a world: its cameras and the root of its
    // octree. Each culling pass asks it for one visibility list.
    //
    // Culling thread only once made.
    class CullingWorld : public Object
    {
    public:
        // Cameras enter themselves when they join the world; gone ones leave
        // at the next pass.
        std::list<std::weak_ptr<CullingCamera>> cameras;
        // Directional lights enter themselves when their kind is known; gone
        // ones leave when a camera's light clustering meets them.
        std::list<std::weak_ptr<CullingLight>> directionallights;
        // The first three bound the near, medium and far view-range classes
        // of the octree walk.
        std::array<double, 4> viewranges{15.0, 30.0, 100.0, 1000.0};
        // Of the pass under way or last finished.
        std::shared_ptr<VisibilityList> visibilitylist;
        std::shared_ptr<CullingOctreeNode> octree;
        std::vector<std::shared_ptr<CullingWorld>> linkedworlds;
        // Drawn first by every camera that clears to its colour, while a
        // background map is set. Held weakly: the render world owns it.
        std::weak_ptr<Render::RenderMesh> skymesh;
        // The sky mesh's surface, which lives as long as the mesh.
        std::weak_ptr<CullingSurface> skysurface;
        // The sky's material while a background map is set; null: no sky.
        std::shared_ptr<CullingMaterial> skymaterial;

        // Its last list may name render objects: it goes to the render thread.
        ~CullingWorld() override;

        // Commands, from the render world.
        virtual void AddWorld(std::shared_ptr<CullingWorld> world);
        virtual void SetOctree(std::shared_ptr<CullingOctreeNode> root);
        // The mesh and its culling surface; null: no sky.
        virtual void SetSkyMesh(std::weak_ptr<Render::RenderMesh> mesh, std::weak_ptr<CullingSurface> surface);
        virtual void SetSkyMaterial(std::shared_ptr<CullingMaterial> material);

        // Makes a new list for the target world (this one when null) and
        // has every visible camera of this world fill its part.
        virtual void Cull(const std::shared_ptr<CullingBuffer>& buffer, CullingWorld* target);
    };
}
