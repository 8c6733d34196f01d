#include "Loaders/Loader.h"

#include "Loaders/MDLModelLoader.h"

#include <algorithm>
#include <exception>

#include "Files/Asset.h"
#include "Core/GameEngine.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Loaders/DDSTextureLoader.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    namespace LoaderDetail
    {
        // The assets whose plugin output this thread is loading, innermost
        // last. Their trial loops skip plugin loaders.
        thread_local std::vector<const Object*> converting;

        class ConversionScope
        {
        public:
            explicit ConversionScope(const Object* asset) { converting.push_back(asset); }
            ~ConversionScope() { converting.pop_back(); }
            ConversionScope(const ConversionScope&) = delete;
            ConversionScope& operator=(const ConversionScope&) = delete;
        };

        bool Converting(const Object* asset)
        {
            return std::find(converting.begin(), converting.end(), asset) != converting.end();
        }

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

    bool Loader::PluginBacked() const
    {
        // An assigned pointer keeps its owner after the plugin is gone.
        std::weak_ptr<Plugin> none;
        return plugin.owner_before(none) || none.owner_before(plugin);
    }

    bool Loader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> object, LoadFlags flags)
    {
        auto owner = plugin.lock();
        if (!owner) return false;
        auto asset = std::dynamic_pointer_cast<Asset>(object);
        if (!asset) RuntimeError("Assert failed.");

        PluginSDK::LoadFileFunction function = nullptr;
        if (dynamic_cast<ModelBase*>(asset.get()) && owner->LoadModelFunc)
            function = owner->LoadModelFunc;
        else if (dynamic_cast<Texture*>(asset.get()) && owner->LoadTextureFunc)
            function = owner->LoadTextureFunc;
        if (!function || !stream) return false;

        // A memory stream hands over its whole buffer, wherever it stands;
        // any other stream the bytes from its position on.
        std::shared_ptr<Buffer> input;
        auto memory = std::dynamic_pointer_cast<BufferStream>(stream);
        if (memory && memory->data)
            input = PluginBytes(memory->data);
        else
        {
            uint64_t position = stream->GetPosition();
            uint64_t size = stream->GetSize();
            uint64_t remaining = position < size ? size - position : 0;
            input = CreateBuffer(remaining);
            if (!input) return false;
            if (remaining > 0 && stream->Read(input->Data(), remaining) != remaining) return false;
        }
        const WString path = stream->path;

        // The output belongs to the plugin until its context is freed, which
        // happens after the asset has been loaded from it, also when that
        // load raises an error.
        Plugin::CallLock lock(*owner);
        Plugin::CallContext context(*owner);
        uint64_t outputsize = 0;
        void* output = function(context.Get(), input->GetSize() > 0 ? input->Data() : nullptr, input->GetSize(),
                                path.c_str(), &outputsize);
        if (!output) return false;
        auto converted = CreateBufferStream(CreateStaticBuffer(output, outputsize), path);
        LoaderDetail::ConversionScope builtinonly(asset.get());
        return asset->Load(converted, flags);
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

    void AddPluginLoader(const std::shared_ptr<Plugin>& plugin)
    {
        auto loader = std::make_shared<Loader>();
        loader->plugin = plugin;
        for (const auto& extension : plugin->modelextensions) loader->extensions.push_back(WString(extension));
        AddLoader(LoaderList::Models, std::move(loader));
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
                if (auto filled = std::dynamic_pointer_cast<Asset>(asset)) filled->Clear();
            }
            stream->Seek(start);
        }
        return false;
    }

    void InstallLoaders(GameEngine& engine)
    {
        // Trial order: textures DDS, then TEX; models GMF, MDL, glTF, then
        // OBJ; sounds WAV; materials MAT. Each format's loader takes its
        // place here when it is written; plugin loaders follow at the end of
        // the model list as plugins are loaded.
        engine.textureloaders.push_back(std::make_shared<DDSTextureLoader>());
        engine.modelloaders.push_back(std::make_shared<MDLModelLoader>());
    }
}
