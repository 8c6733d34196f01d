#include "Files/EngineLists.h"

#include <list>
#include <map>

#include "Core/GameEngine.h"
#include "Core/Mutex.h"
#include "Files/FileLookup.h"
#include "Files/Package.h"
#include "Files/Plugin.h"

namespace Veltrane::Core
{
    namespace EngineListsDetail
    {
        struct Lists
        {
            Mutex cachelock;
            Mutex loaderlock;
            std::map<WString, std::weak_ptr<Object>> cache;
            std::vector<std::shared_ptr<PluginLoader>> loaders;
        };

        // Never destroyed: packages and plugins may outlive static destruction.
        Lists& Get()
        {
            static Lists* lists = new Lists;
            return *lists;
        }

        // Locks an engine Mutex for a scope.
        struct Hold
        {
            explicit Hold(Mutex& m) : mutex(m) { mutex.Lock(); }
            ~Hold() { mutex.Unlock(); }
            Hold(const Hold&) = delete;
            Hold& operator=(const Hold&) = delete;
            Mutex& mutex;
        };

        PackageList LivePackageSources()
        {
            PackageList sources;
            for (auto& package : GetPackages()) sources.push_back(package);
            return sources;
        }
    }

    std::vector<std::shared_ptr<Plugin>> GetPlugins()
    {
        GameEngine* engine = GameEngine::Get();
        return engine ? engine->GetPlugins() : std::vector<std::shared_ptr<Plugin>>();
    }

    void AddPlugin(const std::shared_ptr<Plugin>& plugin)
    {
        if (GameEngine* engine = GameEngine::Get()) engine->AddPlugin(plugin);
    }

    std::vector<std::shared_ptr<Package>> GetPackages()
    {
        GameEngine* engine = GameEngine::Existing();
        return engine ? engine->GetPackages() : std::vector<std::shared_ptr<Package>>();
    }

    void AddPackage(const std::shared_ptr<Package>& package)
    {
        SetPackageProvider(&EngineListsDetail::LivePackageSources);
        if (GameEngine* engine = GameEngine::Get()) engine->AddPackage(package);
    }

    void ClosePackages()
    {
        for (auto& package : GetPackages()) package->Close();
    }

    std::shared_ptr<Object> FindCachedPackage(const WString& path)
    {
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.cachelock);
        auto found = lists.cache.find(path.Lower());
        return found == lists.cache.end() ? nullptr : found->second.lock();
    }

    void CachePackage(const WString& path, const std::shared_ptr<Object>& package)
    {
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.cachelock);
        lists.cache[path.Lower()] = package;
    }

    std::vector<std::shared_ptr<PluginLoader>> GetPluginLoaders()
    {
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.loaderlock);
        return lists.loaders;
    }

    void AddPluginLoader(const std::shared_ptr<PluginLoader>& loader)
    {
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.loaderlock);
        lists.loaders.push_back(loader);
    }
}
