#pragma once

#include <memory>
#include <vector>

#include "Core/LoadFlags.h"
#include "Core/Object.h"
#include "Core/WString.h"

namespace Veltrane
{
    class Plugin;
    class Stream;

    namespace Core
    {
        // Reads one file format into an asset. A load is offered an open
        // stream and the asset to fill: it tests the stream for its own
        // signature from the stream's current position, and either fills the
        // asset and returns true or returns false without printing, leaving
        // the stream wherever it stopped (the trial loop seeks back).
        //
        // The loaders themselves, the built-in formats and the loader a
        // plugin adds, live with the assets they build (Loaders/); the
        // interface, the engine's lists and the trial loop sit here, where
        // every asset kind can reach them.
        class Loader : public Object
        {
        public:
            // Lower case, without the dot; informational only: files are
            // known by their content.
            std::vector<WString> extensions;
            // Set only on a loader made for a plugin; once the plugin is
            // gone the loader declines every file.
            std::weak_ptr<Plugin> plugin;

            // The asset is a ModelBase, Texture, Sound or Material, as the
            // list the loader sits in holds. Declines every file here.
            virtual bool Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> asset, LoadFlags flags);

            // Whether the loader was made for a plugin, also after the
            // plugin is gone.
            bool PluginBacked() const;
        };

        // The engine's loader lists, one per asset kind.
        enum class LoaderList
        {
            Textures,
            Models,
            Sounds,
            Materials,
        };

        // A copy of the list in trial order: loaders added meanwhile (a
        // plugin loaded by another thread or by a loader) do not disturb the
        // caller's iteration.
        std::vector<std::shared_ptr<Loader>> GetLoaders(LoaderList list);
        // Appends a loader; it is tried after every loader already listed.
        void AddLoader(LoaderList list, std::shared_ptr<Loader> loader);

        // The trial loop every asset kind runs: offers the stream to each
        // loader in order, from the position it had on entry, until one
        // accepts. A loader that raises an error (a read past the end of a
        // file cut short) counts as declining: its error is printed as an
        // "Error: " line, and the asset is cleared of what it read. False,
        // with the stream back at its starting position and nothing
        // printed, when no loader accepts. While a plugin's output for this
        // asset is being loaded, plugin loaders are skipped, so a plugin
        // never sees its own output again.
        bool TryLoaders(const std::vector<std::shared_ptr<Loader>>& loaders, const std::shared_ptr<Stream>& stream,
                        const std::shared_ptr<Object>& asset, LoadFlags flags);

        // Whether this thread is loading the asset from a plugin's output:
        // what a plugin handed over in this process, not bytes from a file.
        bool LoadingPluginOutput(const Object* asset);

        // While it lives, the trial loops of this thread skip plugin loaders
        // for the asset: a plugin loader holds one while the asset is
        // loaded from the plugin's output. Scopes nest.
        class PluginOutputScope
        {
        public:
            explicit PluginOutputScope(const Object* asset);
            ~PluginOutputScope();
            PluginOutputScope(const PluginOutputScope&) = delete;
            PluginOutputScope& operator=(const PluginOutputScope&) = delete;
        };
    }
}
