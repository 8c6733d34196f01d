/*
 * Keeps an environment probe's fade distances and cube map and passes them to its render mirror.
 * Changed distances go out through the descriptor, textures as separate commands. Load is the
 * longest path: it lets the entity read its part, sets the distances, checks and reads six faces
 * from the side stream with ReadFace, builds their mip chains and hands the finished cube texture
 * to SetCubeMap. Offsets in the document count from the stream position at the start of the entry,
 * so that position is taken before anything else reads.
 */
#include "Lights/Probe.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Models/Texture.h"
#include "Render/RenderLight.h"
#include "Scene/World.h"

namespace Veltrane
{
    namespace ProbeDetail
    {
        // A whole number of at least 0, however the document typed it.
        bool Unsigned(const nlohmann::json& value, uint64_t& out)
        {
            // The JSON library keeps signed and unsigned integers as separate kinds, so both are
            // accepted: 512 passes as either, while -1 and 512.0 are refused.
            if (value.is_number_unsigned())
                out = value.get<uint64_t>();
            else if (value.is_number_integer() && value.get<int64_t>() >= 0)
                out = uint64_t(value.get<int64_t>());
            else
                return false;
            return true;
        }

        // A face of the "render" block, read only when every value checks
        // out: unsigned offsets and sizes, sides of 1 to 16384, a known
        // format whose data size is "datasize", the same size and format as
        // the first face, and data wholly inside the stream.
        std::shared_ptr<Pixmap> ReadFace(const nlohmann::json& face, Stream& stream, uint64_t base,
                                         const std::shared_ptr<Pixmap>& first)
        {
            if (!face.is_object()) return nullptr;
            uint64_t data = 0, datasize = 0, format = 0, width = 0, height = 0;
            // The key is looked for first because indexing a const JSON object with a missing key
            // is undefined.
            auto read = [&](const char* key, uint64_t& value) {
                return face.contains(key) && Unsigned(face[key], value);
            };
            if (!read("data", data) || !read("datasize", datasize) || !read("format", format)) return nullptr;
            // The conditional yields a temporary, which the const reference keeps alive to the end
            // of the function. A missing "size" becomes a null value and fails the array test
            // below.
            const nlohmann::json& size = face.contains("size") ? face["size"] : nlohmann::json();
            if (!size.is_array() || size.size() != 2 || !Unsigned(size[0], width) || !Unsigned(size[1], height))
                return nullptr;
            if (width < 1 || width > 16384 || height < 1 || height > 16384) return nullptr;
            // The range is tested before the cast to 32 bits, so a huge number cannot wrap round
            // into a known format.
            if (format > uint64_t(INT32_MAX) || !Core::IsKnownFormat(int32_t(format))) return nullptr;
            if (GetTextureDataSize(width, height, 1, TextureFormat(format)) != datasize) return nullptr;
            // For face 0, or when face 0 failed, there is nothing to compare with; in the latter
            // case Load fails anyway for want of six faces.
            if (first && (uint64_t(first->size.x) != width || uint64_t(first->size.y) != height ||
                          uint64_t(first->format) != format))
                return nullptr;
            const uint64_t length = stream.GetSize();
            // Written as subtractions, because adding large unsigned values could wrap and pass.
            // With a length of 1000 and a base of 200, data may be at most 800; at data 700,
            // datasize may be at most 100.
            if (base > length || data > length - base || datasize > length - base - data) return nullptr;
            auto pixmap = CreatePixmap(int(width), int(height), TextureFormat(format));
            // The read below fills exactly datasize bytes, so the pixmap's buffer must have that
            // size.
            if (!pixmap || !pixmap->pixels || pixmap->pixels->GetSize() != datasize) return nullptr;
            stream.Seek(base + data);
            if (stream.Read(pixmap->pixels, 0, datasize) != datasize) return nullptr;
            return pixmap;
        }
    }

    Probe::Probe()
    {
        localbounds_ = Aabb(Vec3(-0.5f), Vec3(0.5f));
    }

    Probe::~Probe() = default;

    std::shared_ptr<Probe> CreateProbe(std::shared_ptr<World> world)
    {
        return std::static_pointer_cast<Probe>(CreateLight(std::move(world), Light::LIGHT_PROBE));
    }

    void Probe::SetRenderTexture(std::shared_ptr<Texture> texture, int value)
    {
        // The probe holds on to the texture, while the mirror gets its render side; a null texture
        // sends a null target.
        rendertexture = std::move(texture);
        std::shared_ptr<Render::RenderTexture> mirror = rendertexture ? rendertexture->GetRenderTexture() : nullptr;
        PostToMirror("SetProbeTarget", &Render::RenderLight::SetProbeTarget, std::move(mirror), value);
    }

    void Probe::SetCubeMap(std::shared_ptr<Texture> texture)
    {
        if (!texture || texture->GetType() != TEXTURE_CUBE)
        {
            Print("Error: Texture must be a cube map.");
            return;
        }
        if (texture->CountMipmaps() == 1)
        {
            Print("Error: Texture must contain full mipmap chain.");
            return;
        }
        // Just the render texture is passed on; the probe itself keeps no pointer to the cube map.
        PostToMirror("SetProbeColorTexture", &Render::RenderLight::SetProbeColorTexture, texture->GetRenderTexture());
    }

    float Probe::GetFadeDistance(int face)
    {
        // A negative face raises the error too, unlike in SetFadeDistance, which returns silently.
        if (face < 0 || face >= 6) RuntimeError(WString("Index out of range."));
        return descriptor_.fadedistance[face];
    }

    void Probe::SetFadeDistance(float distance, int face)
    {
        if (face < 0 || face > 5) return;
        // An unchanged distance sends no descriptor to the renderer.
        if (distance == descriptor_.fadedistance[face]) return;
        descriptor_.fadedistance[face] = distance;
        PostDescriptor();
    }

    bool Probe::IntersectsPoint(const Vec3& point, float padding)
    {
        // The inverse matrix undoes the scale as well, so padding counts in units of the cube. A
        // probe at the origin scaled by 10 sees a point at x = 5.5 as 0.55, which is inside with a
        // padding of 0.1, a reach of 0.6.
        const Vec3 p = matrix.Inverse() * point;
        const float reach = 0.5f + padding;
        return p.x >= -reach && p.x <= reach && p.y >= -reach && p.y <= reach && p.z >= -reach && p.z <= reach;
    }

    void Probe::UpdateBounds(int mode)
    {
        if (mode & BOUNDS_LOCAL) localbounds_ = Aabb(Vec3(-0.5f), Vec3(0.5f));
        // The local box is fixed to the unit cube, so its flag is removed to keep the entity from
        // replacing it; the other modes stay the entity's work.
        Entity::UpdateBounds(mode & ~BOUNDS_LOCAL);
    }

    bool Probe::Save(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map, SaveFlags flags)
    {
        if (!entry.is_object()) entry = nlohmann::json::object();
        nlohmann::json distances = nlohmann::json::array();
        for (float distance : descriptor_.fadedistance) distances.push_back(double(distance));
        entry["probe"] = {{"fadedistance", std::move(distances)}};
        return Entity::Save(entry, std::move(stream), std::move(map), flags);
    }

    bool Probe::Load(nlohmann::json& entry, std::shared_ptr<Stream> stream, std::shared_ptr<Map> map, LoadFlags flags)
    {
        // Taken before Entity::Load, which is given the same stream and may move it.
        const uint64_t base = stream ? stream->GetPosition() : 0;
        if (!Entity::Load(entry, stream, map, flags)) return false;
        if (stream) stream->Seek(base);
        if (!entry.is_object() || !entry.contains("probe") || !entry["probe"].is_object()) return true;
        nlohmann::json& own = entry["probe"];
        // The older spelling is copied over only if the current key is missing or not an array, so
        // the current one wins when both are there.
        if ((!own.contains("fadedistance") || !own["fadedistance"].is_array()) && own.contains("fadeDistance") &&
            own["fadeDistance"].is_array())
            own["fadedistance"] = own["fadeDistance"];
        if (own.contains("fadedistance"))
        {
            const nlohmann::json& distances = own["fadedistance"];
            bool numbers = distances.is_array() && distances.size() == 6;
            // All six values are checked before the first is set, so a list with one bad value
            // leaves every distance as it was.
            for (std::size_t face = 0; numbers && face < 6; ++face) numbers = distances[face].is_number();
            if (numbers)
                for (int face = 0; face < 6; ++face) SetFadeDistance(distances[face].get<float>(), face);
        }
        // A probe without a proper "render" block still loads successfully, with its distances
        // alone.
        if (!own.contains("render") || !own["render"].is_array() || own["render"].size() != 6) return true;
        const nlohmann::json& render = own["render"];
        int loaded = 0;
        for (int face = 0; face < 6; ++face)
        {
            // Each slot is cleared first, so no face of an earlier load survives. Without a stream
            // none is read, and the count below fails the load.
            facepixmaps[face] = nullptr;
            if (!stream) continue;
            facepixmaps[face] = ProbeDetail::ReadFace(render[face], *stream, base, face > 0 ? facepixmaps[0] : nullptr);
            if (facepixmaps[face]) ++loaded;
        }
        if (loaded < 6)
        {
            Print("Error: Incomplete probe data.");
            return false;
        }
        std::vector<std::shared_ptr<Pixmap>> chains;
        for (const auto& face : facepixmaps)
        {
            // The levels are laid end to end, all of face 0, then all of face 1 and so on: with 9
            // levels a face the list holds 54 pixmaps.
            auto chain = face->BuildMipchain();
            chains.insert(chains.end(), chain.begin(), chain.end());
        }
        const auto& first = facepixmaps[0];
        auto texture = CreateTexture(TEXTURE_CUBE, first->size.x, first->size.y, first->format, chains, 6, 30, 1, 0);
        // A format textures cannot take gives no texture: the cube map
        // refuses it with its line.
        SetCubeMap(texture);
        return texture != nullptr;
    }

    std::shared_ptr<Entity> Probe::Copy(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreateProbe(std::move(world)), recursive, flag, true);
    }

    std::shared_ptr<Entity> Probe::Instantiate(std::shared_ptr<World> world, bool recursive, bool flag)
    {
        return Duplicate(CreateProbe(std::move(world)), recursive, flag, false);
    }
}
