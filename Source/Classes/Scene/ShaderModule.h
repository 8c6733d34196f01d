#pragma once

#include <memory>

#include <vulkan/vulkan.h>

#include "Files/Asset.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderShaderModule;
    }

    // A compiled SPIR-V stage file. Its stage comes from the end of its name
    // ("vert.spv", "tesc.spv", "tese.spv", "geom.spv", "frag.spv",
    // "comp.spv", in any letter case: stages 0 to 5); its code goes to its
    // render-thread mirror, which makes the VkShaderModule. Code that is not
    // SPIR-V, and files from web paths, are refused here, before they could
    // reach the driver.
    //
    // Main thread.
    class ShaderModule : public Asset
    {
    public:
        ShaderModule();
        ~ShaderModule() override;

        // Empties the mirror.
        void Clear() override;
        // Reads the file of the path again: prints "Loading shader module"
        // and the path unless the flags hold LOAD_QUIET.
        bool Reload(LoadFlags flags) override;
        // Reads the stream to its end and hands the code to the mirror.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // Copying a shader module is not supported: "Assert failed.".
        std::shared_ptr<Asset> Copy() override;
        // The mirror's VkShaderModule; null until the render thread made it.
        virtual VkShaderModule GetHandle();

        // The stage the name gave at the last successful load; -1 before.
        int GetStage() const { return stage; }
        const std::shared_ptr<Render::RenderShaderModule>& GetRenderModule() const { return rendermodule; }

    private:
        std::shared_ptr<Render::RenderShaderModule> rendermodule;
        int stage = -1;
    };

    // The cached module of the path (unless LOAD_UNMANAGED), else the file
    // loaded; null with "Error: Failed to load shader module" and the path
    // printed (unless LOAD_QUIET) when it cannot be.
    std::shared_ptr<ShaderModule> LoadShaderModule(const WString& path, LoadFlags flags = LOAD_DEFAULT);

    namespace Core
    {
        // The stage of a file name by its last 8 characters in any case, or
        // -1 for none.
        int ShaderStageOfPath(const WString& path);
        // Whether the bytes can be SPIR-V: whole 32-bit words, a full header
        // and the magic number 0x07230203 first.
        bool IsSpirv(const void* code, uint64_t size);
    }
}
