#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Rendering/RenderStats.h"
#include "Rendering/Vulkan/VkRenderer.h"

namespace Veltrane
{
    class World;

    namespace Culling
    {
        class VisibilityList;
    }
}

namespace Veltrane::Render
{
    class RenderOctreeNode;
    class RenderTexture;

    // A function a world runs on the render thread while a frame records.
    struct RenderHook
    {
        std::function<void(const VkRenderer&, std::shared_ptr<Object>)> callback;
        // False: removed after its first call.
        bool persistent = false;
        // Handed to the callback; a hook given one is removed once it is gone.
        std::weak_ptr<Object> extra;
        bool hadextra = false;
    };

    // The render thread's mirror of a world, made with the world. Render
    // nodes join it by command; it keeps the world's values it is given,
    // the visibility list being drawn and the world's render hooks. Render
    // thread only, after it is made.
    class RenderWorld : public Object
    {
    public:
        // Render hooks recorded with the render command buffers, and those
        // recorded with each frame's transfers.
        enum HookID
        {
            HOOK_RENDER = 1,
            HOOK_TRANSFER = 2,
        };

        // Set once by the world before anything is sent to the render thread.
        std::weak_ptr<World> world;
        // Two colours the world gives it when both are made.
        std::array<Vec3, 2> colors;
        Vec3 ambientlight = Vec3(0.25f);
        float iblintensity = 1.0f;
        // 0 background, 1 diffuse, 2 specular, 3 to 6 further maps.
        std::array<std::shared_ptr<RenderTexture>, 7> environmentmaps;
        // The world's render parameters, stored.
        float worldscalar = 0.0f;
        int worldinteger = 8;
        // The root cell of the world's octree.
        std::shared_ptr<RenderOctreeNode> octree;
        // Drawn with this one.
        std::vector<std::shared_ptr<RenderWorld>> linkedworlds;
        RenderStats statistics;
        bool recordstats = false;
        // The newest culling result, drawn until the next one arrives.
        std::shared_ptr<Culling::VisibilityList> visibilitylist;
        // By hook id, in the order they were added.
        std::map<int, std::vector<RenderHook>> hooks;

        ~RenderWorld() override;

        virtual void SetAmbientLight(const Vec3& color);
        virtual void SetOctree(std::shared_ptr<RenderOctreeNode> root);
        virtual void SetIblIntensity(float intensity);
        // Index 0 to 6; another prints an "Error: " line and is skipped.
        virtual void SetEnvironmentMap(std::shared_ptr<RenderTexture> texture, int index);
        virtual void SetWorldScalars(float scalar, int integer);
        virtual void AddWorld(std::shared_ptr<RenderWorld> world);
        // A change clears the statistics.
        virtual void RecordStats(bool enable);
        // A command: the extra object is held weakly.
        virtual void AddHook(int id, std::function<void(const VkRenderer&, std::shared_ptr<Object>)> callback,
                             std::shared_ptr<Object> extra, bool persistent);
        // Calls the hooks of the id in order: a hook whose extra object is
        // gone is removed without a call, a hook that is not persistent
        // after its call. The command buffers do not keep the extra objects:
        // each frame would keep them alive for the next, and a hook would
        // outlive its object for good. The GPU objects they own are
        // destroyed after the frames that use them anyway.
        void RunHooks(int id, const VkRenderer& renderer);
    };
}
