/*
 * Turns a model file into one shared asset and hands out instances of it. LoadModel resolves the
 * path and instances the cached asset when there is one; otherwise it makes an asset, sets its
 * path and calls Reload. Reload opens the file, passes it to Load, then adds the collider and
 * level-of-detail files found beside it. Load leaves the prototype to the loader that accepts the
 * stream, and Instance and GetCollider both work from that prototype. The path must be set before
 * Reload, which also derives the side files' names from it.
 */
#include "Models/ModelBase.h"

#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Files/Loader.h"
#include "Models/Material.h"
#include "Models/Model.h"
#include "Models/Texture.h"
#include "Physics/Collider.h"

namespace Veltrane
{
    namespace ModelBaseDetail
    {
        // The path as the messages show it: without the working folder.
        WString Shown(const WString& path)
        {
            return WString(u"\"") + path.Replace(CurrentDir() + u"/", WString()) + u"\"";
        }
    }

    ModelBase::~ModelBase()
    {
        if (!path.empty()) Print(WString(u"Deleting model ") + ModelBaseDetail::Shown(path));
    }

    void ModelBase::Clear()
    {
        prototype.reset();
        meshcollider.reset();
        convexcollider.reset();
        materials.clear();
        textures.clear();
        Asset::Clear();
    }

    bool ModelBase::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        Clear();
        if (!stream) return false;
        if (!(flags & LOAD_QUIET) && !stream->path.empty())
            Print(WString(u"Loading model \"") + RelativePath(stream->path) + u"\"");
        if (!Core::TryLoaders(Core::GetLoaders(Core::LoaderList::Models), stream, Self(), flags)) return false;
        package_ = stream->GetPackage();
        packagepath = stream->packagepath;
        return true;
    }

    bool ModelBase::Reload(LoadFlags flags)
    {
        Clear();
        // Clear leaves this setting alone, so it is reset here, before a loader can set it again.
        occlusionculling = false;
        if (path.empty()) return false;
        auto stream = ReadFile(path, flags & LOAD_SKIP_PACKAGES);
        if (!stream || !Load(stream, flags)) return false;

        // A collider file beside the model: ".collider" before ".phy". A
        // ".collider" that fails leaves the model without one rather than
        // falling back to an older ".phy".
        if (prototype)
            for (const char16_t* extension : {u".collider", u".phy"})
            {
                const WString side = StripExt(path) + extension;
                if (FileType(side) != 1) continue;
                if (auto collider = LoadCollider(side, LOAD_DEFAULT)) prototype->SetCollider(collider);
                break;
            }

        // Level-of-detail files: Models/tree.mdl is followed by
        // Models/tree_LOD1.mdl, and so on; a file found as a level looks
        // for no levels of its own.
        auto model = std::dynamic_pointer_cast<Model>(prototype);
        if (model && !(flags & Core::LOAD_LODFILE))
        {
            const WString base = StripExt(path);
            const WString extension = ExtractExt(path);
            for (int level = 1; level <= 3; ++level)
            {
                // For Models/tree.mdl and level 1 this gives Models/tree_LOD1.mdl.
                WString name = base + u"_LOD" + WString(level) + u"." + extension;
                if (FileType(name) != 1) break;
                auto lod = LoadModel(nullptr, name, static_cast<LoadFlags>(flags | Core::LOAD_LODFILE));
                // Stopping at the first failure keeps the levels without gaps: level 2 is not
                // tried when level 1 did not load or fit the hierarchy.
                if (!lod || model->AddLod(lod) == -1) break;
            }
        }
        return true;
    }

    std::shared_ptr<Asset> ModelBase::Copy()
    {
        return nullptr;
    }

    std::shared_ptr<Collider> ModelBase::GetCollider(bool convex)
    {
        if (!prototype) return nullptr;
        if (!convex)
        {
            // A failed build leaves the field null, so the next request tries again.
            if (!meshcollider && prototype->BuildMeshCollider(true, 0.0f)) meshcollider = prototype->GetCollider();
            return meshcollider;
        }
        if (!convexcollider)
        {
            if (prototype->BuildConvexHullCollider(true, 1)) convexcollider = prototype->GetCollider();
            // The build put the hull on the prototype; this puts the mesh collider back, or none
            // when it was not built yet.
            prototype->SetCollider(meshcollider);
        }
        return convexcollider;
    }

    std::shared_ptr<Model> ModelBase::Instance(std::shared_ptr<World> world)
    {
        auto model = std::dynamic_pointer_cast<Model>(prototype);
        if (!model) return nullptr;
        auto instance = std::dynamic_pointer_cast<Model>(model->Instantiate(world, true, true));
        if (!instance) return nullptr;
        // The link is made on the instance and not on the prototype, where it would close a cycle
        // of shared pointers that keeps both alive for good.
        instance->modelbase = std::static_pointer_cast<ModelBase>(Self());
        instance->render_.occlusionculling = occlusionculling;
        return instance;
    }

    std::shared_ptr<Model> LoadModel(std::shared_ptr<World> world, const WString& path, LoadFlags flags)
    {
        const WString full = RealPath(path);
        if (!(flags & LOAD_UNMANAGED))
        {
            if (auto cached = FindCachedAsset(full))
            {
                auto base = std::dynamic_pointer_cast<ModelBase>(cached);
                return base ? base->Instance(world) : nullptr;
            }
        }
        auto base = std::make_shared<ModelBase>();
        base->SetPath(full);
        const WString folder = CurrentDir();
        const bool loaded = base->Reload(flags);
        // Restored on success and failure alike, so the caller's relative paths still resolve from
        // the same folder after a load that changed it.
        ChangeDir(folder);
        if (loaded)
        {
            // Cached only after a successful load, so a file that failed is read afresh by the
            // next call.
            if (!(flags & LOAD_UNMANAGED)) base->AddToCache();
            return base->Instance(world);
        }
        if (!(flags & LOAD_QUIET))
            Print(WString(u"Error: Failed to load model ") + ModelBaseDetail::Shown(full));
        // With an empty path the destructor stays silent; otherwise the failed asset would
        // announce its deletion on return.
        base->SetPath(WString());
        return nullptr;
    }
}
