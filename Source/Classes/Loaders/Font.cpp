#include "Loaders/Font.h"

namespace Veltrane
{
    float Font::GetHeight(int size)
    {
        return size > 0 ? static_cast<float>(size) : 0.0f;
    }

    // Nothing is read yet, so there is nothing that could fail.
    bool Font::Reload(LoadFlags)
    {
        return true;
    }

    bool Font::Load(std::shared_ptr<Stream>, LoadFlags)
    {
        return true;
    }

    std::shared_ptr<Asset> Font::Copy()
    {
        auto copy = std::make_shared<Font>();
        copy->SetPath(path);
        copy->name = name;
        return copy;
    }

    std::shared_ptr<Font> LoadFont(const WString& path, LoadFlags flags)
    {
        return Core::LoadAsset<Font>(path, flags);
    }
}
