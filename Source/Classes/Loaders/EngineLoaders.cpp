#include "Loaders/EngineLoaders.h"

#include "Files/Asset.h"
#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Loaders/DDSTextureLoader.h"
#include "Loaders/GMFModelLoader.h"
#include "Loaders/MATMaterialLoader.h"
#include "Loaders/MDLModelLoader.h"
#include "Loaders/OBJModelLoader.h"
#include "Loaders/TEXTextureLoader.h"
#include "Loaders/WAVSoundLoader.h"
#include "Models/ModelBase.h"
#include "Models/Texture.h"

namespace Veltrane::Core
{
    bool PluginLoader::Load(std::shared_ptr<Stream> stream, std::shared_ptr<Object> object, LoadFlags flags)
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
        PluginOutputScope builtinonly(asset.get());
        return asset->Load(converted, flags);
    }

    void AddPluginLoader(const std::shared_ptr<Plugin>& plugin)
    {
        auto loader = std::make_shared<PluginLoader>();
        loader->plugin = plugin;
        for (const auto& extension : plugin->modelextensions) loader->extensions.push_back(WString(extension));
        AddLoader(LoaderList::Models, std::move(loader));
    }

    void InstallLoaders(GameEngine& engine)
    {
        // Trial order: textures DDS, then TEX; models GMF, MDL, glTF, then
        // OBJ; sounds WAV; materials MAT. Each format's loader takes its
        // place here when it is written; plugin loaders follow at the end of
        // the model list as plugins are loaded.
        engine.textureloaders.push_back(std::make_shared<DDSTextureLoader>());
        engine.textureloaders.push_back(std::make_shared<TEXTextureLoader>());
        engine.modelloaders.push_back(std::make_shared<GMFModelLoader>());
        engine.modelloaders.push_back(std::make_shared<MDLModelLoader>());
        engine.modelloaders.push_back(std::make_shared<OBJModelLoader>());
        engine.soundloaders.push_back(std::make_shared<WAVSoundLoader>());
        engine.materialloaders.push_back(std::make_shared<MATMaterialLoader>());
    }
}
