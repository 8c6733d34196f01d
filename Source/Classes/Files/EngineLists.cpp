#include "Files/EngineLists.h"

#include <list>
#include <map>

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
            Mutex pluginlock;
            Mutex packagelock;
            Mutex cachelock;
            Mutex loaderlock;
            std::list<std::weak_ptr<Plugin>> plugins;
            std::list<std::weak_ptr<Package>> packages;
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
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.pluginlock);
        std::vector<std::shared_ptr<Plugin>> live;
        for (auto& entry : lists.plugins)
            if (auto plugin = entry.lock()) live.push_back(std::move(plugin));
        return live;
    }

    void AddPlugin(const std::shared_ptr<Plugin>& plugin)
    {
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.pluginlock);
        lists.plugins.remove_if([](const std::weak_ptr<Plugin>& entry) { return entry.expired(); });
        lists.plugins.push_back(plugin);
    }

    std::vector<std::shared_ptr<Package>> GetPackages()
    {
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.packagelock);
        std::vector<std::shared_ptr<Package>> live;
        for (auto& entry : lists.packages)
            if (auto package = entry.lock()) live.push_back(std::move(package));
        return live;
    }

    void AddPackage(const std::shared_ptr<Package>& package)
    {
        SetPackageProvider(&EngineListsDetail::LivePackageSources);
        auto& lists = EngineListsDetail::Get();
        EngineListsDetail::Hold hold(lists.packagelock);
        lists.packages.remove_if([](const std::weak_ptr<Package>& entry) { return entry.expired(); });
        lists.packages.push_front(package);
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
