#pragma once

#include <memory>

#include "Core/Asset.h"

namespace Veltrane
{
    // Minimal for now: a texture asset that knows its file. Its loaders, its
    // pixels and its render mirror come with the loaders and the renderer.
    class Texture : public Asset
    {
    public:
        bool Reload(LoadFlags flags) override;
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        std::shared_ptr<Asset> Copy() override;
    };

    // The cached texture of the path, or a new one (not read yet).
    std::shared_ptr<Texture> LoadTexture(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
