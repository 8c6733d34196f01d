#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Graphics/RenderStats.h"
#include "Render/Vulkan/VkRenderer.h"

namespace Veltrane
{
    class World;

    namespace Culling
    {
        class CullingWorld;
        class VisibilityList;
    }

    namespace Core
    {
        class IDSystem;
    }

    namespace Render
    {
        class RenderCamera;
        class RenderLight;
        class RenderMesh;
        class RenderNode;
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

        // The render thread's mirror of a world: its lighting values and
        // environment maps, the nodes whose transforms are being
        // interpolated and those whose GPU records must be written again,
        // its statistics, and the visibility list being drawn. It makes its
        // culling world and passes on to it, by command, what culling needs.
        // The world makes it on the main thread and afterwards reaches it
        // only through commands.
        //
        // Render thread only once made; the culling world is fixed at
        // construction.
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

            // The world record the render pass writes at the start of the
            // object buffer.
            static constexpr int WorldRecordSize = 128;

            RenderWorld();
            ~RenderWorld() override;

            std::shared_ptr<Culling::CullingWorld> cullingworld;
            // Set once by the world before anything is sent to the render thread.
            std::weak_ptr<World> world;
            // Two colours the world gives it when both are made.
            std::array<Vec3, 2> colors;
            Vec3 ambientlight = Vec3(0.25f);
            float iblintensity = 1.0f;
            // 0 background, 1 diffuse, 2 specular, 3 to 6 further maps.
            std::array<std::shared_ptr<RenderTexture>, 7> environmentmaps;
            std::shared_ptr<RenderMesh> skymesh;
            // The unit cube and the sphere of radius 0.5 the world made on its
            // first render.
            std::shared_ptr<RenderMesh> cubemesh;
            std::shared_ptr<RenderMesh> spheremesh;
            std::shared_ptr<RenderNode> worldnode;
            Vec3 worldnodevalue;
            std::array<uint32_t, 2> worldnodewords{};
            float worldscalar = 0.0f;
            int worldinteger = 8;
            // Millisecs at construction, and at the last UpdateInterpolation.
            double creationtime = 0.0;
            double currenttime = 0.0;
            // A command batch arrived since the last UpdateInterpolation.
            bool changed = true;
            double interpolationstart = 0.0;
            float interpolationfactor = 1.0f;
            // Nodes with an interpolation under way.
            std::vector<std::shared_ptr<RenderNode>> movednodes;
            // Nodes whose records are uploaded this frame, each once.
            std::unordered_set<std::shared_ptr<RenderNode>> changednodes;
            std::list<std::weak_ptr<RenderCamera>> cameras;
            std::vector<std::shared_ptr<RenderWorld>> linkedworlds;
            std::shared_ptr<Culling::VisibilityList> visibilitylist;
            // From the current list, handed to the next result.
            std::shared_ptr<std::set<uint16_t>> visibleskeletons;
            RenderStats statistics;
            bool recordstats = false;
            // The frame-rate window: its start and the frames drawn in it.
            bool framewindowstarted = false;
            uint64_t framewindowstart = 0;
            int drawnframes = 0;
            // Render passes that reached the world.
            uint64_t passcount = 0;
            // The main-thread frame number of the state drawn.
            uint64_t framenumber = 0;
            // World records built.
            int worldrecordcount = 0;
            // By hook id, in the order they were added.
            std::map<int, std::vector<RenderHook>> hooks;
            // Shadow-casting lights the frame being recorded draws.
            int shadowupdates = 0;
            // Probes whose captures are filtered after the frame's probe
            // phase; emptied then.
            std::vector<std::shared_ptr<RenderLight>> probes;
            // Shadow passes draw without the lights' depth bias.
            bool shadowbiasoff = false;
            // The lights' shadow slots; a light that stops casting shadows
            // gives its slot back.
            std::shared_ptr<Core::IDSystem> shadowslots;

            // Commands, from the world.
            virtual void SetWorldScalars(float scalar, int integer);
            virtual void SetWorldNode(std::shared_ptr<RenderNode> node, const Vec3& value, uint32_t first,
                                      uint32_t second);
            // Index 0 to 6; another prints an "Error: " line and is skipped.
            virtual void SetEnvironmentMap(std::shared_ptr<RenderTexture> texture, int index);
            virtual void SetIblIntensity(float intensity);
            virtual void SetAmbientLight(const Vec3& color);
            virtual void AddWorld(std::shared_ptr<RenderWorld> world);
            // Switching restarts the frame-rate window and the statistics.
            virtual void RecordStats(bool enable);
            // Hands the cell's culling mirror to the culling world; the
            // render world keeps no reference.
            virtual void SetOctree(std::shared_ptr<RenderOctreeNode> root);
            // The extra object is held weakly.
            virtual void AddHook(int id, std::function<void(const VkRenderer&, std::shared_ptr<Object>)> callback,
                                 std::shared_ptr<Object> extra, bool persistent);
            virtual void SetSkyMesh(std::shared_ptr<RenderMesh> mesh);

            // Render-pass operations.
            // Advances the world time and moves every moved node by the
            // interpolation factor, 1 without worker threads.
            virtual void UpdateInterpolation();
            virtual void UploadChangedNodes();
            // Fills the world record; counts it.
            virtual void GetWorldInfo(std::array<uint32_t, WorldRecordSize / 4>& record);
            virtual void ClearMovedNodes();
            // Hands each environment map that is set, slot 0 to 6 in order,
            // to the binder.
            virtual void BindEnvironmentMaps(const std::function<void(const std::shared_ptr<RenderTexture>&)>& binder);
            // The frame starts from zero statistics and no visible skeletons.
            virtual void ResetFrameState();
            // Calls the hooks of the id in order: a hook whose extra object is
            // gone is removed without a call, a hook that is not persistent
            // after its call. The command buffers do not keep the extra objects:
            // each frame would keep them alive for the next, and a hook would
            // outlive its object for good. The GPU objects they own are
            // destroyed after the frames that use them anyway.
            void RunHooks(int id, const VkRenderer& renderer);
        };

        // The frame rate a window of drawn frames over elapsed milliseconds gives.
        int FrameRate(int drawnframes, uint64_t elapsedms);
    }
}
