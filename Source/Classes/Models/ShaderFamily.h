#pragma once

#include <memory>

#include "Core/Asset.h"

namespace Veltrane
{
    // Minimal for now: a shader family asset that knows its file. Its shader
    // modules come with the renderer.
    class ShaderFamily : public Asset
    {
    public:
        bool Reload(LoadFlags flags) override;
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        std::shared_ptr<Asset> Copy() override;
    };

    // The cached family of the path, or a new one (not read yet).
    std::shared_ptr<ShaderFamily> LoadShaderFamily(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
