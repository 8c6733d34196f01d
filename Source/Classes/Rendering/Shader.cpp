/*
 * Keeps one module per stage for the calling side and mirrors each change to a RenderShader
 * through render commands. SetModule skips a module already in its slot, and the destructor passes
 * the mirror to one last command.
 */
#include "Rendering/Shader.h"

#include "Core/Print.h"
#include "Rendering/RenderingThreadManager.h"
#include "Rendering/ShaderModule.h"
#include "Rendering/Vulkan/RenderShader.h"
#include "Rendering/Vulkan/RenderShaderModule.h"

namespace Veltrane
{
    Shader::Shader() : rendershader(std::make_shared<Render::RenderShader>()) {}

    Shader::~Shader()
    {
        // The empty command exists for its capture: it carries this object's reference away.
        Render::AddRenderCommand("RenderShader release", [shader = std::move(rendershader)] {});
    }

    void Shader::SetModule(std::shared_ptr<ShaderModule> module, int stage)
    {
        // Checked here, where the caller can catch it, rather than where the
        // render thread stores the module.
        Assert(stage >= 0 && stage < int(modules.size()));
        // A negative module stage fits any slot.
        Assert(!module || module->GetStage() < 0 || module->GetStage() == stage);
        if (module == modules[size_t(stage)]) return;
        modules[size_t(stage)] = module;
        std::shared_ptr<Render::RenderShaderModule> rendermodule = module ? module->GetRenderModule() : nullptr;
        // Captures the mirror, not this.
        Render::AddRenderCommand("RenderShader::SetModule",
                                 [shader = rendershader, rendermodule, stage] { shader->SetModule(rendermodule, stage); });
    }

    std::shared_ptr<Shader> CreateShader()
    {
        return std::make_shared<Shader>();
    }
}
