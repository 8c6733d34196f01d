#pragma once

#include <array>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "Files/Asset.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/iVec3.h"

namespace Veltrane
{
    class ShaderFamily;
    class Texture;

    namespace Render
    {
        class RenderMaterial;
    }

    // Slots of a material's textures. Scripts number them from 1.
    enum MaterialTextureSlot : int32_t
    {
        TEXTURE_BASE = 0,
        TEXTURE_NORMAL = 1,
        TEXTURE_METALLICROUGHNESS = 2,
        TEXTURE_DISPLACEMENT = 3,
        TEXTURE_EMISSION = 4,
        // Where model files put their occlusion map.
        TEXTURE_OCCLUSION = 5,
    };

    // How a surface is drawn: textures in slots, colours, metalness and
    // roughness, the flags that choose its pipeline, and the shader family
    // that draws it. Its render mirror changes only through the commands
    // the setters post, and a setter posts only when the value changed
    // (alpha mask, shadow, skinning and texture mappings post every call).
    //
    // Main thread only.
    class Material : public Asset
    {
    public:
        // Slots reachable through SetTexture and GetTexture.
        static constexpr int TextureSlots = 16;
        // Slots the material and its file format hold.
        static constexpr int MaxTextureSlots = 32;

        // Makes the mirror and posts its initialisation.
        Material();
        Material(const Material&) = delete;
        Material& operator=(const Material&) = delete;
        // Hands the mirror to the render thread; prints "Deleting material "
        // with a loaded material's path.
        ~Material() override;

        // Empty slots, white, opaque, metalness 0, roughness 1, no emission,
        // displacement (0.05, -0.025), pickable, shadows, "Shaders/PBR.fam".
        void Clear() override;
        // Clears, then reads the file again; false leaves it cleared.
        bool Reload(LoadFlags flags) override;
        // JSON, then the material loaders, then plugins that convert the
        // file into one of those.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // Textures, family, colour, emission, metalness, roughness, line
        // stipple and properties; everything else as a new material has it.
        std::shared_ptr<Asset> Copy() override;
        // The JSON file, tab-indented; false when it cannot be written.
        bool Save(const WString& path, SaveFlags flags = SAVE_DEFAULT) override;

        virtual void EnableSkinning();
        // Slots 0 to 15; any other raises "Texture index out of range".
        virtual void SubmitTextureMapping(int slot);
        virtual void SetRefractionParameter(float value);
        virtual void SetSpecularColor(const Vec3& color);
        // Roughness 1 - gloss, gloss clamped to 0..1.
        virtual void SetGlossiness(float gloss);
        virtual void SetLineStipple(int stipple);
        virtual void SetDepthWrite(bool on);
        virtual void SetTessellation(bool on);
        virtual bool GetTessellation();
        virtual void SetDisplacement(float scale, float offset);
        virtual Vec2 GetDisplacement();
        // Negative components become 0. From then on an emission texture
        // no longer sets the emission.
        virtual void SetEmission(float r, float g, float b);
        void SetEmission(const Vec3& color) { SetEmission(color.x, color.y, color.z); }
        virtual Vec3 GetEmission();
        virtual void SetAlphaMask(bool on);
        virtual bool GetAlphaMask();
        virtual void SetMetalness(float value);
        virtual float GetMetalness();
        virtual void SetRoughness(float value);
        virtual float GetRoughness();
        virtual bool GetPickable();
        virtual void SetPickable(bool on);
        // Level 0 of the first texture in any slot; (1024, 1024, 1) without.
        virtual iVec3 GetTextureSize();
        // A transparent material casts no shadow whatever its shadow flag.
        virtual void SetTransparent(bool on);
        virtual bool GetTransparent();
        virtual void SetDepthTest(bool on);
        virtual bool GetDepthTest();
        virtual void SetColor(float r, float g, float b, float a);
        // Alpha stays.
        virtual void SetColor(float r, float g, float b);
        void SetColor(const Vec4& color) { SetColor(color.x, color.y, color.z, color.w); }
        virtual Vec4 GetColor();
        // Null clears the family.
        virtual void SetShaderFamily(std::shared_ptr<ShaderFamily> family);
        // Slots 0 to 15; any other raises "Texture index out of range".
        // While the emission was never set, a texture in slot 4 makes it
        // white and an empty slot 4 black.
        virtual void SetTexture(std::shared_ptr<Texture> texture, int slot = 0);
        // Slots 0 to 15; any other raises "Texture index out of range.".
        virtual std::shared_ptr<Texture> GetTexture(int slot = 0);
        virtual std::shared_ptr<ShaderFamily> GetShaderFamily();
        virtual void SetBackfaceCulling(bool on);
        virtual bool GetBackfaceCulling();
        // Posts every call; the flag is kept while transparent.
        virtual void SetShadow(bool on);
        virtual bool GetShadow();
        // Applies a material object of a file (the "material" member). The
        // path is the file's, for its "./" paths; empty for a material
        // embedded elsewhere. The stream is not used. Always true.
        virtual bool ReadJson(nlohmann::json& object, std::shared_ptr<Stream> data, LoadFlags flags,
                              const WString& path);
        // Fills a material object for a file at the path. Always true.
        virtual bool WriteJson(nlohmann::json& object, std::shared_ptr<Stream> data, SaveFlags flags,
                               const WString& path);

        // The per-slot mapping SubmitTextureMapping sends: scale, offset.
        void SetTextureMapping(int slot, const Vec2& scale, const Vec2& offset);
        bool GetDepthWrite() const { return depthwrite; }
        // Every slot, the reserved ones above TextureSlots included.
        const std::array<std::shared_ptr<Texture>, MaxTextureSlots>& GetTextures() const { return textures; }
        int GetLineStipple() const { return linestipple; }
        float GetRefractionParameter() const { return refractionparameter; }
        const Vec4& GetSpecularColor() const { return specularcolor; }

        // The render thread's mirror, which meshes hand to theirs. Never null.
        std::shared_ptr<Render::RenderMaterial> GetRenderMaterial() const { return rendermaterial; }

    private:
        // The reader's steps for the texture keys.
        void ReadTextureKeys(nlohmann::json& object, LoadFlags flags, const WString& path);
        // Offers the converted bytes to the built-in readers only.
        bool LoadConverted(std::shared_ptr<Stream> stream, LoadFlags flags);

        std::array<std::shared_ptr<Texture>, MaxTextureSlots> textures;
        std::array<Vec2, MaxTextureSlots> mappingscale;
        std::array<Vec2, MaxTextureSlots> mappingoffset;
        Vec4 color = Vec4(1.0f);
        Vec3 emission;
        bool emissionset = false;
        Vec4 specularcolor = Vec4(1.0f);
        float metalness = 0.0f;
        float roughness = 1.0f;
        float refractionparameter = 0.1f;
        float alphacutoff = 1.0f;
        bool transparent = false;
        bool backfaceculling = true;
        bool shadow = true;
        bool depthtest = true;
        bool depthwrite = true;
        bool tessellation = false;
        bool pickable = true;
        Vec2 displacement = Vec2(0.05f, -0.025f);
        int linestipple = 0;
        std::shared_ptr<ShaderFamily> shaderfamily;
        std::shared_ptr<Render::RenderMaterial> rendermaterial;
    };

    // A new material: defaults, no path, no family, not cached.
    std::shared_ptr<Material> CreateMaterial();
    // The cached material of the file (any letter case, relative or
    // absolute), or one read from it and cached (neither with
    // LOAD_UNMANAGED). Null when it cannot be read, and when another kind
    // of asset is cached under the path.
    std::shared_ptr<Material> LoadMaterial(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
