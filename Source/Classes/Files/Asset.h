#pragma once

#include <cstdint>
#include <memory>

#include "Core/LoadFlags.h"
#include "Core/Object.h"
#include "Core/Table.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Package;
    class Stream;

    // Base of everything loaded from a file. Loading the same file twice
    // gives the same object while it lives: the load functions look the path
    // up in the process-wide asset cache first, and enter what they load.
    // The cache holds weak references only, so it never keeps an asset alive.
    class Asset : public Object
    {
    public:
        Asset();
        // A copy has the original's path, name, properties and package, and
        // no cache entry or load in progress.
        Asset(const Asset& other);
        Asset& operator=(const Asset&) = delete;

        // Read-only views; the asset kinds write them, and SetPath the path. loadtime: whole seconds since 1970 (UTC) of the last load,
        // where a kind records it. loadstream: the stream being loaded from,
        // only while a load from it runs. path: the file loaded from or saved
        // to, empty for assets made in code. cachekey: the key the asset was
        // cached under, empty until then. package: the package the file came
        // from, null for plain files.
        const int64_t& loadtime;
        const std::shared_ptr<Stream>& loadstream;
        const WString& path;
        const WString& cachekey;
        const std::weak_ptr<Package>& package;

        // Free for scripts and applications to set.
        WString name;
        quorvell::table properties;

        // Releases the loaded contents.
        virtual void Clear();
        // Takes the asset out of the cache, forgets its path and clears it.
        virtual void Unload();
        // Reads the asset again from its path.
        virtual bool Reload(LoadFlags flags) = 0;
        // Reads the asset from an open stream.
        virtual bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) = 0;
        virtual WString GetPath();
        // Names the file the asset is loaded from or saved to. A cached asset
        // keeps its entry under the old key until it is unloaded.
        void SetPath(const WString& file) { path_ = file; }
        // A new asset of the same kind with the same contents.
        virtual std::shared_ptr<Asset> Copy() = 0;
        // False for kinds that cannot be saved.
        virtual bool Save(const WString& path, SaveFlags flags = SAVE_DEFAULT);
        virtual std::shared_ptr<Package> GetPackage();

        // Enters the asset under the key of its path, replacing any earlier
        // entry of that key.
        void AddToCache();

    protected:
        int64_t loadtime_ = 0;
        std::shared_ptr<Stream> loadstream_;
        WString path_;
        WString cachekey_;
        std::weak_ptr<Package> package_;
    };

    // The live asset cached under the path's key, or null. Letter case and
    // relative or absolute forms of one path give the same key.
    std::shared_ptr<Asset> FindCachedAsset(const WString& path);

    namespace Core
    {
        // The cache key of a path: its absolute form, lower-cased; empty when
        // the path cannot be made absolute.
        WString AssetCacheKey(const WString& path);

        // The cached T of the path, or a new T with the path that Reload
        // filled, then cached (not with LOAD_UNMANAGED); null when Reload
        // fails. A live asset of another kind cached under the path gives
        // null, and nothing is read.
        template <class T>
        std::shared_ptr<T> LoadAsset(const WString& path, LoadFlags flags)
        {
            if (!(flags & LOAD_UNMANAGED))
                if (auto cached = Veltrane::FindCachedAsset(path)) return std::dynamic_pointer_cast<T>(cached);
            auto asset = std::make_shared<T>();
            asset->SetPath(path);
            if (!asset->Reload(flags)) return nullptr;
            if (!(flags & LOAD_UNMANAGED)) asset->AddToCache();
            return asset;
        }
    }
}
