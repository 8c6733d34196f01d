/*
 * Records on the main thread which module fills each stage and posts every change as a command, so
 * the render-side shader changes only when those commands run. The commands share ownership of
 * that shader, and the destructor hands over its own reference the same way.
 */
#include "Scene/Shader.h"

#include "Core/Print.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/RenderShader.h"
#include "Render/Vulkan/RenderShaderModule.h"

namespace Veltrane
{
    Shader::Shader() : rendershader(std::make_shared<Render::RenderShader>()) {}

    Shader::~Shader()
    {
        Render::AddRenderCommand("RenderShader release", [shader = std::move(rendershader)] {});
    }

    void Shader::SetModule(std::shared_ptr<ShaderModule> module, int stage)
    {
        // Checked here, where the caller can catch it, rather than where the
        // render thread stores the module.
        Assert(stage >= 0 && stage < int(modules.size()));
        Assert(!module || module->GetStage() < 0 || module->GetStage() == stage);
        // Compares pointers, not code: a module reloaded in place needs no new command here,
        // because its mirror receives the new code itself.
        if (module == modules[size_t(stage)]) return;
        modules[size_t(stage)] = module;
        std::shared_ptr<Render::RenderShaderModule> rendermodule = module ? module->GetRenderModule() : nullptr;
        Render::AddRenderCommand("RenderShader::SetModule",
                                 [shader = rendershader, rendermodule, stage] { shader->SetModule(rendermodule, stage); });
    }

    std::shared_ptr<Shader> CreateShader()
    {
        return std::make_shared<Shader>();
    }
}
