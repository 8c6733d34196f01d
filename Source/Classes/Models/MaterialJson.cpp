// The material object of material files and scene files: the reader takes
// several forms of texture keys, the writer writes one.

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Models/Material.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"

namespace Veltrane
{
    namespace MaterialJsonDetail
    {
        using json = nlohmann::json;

        // The member when the object has it, else null; never adds one.
        const json* Member(const json& object, const char* key)
        {
            // An array, string or null JSON value is answered with null like a missing key, so
            // lookups can be chained without a type test. The pointer refers into the object and
            // lasts only as long as that member does.
            if (!object.is_object()) return nullptr;
            auto found = object.find(key);
            return found == object.end() ? nullptr : &*found;
        }

        // Takes the pointer straight from Member, so a missing key fails the test like a value of
        // the wrong type. There is no conversion: a number such as 1 is not accepted as true.
        bool IsBool(const json* value)
        {
            return value && value->is_boolean();
        }

        // Integers and floating values both pass; true, false and numbers in quotes do not.
        bool IsNumber(const json* value)
        {
            return value && value->is_number();
        }

        // The value must already be known to be a string, since get throws on any other type.
        // Callers test is_string first.
        WString Text(const json& value)
        {
            return WString(value.get<std::string>());
        }

        // "file", else "path" when "file" is missing or empty.
        WString ObjectPath(const json& object)
        {
            const json* file = Member(object, "file");
            if (file && file->is_string() && !file->get<std::string>().empty()) return Text(*file);
            const json* path = Member(object, "path");
            if (path && path->is_string()) return Text(*path);
            // An empty result means no usable path. Callers test for it before they load.
            return WString();
        }

        // "./" against the folder of the file being read, or dropped when
        // there is no file.
        WString ResolveDotSlash(const WString& value, const WString& file)
        {
            // Other values come back unchanged. With the value "./oak.png" and a file in the
            // folder Materials, the result is "Materials/oak.png".
            if (!value.StartsWith(u"./")) return value;
            if (file.empty()) return WString(value.substr(2));
            return ExtractDir(file) + u"/" + WString(value.substr(2));
        }

        // A texture of "textures" or a named key: resolved, then searched for
        // by name under the working folder when it is not there.
        WString FindTexturePath(const WString& value, const WString& file)
        {
            WString resolved = ResolveDotSlash(value, file);
            if (resolved.empty()) return resolved;
            // A path that passes this test keeps its folder. Otherwise the folder is dropped and
            // just the name is searched for, so a texture that has moved can still be found.
            if (FileType(resolved) == 1) return resolved;
            return FindFile(StripDir(resolved));
        }

        // The position in the list is the slot number: "NORMAL" gives 1 and "OCCLUSION" gives 6.
        // The match is exact, and an unknown name falls back to slot 0, the same as "BASE". The
        // loop limit must follow the length of the list.
        int SlotNamed(const std::string& name)
        {
            static const char* const names[] = {"BASE",     "NORMAL", "METALLIC_ROUGHNESS", "DISPLACEMENT",
                                                "EMISSION", "BRDF",   "OCCLUSION"};
            for (int slot = 0; slot < 7; ++slot)
                if (name == names[slot]) return slot;
            return 0;
        }

        // The slot comes as text because one caller has a key number and the other a JSON number
        // that may be negative or have a fraction.
        void WarnSlot(const std::string& slot)
        {
            Print(WString(u"Warning: Material texture slot ") + WString(slot) + u" is out of range 0 to 15.");
        }

        // The numbers of an array of the length, or false with the "Error: "
        // line naming the attribute.
        bool Numbers(const json& array, size_t count, const char16_t* attribute, float* values)
        {
            // The caller must have checked that the array holds at least count elements, as
            // reading a const JSON array past its end is undefined. On failure the values before
            // the bad one are already written, so the output must not be used.
            for (size_t i = 0; i < count; ++i)
            {
                if (!array[i].is_number())
                {
                    Print(WString(u"Error: ") + attribute + u" attribute must hold numbers.");
                    return false;
                }
                values[i] = array[i].get<float>();
            }
            return true;
        }

        // The writer's form of a path: "./" and the name for a file beside
        // the file written, else relative to the working folder.
        std::string WrittenPath(const WString& stored, const WString& file)
        {
            const WString cased = CasedPath(stored);
            const WString folder = ExtractDir(cased);
            // A texture "Materials/oak.png" written for a file in Materials becomes "./oak.png",
            // so the two can be moved together. An empty base in the other branch stands for the
            // working folder.
            const WString written =
                folder == ExtractDir(file) ? WString(u"./") + StripDir(cased) : RelativePath(cased, WString());
            return std::string(written.ToUtf8());
        }
    }

    // Three forms of keys are read in turn: numbered keys, the "textures" list and named keys.
    // Each one ends in SetTexture, so when several name the same slot the last form read wins.
    void Material::ReadTextureKeys(nlohmann::json& object, LoadFlags flags, const WString& file)
    {
        using namespace MaterialJsonDetail;

        // texture0 to texture31, "./" against the material's own folder.
        for (int slot = 0; slot < MaxTextureSlots; ++slot)
        {
            const std::string key = "texture" + std::to_string(slot);
            const json* value = Member(object, key.c_str());
            // An empty string counts as no key and leaves the slot as it was.
            if (!value || !value->is_string() || value->get<std::string>().empty()) continue;
            // A file may name any of 32 slots; only 16 exist.
            if (slot >= TextureSlots)
            {
                WarnSlot(std::to_string(slot));
                continue;
            }
            // Backslashes are turned first, so that a path starting with ".\" also passes the "./"
            // test below.
            WString texturepath = Text(*value).Replace(u"\\", u"/");
            if (texturepath.StartsWith(u"./")) texturepath = ExtractDir(path) + u"/" + WString(texturepath.substr(2));
            std::shared_ptr<Texture> texture = LoadTexture(texturepath, flags);
            // The resets to white and to 1 happen just for a texture that loaded. They are
            // starting values: ReadJson reads "color", "metallic", "roughness" and "emission"
            // afterwards and can replace them.
            if (texture && slot == TEXTURE_BASE) SetColor(1.0f, 1.0f, 1.0f, 1.0f);
            if (texture && slot == TEXTURE_METALLICROUGHNESS)
            {
                SetMetalness(1.0f);
                SetRoughness(1.0f);
            }
            if (texture && slot == TEXTURE_EMISSION) SetEmission(1.0f, 1.0f, 1.0f);
            // This runs even when the load gave null, so a key whose file fails to load replaces
            // the slot's earlier texture with none.
            SetTexture(texture, slot);
        }

        if (const json* list = Member(object, "textures"); list && list->is_array())
        {
            for (const json& entry : *list)
            {
                if (!entry.is_object()) continue;
                // An entry without "slot", or with one that is neither a number nor a string, goes
                // to slot 0.
                int slot = 0;
                if (const json* given = Member(entry, "slot"))
                {
                    if (given->is_number())
                    {
                        const double number = given->get<double>();
                        // The range is tested on the double because converting one that does not
                        // fit into an int is undefined. Fractions are cut toward zero: 15.9
                        // becomes slot 15 and -0.5 becomes slot 0, while 16 and -1 are refused.
                        // Written as a negation, the test also refuses NaN.
                        if (!(number > -1.0 && number < double(TextureSlots)))
                        {
                            WarnSlot(given->dump());
                            continue;
                        }
                        slot = int(std::trunc(number));
                    }
                    else if (given->is_string())
                        slot = SlotNamed(given->get<std::string>());
                }
                const WString texturepath = FindTexturePath(ObjectPath(entry).Replace(u"\\", u"/"), file);
                // An entry whose file is not found is skipped whole, scale included, and leaves
                // the slot alone. The named keys further down differ: they set the slot to null in
                // that case.
                if (texturepath.empty()) continue;
                std::shared_ptr<Texture> texture = LoadTexture(texturepath, flags);
                if (texture && slot == TEXTURE_BASE) SetColor(1.0f, 1.0f, 1.0f, 1.0f);
                // The scale needs a found path but not a successful load, as texture is not tested
                // here. It also sets the second displacement value to 0, until a "displacement"
                // pair read later replaces both.
                if (const json* scale = Member(entry, "scale"); slot == TEXTURE_DISPLACEMENT && IsNumber(scale))
                    SetDisplacement(scale->get<float>(), 0.0f);
                if (texture && slot == TEXTURE_EMISSION) SetEmission(1.0f, 1.0f, 1.0f);
                SetTexture(texture, slot);
            }
        }

        // The index in this list is the slot number, so the order matters and must agree with the
        // names in SlotNamed. There is no named key for slot 6.
        static const char* const named[] = {"baseTexture",         "normalTexture",   "metallicRoughnessTexture",
                                            "displacementTexture", "emissionTexture", "brdfTexture"};
        for (int slot = 0; slot < 6; ++slot)
        {
            const json* entry = Member(object, named[slot]);
            if (!entry || !entry->is_object()) continue;
            const WString texturepath = FindTexturePath(ObjectPath(*entry), file);
            std::shared_ptr<Texture> texture = texturepath.empty() ? nullptr : LoadTexture(texturepath, flags);
            SetTexture(texture, slot);
            // These follow the key whether or not its file loaded.
            if (slot == TEXTURE_BASE) SetColor(1.0f, 1.0f, 1.0f, 1.0f);
            if (slot == TEXTURE_METALLICROUGHNESS)
            {
                SetMetalness(1.0f);
                SetRoughness(1.0f);
            }
            if (const json* scale = Member(*entry, "scale"); slot == TEXTURE_DISPLACEMENT && IsNumber(scale))
                SetDisplacement(scale->get<float>(), 0.0f);
            if (slot == TEXTURE_EMISSION) SetEmission(1.0f, 1.0f, 1.0f);
        }
    }

    // Missing keys and values of the wrong type leave the material's current setting, and the
    // result is true in either case. The order of the steps decides which key wins where several
    // touch one setting.
    bool Material::ReadJson(nlohmann::json& object, std::shared_ptr<Stream>, LoadFlags flags, const WString& file)
    {
        using namespace MaterialJsonDetail;

        if (const json* value = Member(object, "alphamask"); IsBool(value)) SetAlphaMask(value->get<bool>());
        if (const json* value = Member(object, "backfaceculling"); IsBool(value))
            SetBackfaceCulling(value->get<bool>());

        // This has to come before the plain values below. A base texture that loads sets the
        // colour to white, and a "color" of [1, 0, 0, 1] must then still turn it red; read the
        // other way round, the red would be lost.
        ReadTextureKeys(object, flags, file);

        const json* family = Member(object, "shaderfamily");
        // The lower-case spelling wins when it is a string. The second spelling is looked at when
        // the first is missing or has another type.
        if (!family || !family->is_string())
        {
            const json* second = Member(object, "shaderFamily");
            if (second && second->is_string()) family = second;
        }
        if (family && family->is_string())
        {
            WString familypath = ResolveDotSlash(Text(*family), file);
            // A value without an extension is taken as a bare family name: "PBR" becomes
            // "Shaders/PBR.fam". One with an extension is used as a path.
            if (ExtractExt(familypath).empty()) familypath = WString(u"Shaders/") + familypath + u".fam";
            SetShaderFamily(LoadShaderFamily(familypath, LOAD_DEFAULT));
        }

        // Both numbers are needed. A value of another shape is passed over without a message,
        // unlike "color" and "emission".
        if (const json* value = Member(object, "displacement");
            value && value->is_array() && value->size() == 2 && (*value)[0].is_number() && (*value)[1].is_number())
            SetDisplacement((*value)[0].get<float>(), (*value)[1].get<float>());
        if (const json* value = Member(object, "metallic"); IsNumber(value)) SetMetalness(value->get<float>());
        if (const json* value = Member(object, "roughness"); IsNumber(value)) SetRoughness(value->get<float>());
        if (const json* value = Member(object, "transparent"); IsBool(value)) SetTransparent(value->get<bool>());
        if (const json* value = Member(object, "tessellation"); IsBool(value)) SetTessellation(value->get<bool>());
        if (const json* value = Member(object, "shadow"); IsBool(value)) SetShadow(value->get<bool>());

        if (const json* value = Member(object, "color"); value && value->is_array())
        {
            float c[4];
            // The size is checked before Numbers, which reads four elements without looking at the
            // length. A colour of three numbers prints the warning and keeps the colour set so
            // far.
            if (value->size() != 4)
                Print(WString(u"Warning: Color attribute must be size 4."));
            else if (Numbers(*value, 4, u"Color", c))
                SetColor(c[0], c[1], c[2], c[3]);
        }
        if (const json* value = Member(object, "emission"); value && value->is_array())
        {
            float e[3];
            if (value->size() != 3)
                Print(WString(u"Warning: Emission attribute must be size 3."));
            else if (Numbers(*value, 3, u"Emission", e))
                SetEmission(e[0], e[1], e[2]);
        }

        // Applies when the object named no family, or the named one did not load, and the material
        // had none before. A family that is already set is kept.
        if (!GetShaderFamily()) SetShaderFamily(LoadShaderFamily(u"Shaders/PBR.fam", LOAD_DEFAULT));
        return true;
    }

    bool Material::WriteJson(nlohmann::json& object, std::shared_ptr<Stream>, SaveFlags, const WString& file)
    {
        using namespace MaterialJsonDetail;

        // White is left out of the file, as is an emission of zero below.
        if (color.x != 1.0f || color.y != 1.0f || color.z != 1.0f || color.w != 1.0f)
            object["color"] = {color.x, color.y, color.z, color.w};
        if (emission.x != 0.0f || emission.y != 0.0f || emission.z != 0.0f)
            object["emission"] = {emission.x, emission.y, emission.z};
        // Metalness and roughness are written even at 1 or 0. On reading, a loaded
        // metallic-roughness texture sets both to 1, and only these keys bring the stored values
        // back.
        object["metallic"] = metalness;
        object["roughness"] = roughness;
        if (transparent) object["transparent"] = true;
        if (GetAlphaMask()) object["alphamask"] = true;
        if (tessellation) object["tessellation"] = true;
        if (!backfaceculling) object["backfaceculling"] = false;
        object["shadow"] = shadow;
        // Both numbers go out together because ReadJson accepts nothing but an array of exactly
        // two.
        object["displacement"] = {displacement.x, displacement.y};
        if (!properties.empty()) object["extras"] = properties.to_json_string("");
        if (shaderfamily && !shaderfamily->path.empty()) object["shaderfamily"] = WrittenPath(shaderfamily->path, file);
        for (int slot = 0; slot < MaxTextureSlots; ++slot)
        {
            const std::shared_ptr<Texture>& texture = textures[size_t(slot)];
            // A texture without a path, such as one made in memory, has nothing the file could
            // refer to and gets no key.
            if (texture && !texture->path.empty())
                object["texture" + std::to_string(slot)] = WrittenPath(texture->path, file);
        }
        // Null members are removed, including ones that were in the object before this call. erase
        // returns the iterator after the removed member, so the loop must not advance it again.
        for (auto member = object.begin(); member != object.end();)
            member = member->is_null() ? object.erase(member) : std::next(member);
        return true;
    }
}
