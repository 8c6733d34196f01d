#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"
#include "Graphics/RenderPipelineSettings.h"

namespace Veltrane::Render
{
    class GPUDevice;

    // One Vulkan pipeline for dynamic rendering, built from a settings record
    // and the stage modules of the record's shader: a compute pipeline on
    // pipeline layout B when the shader has a compute stage, else a graphics
    // pipeline on layout A.
    //
    // Render thread only.
    class RenderPipeline : public Object
    {
    public:
        ~RenderPipeline() override;

        // False when the shader has neither a vertex nor a compute stage, or
        // a stage whose module is not made yet.
        bool Initialize(std::shared_ptr<GPUDevice> device, const RenderPipelineSettings& settings);

        VkPipeline GetHandle() const { return pipeline; }
        const std::vector<VkPipelineShaderStageCreateInfo>& GetStages() const { return stages; }
        // The generation of each stage's module, in stage order.
        const std::vector<uint64_t>& GetGenerations() const { return generations; }
        bool IsCompute() const { return compute; }
        VkPipelineLayout GetLayout() const { return layout; }

    private:
        std::vector<VkPipelineShaderStageCreateInfo> stages;
        std::shared_ptr<GPUDevice> device;
        VkPipeline pipeline = VK_NULL_HANDLE;
        std::vector<uint64_t> generations;
        bool compute = false;
        VkPipelineLayout layout = VK_NULL_HANDLE;
    };
}
