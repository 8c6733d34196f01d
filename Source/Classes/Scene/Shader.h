#pragma once

#include <array>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class ShaderModule;

    namespace Render
    {
        class RenderShader;
    }

    // Up to six shader modules, one per stage (0 vertex, 1 tessellation
    // control, 2 tessellation evaluation, 3 geometry, 4 fragment, 5
    // compute), mirrored on the render thread where the pipelines are built.
    //
    // Main thread.
    class Shader : public Object
    {
    public:
        Shader();
        ~Shader() override;

        // Puts the module (or null) in the stage's slot. A stage outside 0
        // to 5, or a module loaded for another stage, raises "Assert
        // failed.". An unchanged slot posts nothing.
        virtual void SetModule(std::shared_ptr<ShaderModule> module, int stage);

        const std::shared_ptr<ShaderModule>& GetModule(int stage) const { return modules.at(size_t(stage)); }
        const std::shared_ptr<Render::RenderShader>& GetRenderShader() const { return rendershader; }

    private:
        std::shared_ptr<Render::RenderShader> rendershader;
        std::array<std::shared_ptr<ShaderModule>, 6> modules;
    };

    std::shared_ptr<Shader> CreateShader();
}
