#include "Models/Material.h"

#include "Core/Print.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"

namespace Veltrane
{
    void Material::SetTexture(std::shared_ptr<Texture> texture, int index)
    {
        if (index < 0 || index >= TextureSlots) RuntimeError("Texture index out of range");
        textures[static_cast<size_t>(index)] = std::move(texture);
    }

    void Material::SetShaderFamily(std::shared_ptr<ShaderFamily> family)
    {
        shaderfamily = std::move(family);
    }

    bool Material::Reload(LoadFlags)
    {
        return false;
    }

    bool Material::Load(std::shared_ptr<Stream>, LoadFlags)
    {
        return false;
    }

    std::shared_ptr<Asset> Material::Copy()
    {
        return std::make_shared<Material>(*this);
    }

    std::shared_ptr<Material> CreateMaterial()
    {
        return std::make_shared<Material>();
    }
}
