// The script faces of textures and materials. Scripts count mipmap levels,
// faces and material slots from 1.

#include <optional>
#include <vector>

#include "Graphics/Pixmap.h"
#include "Models/Material.h"
#include "Models/ModelBindings.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    namespace MaterialBindingsDetail
    {
        using std::optional;
        using PixmapPtr = std::shared_ptr<Pixmap>;
        using TexturePtr = std::shared_ptr<Texture>;

        // BindTexture hands this table to Lua::Constants. The values are the engine's own, so
        // flags that a script combines from these names reach CreateTexture without translation. A
        // further constant meant for scripts needs its own entry here.
        constexpr Lua::NamedValue TextureConstants[] = {
            {"TEXTURE_RENDERTARGET", TEXTURE_RENDERTARGET},
            {"TEXTURE_MIPMAPS", TEXTURE_MIPMAPS},
            {"TEXTURE_CLAMP_U", TEXTURE_CLAMP_U},
            {"TEXTURE_CLAMP_V", TEXTURE_CLAMP_V},
            {"TEXTURE_CLAMP_W", TEXTURE_CLAMP_W},
            {"TEXTURE_GENMIPMAPS", TEXTURE_GENMIPMAPS},
            {"TEXTUREFILTER_NEAREST", TEXTUREFILTER_NEAREST},
            {"TEXTUREFILTER_LINEAR", TEXTUREFILTER_LINEAR},
            {"TEXTUREFILTER_CUBIC", TEXTUREFILTER_CUBIC},
        };
    }

    // Asset's table plus "size", "format", "flags", "type", "faces" and "samples".
    LuaReference TextureDebug(Texture& self, lua_State* L)
    {
        // Starts from the fields Asset reports and adds the texture's own to the same table. The
        // enum and count values are cast to lua_Integer, so scripts see plain numbers.
        LuaReference table = Lua::DebugTableAs<Asset>(self, L);
        // The same call backs the "size" property in BindTexture, so the debug table and the
        // property agree.
        Lua::SetField(table, "size", self.GetStoredSize());
        Lua::SetField(table, "format", static_cast<lua_Integer>(self.GetFormat()));
        Lua::SetField(table, "flags", static_cast<lua_Integer>(self.GetFlags()));
        Lua::SetField(table, "type", static_cast<lua_Integer>(self.GetType()));
        Lua::SetField(table, "faces", static_cast<lua_Integer>(self.CountFaces()));
        Lua::SetField(table, "samples", static_cast<lua_Integer>(self.GetSamples()));
        return table;
    }

    // Asset's table plus "textures", "color", "transparent", "emission",
    // "metalness", "roughness" and "shaderfamily".
    LuaReference MaterialDebug(Material& self, lua_State* L)
    {
        // Starts from Asset's fields, like TextureDebug. The values come from the getters, so they
        // show the main thread's state and not what the render thread has applied so far.
        LuaReference table = Lua::DebugTableAs<Asset>(self, L);
        LuaReference slots = Lua::NewTable(L);
        const auto& textures = self.GetTextures();
        // Slot 0 is stored under key 1 and slot 4 under key 5. Empty slots get no key, so the
        // table can have holes: with textures in slots 0 and 4 only, ipairs stops after key 1,
        // while pairs finds both. The reserved slots from 16 up are included.
        for (size_t slot = 0; slot < textures.size(); ++slot)
            if (textures[slot]) Lua::SetField(slots, int(slot) + 1, textures[slot]);
        Lua::SetField(table, "textures", slots);
        Lua::SetField(table, "color", self.GetColor());
        Lua::SetField(table, "transparent", self.GetTransparent());
        Lua::SetField(table, "emission", self.GetEmission());
        Lua::SetField(table, "metalness", self.GetMetalness());
        Lua::SetField(table, "roughness", self.GetRoughness());
        // Without a family the key is left out, and reading it in a script gives nil.
        if (auto family = self.GetShaderFamily()) Lua::SetField(table, "shaderfamily", family);
        return table;
    }

    // "TextureClass", its constants and the global CreateTexture and LoadTexture.
    void BindTexture(lua_State* L)
    {
        using namespace MaterialBindingsDetail;
        Lua::Constants(L, TextureConstants);
        // The "mipchain" getter returns the list by value, so changing that list leaves the
        // texture alone; a script has to assign a whole list back to the property. "format" and
        // "size" have no setter. BuildMipmaps has two forms, and the one with a face converts it
        // from the script's count.
        Lua::Class<Texture>(L, "TextureClass")
            .Base<Asset>()
            .DebugTable<&TextureDebug>()
            .ReadOnly("format", [](Texture& self) { return static_cast<int>(self.GetFormat()); })
            .ReadOnly("size", [](Texture& self) { return self.GetStoredSize(); })
            .Property(
                "mipchain", [](Texture& self) { return self.mipchain; },
                [](Texture& self, const std::vector<PixmapPtr>& chain) { self.mipchain = chain; })
            .Method("SetPixels",
                    [](Texture& self, const PixmapPtr& pixmap, optional<lua_Integer> level, optional<lua_Integer> face) {
                        // The 3 and 4 are the positions of level and face in the script call,
                        // counting the texture itself as 1 and the pixmap as 2. A level of 1
                        // becomes 0, and a missing level or face means 0 too.
                        self.SetPixels(pixmap, level ? Lua::ZeroBasedIndex(*level, 3, "SetPixels") : 0,
                                       face ? Lua::ZeroBasedIndex(*face, 4, "SetPixels") : 0);
                    })
            .Method("SetSubPixels",
                    [](Texture& self, const PixmapPtr& pixmap, int x, int y, int width, int height, int dstx, int dsty,
                       optional<lua_Integer> level, optional<lua_Integer> face) {
                        // Here the pixmap and six integers come first, so level is argument 9 and
                        // face argument 10. Adding a parameter before them means shifting both
                        // numbers.
                        self.SetSubPixels(pixmap, x, y, width, height, dstx, dsty,
                                          level ? Lua::ZeroBasedIndex(*level, 9, "SetSubPixels") : 0,
                                          face ? Lua::ZeroBasedIndex(*face, 10, "SetSubPixels") : 0);
                    })
            .Method(
                "BuildMipmaps", [](Texture& self) { self.BuildMipmaps(); },
                [](Texture& self, lua_Integer face) { self.BuildMipmaps(Lua::ZeroBasedIndex(face, 2, "BuildMipmaps")); });

        Lua::Function(L, "CreateTexture",
                      [](int type, int width, int height, optional<int> format, optional<std::vector<PixmapPtr>> chain,
                         optional<int> layers, optional<int> flags) {
                          // Only type, width and height are required. A call with just those gets
                          // TEXTURE_RGBA, an empty chain, one layer and no flags. The filter is
                          // fixed to linear here and is not open to the script.
                          return CreateTexture(TextureType(type), width, height,
                                               TextureFormat(format.value_or(TEXTURE_RGBA)),
                                               chain.value_or(std::vector<PixmapPtr>{}), layers.value_or(1),
                                               flags.value_or(0), TEXTUREFILTER_LINEAR, 0);
                      });
        Lua::Function(L, "LoadTexture", [](const WString& path, optional<int> flags) {
            // Flags arrive as a plain integer, and leaving them out gives LOAD_DEFAULT, the same
            // as for LoadMaterial.
            return LoadTexture(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
        });
        Lua::Cast<Texture>(L, "Texture");
    }

    // "MaterialClass" and the globals CreateMaterial and LoadMaterial.
    void BindMaterial(lua_State* L)
    {
        using namespace MaterialBindingsDetail;
        // SetColor takes three numbers and keeps the alpha, or takes four numbers or a Vec4 and
        // replaces it. SetDisplacement with a scale alone sets the offset to 0, not to the
        // material's default of -0.025. The methods forward to Material's setters, so the checks
        // and render commands there apply to scripts as well.
        Lua::Class<Material>(L, "MaterialClass")
            .Base<Asset>()
            .DebugTable<&MaterialDebug>()
            .ReadOnly("texture",
                      [](Material& self) {
                          // Builds a new list of 32 entries on each read, with null for empty
                          // slots, so an entry's place still tells its slot. Changing the list
                          // does not change the material; that takes SetTexture.
                          return std::vector<TexturePtr>(self.GetTextures().begin(), self.GetTextures().end());
                      })
            .Method("GetMetalness", [](Material& self) { return self.GetMetalness(); })
            .Method("GetRoughness", [](Material& self) { return self.GetRoughness(); })
            .Method("GetShaderFamily", [](Material& self) { return self.GetShaderFamily(); })
            .Method("GetTexture",
                    [](Material& self, lua_Integer index) {
                        // Script index 1 is slot 0 and 16 is slot 15; 17 becomes 16, which
                        // Material::GetTexture refuses with its range error. The 2 is the
                        // argument's position after the material itself.
                        return self.GetTexture(Lua::ZeroBasedIndex(index, 2, "GetTexture"));
                    })
            .Method("GetTransparent", [](Material& self) { return self.GetTransparent(); })
            .Method(
                "SetColor", [](Material& self, float r, float g, float b) { self.SetColor(r, g, b); },
                [](Material& self, float r, float g, float b, float a) { self.SetColor(r, g, b, a); },
                [](Material& self, const Vec4& color) { self.SetColor(color); })
            // Anything that is not a texture clears the slot.
            .Method(
                "SetTexture",
                [](Material& self, const LuaReference& texture) { self.SetTexture(Lua::Get<TexturePtr>(texture), 0); },
                [](Material& self, const LuaReference& texture, lua_Integer index) {
                    // The texture is taken as a raw reference so that a call with nil still
                    // matches. SetTexture(nil, 5) empties slot 4, and an emission that was never
                    // chosen goes black with it. The form without an index works on slot 0.
                    self.SetTexture(Lua::Get<TexturePtr>(texture), Lua::ZeroBasedIndex(index, 3, "SetTexture"));
                })
            .Method(
                "SetDisplacement", [](Material& self, float scale) { self.SetDisplacement(scale, 0.0f); },
                [](Material& self, float scale, float offset) { self.SetDisplacement(scale, offset); })
            .Method("SetTessellation", [](Material& self, bool on) { self.SetTessellation(on); })
            .Method("SetMetalness", [](Material& self, float value) { self.SetMetalness(value); })
            .Method("SetRoughness", [](Material& self, float value) { self.SetRoughness(value); })
            .Method("SetAlphaMask", [](Material& self, bool on) { self.SetAlphaMask(on); })
            .Method("SetShaderFamily",
                    [](Material& self, const std::shared_ptr<ShaderFamily>& family) { self.SetShaderFamily(family); })
            .Method("SetTransparent", [](Material& self, bool on) { self.SetTransparent(on); });

        Lua::Function(L, "CreateMaterial", [] { return CreateMaterial(); });
        Lua::Function(L, "LoadMaterial", [](const WString& path, optional<int> flags) {
            // Goes through the cache unless the flags hold LOAD_UNMANAGED, so two scripts loading
            // one file normally share a material, and a change made by one shows in the other.
            return LoadMaterial(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
        });
    }

    // Entry point for this group of bindings: both binders register on the same Lua state,
    // textures first.
    void Core::BindMaterials(lua_State* L)
    {
        BindTexture(L);
        BindMaterial(L);
    }
}
