#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <vulkan/vulkan.h>

#include "Core/Object.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Buffer;

    namespace Render
    {
        class GPUDevice;

        // The render-thread mirror of a shader module asset: turns one
        // stage's SPIR-V into a VkShaderModule and keeps the stage create
        // info pipelines copy. Changed only by the commands its asset posts.
        // Code that arrives before the device exists waits and is made when
        // the device is ready.
        class RenderShaderModule : public Object
        {
        public:
            RenderShaderModule();
            ~RenderShaderModule() override;

            // Render thread. Clears the module, keeps the code and the stage,
            // and makes the VkShaderModule. No code leaves it cleared.
            virtual void SetCode(std::shared_ptr<Buffer> code, int stage);
            virtual void SetPath(const WString& path);
            // Destroys the VkShaderModule and drops the code; keeps the path.
            virtual void Clear();
            // Makes the VkShaderModule from the code. False without code, and
            // without a ready device (the module then waits for it).
            virtual bool Initialize();

            // Any thread: the current VkShaderModule, null until made.
            VkShaderModule GetHandle() const { return module.load(std::memory_order_acquire); }
            int GetStage() const { return stage; }
            const VkPipelineShaderStageCreateInfo& GetStageInfo() const { return stageinfo; }
            const WString& GetPath() const { return path; }
            // Changes every time a VkShaderModule is made, and never repeats
            // across modules: a pipeline made from an older handle can tell,
            // even if the driver hands out the same handle value again.
            uint64_t GetGeneration() const { return generation; }

        private:
            int stage = -1;
            std::shared_ptr<GPUDevice> device;
            std::atomic<VkShaderModule> module{VK_NULL_HANDLE};
            VkPipelineShaderStageCreateInfo stageinfo{};
            std::string entrypoint = "main";
            WString path;
            std::shared_ptr<Buffer> code;
            uint64_t generation = 0;
        };
    }
}
