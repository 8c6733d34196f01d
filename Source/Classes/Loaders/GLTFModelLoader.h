#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Core/WString.h"
#include "Files/Loader.h"
#include "Loaders/GLTFDocument.h"

namespace Veltrane
{
    class Bone;
    class Entity;
    class Material;
    class Model;
    class ModelBase;
    class Skeleton;
    class Vertex;
}

namespace Veltrane::Core
{
    // Reads glTF 2.0 models, as JSON (".gltf") or the GLB container, into a
    // model asset: a hierarchy of Models mirrored into the engine's space
    // (x negated, winding reversed), materials, the embedded textures and,
    // with skins or animations, a skeleton whose bone ids are node indices
    // and one sequence per bone and animation, sampled at evenly spaced
    // keys that play in the clip's own duration.
    //
    // Declines silently what is not glTF 2.0. A damaged file is declined
    // with an "Error: " line: indices naming nothing (accessors, views,
    // buffers, meshes, skins, nodes, children, the scene), node loops,
    // accessor data passing its view or buffer, vertex indices past the
    // vertex count, quad index counts other than multiples of 12, and
    // skeletons past 256 bones. Missing or empty textures leave their slots
    // empty; animation channels naming no bone or sampler are skipped.
    //
    // Loads must not overlap: the scratch buffer and the warning set belong
    // to the loader object.
    class GLTFModelLoader : public Loader
    {
    public:
        GLTFModelLoader();

        bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;

        // A "KHR_texture_transform" rotation adds its warning to the set.
        virtual void ReadTextureTransform(GLTFMaterial& material, const nlohmann::json& extensions, int slot);
        // The node's Model under parent (null for a root), with its meshes
        // and, depth first, its children. Null with an "Error: " line for a
        // node index, mesh, skin or child naming nothing, or a node met
        // twice (a loop).
        virtual std::shared_ptr<Model> BuildNode(const std::string& indent, GLTFDocument& document,
                                                 const GLTFNode& node, std::shared_ptr<Entity> parent,
                                                 const std::shared_ptr<Stream>& stream, LoadFlags flags,
                                                 int index);
        // One bone per entity of the hierarchy under parent (null: the root).
        virtual void BuildBones(GLTFDocument& document, const std::shared_ptr<Skeleton>& skeleton,
                                const std::shared_ptr<Model>& prototype, const std::shared_ptr<Entity>& entity,
                                const std::shared_ptr<Bone>& parent);
        // Re-poses the vertices skinned by skin into the hierarchy's rest pose.
        virtual void BindSkin(const std::shared_ptr<Model>& prototype, const std::shared_ptr<Entity>& entity,
                              GLTFDocument& document, int skin);
        // Detaches the branches that hold no mesh.
        virtual void RemoveEmptyNodes(const std::shared_ptr<Model>& model);

    private:
        std::set<WString> warnings;
        std::vector<uint8_t> scratch;
        std::vector<std::shared_ptr<Material>> created;
        std::set<int> visiting;

        bool ReadMaterials(const nlohmann::json& root, GLTFDocument& document);
        bool BuildMeshes(GLTFDocument& document, const std::shared_ptr<Stream>& stream);
        bool BuildPrimitive(GLTFDocument& document, GLTFPrimitive& primitive, const std::shared_ptr<Stream>& stream);
        bool BuildDraco(GLTFDocument& document, GLTFPrimitive& primitive, const std::shared_ptr<Stream>& stream,
                        std::vector<Vertex>& vertices, std::vector<uint32_t>& indices, bool& normals,
                        bool& skinned);
        void CreateMaterials(GLTFDocument& document, ModelBase& model, const std::shared_ptr<Stream>& stream,
                             LoadFlags flags);
        void ReadSkinMatrices(GLTFDocument& document, const std::shared_ptr<Stream>& stream);
        bool BuildSkeleton(GLTFDocument& document, const std::shared_ptr<Model>& prototype,
                           const std::shared_ptr<Stream>& stream);
        void BuildAnimations(GLTFDocument& document, const std::shared_ptr<Skeleton>& skeleton,
                             const std::shared_ptr<Stream>& stream);
        bool LoadDocument(GLTFDocument& document, const nlohmann::json& root, ModelBase& model,
                          const std::shared_ptr<Stream>& stream, LoadFlags flags);
    };
}
