// glTF export of an entity tree: the document, one node per entity, the
// model's meshes as accessors over one data buffer, and the materials the
// primitives refer to.
//
// The engine's x axis is glTF's negated: positions, normals and tangents
// negate x, quaternions their x part, and each triangle's corners are
// written in reverse so its front face stays in front.
//
// Both forms are assembled in memory and written to temporary files that
// are renamed over the targets only when complete, so a failed export never
// leaves a half-written asset or destroys the old one.

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <nlohmann/json.hpp>

#include "Core/String.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/Texture.h"

namespace Veltrane
{
    namespace GltfExportDetail
    {
        using json = nlohmann::json;

        // Chooses the compressed path in WritePrimitive and makes ExportGLTF declare the Draco
        // extension, so both must test the same bit.
        constexpr SaveFlags DracoFlag = static_cast<SaveFlags>(0x100000);
        constexpr const char* QuadsExtension = "VELTRANE_primitive_quads";

        // The materials the primitives of the export in progress name by
        // "materialID"; the export is single-threaded on the main thread.
        std::map<std::string, std::shared_ptr<Material>>& MaterialsInExport()
        {
            // WritePrimitive fills the map and ResolveMaterials reads it; ExportGLTF empties it
            // before and after. Holding shared pointers keeps each material alive for the whole
            // export, so the address its id is made from cannot be reused by another one.
            static std::map<std::string, std::shared_ptr<Material>> materials;
            return materials;
        }

        json& ArrayMember(json& object, const char* key)
        {
            // The lookup creates a null member when the key is absent, and the next line turns
            // that, or anything else that is not an array, into an empty array.
            json& member = object[key];
            if (!member.is_array()) member = json::array();
            return member;
        }

        // Appends the node to the document's "nodes", then each kid's nodes,
        // naming their indices in the node's "children".
        bool AppendNodeAndKids(json& document, json node, const std::vector<std::shared_ptr<Entity>>& kids,
                               SaveFlags flags, const std::shared_ptr<Stream>& data)
        {
            // Set only when there are kids, since glTF does not allow an empty "children" array.
            if (!kids.empty()) node["children"] = json::array();
            json& nodes = ArrayMember(document, "nodes");
            nodes.push_back(std::move(node));
            // The position is kept as an index, not a reference, because the kids append to the
            // same array and may move its elements.
            const size_t index = nodes.size() - 1;
            // A copy: the list is walked while the kids write themselves.
            for (const auto& kid : std::vector<std::shared_ptr<Entity>>(kids))
            {
                // A kid appends its own node before those of its kids, so the array's size at this
                // moment is the index it will get. For a root with kids A and B, where A has one
                // kid of its own, the nodes are root 0, A 1, A's kid 2 and B 3, and the root's
                // children are 1 and 3.
                document["nodes"][index]["children"].push_back(document["nodes"].size());
                // One failure ends the whole walk, and ExportGLTF then gives up before writing a
                // file.
                if (!kid->WriteGltfNodes(document, flags, data)) return false;
            }
            return true;
        }

        // Called once for each quad primitive, while glTF wants the names in its extension lists
        // to be unique.
        void AddUnique(json& array, const char* text)
        {
            for (const json& element : array)
                if (element.is_string() && element.get<std::string>() == text) return;
            array.push_back(text);
        }

        json Floats(std::initializer_list<float> values)
        {
            json array = json::array();
            // Json keeps its numbers as double, and widening a float is exact, so no value changes
            // here.
            for (float value : values) array.push_back(double(value));
            return array;
        }

        // Appends the bytes as one view and one accessor; the accessor's
        // index.
        size_t AddAccessor(json& document, Stream& data, const void* bytes, size_t length, json accessor)
        {
            // glTF wants an accessor's data to start at a multiple of its component size. Four
            // suits floats as well as two-byte and four-byte indices, and matters after a list of
            // two-byte indices: three of them take only 6 bytes.
            data.Align(4);
            json view = {{"buffer", 0}, {"byteOffset", data.GetSize()}, {"byteLength", length}};
            // The view above took the stream's size as its offset, so the bytes must go exactly to
            // the end.
            data.Seek(data.GetSize());
            if (length) data.Write(bytes, length);
            json& views = ArrayMember(document, "bufferViews");
            views.push_back(std::move(view));
            // The caller describes type, count and bounds; only the view index is added here, once
            // the view has its place in the array.
            accessor["bufferView"] = views.size() - 1;
            json& accessors = ArrayMember(document, "accessors");
            accessors.push_back(std::move(accessor));
            return accessors.size() - 1;
        }

        Vec3 Unit(const Vec3& v)
        {
            const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            // A zero vector is returned as it is, which avoids a division by zero.
            return length > 0.0f ? Vec3(v.x / length, v.y / length, v.z / length) : v;
        }

        // The corners of the triangles to write: each triangle reversed,
        // each quad as (0, 1, 2) and (3, 0, 2); a triangle mesh without
        // indices draws its vertices in order.
        std::vector<uint32_t> TriangleCorners(Mesh& mesh)
        {
            std::vector<uint32_t> corners;
            const uint32_t primitives = mesh.CountPrimitives();
            if (mesh.GetPrimitiveSize() == MESH_TRIANGLES)
            {
                // A triangle with vertices 4, 5, 6 comes out as 6, 5, 4, because negating x
                // mirrors the shape and would otherwise turn its front face away.
                corners.reserve(size_t(primitives) * 3);
                for (uint32_t p = 0; p < primitives; ++p)
                    for (uint32_t c : {2u, 1u, 0u}) corners.push_back(mesh.GetPrimitiveVertex(p, c));
            }
            else
            {
                // Every mesh that is not made of triangles is read as quads, so callers must let
                // only these two kinds through, as Model::WriteGltfNodes does. Each quad gives six
                // corners, and its two triangles stay next to each other in the list.
                corners.reserve(size_t(primitives) * 6);
                for (uint32_t p = 0; p < primitives; ++p)
                    for (uint32_t c : {0u, 1u, 2u, 3u, 0u, 2u}) corners.push_back(mesh.GetPrimitiveVertex(p, c));
            }
            return corners;
        }

        // The compressed form: the geometry goes into one view as Draco
        // data, and the accessors glTF still asks for describe it without
        // views of their own. Sequential coding keeps the triangles in
        // order, so quads can be rebuilt from their pairs.
        bool WriteDraco(json& document, Stream& data, Mesh& mesh, json& primitive, bool normals, bool texcoords)
        {
            const std::vector<Vertex>& vertices = mesh.GetVertices();
            const std::vector<uint32_t> corners = TriangleCorners(mesh);
            // The corners index the vertex array directly below, so one out of range rejects the
            // mesh first. This and the two later failures all come before the function touches the
            // document or the data, so a rejected mesh leaves no stray view behind.
            for (uint32_t corner : corners)
                if (corner >= vertices.size()) return false;
            const int faces = int(corners.size() / 3);
            draco::TriangleSoupMeshBuilder builder;
            builder.Start(faces);
            const int position = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
            // An attribute the mesh does not have gets -1, and the tests for zero or more below
            // then skip it.
            const int normal = normals ? builder.AddAttribute(draco::GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32) : -1;
            const int texcoord =
                texcoords ? builder.AddAttribute(draco::GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32) : -1;
            // The bounds start inside out, so the first corner sets both. glTF requires them for
            // positions, and they are taken after x is negated to match what is written.
            Vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
            for (int f = 0; f < faces; ++f)
            {
                float p[3][3], n[3][3], t[3][2];
                for (int c = 0; c < 3; ++c)
                {
                    const Vertex& v = vertices[corners[size_t(f) * 3 + size_t(c)]];
                    const Vec3 unit = Unit(v.normal);
                    p[c][0] = -v.position.x, p[c][1] = v.position.y, p[c][2] = v.position.z;
                    n[c][0] = -unit.x, n[c][1] = unit.y, n[c][2] = unit.z;
                    t[c][0] = v.texcoords.x, t[c][1] = v.texcoords.y;
                    low = Vec3(std::min(low.x, p[c][0]), std::min(low.y, p[c][1]), std::min(low.z, p[c][2]));
                    high = Vec3(std::max(high.x, p[c][0]), std::max(high.y, p[c][1]), std::max(high.z, p[c][2]));
                }
                // The builder takes three complete corners for each face and no index list, so a
                // vertex shared by several triangles is handed over once for each of them.
                builder.SetAttributeValuesForFace(position, draco::FaceIndex(uint32_t(f)), p[0], p[1], p[2]);
                if (normal >= 0) builder.SetAttributeValuesForFace(normal, draco::FaceIndex(uint32_t(f)), n[0], n[1], n[2]);
                if (texcoord >= 0)
                    builder.SetAttributeValuesForFace(texcoord, draco::FaceIndex(uint32_t(f)), t[0], t[1], t[2]);
            }
            std::unique_ptr<draco::Mesh> compressed = builder.Finalize();
            if (!compressed) return false;
            draco::Encoder encoder;
            encoder.SetEncodingMethod(draco::MESH_SEQUENTIAL_ENCODING);
            draco::EncoderBuffer encoded;
            if (!encoder.EncodeMeshToBuffer(*compressed, &encoded).ok()) return false;

            data.Align(4);
            json& views = ArrayMember(document, "bufferViews");
            // The offset is read after aligning and before writing, in the same order as in
            // AddAccessor. That function cannot be used here, since it would tie an accessor to
            // the view.
            views.push_back({{"buffer", 0}, {"byteOffset", data.GetSize()}, {"byteLength", encoded.size()}});
            data.Seek(data.GetSize());
            data.Write(encoded.data(), encoded.size());
            json& accessors = ArrayMember(document, "accessors");
            // The builder can merge equal corners into one point, so the count comes from its
            // result and not from the mesh's vertices.
            const size_t points = compressed->num_points();
            // Both objects use the same names: attributes leads to the accessor, ids to the
            // attribute inside the Draco data. A reader needs the pair to match them up.
            json attributes = json::object(), ids = json::object();
            auto add = [&](const char* name, int attribute, json accessor) {
                accessors.push_back(std::move(accessor));
                attributes[name] = accessors.size() - 1;
                ids[name] = compressed->attribute(attribute)->unique_id();
            };
            add("POSITION", position,
                {{"componentType", 5126},
                 {"count", points},
                 {"type", "VEC3"},
                 {"min", Floats({low.x, low.y, low.z})},
                 {"max", Floats({high.x, high.y, high.z})}});
            if (normal >= 0) add("NORMAL", normal, {{"componentType", 5126}, {"count", points}, {"type", "VEC3"}});
            if (texcoord >= 0) add("TEXCOORD_0", texcoord, {{"componentType", 5126}, {"count", points}, {"type", "VEC2"}});
            primitive["attributes"] = std::move(attributes);
            // Up to 65535 points the highest index is 65534, which fits two bytes and stays clear
            // of 65535, the value glTF reserves. The number of indices is that of the corners,
            // which merging points does not change.
            accessors.push_back({{"componentType", points > 65535 ? 5125 : 5123}, {"count", corners.size()}, {"type", "SCALAR"}});
            primitive["indices"] = accessors.size() - 1;
            primitive["extensions"]["KHR_draco_mesh_compression"] = {{"bufferView", views.size() - 1},
                                                                     {"attributes", std::move(ids)}};
            return true;
        }

        // The primitive of a triangle or quad mesh; false when it has
        // nothing to draw.
        bool WritePrimitive(json& document, SaveFlags flags, Stream& data, Mesh& mesh, json& primitive)
        {
            const std::vector<Vertex>& vertices = mesh.GetVertices();
            const MeshPrimitives size = mesh.GetPrimitiveSize();
            // Checked before anything is added, because glTF has no accessors with a count of
            // zero.
            if (vertices.empty() || mesh.CountPrimitives() == 0) return false;
            // Mode 4 means separate triangles. Quads are written that way too and only marked with
            // the extension at the end, so a reader that does not know it still gets triangles.
            primitive = {{"mode", 4}};
            if (const std::shared_ptr<Material> material = mesh.GetMaterial())
            {
                // The address serves as a key only within this export: meshes sharing a material
                // get the same id, and ResolveMaterials removes it again.
                const std::string id = Hex(uint64_t(reinterpret_cast<uintptr_t>(material.get())));
                MaterialsInExport()[id] = material;
                primitive["materialID"] = id;
            }
            // All primitives share one buffer, entered when the first of them is written. Its uri
            // is the bare file name, which glTF resolves relative to the document. The length is
            // not known yet and is filled in by ExportGLTF.
            if (!document["buffers"].is_array())
                document["buffers"] = json::array({{{"uri", StripDir(data.path).ToAnsi()}}});
            ArrayMember(document, "bufferViews");
            ArrayMember(document, "accessors");
            if (flags & DracoFlag)
            {
                // An attribute is written as soon as a single vertex has a value other than zero;
                // if none has, it is left out altogether.
                bool normals = false, texcoords = false;
                for (const Vertex& v : vertices)
                {
                    normals = normals || v.normal != Vec3();
                    texcoords = texcoords || v.texcoords.x != 0.0f || v.texcoords.y != 0.0f;
                }
                if (!WriteDraco(document, data, mesh, primitive, normals, texcoords)) return false;
            }
            else
            {
                const size_t count = vertices.size();
                json attributes = json::object();
                std::vector<float> values;
                // Room for four floats per vertex, the widest attribute written below, so the
                // array can be reused for each one without growing.
                values.reserve(count * 4);
                Vec3 low(std::numeric_limits<float>::max()), high(-std::numeric_limits<float>::max());
                for (const Vertex& v : vertices)
                {
                    const Vec3 p(-v.position.x, v.position.y, v.position.z);
                    values.insert(values.end(), {p.x, p.y, p.z});
                    low = Vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
                    high = Vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
                }
                // Lengths are in bytes: 100 vertices give 300 floats and so 1200 bytes, while the
                // accessor's count stays at 100.
                attributes["POSITION"] = AddAccessor(document, data, values.data(), values.size() * 4,
                                                     {{"componentType", 5126},
                                                      {"count", count},
                                                      {"type", "VEC3"},
                                                      {"min", Floats({low.x, low.y, low.z})},
                                                      {"max", Floats({high.x, high.y, high.z})}});
                bool normals = false, texcoords = false, tangents = false;
                for (const Vertex& v : vertices)
                {
                    normals = normals || v.normal != Vec3();
                    texcoords = texcoords || v.texcoords.x != 0.0f || v.texcoords.y != 0.0f;
                    tangents = tangents || v.tangent != Vec3();
                }
                if (normals)
                {
                    values.clear();
                    for (const Vertex& v : vertices)
                    {
                        const Vec3 n = Unit(v.normal);
                        values.insert(values.end(), {-n.x, n.y, n.z});
                    }
                    attributes["NORMAL"] = AddAccessor(document, data, values.data(), values.size() * 4,
                                                       {{"componentType", 5126}, {"count", count}, {"type", "VEC3"}});
                }
                if (texcoords)
                {
                    values.clear();
                    for (const Vertex& v : vertices) values.insert(values.end(), {v.texcoords.x, v.texcoords.y});
                    attributes["TEXCOORD_0"] = AddAccessor(document, data, values.data(), values.size() * 4,
                                                           {{"componentType", 5126}, {"count", count}, {"type", "VEC2"}});
                }
                // A tangent is of use only together with a normal, with which it forms a frame,
                // and with texture coordinates, whose direction it follows.
                if (normals && texcoords && tangents)
                {
                    values.clear();
                    for (const Vertex& v : vertices)
                    {
                        const Vec3 t = Unit(v.tangent);
                        // glTF tangents have a fourth part, the sign of the bitangent, which is
                        // written as 1 for all vertices.
                        values.insert(values.end(), {-t.x, t.y, t.z, 1.0f});
                    }
                    attributes["TANGENT"] = AddAccessor(document, data, values.data(), values.size() * 4,
                                                        {{"componentType", 5126}, {"count", count}, {"type", "VEC4"}});
                }
                primitive["attributes"] = std::move(attributes);

                // The corners refer to vertices by their place in the mesh. That works because the
                // attributes above were written one entry per vertex, in the same order.
                const std::vector<uint32_t> corners = TriangleCorners(mesh);
                json indices = {{"componentType", count > 65535 ? 5125 : 5123},
                                {"count", corners.size()},
                                {"type", "SCALAR"}};
                // The type is chosen by the number of vertices, not of indices: a mesh of 1000
                // vertices keeps two-byte indices even with 100000 corners.
                if (count > 65535)
                    primitive["indices"] = AddAccessor(document, data, corners.data(), corners.size() * 4,
                                                       std::move(indices));
                else
                {
                    std::vector<uint16_t> shorts(corners.begin(), corners.end());
                    primitive["indices"] = AddAccessor(document, data, shorts.data(), shorts.size() * 2,
                                                       std::move(indices));
                }
            }
            if (size == MESH_QUADS)
            {
                // WriteDraco may already have put its entry here, so an existing object is added
                // to and not replaced.
                json& extensions = primitive["extensions"];
                if (!extensions.is_object()) extensions = json::object();
                extensions[QuadsExtension] = json::object();
                AddUnique(ArrayMember(document, "extensionsUsed"), QuadsExtension);
            }
            return true;
        }
    }

    // Writes only what differs from the default a glTF reader assumes, so an entity at the origin,
    // unrotated and at scale 1 gets none of the three transform members. It adds no mesh and no
    // children; the callers do that.
    void Entity::WriteGltfNode(nlohmann::json& node)
    {
        using namespace GltfExportDetail;
        if (!node.is_object()) node = json::object();
        if (!name.empty()) node["name"] = name.ToUtf8();
        const Vec3 position = GetPosition();
        if (position != Vec3()) node["translation"] = Floats({-position.x, position.y, position.z});
        if (GetRotation() != Vec3())
        {
            const Quat q = GetQuaternion();
            node["rotation"] = Floats({-q.x, q.y, q.z, q.w});
        }
        // Scale is copied unchanged, since mirroring an axis does not alter the size along it.
        const Vec3 scale = GetScale();
        if (scale != Vec3(1.0f, 1.0f, 1.0f)) node["scale"] = Floats({scale.x, scale.y, scale.z});
        // Stays null until the first value is set, which turns it into an object. The engine's
        // member is written below in either case, so it is null for an entity with nothing but
        // defaults.
        json own = nullptr;
        const Vec4 color = GetColor();
        if (color != Vec4(1.0f, 1.0f, 1.0f, 1.0f)) own["color"] = Floats({color.x, color.y, color.z, color.w});
        if (GetMass() > 0.0f) own["mass"] = double(GetMass());
        if (GetHidden()) own["hidden"] = true;
        if (!GetShadows()) own["shadows"] = false;
        if (!GetGravityMode()) own["gravity"] = false;
        node["extras"]["veltrane"] = std::move(own);
        // The user's properties have their own member, so their names cannot clash with the
        // engine's.
        if (!properties.empty()) node["extras"]["user"] = properties.to_json();
    }

    bool Entity::WriteGltfNodes(nlohmann::json& document, SaveFlags flags, std::shared_ptr<Stream> data)
    {
        using namespace GltfExportDetail;
        json node = nullptr;
        WriteGltfNode(node);
        // An entity without geometry adds just its node; the kids follow through their own
        // WriteGltfNodes.
        return AppendNodeAndKids(document, std::move(node), kids_, flags, data);
    }

    bool Model::WriteGltfNodes(nlohmann::json& document, SaveFlags flags, std::shared_ptr<Stream> data)
    {
        using namespace GltfExportDetail;
        json node = nullptr;
        WriteGltfNode(node);
        // Only the first level of detail is exported; the others do not appear in the file.
        if (!lods_.empty() && !lods_[0]->meshes.empty())
        {
            json primitives = json::array();
            for (const auto& mesh : lods_[0]->meshes)
            {
                const MeshPrimitives size = mesh->GetPrimitiveSize();
                if (size != MESH_TRIANGLES && size != MESH_QUADS) continue;
                json primitive;
                // A mesh that cannot be written is left out and the export goes on. A model with
                // one triangle mesh, one line mesh and one quad mesh thus ends up with two
                // primitives.
                if (WritePrimitive(document, flags, *data, *mesh, primitive)) primitives.push_back(std::move(primitive));
            }
            // glTF meshes hold at least one primitive: a model of points,
            // lines or empty meshes gets a node without a mesh.
            if (!primitives.empty())
            {
                json mesh = {{"primitives", std::move(primitives)}};
                if (!name.empty()) mesh["name"] = name.ToUtf8();
                json& meshes = ArrayMember(document, "meshes");
                meshes.push_back(std::move(mesh));
                // Must be set before the node is moved into the document below.
                node["mesh"] = meshes.size() - 1;
            }
        }
        return AppendNodeAndKids(document, std::move(node), kids_, flags, data);
    }

    namespace GltfExportDetail
    {
        json ConvertMaterial(Material& material)
        {
            json converted = json::object();
            json own = json::object();
            // The material first writes all it has in the engine's own format. What glTF can
            // express, and the texture slots, is then removed, so that the extras keep only the
            // rest.
            material.WriteJson(own, nullptr, SAVE_DEFAULT, WString());
            // A relative path keeps the shader family usable when the file is opened in another
            // place.
            if (own.contains("shaderfamily") && own["shaderfamily"].is_string() &&
                !own["shaderfamily"].get<std::string>().empty())
                own["shaderfamily"] = RelativePath(WString(own["shaderfamily"].get<std::string>())).ToUtf8();
            for (const char* key : {"backfaceculling", "metallic", "roughness", "color", "emission", "transparent"})
                own.erase(key);
            // Removes the keys from texture0 to texture31.
            for (int slot = 0; slot < 32; ++slot) own.erase("texture" + std::to_string(slot));
            if (own.is_object() && !own.empty()) converted["extras"]["veltrane"] = std::move(own);

            WString name = material.name;
            // An unnamed material takes its file's name without folder and extension, and stays
            // unnamed if it has no path either.
            if (name.empty()) name = StripAll(material.path);
            if (!name.empty()) converted["name"] = name.ToUtf8();
            json pbr = json::object();
            const Vec4 color = material.GetColor();
            if (color != Vec4(1.0f, 1.0f, 1.0f, 1.0f))
            {
                const Vec4 gamma = LinearToGamma(color);
                pbr["baseColorFactor"] = Floats({gamma.x, gamma.y, gamma.z, gamma.w});
            }
            // Both factors are always written, because glTF takes 1 for a missing one; leaving out
            // a metalness of 0 would turn the material into metal.
            pbr["metallicFactor"] = double(material.GetMetalness());
            pbr["roughnessFactor"] = double(material.GetRoughness());
            converted["pbrMetallicRoughness"] = std::move(pbr);
            const Vec3 emission = material.GetEmission();
            if (emission != Vec3()) converted["emissiveFactor"] = Floats({emission.x, emission.y, emission.z});
            // glTF states the opposite of the engine: a material that culls back faces is not
            // double-sided.
            converted["doubleSided"] = !material.GetBackfaceCulling();
            // Transparency is tested first, so a material that is both transparent and masked is
            // exported as blended.
            if (material.GetTransparent())
                converted["alphaMode"] = "BLEND";
            else if (material.GetAlphaMask())
            {
                converted["alphaMode"] = "MASK";
                converted["alphaCutoff"] = 0.5;
            }
            else
                converted["alphaMode"] = "OPAQUE";
            return converted;
        }

        // The primitives' "materialID" members become "material" indices,
        // each distinct material converted once in order of first use.
        void ResolveMaterials(json& document)
        {
            // Leads from a material's id to its index in the document. Primitives using A, B and A
            // again give two materials and the indices 0, 1 and 0.
            std::map<std::string, size_t> converted;
            const auto meshes = document.find("meshes");
            if (meshes == document.end() || !meshes->is_array()) return;
            for (json& mesh : *meshes)
            {
                if (!mesh.contains("primitives") || !mesh["primitives"].is_array()) continue;
                for (json& primitive : mesh["primitives"])
                {
                    if (!primitive.contains("materialID") || !primitive["materialID"].is_string()) continue;
                    // The id is copied out first, since the erase below destroys the string it
                    // comes from. Erasing before the lookup means the member is gone from the file
                    // even when no material is found.
                    const std::string id = primitive["materialID"].get<std::string>();
                    primitive.erase("materialID");
                    const auto found = MaterialsInExport().find(id);
                    if (found == MaterialsInExport().end()) continue;
                    auto known = converted.find(id);
                    if (known == converted.end())
                    {
                        // The "materials" array comes into being with the first material, so a
                        // document without any does not carry an empty one.
                        json& materials = ArrayMember(document, "materials");
                        materials.push_back(ConvertMaterial(*found->second));
                        known = converted.emplace(id, materials.size() - 1).first;
                    }
                    primitive["material"] = known->second;
                }
            }
        }

        void AppendInt(std::string& bytes, uint32_t value)
        {
            // Shifting out the lowest byte first gives the little-endian order GLB asks for on any
            // machine: 28 becomes the bytes 28, 0, 0, 0.
            for (int b = 0; b < 4; ++b) bytes += char((value >> (8 * b)) & 0xFF);
        }

        // Writes the pieces to a temporary file beside the path; its name,
        // or empty when it cannot be written.
        WString WriteTemporary(const WString& path, std::initializer_list<std::string_view> pieces)
        {
            // Staying in the target's folder lets the later replacement be a plain rename, with no
            // copying between drives.
            const WString temporary = path + WString(".saving");
            std::shared_ptr<Stream> stream = WriteFile(temporary);
            if (!stream) return WString();
            // After a failed or short write the remaining pieces are skipped, but the stream is
            // still closed, since some systems refuse to rename or delete an open file.
            bool complete = true;
            for (std::string_view piece : pieces)
                complete = complete && (piece.empty() || stream->Write(piece.data(), piece.size()) == piece.size());
            stream->Close();
            if (complete) return temporary;
            DeleteFile(temporary);
            return WString();
        }
    }

    // Builds the document and its data in memory through WriteGltfNodes, resolves the materials,
    // and only then touches the disk: one file for the extension glb, in upper or lower case, or
    // else a text document with a .bin file beside it.
    bool Entity::ExportGLTF(const WString& path, SaveFlags flags)
    {
        using namespace GltfExportDetail;
        const bool glb = ExtractExt(path).Lower() == WString("glb");
        const WString folder = ExtractDir(path);
        // For "models/car.gltf" this is "models/car.bin". Without a folder no slash is put in
        // front, which would point to the root of the drive.
        const WString binpath = (folder.empty() ? WString() : folder + WString("/")) + StripAll(path) + WString(".bin");
        std::shared_ptr<BufferStream> data = CreateBufferStream(CreateBuffer(0), glb ? WString() : binpath);
        if (!data) return false;

        json document = json::object();
        document["asset"] = {{"generator", "Veltrane glTF Exporter"}, {"version", "2.0"}};
        // Scene 0 has node 0 as its only root. This holds because the exported entity appends its
        // own node to the empty array before any of its kids.
        document["scene"] = 0;
        document["scenes"] = json::array({{{"nodes", json::array({0})}}});
        document["nodes"] = json::array();
        MaterialsInExport().clear();
        const bool written = WriteGltfNodes(document, flags, data);
        if (written)
        {
            // Listed as required and not just as used, because the compressed primitives have no
            // plain copy of their data to fall back on.
            if (flags & DracoFlag)
            {
                ArrayMember(document, "extensionsUsed").push_back("KHR_draco_mesh_compression");
                ArrayMember(document, "extensionsRequired").push_back("KHR_draco_mesh_compression");
            }
            ResolveMaterials(document);
        }
        // Runs on failure too, so the map does not keep materials alive after the export.
        MaterialsInExport().clear();
        if (!written) return false;

        const uint64_t datasize = data->GetSize();
        if (const auto buffers = document.find("buffers"); buffers != document.end() && buffers->is_array())
            for (json& buffer : *buffers)
            {
                // Only now is the data complete and its length final.
                buffer["byteLength"] = datasize;
                // In a GLB the buffer is the binary chunk of the same file, which glTF marks by
                // the missing uri.
                if (glb) buffer.erase("uri");
            }
        // The data stream's bytes, read in place.
        const std::string_view bytes(datasize ? static_cast<const char*>(data->data->Data()) : "", size_t(datasize));

        if (glb)
        {
            // In strict mode, text that is not valid UTF-8 makes the dump throw; at this point no
            // file has been opened.
            std::string text = document.dump(1, '\t', false, json::error_handler_t::strict);
            // GLB chunks have lengths divisible by four. A text of 101 bytes needs 3 more: its
            // closing brace is taken off, three spaces are added and the brace is put back, which
            // makes 104.
            const size_t padding = (4 - text.size() % 4) % 4;
            if (padding)
            {
                // The chunk must still end with the document's "}".
                text.pop_back();
                text.append(padding, ' ');
                text += '}';
            }
            const size_t binpadding = (4 - bytes.size() % 4) % 4;
            std::string header;
            header += "glTF";
            AppendInt(header, 2);
            // The 28 bytes are the file header of 12 and two chunk headers of 8 each. With 104
            // bytes of text and 42 of data, padded by 2, the total is 176.
            AppendInt(header, uint32_t(28 + text.size() + bytes.size() + binpadding));
            AppendInt(header, uint32_t(text.size()));
            header += "JSON";
            std::string binheader;
            AppendInt(binheader, uint32_t(bytes.size() + binpadding));
            // The length is given because the name ends in a zero byte, which would otherwise be
            // taken for the end of the string.
            binheader.append("BIN\0", 4);
            const WString temporary =
                WriteTemporary(path, {header, text, binheader, bytes, std::string_view("\0\0\0", binpadding)});
            if (temporary.empty()) return false;
            // On success the temporary file has become the target and nothing is left to remove;
            // otherwise it is deleted below.
            if (Core::ReplaceFile(temporary, path)) return true;
            DeleteFile(temporary);
            return false;
        }

        const std::string text = document.dump(1, '\t', false, json::error_handler_t::strict);
        // Both temporary files are complete before either target is replaced, so running out of
        // space while writing them leaves the old pair as it was.
        const WString bintemporary = WriteTemporary(binpath, {bytes});
        if (bintemporary.empty()) return false;
        const WString temporary = WriteTemporary(path, {text});
        // The data takes its place before the document that refers to it. If the text could not be
        // written, the test stops there and the old data file is not replaced.
        if (temporary.empty() || !Core::ReplaceFile(bintemporary, binpath))
        {
            DeleteFile(bintemporary);
            if (!temporary.empty()) DeleteFile(temporary);
            return false;
        }
        if (Core::ReplaceFile(temporary, path)) return true;
        DeleteFile(temporary);
        return false;
    }
}
