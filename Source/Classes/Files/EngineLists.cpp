/*
 * Passes the plugin and package lists through to the GameEngine; without an engine the getters
 * give empty lists and the adders add nothing.
 */
#include "Files/EngineLists.h"

#include "Core/GameEngine.h"
#include "Files/FileLookup.h"
#include "Files/Package.h"
#include "Files/Plugin.h"

namespace Veltrane::Core
{
    namespace EngineListsDetail
    {
        PackageList LivePackageSources()
        {
            PackageList sources;
            // Copied one by one, because a vector of Package pointers does not convert to a vector
            // of PackageSource pointers.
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
        // Storing the same function again on later calls changes nothing.
        SetPackageProvider(&EngineListsDetail::LivePackageSources);
        if (GameEngine* engine = GameEngine::Get()) engine->AddPackage(package);
    }

    void ClosePackages()
    {
        // The loop runs over a returned copy, whose pointers keep each package alive until all are
        // closed.
        for (auto& package : GetPackages()) package->Close();
    }
}
