#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Asset.h"

namespace Veltrane
{
    class Collider;
    class Entity;
    class Material;
    class Model;
    class Stream;
    class Texture;
    class World;

    // A model file, loaded once and instanced many times. The asset holds
    // the prototype, the root model of the hierarchy a model loader built
    // from the file, which is never placed in a world; every instance is a
    // copy of it that shares its meshes and keeps the asset alive.
    class ModelBase : public Asset
    {
    public:
        // Version of the last MDL file read (1 or 2); 0 before.
        int32_t fileversion = 0;
        // Given to each instance; set by MDL reading.
        bool occlusionculling = false;
        // Materials and textures a loader made from the file's own data,
        // kept alive with the asset.
        std::vector<std::shared_ptr<Material>> materials;
        std::vector<std::shared_ptr<Texture>> textures;
        // Always a Model once a loader accepted the file.
        std::shared_ptr<Entity> prototype;
        // The stream's package path: where in a package the file was read.
        WString packagepath;
        // Made from the prototype's whole hierarchy on first request: its
        // mesh collider, and its compound of one convex hull per mesh.
        std::shared_ptr<Collider> meshcollider;
        std::shared_ptr<Collider> convexcollider;

        // Prints "Deleting model " and the path, whatever the load flags were.
        ~ModelBase() override;

        // Releases the prototype and the loaders' materials and textures.
        void Clear() override;
        // Reads the file at the path, then up to three level-of-detail files
        // beside it (tree.mdl: tree_LOD1.mdl, tree_LOD2.mdl, tree_LOD3.mdl,
        // stopping at the first missing one), unless Core::LOAD_LODFILE is
        // set. False, cleared, for an empty path, a file that cannot be
        // opened or one no loader accepts.
        bool Reload(LoadFlags flags = LOAD_DEFAULT) override;
        // Offers the stream to the engine's model loaders; prints "Loading
        // model " and the path first unless LOAD_QUIET or the stream has no
        // path. Prints nothing when no loader accepts.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags = LOAD_DEFAULT) override;
        // Model assets are shared, never copied: null.
        std::shared_ptr<Asset> Copy() override;

        // A new instance of the prototype in the world (which may be null),
        // linked to this asset and with its occlusion-culling setting (its
        // kids keep theirs). Null without a prototype model.
        virtual std::shared_ptr<Model> Instance(std::shared_ptr<World> world);
        // The convex collider (convex true) or the mesh collider, built once.
        // Building either installs it on the prototype; the prototype keeps
        // the mesh collider afterwards (none while only the convex one was
        // asked for).
        virtual std::shared_ptr<Collider> GetCollider(bool convex);
    };

    // An instance of the model file in the world (which may be null). The
    // file is read once: while its asset lives, later calls for the same
    // path (in any form that resolves to it) instance the cached asset.
    // LOAD_UNMANAGED reads the file again and caches nothing. Null, with
    // "Error: Failed to load model " and the path unless LOAD_QUIET, when
    // the file cannot be read; null without a message when another kind of
    // asset is cached under the path.
    std::shared_ptr<Model> LoadModel(std::shared_ptr<World> world, const WString& path,
                                     LoadFlags flags = LOAD_DEFAULT);
}
