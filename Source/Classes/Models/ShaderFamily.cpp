#include "Models/ShaderFamily.h"

namespace Veltrane
{
    // Nothing is read yet, so there is nothing that could fail.
    bool ShaderFamily::Reload(LoadFlags)
    {
        return true;
    }

    bool ShaderFamily::Load(std::shared_ptr<Stream>, LoadFlags)
    {
        return true;
    }

    std::shared_ptr<Asset> ShaderFamily::Copy()
    {
        auto copy = std::make_shared<ShaderFamily>();
        copy->SetPath(path);
        copy->name = name;
        return copy;
    }

    std::shared_ptr<ShaderFamily> LoadShaderFamily(const WString& path, LoadFlags flags)
    {
        return Core::LoadAsset<ShaderFamily>(path, flags);
    }
}
