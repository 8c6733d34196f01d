/*
 * Finds the loader that can read a stream by trial. GetLoaders copies one of the engine's lists
 * under its loaderlock and releases the lock on return, so TryLoaders runs the loaders without
 * holding it. Which assets are being filled from plugin output is noted per thread, so a scope
 * opened on one thread changes nothing for trials on another.
 */
#include "Files/Loader.h"

#include <algorithm>
#include <exception>

#include "Files/Asset.h"
#include "Core/GameEngine.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Files/PathText.h"
#include "Files/Stream.h"

namespace Veltrane::Core
{
    namespace LoaderDetail
    {
        // The assets whose plugin output this thread is loading, innermost
        // last. Their trial loops skip plugin loaders.
        thread_local std::vector<const Object*> converting;

        bool Converting(const Object* asset)
        {
            // The whole stack is searched, not just its top: an outer asset still counts while a
            // nested one is loading.
            return std::find(converting.begin(), converting.end(), asset) != converting.end();
        }

        // Returns the engine's live list, so the caller must hold loaderlock for as long as it
        // uses the reference.
        std::vector<std::shared_ptr<Loader>>& ListOf(GameEngine& engine, LoaderList list)
        {
            switch (list)
            {
            case LoaderList::Textures:
                return engine.textureloaders;
            case LoaderList::Sounds:
                return engine.soundloaders;
            case LoaderList::Materials:
                return engine.materialloaders;
            case LoaderList::Models:
                break;
            }
            return engine.modelloaders;
        }
    }

    PluginOutputScope::PluginOutputScope(const Object* asset)
    {
        LoaderDetail::converting.push_back(asset);
    }

    PluginOutputScope::~PluginOutputScope()
    {
        // Removes the last entry without checking which asset it is, so scopes must end in reverse
        // order, on the thread that opened them.
        LoaderDetail::converting.pop_back();
    }

    bool LoadingPluginOutput(const Object* asset)
    {
        return asset && LoaderDetail::Converting(asset);
    }

    bool Loader::Load(std::shared_ptr<Stream>, std::shared_ptr<Object>, LoadFlags)
    {
        return false;
    }

    bool Loader::PluginBacked() const
    {
        // An assigned pointer keeps its owner after the plugin is gone.
        std::weak_ptr<Plugin> none;
        // A pointer never assigned is equivalent to the empty one, so both comparisons are false.
        // An expired one still differs by owner, which expired() could not tell apart.
        return plugin.owner_before(none) || none.owner_before(plugin);
    }

    std::vector<std::shared_ptr<Loader>> GetLoaders(LoaderList list)
    {
        GameEngine* engine = GameEngine::Get();
        if (!engine) return {};
        MutexLock hold(engine->loaderlock);
        return LoaderDetail::ListOf(*engine, list);
    }

    void AddLoader(LoaderList list, std::shared_ptr<Loader> loader)
    {
        if (!loader) return;
        GameEngine* engine = GameEngine::Get();
        if (!engine) return;
        MutexLock hold(engine->loaderlock);
        LoaderDetail::ListOf(*engine, list).push_back(std::move(loader));
    }

    bool TryLoaders(const std::vector<std::shared_ptr<Loader>>& loaders, const std::shared_ptr<Stream>& stream,
                    const std::shared_ptr<Object>& asset, LoadFlags flags)
    {
        if (!stream || !asset) return false;
        const uint64_t start = stream->GetPosition();
        const bool builtinonly = LoaderDetail::Converting(asset.get());
        for (const auto& loader : loaders)
        {
            if (!loader || (builtinonly && loader->PluginBacked())) continue;
            try
            {
                if (loader->Load(stream, asset, flags)) return true;
            }
            catch (const std::exception& error)
            {
                WString reason = DecodeMessage(error.what());
                if (stream->path.empty())
                    Print(WString(u"Error: ") + reason);
                else
                    Print(WString(u"Error: Failed to read \"") + RelativePath(stream->path) + u"\": " + reason);
                // Keeps what was read before the throw from reaching the next loader; a plain
                // false clears nothing here.
                if (auto filled = std::dynamic_pointer_cast<Asset>(asset)) filled->Clear();
            }
            // With a start of 128, a loader that stopped at 132 leaves the next one at 128 again.
            stream->Seek(start);
        }
        return false;
    }
}
