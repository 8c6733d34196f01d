#pragma once

#include <memory>

#include "Files/Loader.h"

namespace Veltrane::Core
{
    class GameEngine;

    // The loader a plugin with a model import adds (AddPluginLoader, at the
    // end of the model list): it hands the file to the plugin's import
    // function for the asset's kind and loads the asset from what the plugin
    // returns, through the built-in loaders only. Raises "Assert failed."
    // for an object that is no asset.
    class PluginLoader : public Loader
    {
    public:
        bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags) override;
    };

    // Fills the engine's lists with the built-in loaders at start, in trial
    // order.
    void InstallLoaders(GameEngine& engine);
}
