#pragma once

#include <array>
#include <memory>

#include "Core/Asset.h"

namespace Veltrane
{
    class ShaderFamily;
    class Texture;

    namespace Render
    {
        class RenderMaterial;
    }

    // A surface material. Minimal for now: it keeps its textures, its shader
    // family and the two flags picking reads; loading, saving and its render
    // mirror come with the models subsystem.
    class Material : public Asset
    {
    public:
        static constexpr int TextureSlots = 16;

        // Slots 0 to 15; any other raises "Texture index out of range".
        virtual void SetTexture(std::shared_ptr<Texture> texture, int index = 0);
        virtual void SetShaderFamily(std::shared_ptr<ShaderFamily> family);

        // Picking ignores surfaces whose material is not pickable.
        bool GetPickable() const { return pickable; }
        void SetPickable(bool on) { pickable = on; }
        // Whether surfaces with this material cast shadows.
        bool GetShadow() const { return shadow; }
        void SetShadow(bool on) { shadow = on; }

        // The render thread's mirror, which meshes hand to theirs. Null
        // until materials get one.
        std::shared_ptr<Render::RenderMaterial> GetRenderMaterial() const { return rendermaterial; }

        bool Reload(LoadFlags flags) override;
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        std::shared_ptr<Asset> Copy() override;

    private:
        std::array<std::shared_ptr<Texture>, TextureSlots> textures;
        std::shared_ptr<ShaderFamily> shaderfamily;
        std::shared_ptr<Render::RenderMaterial> rendermaterial;
        bool pickable = true;
        bool shadow = true;
    };

    std::shared_ptr<Material> CreateMaterial();
}
