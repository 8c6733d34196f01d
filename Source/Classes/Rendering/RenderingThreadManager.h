#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/ThreadManager.h"
#include "Math/iVec2.h"
#include "Rendering/TextureTables.h"

namespace Veltrane
{
    class Buffer;
    class Window;
    class World;

    namespace Core
    {
        class Clock;
    }

    namespace Culling
    {
        class VisibilityList;
    }
}

namespace Veltrane::Render
{
    class GPUDevice;
    class RenderBuffer;
    class RenderContext;
    class RenderShaderModule;
    class RenderWorld;

    // How many textures of each kind the global descriptor set holds.
    struct TextureSlotLimits
    {
        int texture2d = 512;
        int cubemap = 256;
        int shadowmap2d = 256;
        int integer = 32;
        int unsignedinteger = 32;
        int shadowcubemap = 128;
        int volume = 256;
        int multisample2d = 32;
        // The lengths of the storage rows: storage 2D textures and storage
        // volumes (one element per mip level), storage cube maps.
        int storage2d = 512;
        int storagevolume = 256;
        int storagecubemap = 128;
    };

    // The render thread. The main thread reaches every render-thread object
    // only through the commands it adds here; the worker runs each submitted
    // batch in order, then draws the frame of the world and window that
    // World::Render bound it to, and posts a result for the main thread to
    // take (polled: the main thread never waits). It holds the GPU device
    // once the first window's render context has made it.
    class RenderingThreadManager : public Core::ThreadManager
    {
    public:
        RenderingThreadManager();
        ~RenderingThreadManager() override;

        // One pass: runs the batches that arrived, then, when a world and a
        // window are bound, records, submits and presents a frame and posts
        // the pass's result; paces to the frame limit. A pass with nothing
        // bound waits for the next batch.
        bool Update(bool wait) override;
        void AfterBatch() override;

        // The device; null until the first window's render context makes it.
        // Render thread only.
        std::shared_ptr<GPUDevice> device;
        // Handed to the device: discrete GPUs are tried first.
        bool preferdiscrete = true;
        TextureSlotLimits texturelimits;
        // Render thread only.
        TextureTables texturetables;

        // The frame state the commands of World::Render set. Render thread only.
        std::shared_ptr<Window> currentwindow;
        std::weak_ptr<World> currentworld;
        std::shared_ptr<RenderWorld> currentrenderworld;
        std::shared_ptr<RenderBuffer> currentrenderbuffer;
        // Frames per second to pace to; 0 or less: none.
        int framelimit = 0;
        iVec2 clientsize;
        uint64_t framenumber = 0;
        // Passes run.
        uint64_t passcount = 0;

        // Commands of World::Render, in the order it adds them. A world
        // drawn after another starts from a fresh visibility list.
        void SwitchWorld(const std::shared_ptr<RenderWorld>& renderworld);
        void SetFrameTarget(std::shared_ptr<Window> window, std::weak_ptr<World> world,
                            std::shared_ptr<RenderWorld> renderworld);
        // A different target waits for the device to be idle first.
        void SetRenderBuffer(std::shared_ptr<RenderBuffer> target);
        void SetFrameParameters(int framelimit, const iVec2& clientsize, uint64_t framenumber);
        // Nothing is bound: passes draw nothing.
        void ClearFrameTarget();

        // Render thread: a visibility list of the current render world
        // arrived. It is drawn from now on when it was made for the current
        // target's culling buffer.
        void AcceptVisibilityList(std::shared_ptr<Culling::VisibilityList> list);

        // Render thread: objects whose last reference must go on the main
        // thread, and buffers to return to the main thread's pool, both sent
        // with the next result; objects kept until the current batch ends.
        void ReleaseOnMainThread(std::shared_ptr<Object> object);
        void ReturnBuffer(std::shared_ptr<Buffer> buffer);
        void KeepUntilBatchEnd(std::shared_ptr<Object> object);

        // Render thread: a shader module that got its code before the device
        // existed waits here and is made when the device is ready.
        void AddPendingModule(const std::shared_ptr<RenderShaderModule>& module);
        // Render thread: the device is ready; makes the waiting modules.
        void CreatePendingModules();

    private:
        // Single-threaded only: a window resized since the swap chain was
        // made takes the surface's size. True when it changed.
        bool FollowSurfaceSize(RenderContext& context);
        void PostPassResult(RenderContext* context);

        std::vector<std::weak_ptr<RenderShaderModule>> pendingmodules;
        std::shared_ptr<Core::Clock> frameclock;
        // The next result carries the renderer's start-up event.
        bool startpending = true;
        // A visibility list arrived in this pass.
        bool newlist = false;
        std::vector<std::shared_ptr<Object>> mainthreadreleases;
        std::vector<std::shared_ptr<Buffer>> returnedbuffers;
        std::vector<std::shared_ptr<Object>> batchobjects;
    };

    // Adds a command to the engine's render batch, to run on the render
    // thread once the batch is submitted; nothing when there is no engine.
    template <class F>
    void AddRenderCommand(const char* operation, F&& command)
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (engine && engine->renderingthreadmanager)
            engine->renderingthreadmanager->AddCommand(operation, std::forward<F>(command));
    }
}
