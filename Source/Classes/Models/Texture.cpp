#include "Models/Texture.h"

namespace Veltrane
{
    // Nothing is read yet, so there is nothing that could fail.
    bool Texture::Reload(LoadFlags)
    {
        return true;
    }

    bool Texture::Load(std::shared_ptr<Stream>, LoadFlags)
    {
        return true;
    }

    std::shared_ptr<Asset> Texture::Copy()
    {
        auto copy = std::make_shared<Texture>();
        copy->SetPath(path);
        copy->name = name;
        return copy;
    }

    std::shared_ptr<Texture> LoadTexture(const WString& path, LoadFlags flags)
    {
        return Core::LoadAsset<Texture>(path, flags);
    }
}
