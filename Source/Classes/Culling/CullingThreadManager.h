#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "Core/GameEngine.h"
#include "Core/ThreadManager.h"

namespace Veltrane
{
    namespace Core
    {
        class Clock;
    }

    namespace Render
    {
        class RenderShaderFamily;
    }

    namespace Culling
    {
        class CameraVisibilityList;
        class CullingBuffer;
        class CullingMaterial;
        class CullingWorld;

        // The culling thread. The render thread queues the commands of the
        // culling mirrors here and hands each frame over with StartCulling;
        // every hand-over wakes the thread for one pass: the commands that
        // arrived, then one visibility list of the current world for the
        // current buffer, posted for the render thread to take. With worker
        // threads a pass lasts at least 30 ms; inline, it runs inside the
        // render thread's submit.
        class CullingThreadManager : public Core::ThreadManager
        {
        public:
            CullingThreadManager();
            ~CullingThreadManager() override;

            // Kept for pacing; the pass does not use it.
            std::shared_ptr<Core::Clock> frameclock;
            uint64_t passcount = 0;
            // Set by the hand-over commands: the render frame the commands
            // behind them belong to.
            int64_t framenumber = 0;
            std::shared_ptr<CullingWorld> currentworld;
            std::shared_ptr<CullingBuffer> currentbuffer;
            // What surfaces without a material, and materials whose shader
            // family is gone, are drawn with; sent by the render thread.
            std::shared_ptr<CullingMaterial> defaultmaterial;
            std::weak_ptr<Render::RenderShaderFamily> defaultshaderfamily;

            // One pass. With worker threads it waits for a hand-over first.
            bool Update(bool wait) override;
            // The hand-over: the frame number, world and buffer of the pass.
            void SetFrame(int64_t framenumber, std::shared_ptr<CullingWorld> world,
                          std::shared_ptr<CullingBuffer> buffer);
            void SetFrameNumber(int64_t number) { framenumber = number; }
            // Commands, from the render thread.
            void SetDefaultMaterial(std::shared_ptr<CullingMaterial> material);
            void SetDefaultShaderFamily(std::weak_ptr<Render::RenderShaderFamily> family);

            static std::shared_ptr<CameraVisibilityList> CreateVisibilityList();
            // The engine's culling manager; null without one.
            static CullingThreadManager* Get();
            // The culling frame number of the engine's manager; 0 without one.
            static int64_t FrameNumber();
            // The material itself, or the engine's default material when it
            // is null; null when there is neither.
            static const CullingMaterial* ResolveMaterial(const CullingMaterial* material);
            // The engine's default shader family; empty without one.
            static const std::weak_ptr<Render::RenderShaderFamily>& DefaultShaderFamily();
            // Drops an object that may hold the last reference to a render
            // object: the render thread drops it at its next pass. Without a
            // render thread it goes at once.
            static void Release(std::shared_ptr<Object> object);
            // Where Release hands objects over: the render side lies above
            // this folder, so it installs the hand-over when its manager is
            // made; null makes Release drop at once. Safe from any thread.
            static void SetReleaseHandler(void (*handler)(std::shared_ptr<Object> object));
        };

        // Adds a command to the engine's culling batch; it runs on the
        // culling thread after the next hand-over. Nothing without an engine.
        template <class F>
        void AddCullingCommand(const char* operation, F&& command)
        {
            if (CullingThreadManager* manager = CullingThreadManager::Get())
                manager->AddCommand(operation, std::forward<F>(command));
        }

        // Binds a culling mirror's operation to the mirror and copies of
        // the arguments and queues it; the command keeps the mirror alive
        // until it has run on the culling thread.
        //
        //     PostCullingCommand(cullingnode, "SetHidden", &CullingNode::SetHidden, true);
        template <class Mirror, class Method, class... Args>
        void PostCullingCommand(std::shared_ptr<Mirror> mirror, const char* operation, Method method, Args&&... args)
        {
            AddCullingCommand(operation,
                              [mirror = std::move(mirror), method, ... args = std::forward<Args>(args)]() mutable {
                                  ((*mirror).*method)(std::move(args)...);
                              });
        }
    }
}
