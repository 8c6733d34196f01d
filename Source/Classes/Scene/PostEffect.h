#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Files/Asset.h"

namespace Veltrane
{
    class Shader;

    namespace Render
    {
        class RenderPostEffect;
    }

    // A screen-space effect a camera runs after drawing its scene, read from
    // a JSON file whose root holds a "posteffect" object:
    //
    //     {"posteffect": {
    //         "textures": [{"size": [0.5, 0.5], "format": 97}],
    //         "parameters": [{"value": 0.5}, {"value": 3}],
    //         "subpasses": [{
    //             "shader": {"float32": {"fragment": "./Blur.frag.spv"}},
    //             "colorattachments": [0],
    //             "samplers": ["PREVPASS", "DEPTH"]}]}}
    //
    // Everything the render thread needs is in the render record, built
    // whole before the effect is handed out. Up to 64 default parameters:
    // an integer in the file keeps its bit pattern (shaders read it back as
    // an integer), a real number its value. A "./" path is relative to the
    // file's folder; every subpass draws with "Shaders/PostEffect.vert.spv".
    //
    // Main thread.
    class PostEffect : public Asset
    {
    public:
        static constexpr int ParameterCount = 64;
        static constexpr int ShaderSlots = 4;

        PostEffect();
        ~PostEffect() override;

        // Zeroes the parameters and starts a new, empty render record; the
        // old record is released on the render thread, after the commands
        // queued before, so a camera still holding it keeps a valid one.
        void Clear() override;
        // Reads the file of the path into a cleared effect, so reading twice
        // never doubles the subpasses.
        bool Reload(LoadFlags flags) override;
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // Not supported: "Assert failed.".
        std::shared_ptr<Asset> Copy() override;

        const std::array<float, ParameterCount>& GetParameters() const { return parameters; }
        const std::shared_ptr<Render::RenderPostEffect>& GetRenderPostEffect() const { return record; }
        // One per subpass read: slot 0 the single-sample shader, 1 the
        // multisample one.
        const std::vector<std::array<std::shared_ptr<Shader>, ShaderSlots>>& GetShaderSets() const
        {
            return shadersets;
        }

    private:
        std::array<float, ParameterCount> parameters{};
        std::vector<std::array<std::shared_ptr<Shader>, ShaderSlots>> shadersets;
        std::shared_ptr<Render::RenderPostEffect> record;
    };

    // The cached effect of the path, else the file read. Prints "Loading
    // posteffect " and the path whatever the flags; null after "Error:
    // Failed to load posteffect " and the path when the file cannot be read
    // or is not a valid effect (a line naming the fault comes first).
    // LOAD_UNMANAGED reads the file again and caches nothing.
    std::shared_ptr<PostEffect> LoadPostEffect(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
