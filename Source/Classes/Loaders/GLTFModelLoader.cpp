#include "Loaders/GLTFModelLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include <draco/compression/decode.h>
#include <draco/mesh/mesh.h>
#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Graphics/Vertex.h"
#include "Math/MathFunctions.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/ShaderFamily.h"
#include "Models/Skeleton.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    namespace GLTFLoaderDetail
    {
        using json = nlohmann::json;

        bool Refuse(const char* message)
        {
            Print(WString(message));
            return false;
        }

        const json* JsonMember(const json& object, const char* key)
        {
            if (!object.is_object()) return nullptr;
            auto found = object.find(key);
            return found == object.end() ? nullptr : &*found;
        }

        const json* JsonObject(const json& object, const char* key)
        {
            const json* member = JsonMember(object, key);
            return member && member->is_object() ? member : nullptr;
        }

        int JsonIndex(const json& object, const char* key, int fallback)
        {
            const json* member = JsonMember(object, key);
            if (!member || !member->is_number_unsigned()) return fallback;
            const uint64_t value = member->get<uint64_t>();
            return value > uint64_t(INT32_MAX) ? INT32_MAX : int(value);
        }

        int TextureIndex(const json& reference) { return JsonIndex(reference, "index", -1); }

        WString Decode(const std::string& text) { return GLTFText(text); }

        // The state of the decoding of one primitive: components an element
        // leaves unwritten keep what the previous one held.
        struct Lanes
        {
            int32_t integers[4] = {0, 0, 0, 0};
            float floats[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        };

        template <class T>
        T Value(const uint8_t* p)
        {
            T value;
            std::memcpy(&value, p, sizeof(T));
            return value;
        }

        // One element's components into the lanes, by component type.
        void Decode(const uint8_t* p, int type, int components, Lanes& lanes)
        {
            const int count = std::min(components, 4);
            for (int c = 0; c < count; ++c)
            {
                switch (type)
                {
                case 5120:
                {
                    const int8_t v = Value<int8_t>(p + c);
                    lanes.integers[c] = v;
                    lanes.floats[c] = std::max(float(v) / 127.0f, -1.0f);
                    break;
                }
                case 5121:
                {
                    const uint8_t v = p[c];
                    lanes.integers[c] = v;
                    lanes.floats[c] = float(v) / 255.0f;
                    break;
                }
                case 5122:
                {
                    const int16_t v = Value<int16_t>(p + 2 * c);
                    lanes.integers[c] = v;
                    lanes.floats[c] = std::max(float(v) / 32767.0f, -1.0f);
                    break;
                }
                case 5123:
                {
                    const uint16_t v = Value<uint16_t>(p + 2 * c);
                    lanes.integers[c] = v;
                    lanes.floats[c] = float(v) / 65535.0f;
                    break;
                }
                case 5124:
                case 5125: lanes.integers[c] = Value<int32_t>(p + 4 * c); break;
                default: lanes.floats[c] = Value<float>(p + 4 * c); break;
                }
            }
        }

        // Half away from zero, then into 0 to 255.
        float WeightOf(double value)
        {
            const double rounded = std::round(value);
            return float(std::clamp(rounded, 0.0, 255.0));
        }

        // The vertex and index arrays of a primitive as its attributes are read.
        struct PrimitiveArrays
        {
            std::vector<Vertex> vertices;
            std::vector<uint32_t> indices;
            int perprimitive = 3;
            bool normals = false;
            bool skinned = false;
            Lanes lanes;
        };

        // Stores one attribute's elements into the arrays.
        void Store(const std::string& name, const GLTFAccessorData& data, PrimitiveArrays& arrays)
        {
            Lanes& lanes = arrays.lanes;
            const int type = data.componenttype;
            if (name == "INDICES")
            {
                // Quads come as two triangles: six entries each.
                const size_t group = arrays.perprimitive == 4 ? 6 : size_t(arrays.perprimitive);
                const size_t length = data.count / group * group;
                arrays.indices.assign(length, 0);
                for (size_t n = 0; n < data.count; ++n)
                {
                    // Each run of three is reversed; nothing is written past
                    // the list.
                    const size_t slot = (n / 3) * 6 + 2 - n;
                    Decode(data.bytes + n * data.stride, type, 1, lanes);
                    if (slot < length) arrays.indices[slot] = uint32_t(lanes.integers[0]);
                }
                return;
            }
            if (name == "COLOR_0" && type == 5121) return;
            if (arrays.vertices.size() < data.count) arrays.vertices.resize(data.count);
            Vertex* vertices = arrays.vertices.data();
            if (name == "POSITION" && type == 5126 && data.components == 3)
            {
                // The common case, without the lanes.
                for (size_t n = 0; n < data.count; ++n)
                {
                    float v[3];
                    std::memcpy(v, data.bytes + n * data.stride, 12);
                    vertices[n].position = Vec3(-v[0], v[1], v[2]);
                }
                return;
            }
            if (name == "NORMAL" && type == 5126 && data.components == 3)
            {
                for (size_t n = 0; n < data.count; ++n)
                {
                    float v[3];
                    std::memcpy(v, data.bytes + n * data.stride, 12);
                    vertices[n].normal = Vec3(-v[0], v[1], v[2]);
                }
                arrays.normals = true;
                return;
            }
            if (name == "TEXCOORD_0" && type == 5126 && data.components == 2)
            {
                for (size_t n = 0; n < data.count; ++n)
                    std::memcpy(&vertices[n].texcoords.x, data.bytes + n * data.stride, 8);
                return;
            }
            const float* f = lanes.floats;
            const int32_t* i = lanes.integers;
            for (size_t n = 0; n < data.count; ++n)
            {
                Vertex& v = vertices[n];
                // A colour without alpha is opaque.
                if (name == "COLOR_0" && data.components == 3) lanes.floats[3] = 1.0f;
                Decode(data.bytes + n * data.stride, type, data.components, lanes);
                if (name == "POSITION")
                    v.position = Vec3(-f[0], f[1], f[2]);
                else if (name == "NORMAL")
                    v.normal = Vec3(-f[0], f[1], f[2]);
                else if (name == "TEXCOORD_0")
                {
                    v.texcoords.x = f[0];
                    v.texcoords.y = f[1];
                }
                else if (name == "TEXCOORD_1")
                {
                    v.texcoords.z = f[0];
                    v.texcoords.w = f[1];
                }
                else if (name == "COLOR_0")
                    v.color = Vec4(f[0], f[1], f[2], f[3]);
                else if (name == "JOINTS_0")
                    for (int k = 0; k < 4; ++k) v.boneindices[k] = uint8_t(i[k] & 0xFF);
                else if (name == "WEIGHTS_0")
                {
                    float w[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    if (type == 5126)
                    {
                        const double sum = double(f[0]) + f[1] + f[2] + f[3];
                        if (sum != 0.0)
                            for (int k = 0; k < 4; ++k) w[k] = WeightOf(1.0 / sum * f[k] * 255.0);
                    }
                    else
                    {
                        const double sum = double(i[0]) + i[1] + i[2] + i[3];
                        if (sum != 0.0)
                        {
                            const double s = 254.99998 / sum;
                            for (int k = 0; k < 4; ++k) w[k] = WeightOf(i[k] * s);
                        }
                    }
                    // The engine's vertices hold weights from 0 to 1.
                    v.boneweights = Vec4(w[0] / 255.0f, w[1] / 255.0f, w[2] / 255.0f, w[3] / 255.0f);
                    if (w[0] > 0 || w[1] > 0 || w[2] > 0 || w[3] > 0) arrays.skinned = true;
                }
                else if (name == "DISPLACEMENT")
                {
                    if (data.components == 1)
                        v.displacement = f[0];
                    else if (data.components == 3)
                        v.edgenormal = Vec3(f[0], f[1], f[2]);
                    else if (data.components == 4)
                    {
                        v.edgenormal = Vec3(f[0], f[1], f[2]);
                        v.displacement = f[3];
                    }
                }
            }
            if (name == "NORMAL") arrays.normals = true;
        }

        const char* const AttributeOrder[] = {"POSITION", "NORMAL",    "TEXCOORD_0", "INDICES",    "TANGENT",
                                              "COLOR_0",  "JOINTS_0",  "WEIGHTS_0",  "TEXCOORD_1", "DISPLACEMENT"};

        // The winding of every primitive turned around.
        std::vector<uint32_t> Reversed(const std::vector<uint32_t>& indices, int corners)
        {
            std::vector<uint32_t> result(indices);
            for (size_t p = 0; p + size_t(corners) <= result.size(); p += size_t(corners))
                std::reverse(result.begin() + std::ptrdiff_t(p), result.begin() + std::ptrdiff_t(p) + corners);
            return result;
        }

        // A glTF matrix (column major, right handed) in the engine's space.
        Mat4 Mirrored(const float* m)
        {
            return Mat4(m[0], -m[1], -m[2], 0.0f, -m[4], m[5], m[6], 0.0f, -m[8], m[9], m[10], 0.0f, -m[12], m[13],
                        m[14], 1.0f);
        }
    }

    using namespace GLTFLoaderDetail;

    GLTFModelLoader::GLTFModelLoader()
    {
        extensions = {WString("gltf"), WString("glb")};
    }

    void GLTFModelLoader::ReadTextureTransform(GLTFMaterial&, const json& extensions, int)
    {
        const json* transform = JsonObject(extensions, "KHR_texture_transform");
        if (!transform) return;
        if (const json* rotation = JsonMember(*transform, "rotation"); rotation && rotation->is_number())
            warnings.insert(WString("Rotation in KHR_texture_transform glTF extension is not supported"));
    }

    bool GLTFModelLoader::ReadMaterials(const json& root, GLTFDocument& document)
    {
        const json* array = JsonMember(root, "materials");
        if (!array || !array->is_array()) return true;
        static const json none = json::object();
        for (const json& element : *array)
        {
            GLTFMaterial& m = document.materials.emplace_back();
            if (!element.is_object())
            {
                Print(WString("Error: Material must be object."));
                if (!element.is_null()) return false;
                continue;
            }
            if (const json* name = JsonMember(element, "name"); name && name->is_string()) m.name = name->get<std::string>();
            if (const json* mode = JsonMember(element, "alphaMode"); mode && mode->is_string())
                m.alphamode = mode->get<std::string>();
            if (const json* sided = JsonMember(element, "doubleSided"); sided && sided->is_boolean())
                m.doublesided = sided->get<bool>();
            if (m.alphamode == "BLEND") m.shadow = false;
            const json* extensions = JsonObject(element, "extensions");
            if (extensions)
            {
                if (JsonObject(*extensions, "KHR_materials_unlit")) m.unlit = true;
                if (const json* sg = JsonObject(*extensions, "KHR_materials_pbrSpecularGlossiness"))
                {
                    if (const json* factor = JsonMember(*sg, "diffuseFactor"); factor && factor->is_array())
                        m.diffusefactor = Vec4(factor->at(0).get<float>(), factor->at(1).get<float>(),
                                               factor->at(2).get<float>(), factor->at(3).get<float>());
                    if (const json* texture = JsonObject(*sg, "diffuseTexture"))
                        m.diffusetexture = TextureIndex(*texture);
                    if (const json* texture = JsonObject(*sg, "specularGlossinessTexture"))
                        m.specularglossinesstexture = TextureIndex(*texture);
                    if (const json* factor = JsonMember(*sg, "specularFactor");
                        factor && factor->is_array() && factor->size() > 2)
                        m.specularfactor =
                            Vec3(factor->at(0).get<float>(), factor->at(1).get<float>(), factor->at(2).get<float>());
                    if (const json* gloss = JsonMember(*sg, "glossinessFactor"); gloss && gloss->is_number())
                        m.glossiness = gloss->get<float>();
                    m.specularglossiness = true;
                }
            }
            if (const json* pbr = JsonObject(element, "pbrMetallicRoughness"))
            {
                if (const json* texture = JsonObject(*pbr, "baseColorTexture"))
                {
                    const json* ext = JsonMember(*texture, "extensions");
                    ReadTextureTransform(m, ext ? *ext : none, 0);
                    m.basecolortexture = TextureIndex(*texture);
                    m.basecolor = Vec4(1.0f);
                }
                if (const json* texture = JsonObject(*pbr, "metallicRoughnessTexture"))
                {
                    const json* ext = JsonMember(*texture, "extensions");
                    ReadTextureTransform(m, ext ? *ext : none, 2);
                    m.metallicroughnesstexture = TextureIndex(*texture);
                    m.metallic = 1.0f;
                    m.roughness = 1.0f;
                }
                if (const json* factor = JsonMember(*pbr, "baseColorFactor"); factor && factor->is_array())
                    m.basecolor = Vec4(factor->at(0).get<float>(), factor->at(1).get<float>(),
                                       factor->at(2).get<float>(), factor->at(3).get<float>());
                if (const json* v = JsonMember(*pbr, "metallicFactor"); v && v->is_number()) m.metallic = v->get<float>();
                if (const json* v = JsonMember(*pbr, "roughnessFactor"); v && v->is_number())
                    m.roughness = v->get<float>();
            }
            if (extensions)
                if (const json* transmission = JsonObject(*extensions, "KHR_materials_transmission"))
                {
                    m.alphamode = "TRANSMISSION";
                    if (const json* t = JsonMember(*transmission, "transmissionFactor"); t && t->is_number())
                    {
                        const float factor = t->get<float>();
                        Vec4& c = m.basecolor;
                        const float a = 1.0f - (0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z) * factor;
                        c = Vec4(std::max(c.x - a, 0.0f), std::max(c.y - a, 0.0f), std::max(c.z - a, 0.0f), a);
                    }
                }
            if (const json* texture = JsonObject(element, "emissiveTexture"))
            {
                const json* ext = JsonMember(*texture, "extensions");
                ReadTextureTransform(m, ext ? *ext : none, 4);
                m.emissivetexture = TextureIndex(*texture);
                m.emissivecolor = Vec3(1.0f);
            }
            if (const json* factor = JsonMember(element, "emissiveFactor");
                factor && factor->is_array() && factor->size() > 2)
                m.emissivecolor =
                    Vec3(factor->at(0).get<float>(), factor->at(1).get<float>(), factor->at(2).get<float>());
            if (const json* texture = JsonObject(element, "normalTexture"))
            {
                const json* ext = JsonMember(*texture, "extensions");
                ReadTextureTransform(m, ext ? *ext : none, 1);
                m.normaltexture = TextureIndex(*texture);
            }
            if (const json* texture = JsonObject(element, "occlusionTexture"))
            {
                const json* ext = JsonMember(*texture, "extensions");
                ReadTextureTransform(m, ext ? *ext : none, 5);
                m.occlusiontexture = TextureIndex(*texture);
            }
            if (const json* extras = JsonObject(element, "extras"))
            {
                json rest = *extras;
                if (const json* own = JsonObject(rest, "veltrane"))
                {
                    if (const json* v = JsonMember(*own, "tessellation"); v && v->is_boolean())
                        m.tessellation = v->get<bool>();
                    if (const json* v = JsonMember(*own, "shadow"); v && v->is_boolean()) m.shadow = v->get<bool>();
                    if (const json* v = JsonMember(*own, "shaderfamily"); v && v->is_string())
                        m.shaderfamily = v->get<std::string>();
                }
                rest.erase("veltrane");
                m.extras = std::make_shared<json>(std::move(rest));
            }
            if (extensions)
                if (const json* displacement = JsonObject(*extensions, "VELTRANE_material_displacement"))
                    if (const json* texture = JsonObject(*displacement, "displacementTexture"))
                    {
                        m.displacementtexture = TextureIndex(*texture);
                        if (m.displacementtexture != -1)
                        {
                            if (const json* v = JsonMember(*texture, "strength"); v && v->is_number())
                                m.displacementstrength = v->get<float>();
                            if (const json* v = JsonMember(*texture, "offset"); v && v->is_number())
                                m.displacementoffset = v->get<float>();
                        }
                    }
        }
        return true;
    }

    void GLTFModelLoader::CreateMaterials(GLTFDocument& document, ModelBase& model,
                                          const std::shared_ptr<Stream>& stream, LoadFlags flags)
    {
        created.clear();
        for (const GLTFMaterial& record : document.materials)
        {
            WString family(u"Shaders/PBR.fam");
            if (record.specularglossiness) family = u"Shaders/SpecularGloss.fam";
            if (record.unlit) family = u"Shaders/Unlit.fam";
            auto material = CreateMaterial();
            model.materials.push_back(material);
            if (record.extras) material->properties = quorvell::table(*record.extras);
            material->SetDisplacement(record.displacementstrength, record.displacementoffset);
            auto texture = [&](int index) { return document.LoadTexture(index, stream, flags); };
            if (record.displacementtexture != -1)
                material->SetTexture(texture(record.displacementtexture), TEXTURE_DISPLACEMENT);
            material->SetTessellation(record.tessellation);
            material->SetShadow(record.shadow);
            if (!record.shaderfamily.empty())
            {
                WString path = Decode(record.shaderfamily);
                if (path.compare(0, 2, u"./") == 0)
                {
                    const WString folder = ExtractDir(document.path);
                    path = folder.empty() ? WString(path.substr(2)) : folder + u"/" + WString(path.substr(2));
                }
                if (FileType(path) == 1) family = path;
            }
            material->name = Decode(record.name);
            if (record.specularglossiness)
            {
                material->SetSpecularColor(record.specularfactor);
                material->SetGlossiness(record.glossiness);
                material->SetColor(record.diffusefactor);
            }
            else
            {
                material->SetColor(GammaToLinear(record.basecolor));
                material->SetRoughness(record.roughness);
                material->SetMetalness(record.metallic);
            }
            if (record.doublesided) material->SetBackfaceCulling(false);
            if (record.alphamode == "BLEND")
                material->SetTransparent(true);
            else if (record.alphamode == "MASK")
                material->SetAlphaMask(true);
            Vec3 emission = record.emissivecolor;
            if (record.diffusetexture != -1) material->SetTexture(texture(record.diffusetexture), TEXTURE_BASE);
            if (record.specularglossiness && record.specularglossinesstexture != -1)
                material->SetTexture(texture(record.specularglossinesstexture), TEXTURE_METALLICROUGHNESS);
            if (record.basecolortexture != -1) material->SetTexture(texture(record.basecolortexture), TEXTURE_BASE);
            if (record.normaltexture != -1) material->SetTexture(texture(record.normaltexture), TEXTURE_NORMAL);
            if (record.metallicroughnesstexture != -1)
                material->SetTexture(texture(record.metallicroughnesstexture), TEXTURE_METALLICROUGHNESS);
            if (record.occlusiontexture != -1)
                material->SetTexture(texture(record.occlusiontexture), TEXTURE_OCCLUSION);
            if (record.emissivetexture != -1)
            {
                auto emissive = texture(record.emissivetexture);
                material->SetTexture(emissive, TEXTURE_EMISSION);
                if (!emissive) emission = Vec3();
            }
            if (auto loaded = LoadShaderFamily(family, LoadFlags(0))) material->SetShaderFamily(loaded);
            material->SetEmission(emission);
            created.push_back(material);
        }
    }

    bool GLTFModelLoader::BuildMeshes(GLTFDocument& document, const std::shared_ptr<Stream>& stream)
    {
        for (GLTFMesh& mesh : document.meshes)
            for (GLTFPrimitive& primitive : mesh.primitives)
                if (!BuildPrimitive(document, primitive, stream)) return false;
        return true;
    }

    bool GLTFModelLoader::BuildPrimitive(GLTFDocument& document, GLTFPrimitive& primitive,
                                         const std::shared_ptr<Stream>& stream)
    {
        PrimitiveArrays arrays;
        arrays.perprimitive = primitive.quads ? 4 : 3;
        if (primitive.dracoview != -1)
        {
            if (!BuildDraco(document, primitive, stream, arrays.vertices, arrays.indices, arrays.normals,
                            arrays.skinned))
                return false;
        }
        else
        {
            std::map<std::string, int> attributes = primitive.attributes;
            if (primitive.indices != -1) attributes["INDICES"] = primitive.indices;
            for (const char* name : AttributeOrder)
            {
                auto found = attributes.find(name);
                if (found == attributes.end()) continue;
                const int index = found->second;
                if (index < 0 || size_t(index) >= document.accessors.size())
                    return Refuse("Error: Accessor index out of range.");
                const int type = document.accessors[size_t(index)].componenttype;
                if (type < 5120 || type > 5126)
                {
                    Print(WString("Error: Unknown component type."));
                    continue;
                }
                GLTFAccessorData data;
                if (!document.ReadAccessor(index, stream, document.buffercache, scratch, data)) return false;
                // Six entries a quad: two triangles. (A rule of twelve would
                // refuse every mesh of an odd number of quads, which the
                // engine's own exporter writes.)
                if (primitive.quads && found->first == "INDICES" && data.count % 6 != 0)
                    return Refuse("Error: Quad index count must be a multiple of 6.");
                Store(found->first, data, arrays);
            }
        }
        std::vector<uint32_t>& indices = arrays.indices;
        if (primitive.quads && !indices.empty())
        {
            // Six entries a quad: the last and the first run of three.
            std::vector<uint32_t> quads;
            quads.reserve(indices.size() / 6 * 4);
            for (size_t g = 0; g + 6 <= indices.size(); g += 6)
                quads.insert(quads.end(), {indices[g + 5], indices[g + 2], indices[g + 1], indices[g]});
            indices = std::move(quads);
        }
        const size_t count = arrays.vertices.size();
        for (uint32_t index : indices)
            if (index >= count) return Refuse("Error: Vertex index out of range.");
        if (indices.empty() && !primitive.quads)
            for (uint32_t i = 0; size_t(i) * 3 + 3 <= count; ++i) indices.insert(indices.end(), {3 * i, 3 * i + 2, 3 * i + 1});
        auto mesh = CreateMesh(primitive.quads ? MESH_QUADS : MESH_TRIANGLES, std::move(arrays.vertices),
                               std::move(indices));
        if (!mesh) return Refuse("Error: Mesh could not be made.");
        if (primitive.material >= 0 && size_t(primitive.material) < created.size())
            mesh->SetMaterial(created[size_t(primitive.material)]);
        if (arrays.skinned) mesh->SetSkinned(true);
        if (!arrays.normals) mesh->UpdateNormals();
        mesh->UpdateTangents();
        primitive.meshes[0] = mesh;
        return true;
    }

    bool GLTFModelLoader::BuildDraco(GLTFDocument& document, GLTFPrimitive& primitive,
                                     const std::shared_ptr<Stream>& stream, std::vector<Vertex>& vertices,
                                     std::vector<uint32_t>& indices, bool& normals, bool& skinned)
    {
        std::vector<uint8_t> bytes;
        if (!document.ReadView(primitive.dracoview, stream, document.buffercache, bytes)) return false;
        draco::DecoderBuffer buffer;
        buffer.Init(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        draco::Decoder decoder;
        auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
        if (!decoded.ok() || !decoded.value()) return Refuse("Error: Compressed glTF mesh could not be decoded.");
        const draco::Mesh& mesh = *decoded.value();
        PrimitiveArrays arrays;
        arrays.perprimitive = 3;
        const size_t points = mesh.num_points();
        // Each attribute is widened to 32-bit components and stored as an
        // accessor of them would be.
        for (const char* name : AttributeOrder)
        {
            auto found = primitive.dracoattributes.find(name);
            if (found == primitive.dracoattributes.end() || found->second < 0) continue;
            const draco::PointAttribute* attribute = mesh.GetAttributeByUniqueId(uint32_t(found->second));
            if (!attribute) continue;
            const int components = std::clamp<int>(attribute->num_components(), 1, 4);
            const bool integers = std::string(name) == "JOINTS_0";
            std::vector<uint8_t> values(points * size_t(components) * 4);
            for (size_t p = 0; p < points; ++p)
            {
                const draco::AttributeValueIndex index = attribute->mapped_index(draco::PointIndex(uint32_t(p)));
                uint8_t* target = values.data() + p * size_t(components) * 4;
                if (integers)
                    attribute->ConvertValue<uint32_t>(index, int8_t(components), reinterpret_cast<uint32_t*>(target));
                else
                    attribute->ConvertValue<float>(index, int8_t(components), reinterpret_cast<float*>(target));
            }
            GLTFAccessorData data;
            data.bytes = values.data();
            data.count = points;
            data.components = components;
            data.componenttype = integers ? 5125 : 5126;
            data.stride = size_t(components) * 4;
            Store(name, data, arrays);
        }
        if (arrays.vertices.size() < points) arrays.vertices.resize(points);
        std::vector<uint32_t> corners(size_t(mesh.num_faces()) * 3);
        for (uint32_t f = 0; f < mesh.num_faces(); ++f)
        {
            const draco::Mesh::Face& face = mesh.face(draco::FaceIndex(f));
            for (int c = 0; c < 3; ++c) corners[size_t(f) * 3 + size_t(c)] = face[c].value();
        }
        GLTFAccessorData data;
        data.bytes = reinterpret_cast<const uint8_t*>(corners.data());
        data.count = corners.size();
        data.components = 1;
        data.componenttype = 5125;
        data.stride = 4;
        Store("INDICES", data, arrays);
        vertices = std::move(arrays.vertices);
        indices = std::move(arrays.indices);
        normals = arrays.normals;
        skinned = arrays.skinned;
        return true;
    }

    std::shared_ptr<Model> GLTFModelLoader::BuildNode(const std::string& indent, GLTFDocument& document,
                                                      const GLTFNode& node, std::shared_ptr<Entity> parent,
                                                      const std::shared_ptr<Stream>& stream, LoadFlags flags,
                                                      int index)
    {
        auto model = CreateModel(nullptr);
        if (node.extras && node.extras->is_object())
        {
            if (const json* user = JsonObject(*node.extras, "user")) model->properties = quorvell::table(*user);
            const auto settings = node.extras->find("veltrane");
            if (settings != node.extras->end()) model->LoadExtras(*settings);
        }
        model->modelnode = true;
        model->name = Decode(node.name);
        if (flags & LOAD_DUMP_INFO) Print(WString(indent) + u"Node: \"" + model->name + u"\"");
        document.nodeindices[model] = index;
        if (node.hasrotation)
            model->SetRotation(Quat(-node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]), false);
        if (node.hastranslation)
            model->SetPosition(Vec3(-node.translation[0], node.translation[1], node.translation[2]), false);
        if (node.hasscale) model->SetScale(Vec3(node.scale[0], node.scale[1], node.scale[2]));
        if (node.hasmatrix) model->SetMatrix(Mirrored(node.matrix.data()), false);
        if (parent)
            model->SetParent(parent, false);
        else
            document.rootmatrix = model->GetMatrix(false);

        if (node.mesh != -1)
        {
            if (node.mesh < 0 || size_t(node.mesh) >= document.meshes.size())
            {
                Refuse("Error: Node mesh index out of range.");
                return nullptr;
            }
            if (node.skin != -1 && (node.skin < 0 || size_t(node.skin) >= document.skins.size()))
            {
                Refuse("Error: Node skin index out of range.");
                return nullptr;
            }
            GLTFMesh& mesh = document.meshes[size_t(node.mesh)];
            const int variant = model->GetMatrix(true).Determinant() < 0.0f ? 1 : 0;
            if ((flags & LOAD_DUMP_INFO) && !mesh.primitives.empty())
                Print(WString(indent) + u"  " + WString(int(mesh.primitives.size())) + u" meshes");
            for (GLTFPrimitive& primitive : mesh.primitives)
            {
                primitive.used[size_t(variant)] = true;
                if (variant == 1 && !primitive.meshes[1])
                {
                    auto mirror = primitive.meshes[0]->Copy();
                    mirror->SetIndices(Reversed(mirror->GetIndices(), int(mirror->GetPrimitiveSize())));
                    primitive.meshes[1] = mirror;
                }
                auto& used = primitive.meshes[size_t(variant)];
                if (node.skin != -1 && !document.remappedmeshes.count(used))
                {
                    document.remappedmeshes.insert(used);
                    const std::vector<int>& joints = document.skins[size_t(node.skin)].joints;
                    std::vector<Vertex> vertices = used->GetVertices();
                    for (Vertex& v : vertices)
                        for (int k = 0; k < 4; ++k)
                        {
                            const uint8_t b = v.boneindices[k];
                            if (b < joints.size())
                                v.boneindices[k] = uint8_t(joints[b] & 0xFF);
                            else
                            {
                                // A joint the skin does not list moves nothing.
                                if (v.boneweights[k] != 0.0f)
                                    warnings.insert(WString("Warning: Joint index past the skin's joint list"));
                                v.boneindices[k] = 0;
                                v.boneweights[k] = 0.0f;
                            }
                        }
                    used->SetVertices(vertices);
                }
                model->AddMesh(used, 0);
            }
        }
        for (int child : node.children)
        {
            if (child < 0 || size_t(child) >= document.nodes.size())
            {
                Refuse("Error: Node child index out of range.");
                return nullptr;
            }
            if (!visiting.insert(child).second)
            {
                Refuse("Error: Node hierarchy has a loop or a node with two parents.");
                return nullptr;
            }
            if (!BuildNode(indent + "  ", document, document.nodes[size_t(child)], model, stream, flags, child))
                return nullptr;
        }
        model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        return model;
    }

    void GLTFModelLoader::RemoveEmptyNodes(const std::shared_ptr<Model>& model)
    {
        const std::vector<std::shared_ptr<Entity>> kids = model->kids;
        for (const auto& kid : kids)
            if (auto child = std::dynamic_pointer_cast<Model>(kid)) RemoveEmptyNodes(child);
        if (!model->kids.empty()) return;
        if (model->lods.empty() || model->lods[0]->meshes.empty()) model->SetParent(nullptr, true);
    }

    bool GLTFModelLoader::LoadDocument(GLTFDocument& document, const json& root, ModelBase& model,
                                       const std::shared_ptr<Stream>& stream, LoadFlags flags)
    {
        if (!root.is_object()) return false;
        const json* asset = JsonObject(root, "asset");
        const json* version = asset ? JsonMember(*asset, "version") : nullptr;
        if (!version || !version->is_string() || version->get<std::string>() != "2.0") return false;
        document.version = "2.0";
        if (const json* required = JsonMember(root, "extensionsRequired"); required && required->is_array())
            for (const json& name : *required)
            {
                if (!name.is_string()) continue;
                const std::string text = name.get<std::string>();
                if (text == "KHR_texture_transform" || text == "MSFT_texture_dds" ||
                    text == "KHR_materials_pbrSpecularGlossiness" || text == "KHR_draco_mesh_compression")
                    continue;
                Print(WString("Warning: glTF extension ") + Decode(text) +
                      u" is required by the file but not supported by the loader");
            }
        document.scene = JsonIndex(root, "scene", 0);
        if (!document.Read(root)) return false;
        if (!ReadMaterials(root, document)) return false;
        ReadSkinMatrices(document, stream);
        CreateMaterials(document, model, stream, flags);
        if (!BuildMeshes(document, stream)) return false;

        if (document.scene < 0 || size_t(document.scene) >= document.scenes.size())
            return Refuse("Error: glTF scene index out of range.");
        const GLTFScene& scene = document.scenes[size_t(document.scene)];
        if (scene.nodes.empty()) return Refuse("Error: glTF scene has no nodes.");
        visiting.clear();
        auto root_ = [&](int index, std::shared_ptr<Entity> parent) -> std::shared_ptr<Model> {
            if (index < 0 || size_t(index) >= document.nodes.size())
            {
                Refuse("Error: Scene node index out of range.");
                return nullptr;
            }
            if (!visiting.insert(index).second)
            {
                Refuse("Error: Node hierarchy has a loop or a node with two parents.");
                return nullptr;
            }
            return BuildNode("", document, document.nodes[size_t(index)], std::move(parent), stream, flags, index);
        };
        std::shared_ptr<Model> prototype;
        if (scene.nodes.size() < 2)
        {
            prototype = root_(scene.nodes[0], nullptr);
            if (!prototype) return false;
        }
        else
        {
            prototype = CreateModel(nullptr);
            for (int index : scene.nodes)
                if (!root_(index, prototype)) return false;
        }
        prototype->modelnode = false;
        prototype->modelroot = true;
        model.prototype = prototype;

        for (const GLTFImage& image : document.images)
            if (image.texture && (image.uri.empty() || image.uri.compare(0, 11, "data:image/") == 0))
                model.textures.push_back(image.texture);

        const bool animated = !document.skins.empty() || !document.animations.empty();
        if (animated && !BuildSkeleton(document, prototype, stream)) return false;

        for (GLTFMesh& mesh : document.meshes)
            for (GLTFPrimitive& primitive : mesh.primitives)
                for (int variant = 0; variant < 2; ++variant)
                    if (primitive.used[size_t(variant)] && primitive.meshes[size_t(variant)])
                        primitive.meshes[size_t(variant)]->MarkModified();
        if (animated) prototype->Collapse();
        return true;
    }

    bool GLTFModelLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags)
    {
        auto model = std::dynamic_pointer_cast<ModelBase>(asset);
        if (!model || !stream) return false;
        const uint64_t start = stream->GetPosition();
        const uint64_t size = stream->GetSize();
        if (start >= size || size - start <= 4) return false;
        const uint64_t available = size - start;

        GLTFDocument document;
        document.path = stream->path.empty() ? model->path : stream->path;
        json root;
        const String magic = stream->ReadString(4);
        if (magic == "glTF")
        {
            if (available <= 20) return false;
            stream->ReadInt();
            stream->ReadInt();
            const uint32_t length = uint32_t(stream->ReadInt());
            const uint32_t type = uint32_t(stream->ReadInt());
            if (uint64_t(length) + 20 > available || length < 1 || type != 0x4E4F534Au) return false;
            std::string text(length, '\0');
            if (stream->Read(text.data(), length) != length) return false;
            // The binary chunk's header must be there to be read.
            if (available - 20 - length < 8)
                return Refuse("Error: Binary chunk ID missing from file.");
            const uint32_t binary = uint32_t(stream->ReadInt());
            if (uint32_t(stream->ReadInt()) != 0x004E4942u) return Refuse("Error: Binary chunk ID missing from file.");
            document.binaryoffset = stream->GetPosition();
            document.binarylength = std::min<uint64_t>(binary, size - document.binaryoffset);
            root = json::parse(text, nullptr, false);
            if (root.is_discarded()) return false;
        }
        else
        {
            stream->Seek(start);
            bool brace = false;
            for (uint64_t n = 0; n < available; ++n)
            {
                const uint8_t c = stream->ReadByte();
                if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
                brace = c == '{';
                break;
            }
            if (!brace) return false;
            stream->Seek(start);
            std::string text(size_t(available), '\0');
            if (stream->Read(text.data(), available) != available) return false;
            try
            {
                root = json::parse(text);
            }
            catch (const json::exception& e)
            {
                std::printf("%s\n", e.what());
                std::fflush(stdout);
                return false;
            }
            document.binaryoffset = 0;
            document.binarylength = size;
        }

        bool loaded = false;
        warnings.clear();
        created.clear();
        try
        {
            loaded = LoadDocument(document, root, *model, stream, flags);
        }
        catch (const json::exception&)
        {
            loaded = false;
        }
        catch (const std::bad_alloc&)
        {
            Print(WString("Error: glTF file asks for more memory than there is."));
            loaded = false;
        }
        catch (const std::length_error&)
        {
            Print(WString("Error: glTF file asks for more memory than there is."));
            loaded = false;
        }
        created.clear();
        visiting.clear();
        if (!loaded || !model->prototype)
        {
            warnings.clear();
            model->prototype.reset();
            model->materials.clear();
            model->textures.clear();
            return false;
        }
        for (const WString& warning : warnings) Print(warning);
        warnings.clear();
        return true;
    }
}
