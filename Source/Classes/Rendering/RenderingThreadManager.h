#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/ThreadManager.h"

namespace Veltrane::Render
{
    class GPUDevice;
    class RenderShaderModule;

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
        // The further rows: 2D and cube-map views of texture levels and
        // storage volumes.
        int extra2d = 512;
        int extracube = 256;
        int extravolume = 128;
    };

    // The render thread. The main thread reaches every render-thread object
    // only through the commands it adds here; the worker runs each submitted
    // batch in order and posts results for the main thread to take. It
    // holds the GPU device once the first window's render context has made
    // it. Polled results: the main thread takes them, never waits.
    class RenderingThreadManager : public Core::ThreadManager
    {
    public:
        RenderingThreadManager();
        ~RenderingThreadManager() override;

        // One pass: runs the batches that arrived.
        bool Update(bool wait) override;

        // The device; null until the first window's render context makes it.
        // Render thread only.
        std::shared_ptr<GPUDevice> device;
        // Handed to the device: discrete GPUs are tried first.
        bool preferdiscrete = true;
        TextureSlotLimits texturelimits;

        // Render thread: a shader module that got its code before the device
        // existed waits here and is made when the device is ready.
        void AddPendingModule(const std::shared_ptr<RenderShaderModule>& module);
        // Render thread: the device is ready; makes the waiting modules.
        void CreatePendingModules();

    private:
        std::vector<std::weak_ptr<RenderShaderModule>> pendingmodules;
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
