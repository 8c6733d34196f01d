/*
 * Keeps a surface's state on the main thread and mirrors it to a render object by posting
 * commands; a setter stores the value first, then posts it. Loading runs from LoadMaterial through
 * Reload and Load to LoadConverted, which tries JSON and then the registered loaders; Load falls
 * back to plugins that turn the bytes into something LoadConverted can read. Clear puts the main
 * values back through the same setters, so the mirror follows. Texture slots pass a range check
 * before the arrays are indexed, because the arrays are longer than the range open to callers.
 */
#include "Models/Material.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Files/Loader.h"
#include "Models/AssetMessages.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderTexture.h"
#include "Graphics/RenderCommands.h"

namespace Veltrane
{
    namespace MaterialDetail
    {
        // Lets SetShaderFamily post a null render family when the family is cleared, instead of
        // calling through an empty pointer.
        std::shared_ptr<Render::RenderShaderFamily> RenderFamilyOf(const std::shared_ptr<ShaderFamily>& family)
        {
            return family ? family->GetRenderFamily() : nullptr;
        }

        // Accepts 0 to 15. The arrays have 32 entries, so 16 would be a legal index yet still
        // raises here. Callers run this before casting the slot to size_t, where -1 would turn
        // into a huge index.
        void CheckSlot(int slot)
        {
            if (slot < 0 || slot >= Material::TextureSlots) RuntimeError(WString("Texture index out of range"));
        }
    }

    Material::Material() : rendermaterial(std::make_shared<Render::RenderMaterial>())
    {
        // With these defaults, a slot submitted before SetTextureMapping was called for it sends
        // (1, 1, 0, 0).
        mappingscale.fill(Vec2(1.0f));
        mappingoffset.fill(Vec2(0.0f));
        PostToRenderThread("Initialize", rendermaterial, &Render::RenderMaterial::Initialize);
    }

    Material::~Material()
    {
        PostToRenderThread("Remove", rendermaterial, &Render::RenderMaterial::Remove);
        // The path is empty for a material made by CreateMaterial alone and for one whose load
        // failed, so those go silently.
        if (!path.empty()) Print(WString(u"Deleting material ") + Core::ShownPath(path));
    }

    // Works through the setters, so a value already at its default costs no render command, except
    // that SetShadow posts regardless. Reload and the JSON branch of LoadConverted both call this,
    // so reloading a JSON material clears it twice and the second pass finds little to post.
    void Material::Clear()
    {
        // Stops at slot 15; the reserved slots above would fail SetTexture's range check.
        for (int slot = 0; slot < TextureSlots; ++slot) SetTexture(nullptr, slot);
        SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        SetTransparent(false);
        SetRoughness(1.0f);
        SetMetalness(0.0f);
        SetEmission(0.0f, 0.0f, 0.0f);
        SetDisplacement(0.05f, -0.025f);
        pickable = true;
        SetShaderFamily(LoadShaderFamily(u"Shaders/PBR.fam", LOAD_QUIET));
        SetShadow(true);
    }

    bool Material::Reload(LoadFlags flags)
    {
        Clear();
        if (path.empty()) return false;
        // Taken before the read, so a file rewritten during loading ends up newer than the time
        // recorded here.
        const int64_t filetime = FileTime(path);
        // A stream already held in loadstream is used in place of opening the path.
        std::shared_ptr<Stream> stream = loadstream ? loadstream : ReadFile(path);
        if (!stream) return false;
        loadtime_ = filetime;
        if (!Load(stream, flags)) return false;
        loadtime_ = filetime;
        return true;
    }

    // Parses as JSON first and rewinds, so the loaders start at the same byte. A JSON object
    // settles the matter: without a "material" object inside it the answer is false and no loader
    // is asked. A parse result that is not an object, such as an array, goes to the loaders. Load
    // uses this for the incoming stream and again for a plugin's output.
    bool Material::LoadConverted(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        const uint64_t start = stream->GetPosition();
        nlohmann::json document = LoadJson(stream);
        stream->Seek(start);
        if (document.is_object())
        {
            // Load can be called without Reload, so values from an earlier load are dropped here
            // before the new object is applied.
            Clear();
            if (!document.contains("material") || !document["material"].is_object()) return false;
            return ReadJson(document["material"], nullptr, flags, stream->path);
        }
        return Core::TryLoaders(Core::GetLoaders(Core::LoaderList::Materials), stream, Self(), flags);
    }

    // Tries the built-in readers, then the plugins in list order. The first plugin that returns a
    // buffer decides the result: if that buffer cannot be read, later plugins are not asked.
    bool Material::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        if (!stream) return false;
        const uint64_t start = stream->GetPosition();
        if (LoadConverted(stream, flags)) return true;
        // The failed attempt may have moved the position, and the read for the plugins must begin
        // where the caller's data begins.
        stream->Seek(start);

        // The bytes are read once, for the first plugin that wants them.
        std::shared_ptr<Buffer> bytes;
        for (const std::shared_ptr<Plugin>& plugin : Core::GetPlugins())
        {
            if (!plugin || !plugin->LoadMaterialFunc) continue;
            if (!bytes)
            {
                const uint64_t size = stream->GetSize();
                // Counts from the caller's position to the end: start 16 in a stream of 100 bytes
                // gives 84. At or past the end it gives 0, where the unsigned subtraction alone
                // would wrap round.
                const uint64_t remaining = start < size ? size - start : 0;
                bytes = Core::CreateZeroedBuffer(remaining);
                if (!bytes) return false;
                // A short read fails the whole load, so no plugin is handed a buffer whose tail is
                // only zeros.
                if (remaining > 0 && stream->Read(bytes->Data(), remaining) != remaining) return false;
                stream->Seek(start);
            }
            // The plugin's lock is let go before its output is read, and the
            // output goes to the built-in readers only: a plugin that
            // answers its own output again cannot loop or deadlock.
            std::shared_ptr<Buffer> converted = plugin->LoadMaterialFile(bytes, stream->path);
            if (converted) return LoadConverted(CreateBufferStream(converted), flags);
        }
        return false;
    }

    // Goes through the setters so that the copy's own render mirror receives the values. Textures
    // and the shader family are shared with the source, not duplicated.
    std::shared_ptr<Asset> Material::Copy()
    {
        auto copy = CreateMaterial();
        for (int slot = 0; slot < TextureSlots; ++slot) copy->SetTexture(textures[size_t(slot)], slot);
        copy->SetShaderFamily(shaderfamily);
        copy->SetColor(color);
        // A texture in slot 4 has just made the copy's emission white; this puts the source's
        // colour in its place and marks it as chosen.
        copy->SetEmission(emission);
        copy->SetMetalness(metalness);
        copy->SetRoughness(roughness);
        copy->SetLineStipple(linestipple);
        copy->properties = properties.copy(true);
        return copy;
    }

    bool Material::Save(const WString& file, SaveFlags flags)
    {
        nlohmann::json document = nlohmann::json::object();
        document["material"] = nlohmann::json::object();
        // The document is filled before the file is opened, so a false from WriteJson returns
        // without opening it.
        if (!WriteJson(document["material"], nullptr, flags, file)) return false;
        std::shared_ptr<Stream> stream = WriteFile(file);
        if (!stream) return false;
        const bool written = SaveJson(document, stream);
        stream->Close();
        return written;
    }

    void Material::EnableSkinning()
    {
        PostToRenderThread("EnableSkinning", rendermaterial, &Render::RenderMaterial::EnableSkinning, true);
    }

    // Only stores the pair. The render side learns of it when SubmitTextureMapping is called for
    // the same slot.
    void Material::SetTextureMapping(int slot, const Vec2& scale, const Vec2& offset)
    {
        MaterialDetail::CheckSlot(slot);
        mappingscale[size_t(slot)] = scale;
        mappingoffset[size_t(slot)] = offset;
    }

    void Material::SubmitTextureMapping(int slot)
    {
        // The GPU record holds sixteen mappings.
        MaterialDetail::CheckSlot(slot);
        const Vec2& scale = mappingscale[size_t(slot)];
        const Vec2& offset = mappingoffset[size_t(slot)];
        // Scale goes in x and y, offset in z and w: scale (2, 2) with offset (0.5, 0) is sent as
        // (2, 2, 0.5, 0).
        PostToRenderThread("SetTextureMapping", rendermaterial, &Render::RenderMaterial::SetTextureMapping, slot,
                           Vec4(scale.x, scale.y, offset.x, offset.y), false);
    }

    void Material::SetRefractionParameter(float value)
    {
        // Clamped before the comparison, so once -1 has been stored as 0, a second -1 finds no
        // change and posts nothing.
        value = std::max(value, 0.0f);
        if (value == refractionparameter) return;
        refractionparameter = value;
        PostToRenderThread("SetRefractionParameter", rendermaterial, &Render::RenderMaterial::SetRefractionParameter,
                           value);
    }

    void Material::SetSpecularColor(const Vec3& value)
    {
        if (value.x == specularcolor.x && value.y == specularcolor.y && value.z == specularcolor.z) return;
        // The caller gives three components; the fourth is carried over from the old value and
        // takes no part in the comparison above.
        specularcolor = Vec4(value.x, value.y, value.z, specularcolor.w);
        PostToRenderThread("SetSecondaryColor", rendermaterial, &Render::RenderMaterial::SetSecondaryColor,
                           specularcolor);
    }

    void Material::SetGlossiness(float gloss)
    {
        // Kept only as roughness: gloss 0.25 gives 0.75, and gloss 1.5 is clamped to 1 and gives
        // 0.
        SetRoughness(1.0f - std::clamp(gloss, 0.0f, 1.0f));
    }

    void Material::SetLineStipple(int stipple)
    {
        if (stipple == linestipple) return;
        linestipple = stipple;
        PostToRenderThread("SetLineStipple", rendermaterial, &Render::RenderMaterial::SetLineStipple, stipple);
    }

    void Material::SetDepthWrite(bool on)
    {
        if (on == depthwrite) return;
        depthwrite = on;
        PostToRenderThread("SetDepthWrite", rendermaterial, &Render::RenderMaterial::SetDepthWrite, on);
    }

    void Material::SetTessellation(bool on)
    {
        if (on == tessellation) return;
        tessellation = on;
        PostToRenderThread("SetTessellation", rendermaterial, &Render::RenderMaterial::SetTessellation, on);
    }

    bool Material::GetTessellation()
    {
        return tessellation;
    }

    void Material::SetDisplacement(float scale, float offset)
    {
        if (scale == displacement.x && offset == displacement.y) return;
        displacement = Vec2(scale, offset);
        PostToRenderThread("SetDisplacement", rendermaterial, &Render::RenderMaterial::SetDisplacement, displacement);
    }

    Vec2 Material::GetDisplacement()
    {
        return displacement;
    }

    void Material::SetEmission(float r, float g, float b)
    {
        // Set before the early return, so choosing the colour the material already has still
        // counts as a choice, although nothing is posted.
        emissionset = true;
        const Vec3 value(std::max(r, 0.0f), std::max(g, 0.0f), std::max(b, 0.0f));
        if (value.x == emission.x && value.y == emission.y && value.z == emission.z) return;
        emission = value;
        PostToRenderThread("SetEmission", rendermaterial, &Render::RenderMaterial::SetEmission, value.x, value.y,
                           value.z);
    }

    Vec3 Material::GetEmission()
    {
        return emission;
    }

    void Material::SetAlphaMask(bool on)
    {
        // The mask is kept as a cutoff, not as a flag: on stores 0.5, off stores 1, and
        // GetAlphaMask reports whether the value lies below 1.
        alphacutoff = on ? 0.5f : 1.0f;
        PostToRenderThread("SetAlphaMask", rendermaterial, &Render::RenderMaterial::SetAlphaMask, alphacutoff);
    }

    bool Material::GetAlphaMask()
    {
        return alphacutoff < 1.0f;
    }

    void Material::SetMetalness(float value)
    {
        if (value == metalness) return;
        metalness = value;
        PostToRenderThread("SetMetalness", rendermaterial, &Render::RenderMaterial::SetMetalness, value);
    }

    float Material::GetMetalness()
    {
        return metalness;
    }

    void Material::SetRoughness(float value)
    {
        if (value == roughness) return;
        roughness = value;
        PostToRenderThread("SetRoughness", rendermaterial, &Render::RenderMaterial::SetRoughness, value);
    }

    float Material::GetRoughness()
    {
        return roughness;
    }

    bool Material::GetPickable()
    {
        return pickable;
    }

    void Material::SetPickable(bool on)
    {
        pickable = on;
    }

    iVec3 Material::GetTextureSize()
    {
        // Walks in slot order, reserved slots included, so with textures in slots 1 and 4 the one
        // in slot 1 decides.
        for (const std::shared_ptr<Texture>& texture : textures)
            if (texture) return texture->GetSize(0);
        return iVec3(1024, 1024, 1);
    }

    // Also resends the shadow state: with the shadow flag on, turning transparency on sends false,
    // and turning it off again sends true from the kept flag.
    void Material::SetTransparent(bool on)
    {
        if (on == transparent) return;
        transparent = on;
        PostToRenderThread("SetTransparent", rendermaterial, &Render::RenderMaterial::SetTransparent, on ? 1 : 0);
        // Transparent surfaces cast no shadow; the flag is kept for later.
        PostToRenderThread("SetShadow", rendermaterial, &Render::RenderMaterial::SetShadow, on ? false : shadow);
    }

    bool Material::GetTransparent()
    {
        return transparent;
    }

    void Material::SetDepthTest(bool on)
    {
        if (on == depthtest) return;
        depthtest = on;
        PostToRenderThread("SetDepthTest", rendermaterial, &Render::RenderMaterial::SetDepthTest, on);
    }

    bool Material::GetDepthTest()
    {
        return depthtest;
    }

    void Material::SetColor(float r, float g, float b, float a)
    {
        if (r == color.x && g == color.y && b == color.z && a == color.w) return;
        color = Vec4(r, g, b, a);
        PostToRenderThread("SetColor", rendermaterial, &Render::RenderMaterial::SetColor, color);
    }

    void Material::SetColor(float r, float g, float b)
    {
        // Passes the current alpha on, so the four-component form does the comparing and posting.
        SetColor(r, g, b, color.w);
    }

    Vec4 Material::GetColor()
    {
        return color;
    }

    void Material::SetShaderFamily(std::shared_ptr<ShaderFamily> family)
    {
        if (family == shaderfamily) return;
        // The argument is empty after this move, so the render family has to be looked up through
        // the member.
        shaderfamily = std::move(family);
        PostToRenderThread("SetShaderFamily", rendermaterial, &Render::RenderMaterial::SetShaderFamily,
                           MaterialDetail::RenderFamilyOf(shaderfamily));
    }

    // Compares pointers, so setting the same texture object again does nothing. On a change the
    // slot is filled, an unset emission is adjusted for slot 4, the render texture or null is
    // posted, and a non-null texture is told which material uses it.
    void Material::SetTexture(std::shared_ptr<Texture> texture, int slot)
    {
        MaterialDetail::CheckSlot(slot);
        // A reference into the array, so the assignment below changes the slot itself.
        std::shared_ptr<Texture>& held = textures[size_t(slot)];
        if (held == texture) return;
        held = texture;
        if (slot == TEXTURE_EMISSION && !emissionset)
        {
            // An emission map shows itself until a colour is chosen.
            const float level = texture ? 1.0f : 0.0f;
            SetEmission(level, level, level);
            // SetEmission has just marked the emission as chosen. Undoing that keeps the map in
            // control: taking it out of slot 4 later turns the emission black again.
            emissionset = false;
        }
        PostToRenderThread("SetTexture", rendermaterial, &Render::RenderMaterial::SetTexture,
                           texture ? texture->GetRenderTexture() : std::shared_ptr<Render::RenderTexture>(), slot);
        if (texture) texture->AddMaterial(std::static_pointer_cast<Material>(Self()));
    }

    std::shared_ptr<Texture> Material::GetTexture(int slot)
    {
        if (slot < 0 || slot >= TextureSlots) RuntimeError(WString("Texture index out of range."));
        return textures[size_t(slot)];
    }

    std::shared_ptr<ShaderFamily> Material::GetShaderFamily()
    {
        return shaderfamily;
    }

    void Material::SetBackfaceCulling(bool on)
    {
        if (on == backfaceculling) return;
        backfaceculling = on;
        PostToRenderThread("SetBackfaceCulling", rendermaterial, &Render::RenderMaterial::SetBackfaceCulling, on);
    }

    bool Material::GetBackfaceCulling()
    {
        return backfaceculling;
    }

    void Material::SetShadow(bool on)
    {
        shadow = on;
        PostToRenderThread("SetShadow", rendermaterial, &Render::RenderMaterial::SetShadow, on);
    }

    bool Material::GetShadow()
    {
        return shadow;
    }

    std::shared_ptr<Material> CreateMaterial()
    {
        return std::make_shared<Material>();
    }

    std::shared_ptr<Material> LoadMaterial(const WString& file, LoadFlags flags)
    {
        if (file.empty()) return nullptr;
        // The resolved path serves as cache key, stored path and printed name, so different
        // spellings of one file must be brought together here. Web addresses skip this because
        // they are not paths on disk.
        const WString full = IsUrl(file) ? file : RealPath(file);
        // If another kind of asset is cached under this path, the cast gives null and that is
        // returned without reading the file.
        if (!(flags & LOAD_UNMANAGED))
            if (std::shared_ptr<Asset> cached = FindCachedAsset(full)) return std::dynamic_pointer_cast<Material>(cached);
        if (!(flags & LOAD_QUIET)) Print(WString(u"Loading material ") + Core::ShownPath(full));
        auto material = CreateMaterial();
        // Must come before Reload, which returns false on an empty path.
        material->SetPath(full);
        if (material->Reload(flags))
        {
            // Done only after a successful load, so a failed material is not added under the path.
            if (!(flags & LOAD_UNMANAGED)) material->AddToCache();
            return material;
        }
        if (!(flags & LOAD_QUIET)) Print(WString(u"Error: Failed to load material ") + Core::ShownPath(full) + u".");
        // A material that never loaded says nothing when it goes.
        material->SetPath(WString());
        return nullptr;
    }
}
