/*
 * Loads a GMF2 model into a model asset. The stream's bytes are parsed into a plain document,
 * which is checked as a whole before any engine object is made; a refused file therefore leaves
 * the asset as it was. Textures, materials, meshes and models are then built in that order, since
 * each is looked up by number in the lists made before it. Material, mesh and node numbers start
 * at 1, with 0 for no material or no parent, while textures count from 0. The models are linked
 * into a hierarchy last, under a single prototype.
 */
#include "Loaders/GMFModelLoader.h"

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Graphics/Pixmap.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"
#include "PluginSDK/GMFFile.h"
#include "PluginSDK/MemReader.h"

namespace Veltrane::Core
{
    namespace GMFLoaderDetail
    {
        using PluginSDK::GMFFile;

        // A function with this plain signature can be handed to the document as its printer, which
        // sends the parser's messages to the engine's output.
        void PrintLine(const char* line)
        {
            Print(line);
        }

        // The first reason the document cannot be built, or empty. Checked
        // before anything is made, so a refused document leaves nothing
        // behind.
        std::string FindFault(const GMFFile& document)
        {
            // The building code indexes its lists with the numbers checked here and does not test
            // them again, so a new kind of reference needs its check in this function. Only the
            // first fault is reported.
            const size_t meshcount = document.meshes.size();
            for (const auto& mesh : document.meshes)
            {
                const std::string which = "Mesh " + std::to_string(mesh->index);
                // A material equal to the count is valid, because numbers start at 1 and 0 means
                // none: with 2 materials, 0, 1 and 2 pass and 3 is refused.
                if (mesh->material < 0 || size_t(mesh->material) > document.materials.size())
                    return which + " names material " + std::to_string(mesh->material) + " of " +
                           std::to_string(document.materials.size());
                // A primitive size no mesh can have leaves the mesh unmade.
                if (mesh->primitive < MESH_POINTS || mesh->primitive > MESH_QUADS) continue;
                // With primitives of 3, a list of 7 indices leaves a remainder of 1 and is
                // refused.
                if (mesh->indices.size() % size_t(mesh->primitive) != 0)
                    return which + " has " + std::to_string(mesh->indices.size()) +
                           " indices, not whole primitives of " + std::to_string(mesh->primitive);
                const size_t vertexcount = mesh->vertices.size();
                for (uint32_t index : mesh->indices)
                    if (index >= vertexcount)
                        return which + " has vertex index " + std::to_string(index) + " of " +
                               std::to_string(vertexcount) + " vertices";
            }
            for (const auto& node : document.nodes)
            {
                const std::string which = "Node " + std::to_string(node->index);
                if (node->kind != 0 && node->kind != 1)
                    return which + " is of unknown kind " + std::to_string(node->kind);
                // Parents come first, which also rules out cycles.
                if (node->parent < 0 || node->parent >= node->index)
                    return which + " has parent " + std::to_string(node->parent) + ", not an earlier node";
                if (node->kind != 1) continue;
                for (const auto& lod : node->lods)
                    for (int mesh : lod.meshes)
                        if (mesh < 1 || size_t(mesh) > meshcount)
                            return which + " lists mesh " + std::to_string(mesh) + " of " + std::to_string(meshcount);
            }
            return {};
        }

        // A texture from the records of a plugin's document: each mipmap's
        // bytes are copied out of the plugin's memory. Null when the records
        // do not make one.
        std::shared_ptr<Texture> MakeTexture(const GMFFile::Texture& record)
        {
            // The addresses are read directly, so they must be valid in this process for the full
            // size; Load makes sure of the source before it calls this. One unusable mipmap gives
            // up the whole texture, because the chain would otherwise have a gap. An exception
            // also ends as null, so one bad texture does not stop the model from loading.
            try
            {
                std::vector<std::shared_ptr<Pixmap>> chain;
                for (const PluginSDK::MipmapInfo& mipmap : record.mipmaps)
                {
                    if (mipmap.size <= 0 || mipmap.address == 0) return nullptr;
                    auto pixels = CreateBuffer(uint64_t(mipmap.size));
                    if (!pixels) return nullptr;
                    std::memcpy(pixels->Data(), reinterpret_cast<const void*>(uintptr_t(mipmap.address)),
                                size_t(mipmap.size));
                    auto image =
                        CreatePixmap(mipmap.reserved[0], mipmap.reserved[1], TextureFormat(record.info.format), pixels);
                    if (!image) return nullptr;
                    chain.push_back(std::move(image));
                }
                const PluginSDK::TextureInfo& info = record.info;
                return CreateTexture(TextureType(info.type), info.width, info.height, TextureFormat(info.format), chain,
                                     info.faces, info.flags, info.filter);
            }
            catch (const std::exception&)
            {
                return nullptr;
            }
        }

        // An embedded material: its JSON's "material" object may put the
        // document's textures into slots with "texture0" to "texture31".
        std::shared_ptr<Material> MakeMaterial(const PluginSDK::GMFMaterial& record,
                                               const std::vector<std::shared_ptr<Texture>>& textures)
        {
            // A material is returned even if its JSON is not an object or has no "material"
            // object; it then has no textures set. Load calls this only for records that have
            // data.
            auto material = CreateMaterial();
            auto bytes = CreateBuffer(record.data.size());
            std::memcpy(bytes->Data(), record.data.data(), record.data.size());
            const nlohmann::json json = LoadJson(CreateBufferStream(bytes));
            if (!json.is_object()) return material;
            const auto found = json.find("material");
            if (found == json.end() || !found->is_object()) return material;
            for (int slot = 0; slot < 32; ++slot)
            {
                const auto value = found->find("texture" + std::to_string(slot));
                if (value == found->end() || !value->is_number()) continue;
                const double index = value->get<double>();
                // The range is tested while the index is still a double, because converting a
                // negative or too large one to size_t is undefined. Writing the first test as a
                // negation also refuses NaN. A fraction is cut off, so 1.9 picks texture 1. When
                // the textures were skipped the list is empty and no index passes.
                if (!(index >= 0.0) || index >= double(textures.size())) continue;
                material->SetTexture(textures[size_t(index)], slot);
            }
            return material;
        }

        // A material file the document names: at its path, else by its bare
        // name anywhere under the working folder.
        std::shared_ptr<Material> FindMaterial(const WString& name, LoadFlags flags)
        {
            // Null comes back when the name leads to no file either way; Load stores that null so
            // that later material numbers still fit.
            if (FileType(name) == 1) return LoadMaterial(name, flags);
            const WString found = FindFile(StripDir(name));
            if (found.empty()) return nullptr;
            return LoadMaterial(found, flags);
        }

        // Takes the vertex and index arrays out of the record, so a record can be made into a mesh
        // only once and FindFault has to look at it first. Nodes that share a mesh share the
        // object made here. Null stands for a primitive size outside the supported range or a mesh
        // that could not be created.
        std::shared_ptr<Mesh> MakeMesh(PluginSDK::GMFMesh& record, const std::vector<std::shared_ptr<Material>>& materials)
        {
            if (record.primitive < MESH_POINTS || record.primitive > MESH_QUADS) return nullptr;
            // The document's arrays become the mesh's: no copy.
            auto mesh = CreateMesh(MeshPrimitives(record.primitive), std::move(record.vertices), std::move(record.indices));
            if (!mesh) return nullptr;
            // Material 0 means none, so the mesh keeps what it was created with. Other numbers are
            // in range because FindFault has checked them.
            if (record.material != 0) mesh->SetMaterial(materials[size_t(record.material)]);
            const float* b = record.bounds;
            mesh->SetBounds(Aabb(Vec3(b[0], b[1], b[2]), Vec3(b[3], b[4], b[5])));
            mesh->UpdateTangents();
            mesh->MarkModified();
            return mesh;
        }

        // The flags are independent, so a node may carry several forms of its placement. They are
        // applied in a fixed order: a quaternion replaces a rotation given as three angles, and a
        // matrix comes last and overrides the parts before it. The color has no flag and is set
        // for each node.
        void Place(Model& model, const PluginSDK::GMFNode& node)
        {
            const int flags = node.transformflags;
            if (flags & PluginSDK::GMFNode::POSITION)
                model.SetPosition(Vec3(float(node.position[0]), float(node.position[1]), float(node.position[2])), false);
            if (flags & PluginSDK::GMFNode::ROTATION)
                model.SetRotation(Vec3(node.rotation[0], node.rotation[1], node.rotation[2]), false);
            if (flags & PluginSDK::GMFNode::QUATERNION)
                model.SetRotation(Quat(node.quaternion[0], node.quaternion[1], node.quaternion[2], node.quaternion[3]),
                                  false);
            if (flags & PluginSDK::GMFNode::SCALE)
                model.SetScale(Vec3(float(node.scale[0]), float(node.scale[1]), float(node.scale[2])));
            if (flags & PluginSDK::GMFNode::MATRIX)
            {
                const double* m = node.matrix;
                // The 16 values are stored column by column, so column 3 takes elements 12 to 15.
                auto column = [m](int c) {
                    return Vec4(float(m[c * 4]), float(m[c * 4 + 1]), float(m[c * 4 + 2]), float(m[c * 4 + 3]));
                };
                model.SetMatrix(Mat4(column(0), column(1), column(2), column(3)), false);
            }
            model.SetColor(Vec4(node.color[0], node.color[1], node.color[2], node.color[3]), false);
        }
    }

    GMFModelLoader::GMFModelLoader()
    {
        extensions = {WString("gmf")};
    }

    // Returns false without a message for a missing or wrong kind of object and for data that does
    // not start with "GMF2", while a fault found in the parsed document is printed. The asset is
    // first changed after the last of these returns.
    bool GMFModelLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> object, LoadFlags flags)
    {
        using namespace GMFLoaderDetail;
        if (!stream || !object) return false;
        auto asset = std::dynamic_pointer_cast<ModelBase>(object);
        if (!asset) return false;
        const uint64_t start = stream->GetPosition();
        const uint64_t size = stream->GetSize();
        // Testing start against size first keeps the unsigned subtraction from wrapping around to
        // a huge number.
        if (start > size || size - start < 4 || stream->ReadString(4) != "GMF2") return false;
        // The four characters belong to what the document reads itself, so the stream goes back to
        // where it began.
        stream->Seek(start);

        // A memory stream is read in place; any other is read into memory.
        std::shared_ptr<Buffer> bytes;
        uint64_t offset = 0;
        auto memory = std::dynamic_pointer_cast<BufferStream>(stream);
        // Reading in place needs stream positions to match buffer positions, which the equal sizes
        // stand for. The offset then skips what lies before the model. Data read into a new buffer
        // begins with the model, so its offset stays 0.
        if (memory && memory->data && memory->data->GetSize() == size)
        {
            bytes = memory->data;
            offset = start;
        }
        else
        {
            bytes = CreateBuffer(size - start);
            if (!bytes || stream->Read(bytes->Data(), size - start) != size - start) return false;
        }
        GMFFile document;
        document.printer = PrintLine;
        PluginSDK::MemReader reader(static_cast<const uint8_t*>(bytes->Data()) + offset, bytes->GetSize() - offset);
        if (!document.Load(reader) || document.nodes.empty()) return false;
        const std::string fault = FindFault(document);
        if (!fault.empty())
        {
            Print("Error: " + fault + " in model file.");
            return false;
        }

        // Texture records carry addresses in the memory of the plugin that
        // made the document; read from anywhere else they point nowhere.
        std::vector<std::shared_ptr<Texture>> textures;
        if (!document.textures.empty())
        {
            if (LoadingPluginOutput(asset.get()))
                for (const auto& record : document.textures) textures.push_back(MakeTexture(record));
            else
                Print("Error: Embedded textures of a model file are only read from a plugin's output; skipped.");
        }

        // The empty first entry lets material numbers from the file be used as they are. The mesh
        // list below does the same.
        std::vector<std::shared_ptr<Material>> materials(1);
        for (const auto& record : document.materials)
        {
            std::shared_ptr<Material> material;
            if (!record->data.empty())
            {
                material = MakeMaterial(*record, textures);
                // Only materials embedded in the document are listed in the asset; those loaded
                // from files are reached through their meshes.
                asset->materials.push_back(material);
            }
            else if (!record->name.empty())
                material = FindMaterial(WString(record->name), flags);
            materials.push_back(std::move(material));
        }

        std::vector<std::shared_ptr<Mesh>> meshes(1);
        for (const auto& record : document.meshes) meshes.push_back(MakeMesh(*record, materials));

        std::vector<std::shared_ptr<Model>> models;
        for (const auto& node : document.nodes)
        {
            auto model = CreateModel(nullptr);
            model->name = WString(node->name);
            Place(*model, *node);
            if (node->kind == 1)
                for (size_t level = 0; level < node->lods.size(); ++level)
                    for (int mesh : node->lods[level].meshes) model->AddMesh(meshes[size_t(mesh)], int(level));
            models.push_back(std::move(model));
        }

        // One root is the prototype; several (or none) hang under an empty one.
        std::shared_ptr<Model> prototype;
        // A second node without a parent clears the choice and ends the search. With parents 0, 1
        // and 1 the first model becomes the prototype; with 0, 0 and 1 a new empty model takes
        // that role.
        for (size_t n = 0; n < models.size(); ++n)
        {
            if (document.nodes[n]->parent != 0) continue;
            if (prototype)
            {
                prototype = nullptr;
                break;
            }
            prototype = models[n];
        }
        if (!prototype) prototype = CreateModel(nullptr);
        // Linking waits until the prototype is known, as it may be a model that is not in the
        // list. The prototype itself is passed over, or it would become its own parent.
        for (size_t n = 0; n < models.size(); ++n)
        {
            const int parent = document.nodes[n]->parent;
            if (parent != 0)
                models[n]->SetParent(models[size_t(parent - 1)], false);
            else if (models[n] != prototype)
                models[n]->SetParent(prototype, false);
        }
        // Bounds are updated once the hierarchy is complete, because recursive bounds take in the
        // children, and a child linked later would be left out.
        for (const auto& model : models) model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
        // Materials have taken their textures by index by now, so the null places are no longer
        // needed and are left out of the asset.
        for (const auto& texture : textures)
            if (texture) asset->textures.push_back(texture);
        asset->prototype = prototype;
        return true;
    }
}
