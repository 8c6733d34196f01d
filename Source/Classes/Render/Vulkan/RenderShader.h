#pragma once

#include <array>
#include <map>
#include <memory>

#include "Core/Object.h"
#include "Graphics/RenderPipelineSettings.h"

namespace Veltrane::Render
{
    class GPUDevice;
    class RenderPipeline;
    class RenderShaderModule;

    // The render-thread mirror of a shader: up to six stage modules, and the
    // pipelines built from them, cached by their whole state.
    //
    // Render thread only; changed by the commands its shader posts.
    class RenderShader : public Object
    {
    public:
        RenderShader();
        ~RenderShader() override;

        // The pipeline for the settings, built on first use. A cached one is
        // built again when a stage's module was made again since (a reload).
        // Null when the shader cannot make one; nothing is cached then.
        virtual std::shared_ptr<RenderPipeline> GetPipeline(const RenderPipelineSettings& settings);
        // Stores the module in the slot of its stage, or empties the slot for
        // null. A module that was not made, or is for another stage, is
        // refused with an "Error: " line. Before the device exists a module
        // is stored as it is, to be made with the device.
        virtual void SetModule(std::shared_ptr<RenderShaderModule> module, int stage);
        // Empties the cache and the slots.
        virtual void Clear();

        const std::shared_ptr<RenderShaderModule>& GetModule(int stage) const { return slots.at(size_t(stage)); }
        // A tessellation stage was stored since the last Clear.
        bool HasTessellation() const { return tessellation; }
        size_t CountPipelines() const { return cache.size(); }

    private:
        std::map<RenderPipelineSettings, std::shared_ptr<RenderPipeline>, RenderPipelineSettings::StateLess> cache;
        bool tessellation = false;
        std::shared_ptr<GPUDevice> device;
        std::array<std::shared_ptr<RenderShaderModule>, 6> slots;
    };
}
