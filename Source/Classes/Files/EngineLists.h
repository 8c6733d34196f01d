#pragma once

#include <memory>
#include <vector>

#include "Core/WString.h"

namespace Veltrane
{
    class Object;
    class Package;
    class Plugin;

    namespace Core
    {
        class PluginLoader;

        // The engine's lists of live plugins and packages (kept by
        // Core::GameEngine under their locks), the model loaders that plugins
        // add, and the cache entries of packages (until the asset cache takes
        // them). Entries are weak: a plugin or package lives as long as
        // someone holds it.

        // The live plugins, oldest first.
        std::vector<std::shared_ptr<Plugin>> GetPlugins();
        void AddPlugin(const std::shared_ptr<Plugin>& plugin);

        // The live packages, newest first. Adding the first one also makes
        // the file functions look into them.
        std::vector<std::shared_ptr<Package>> GetPackages();
        void AddPackage(const std::shared_ptr<Package>& package);
        // Closes every live package; the engine's shutdown calls it.
        void ClosePackages();

        // The live asset cached under the path (keyed lower-case), or null.
        std::shared_ptr<Object> FindCachedPackage(const WString& path);
        void CachePackage(const WString& path, const std::shared_ptr<Object>& package);

        // Plugin model loaders, tried after the built-in ones in this order.
        std::vector<std::shared_ptr<PluginLoader>> GetPluginLoaders();
        void AddPluginLoader(const std::shared_ptr<PluginLoader>& loader);
    }
}
