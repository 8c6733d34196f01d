/*
 * Keeps a process-wide table of loaded assets by normalised path, so that a file already in memory
 * can be found again, and gives assets their shared base behaviour and Lua binding. AddToCache
 * enters an asset, FindCachedAsset looks one up and Unload takes it out, each under the cache's
 * mutex. The entries are weak and do not keep an asset alive.
 */
#include "Core/Asset.h"

#include <map>

#include "Core/Mutex.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Scripting/LuaBinding.h"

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
            // Lower case makes spellings that differ only in case share one entry.
            return RealPath(path).Lower();
        }
    }

    void Asset::Clear()
    {
    }

    void Asset::Unload()
    {
        // The key is worked out before path and cachekey are cleared below; the lowered path
        // stands in when no cache key was stored.
        WString key = cachekey.empty() ? path.Lower() : cachekey;
        {
            auto& cache = Cache();
            MutexLock lock(cache.lock);
            auto entry = cache.entries.find(key);
            // A newer asset of the same file keeps its entry.
            if (entry != cache.entries.end() && entry->second.lock().get() == this) cache.entries.erase(entry);
        }
        cachekey.clear();
        path.clear();
        // Runs after the block above has released the mutex, so clearing the contents does not
        // hold up lookups.
        Clear();
    }

    WString Asset::GetPath()
    {
        return path;
    }

    bool Asset::Save(const WString&, SaveFlags)
    {
        // The base class writes nothing and reports failure.
        return false;
    }

    std::shared_ptr<Package> Asset::GetPackage()
    {
        return package.lock();
    }

    LuaReference Asset::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        Lua::SetField(table, "path", path);
        return table;
    }

    void Asset::AddToCache()
    {
        cachekey = Core::AssetCacheKey(path);
        // A path that cannot be made absolute has no key another path could
        // look up; an empty key would match every such path.
        if (cachekey.empty()) return;
        auto& cache = Cache();
        MutexLock lock(cache.lock);
        // Replaces an entry already under this key; the older asset's Unload then finds a
        // different pointer there and leaves the entry alone.
        cache.entries[cachekey] = std::static_pointer_cast<Asset>(Self());
    }

    std::shared_ptr<Asset> FindCachedAsset(const WString& path)
    {
        WString key = Core::AssetCacheKey(path);
        if (key.empty()) return nullptr;
        auto& cache = Cache();
        MutexLock lock(cache.lock);
        auto entry = cache.entries.find(key);
        // An entry whose asset has died locks to null, so the caller sees the same result as for a
        // path that was never cached.
        return entry == cache.entries.end() ? nullptr : entry->second.lock();
    }

    void Asset::BindClass(lua_State* L)
    {
        Lua::Class<Asset>(L, "Asset")
            .ReadOnly("path", &Asset::path)
            .Field("name", &Asset::name)
            .Property(
                "properties", [](Asset& self) { return quorvell::tablewrapper{self.properties}; },
                [](Asset& self, const quorvell::tablewrapper& table) { self.properties = table.value; })
            .Method("Reload", [](Asset& self, std::optional<int> flags) {
                // A script that leaves the flags out gets LOAD_DEFAULT.
                return self.Reload(static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
            })
            .Method("Copy", &Asset::Copy)
            .Method("Save", [](Asset& self, const WString& file, std::optional<int> flags) {
                return self.Save(file, static_cast<SaveFlags>(flags.value_or(SAVE_DEFAULT)));
            })
            .Method("debug", [](Asset& self, lua_State* state) { return self.debug(state); });
        Lua::Function(L, "FindCachedAsset", [](const WString& file) { return FindCachedAsset(file); });
    }
}
