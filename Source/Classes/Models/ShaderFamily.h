#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Files/Asset.h"

namespace Veltrane
{
    class Shader;
    class ShaderModule;

    namespace Render
    {
        class RenderShaderFamily;
    }

    // The shader programs that can draw one kind of material, read from a
    // ".fam" file (JSON): for opaque and alpha-masked materials, each
    // primitive group, pass, skinning, transparency and for devices with
    // ("static") and without ("dynamic") bindless textures, the SPIR-V
    // module of each stage. Each variant built goes to the render mirror,
    // where the renderer picks the one a draw needs.
    //
    //   {"shaderfamily": {"root": "./Base.fam",
    //                     "static": {"float": {"opaque": {"default": {
    //                         "base": {"vertex": "Shaders/PBR.vert.spv", "fragment": "Shaders/PBR.frag.spv",
    //                                  "animation": "Shaders/PBRSkinned.vert.spv"}}}}}}}
    //
    // A "root" family is read first; the members of this file replace its
    // members of the same name whole. Main thread.
    class ShaderFamily : public Asset
    {
    public:
        ShaderFamily();
        ~ShaderFamily() override;

        // Empties the document and drops the shaders kept here; the modules,
        // the root family and the mirror's variants stay.
        void Clear() override;
        // Prints "Loading shader family " and the path whatever the flags,
        // then reads the file.
        bool Reload(LoadFlags flags) override;
        // The ".fam" reader.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // Raises "Shader families cannot be copied".
        std::shared_ptr<Asset> Copy() override;
        // A shader of the six stage modules (empty paths leave a stage
        // empty); null with "Error: Failed to load shader module " and the
        // path printed when one does not load.
        virtual std::shared_ptr<Shader> LoadShader(const std::string paths[6]);

        const std::shared_ptr<Render::RenderShaderFamily>& GetRenderFamily() const { return renderfamily; }
        const std::shared_ptr<ShaderFamily>& GetRoot() const { return root; }
        // The merged family document as JSON text; empty when not loaded.
        std::string GetDocumentText() const;

    private:
        // Builds and sends the variants of one pass set.
        void SendPassSet(const nlohmann::json& passes, bool mask, int group, int dynamic);
        // Posts one variant to the mirror.
        void Send(const std::shared_ptr<Shader>& shader, bool mask, int group, int pass, int animation,
                  int transparency, int dynamic);

        std::unique_ptr<nlohmann::json> document;
        std::shared_ptr<ShaderFamily> root;
        std::set<std::shared_ptr<ShaderModule>> modules;
        std::vector<std::shared_ptr<Shader>> shaders;
        std::shared_ptr<Render::RenderShaderFamily> renderfamily;
    };

    // The cached family of the path (unless LOAD_UNMANAGED), else the file
    // loaded and cached; null with "Error: Failed to load shader family "
    // and the absolute path printed (unless LOAD_QUIET) when it fails.
    std::shared_ptr<ShaderFamily> LoadShaderFamily(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
