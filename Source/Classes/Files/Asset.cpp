#include "Files/Asset.h"

#include <map>

#include "Core/Mutex.h"
#include "Files/PathText.h"
#include "Files/Stream.h"

namespace Veltrane
{
    namespace AssetCacheDetail
    {
        struct AssetCache
        {
            Mutex lock;
            std::map<WString, std::weak_ptr<Asset>> entries;
        };

        // Never destroyed: assets may die after the static objects are gone.
        AssetCache& Cache()
        {
            static AssetCache* cache = new AssetCache;
            return *cache;
        }

        // Made while the statics are initialised, before any thread can load.
        const bool cacheReady = (Cache(), true);
    }
    using AssetCacheDetail::Cache;

    namespace Core
    {
        WString AssetCacheKey(const WString& path)
        {
            return RealPath(path).Lower();
        }
    }

    Asset::Asset()
        : loadtime(loadtime_), loadstream(loadstream_), path(path_), cachekey(cachekey_), package(package_)
    {
    }

    Asset::Asset(const Asset& other)
        : Object(other), loadtime(loadtime_), loadstream(loadstream_), path(path_), cachekey(cachekey_),
          package(package_), name(other.name), properties(other.properties), loadtime_(other.loadtime_),
          path_(other.path_), package_(other.package_)
    {
    }

    void Asset::Clear()
    {
    }

    void Asset::Unload()
    {
        WString key = cachekey_.empty() ? path_.Lower() : cachekey_;
        {
            auto& cache = Cache();
            MutexLock lock(cache.lock);
            auto entry = cache.entries.find(key);
            // A newer asset of the same file keeps its entry.
            if (entry != cache.entries.end() && entry->second.lock().get() == this) cache.entries.erase(entry);
        }
        cachekey_.clear();
        path_.clear();
        Clear();
    }

    WString Asset::GetPath()
    {
        return path_;
    }

    bool Asset::Save(const WString&, SaveFlags)
    {
        return false;
    }

    std::shared_ptr<Package> Asset::GetPackage()
    {
        return package_.lock();
    }

    void Asset::AddToCache()
    {
        cachekey_ = Core::AssetCacheKey(path_);
        // A path that cannot be made absolute has no key another path could
        // look up; an empty key would match every such path.
        if (cachekey_.empty()) return;
        auto& cache = Cache();
        MutexLock lock(cache.lock);
        cache.entries[cachekey_] = std::static_pointer_cast<Asset>(Self());
    }

    std::shared_ptr<Asset> FindCachedAsset(const WString& path)
    {
        WString key = Core::AssetCacheKey(path);
        if (key.empty()) return nullptr;
        auto& cache = Cache();
        MutexLock lock(cache.lock);
        auto entry = cache.entries.find(key);
        return entry == cache.entries.end() ? nullptr : entry->second.lock();
    }
}
