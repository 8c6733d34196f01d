/*
 * Reads a text material made of "key=value" lines into a Material. Load decides from the first
 * line, the extension and one further byte whether the stream is such a file, then stores each
 * pair among the material's properties and has it applied. Most settings take effect at once,
 * while those that depend on the final colour, or come from the shader name, wait in a small
 * record until the last line is read. Textures are looked up in the material's own folder.
 */
#include "Loaders/MATMaterialLoader.h"

#include <string>
#include <vector>

#include "Core/Print.h"
#include "Core/String.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Models/Material.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    namespace MATLoaderDetail
    {
        // Compared with the whole first line; a file that lacks it can still be accepted by its
        // extension.
        const char* const Header = "//Ostrevan Material File";

        // Switches that act once every line has been read, whatever the order.
        struct After
        {
            // Set by blend mode 3. Emission copies the diffuse colour, which may stand on a later
            // line.
            bool emissive = false;
            // Set by blend mode 4; the 0.5 it leads to replaces whatever alpha a "diffuse" line
            // gave.
            bool halfalpha = false;
            // Kept without extension and in lower case, so "Leaves.shader" compares as "leaves".
            // Stays empty if the file names no shader.
            String shader;
        };

        // A texture that is missing or fails to load leaves its slot as it was, and the material
        // goes on loading.
        void SetTextureFile(Material& material, int slot, const String& line, const WString& folder, LoadFlags flags)
        {
            const String value = line.Replace("\"", "").Trim();
            // Only the file name counts: it lies beside the material.
            const WString name = StripDir(WString(value));
            // With no folder the bare name is used, since a leading slash would point at the root
            // instead.
            const WString file = folder.empty() ? name : folder + u"/" + name;
            // An empty name is tested separately, because the joined path would then be just the
            // folder and a slash.
            if (name.empty() || FileType(file) != 1)
            {
                Print("Error: Texture \"" + value + "\" not found.");
                return;
            }
            if (auto texture = LoadTexture(file, flags)) material.SetTexture(texture, slot);
        }

        // Expects the key in lower case, as Load passes it. Keys not handled here change nothing,
        // though Load has already kept them in the properties.
        void ApplyLine(Material& material, const String& key, const String& value, const WString& folder,
                       LoadFlags flags, After& after)
        {
            if (key == "texture0" || key == "texture1")
                SetTextureFile(material, key == "texture0" ? 0 : 1, value, folder, flags);
            else if (key == "alphamask")
            {
                // Only 1 acts: a later "alphamask=0" does not switch the mask off again.
                if (value.ToInt() == 1) material.SetAlphaMask(true);
            }
            else if (key == "blendmode")
            {
                // Modes without a case, such as 0 and 2, leave the material as it is.
                switch (value.ToInt())
                {
                case 1: material.SetTransparent(true); break;
                case 3: after.emissive = true; break;
                case 4:
                    material.SetTransparent(true);
                    after.halfalpha = true;
                    break;
                case 5:
                case 6:
                    material.SetShaderFamily(nullptr);
                    // Applied at once, so a "castshadows=1" further down the file turns the shadow
                    // back on.
                    material.SetShadow(false);
                    break;
                default: break;
                }
            }
            else if (key == "shader")
                after.shader = StripExt(value).Lower();
            else if (key == "castshadows")
                material.SetShadow(value.ToInt() != 0);
            else if (key == "cullbackfaces")
                material.SetBackfaceCulling(value.ToInt() != 0);
            else if (key == "diffuse")
            {
                // Exactly four numbers are needed: "1,0.5,0,1" sets the colour, while "1,0.5,0"
                // leaves it unchanged.
                const std::vector<String> parts = value.Split(",");
                if (parts.size() == 4)
                    material.SetColor(float(parts[0].Trim().ToFloat()), float(parts[1].Trim().ToFloat()),
                                      float(parts[2].Trim().ToFloat()), float(parts[3].Trim().ToFloat()));
            }
            // A caulked face draws nothing; "caulk=0" states the default.
            else if (key == "caulk")
            {
                if (value.ToInt() != 0) material.SetShaderFamily(nullptr);
            }
        }
    }
    using namespace MATLoaderDetail;

    MATMaterialLoader::MATMaterialLoader()
    {
        extensions.push_back(WString(u"mat"));
    }

    // Each return of false comes before the first change to the material, so TryLoaders can rewind
    // the stream and offer the same asset to the next loader.
    bool MATMaterialLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags)
    {
        auto material = std::dynamic_pointer_cast<Material>(asset);
        if (!material) RuntimeError(WString("Assert failed."));
        if (!stream) return false;

        const uint64_t start = stream->GetPosition();
        if (stream->Eof()) return false;
        if (stream->ReadLine() != Header)
        {
            if (ExtractExt(stream->path).Lower() != u"mat") return false;
            // Without the header the first line may already be a setting, so it is read again as
            // part of the body.
            stream->Seek(start);
        }
        if (stream->Eof()) return false;
        const uint64_t body = stream->GetPosition();
        const uint8_t first = stream->ReadByte();
        // Text opening like XML or JSON is declined even when its extension is "mat".
        if (first == '<' || first == '{') return false;
        // Puts the tested byte back, or the first key would lose its first letter.
        stream->Seek(body);

        const WString folder = ExtractDir(stream->path);
        After after;
        while (!stream->Eof())
        {
            const String line = stream->ReadLine().Trim();
            if (line.empty()) continue;
            const std::vector<String> parts = line.Split("=");
            // Lines without an equals sign, such as plain remarks, are skipped here.
            if (parts.size() < 2) continue;
            const String key = parts[0].Trim().Lower();
            // Takes the text up to a second equals sign, so "a=b=c" gives "b".
            const String value = parts[1].Trim();
            // A repeated key keeps its last value here, yet each of its lines is still applied in
            // turn.
            material->properties[key.ToStdString()] = value.ToStdString();
            ApplyLine(*material, key, value, folder, flags, after);
        }

        if (after.halfalpha)
        {
            Vec4 color = material->GetColor();
            // Only alpha changes: a diffuse of 1,0,0,1 ends as 1,0,0,0.5.
            color.w = 0.5f;
            material->SetColor(color);
        }
        if (after.shader == "discard") material->SetShaderFamily(nullptr);
        // "alphamask" may stand anywhere in the name, position 0 included, whereas "leaves" must
        // be the whole name.
        if (after.shader.Find("alphamask") >= 0 || after.shader == "leaves") material->SetAlphaMask(true);
        if (after.emissive || after.shader.Find("emission") >= 0)
        {
            // Read after the loop, so the emission matches the final diffuse colour wherever its
            // line stood.
            const Vec4 color = material->GetColor();
            material->SetEmission(color.x, color.y, color.z);
        }
        return true;
    }
}
