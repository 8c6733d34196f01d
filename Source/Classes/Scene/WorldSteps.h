#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Math/Aabb.h"

namespace Veltrane
{
    class Framebuffer;
    class Skeleton;
    class Texture;
    class World;

    namespace Animation
    {
        class AnimSkeleton;
    }
    namespace Core
    {
        class OctreeNode;
    }
    namespace Render
    {
        class RenderTexture;
    }

    // The steps of a world's frame that belong to the floors above the
    // scene: skeletons, meshes, textures and the renderer's shared resources
    // (Models/), and lights (Lights/). World keeps the choreography and
    // calls each step at its fixed place in Update and Render (see World.h);
    // the engine's start-up (Engine/) fills the table in. A step left empty
    // does nothing: without its floor there is nothing of its kind to step.
    //
    //     World::Render: writeBoneData, (bone rows to the render thread),
    //     makeDefaultMaterial, submitTextures, makeSky, makeWorldResources
    //     (first frame), ... with a render target: redrawShadowsAround
    //     (within the shadow pass), submitMeshes, (placements),
    //     loadPostProcessingShaders.
    //
    // Main thread only; set at start-up, before the first world is made.
    struct WorldSteps
    {
        // Each skeleton whose bone data changed since the last frame writes
        // it to the engine's bone buffer.
        void (*writeBoneData)() = nullptr;
        // The engine's default material, the first time.
        void (*makeDefaultMaterial)() = nullptr;
        // Each directional light of the world takes the cameras it does not
        // light yet and fits its cascades to each camera it lights.
        void (*updateDirectionalLights)(World& world, const std::shared_ptr<Framebuffer>& framebuffer) = nullptr;
        // Each texture edited since the last frame submits its changes once.
        void (*submitTextures)() = nullptr;
        // The world's sky quad and material, once (World::CreateSky).
        void (*makeSky)(World& world) = nullptr;
        // The world's first frame: its sky, lookup texture, cube and sphere,
        // and the engine's placeholder quad once.
        void (*makeWorldResources)(World& world) = nullptr;
        // The lights filed in the cell, its subtree and its ancestors whose
        // volume reaches the box draw their shadows again.
        void (*redrawShadowsAround)(const std::shared_ptr<Core::OctreeNode>& node, const Aabb& box) = nullptr;
        // Each mesh edited since the last frame is converted and sent once.
        void (*submitMeshes)() = nullptr;
        // The post-processing effect and shaders, the first time.
        void (*loadPostProcessingShaders)() = nullptr;

        // The animation collection: each skeleton takes what its twin posed,
        // in list order.
        void (*takePoses)(const std::vector<std::shared_ptr<Skeleton>>& skeletons) = nullptr;
        // The twins of the live skeletons in the slots, in slot order; the
        // entries that are already right are not written again.
        void (*twinsOfSlots)(const std::set<uint16_t>& slots,
                             std::vector<std::shared_ptr<Animation::AnimSkeleton>>& twins) = nullptr;
        // A new shadow quality: every shadow-casting light of the world
        // draws its shadows again; lights that are gone leave its list.
        void (*redrawShadows)(World& world) = nullptr;

        // What worlds and cameras hand the render thread of a texture they
        // hold (environment maps, post-effect textures): its mirror, and
        // whether it is a cube map.
        std::shared_ptr<Render::RenderTexture> (*renderTextureOf)(Texture& texture) = nullptr;
        bool (*isCubeMap)(Texture& texture) = nullptr;
    };

    void SetWorldSteps(const WorldSteps& steps);
    const WorldSteps& GetWorldSteps();
}
