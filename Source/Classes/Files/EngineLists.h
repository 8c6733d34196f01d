#pragma once

#include <memory>
#include <vector>

#include "Core/WString.h"

namespace Veltrane
{
    class Package;
    class Plugin;

    namespace Core
    {
        // The engine's lists of live plugins and packages (kept by
        // Core::GameEngine under their locks) and the model loaders that
        // plugins add. The plugin and package lists are weak: a plugin or
        // package lives as long as someone holds it.

        // The live plugins, oldest first.
        std::vector<std::shared_ptr<Plugin>> GetPlugins();
        void AddPlugin(const std::shared_ptr<Plugin>& plugin);

        // The live packages, newest first. Adding the first one also makes
        // the file functions look into them.
        std::vector<std::shared_ptr<Package>> GetPackages();
        void AddPackage(const std::shared_ptr<Package>& package);
        // Closes every live package; the engine's shutdown calls it.
        void ClosePackages();

        // Appends a loader for the plugin's model import to the engine's
        // model loaders, behind those already listed (defined with the
        // loaders).
        void AddPluginLoader(const std::shared_ptr<Plugin>& plugin);
    }
}
