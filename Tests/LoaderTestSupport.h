#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/GameEngine.h"
#include "Core/Mutex.h"
#include "Files/Stream.h"
#include "Files/Loader.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"

namespace VeltraneTest
{
    // Gives the engine's model loader list the test's loaders for the life
    // of the object, then puts the engine's own back (with whatever plugins
    // added meanwhile dropped).
    class ScopedModelLoaders
    {
    public:
        explicit ScopedModelLoaders(std::vector<std::shared_ptr<Veltrane::Core::Loader>> loaders)
        {
            auto* engine = Veltrane::Core::GameEngine::Get();
            Veltrane::MutexLock hold(engine->loaderlock);
            saved = std::exchange(engine->modelloaders, std::move(loaders));
        }
        ~ScopedModelLoaders()
        {
            auto* engine = Veltrane::Core::GameEngine::Get();
            Veltrane::MutexLock hold(engine->loaderlock);
            engine->modelloaders = std::move(saved);
        }
        ScopedModelLoaders(const ScopedModelLoaders&) = delete;
        ScopedModelLoaders& operator=(const ScopedModelLoaders&) = delete;

    private:
        std::vector<std::shared_ptr<Veltrane::Core::Loader>> saved;
    };

    // A model format of the tests: a signature, then whatever the reader
    // makes of the rest. Like the engine's loaders it checks that the
    // signature fits before reading it, declines a foreign one silently, and
    // on acceptance gives the model asset a prototype built by the reader.
    // Every offer is written down with the stream position it came at
    // (under a lock: loads may run on several threads).
    class SignatureLoader : public Veltrane::Core::Loader
    {
    public:
        using Reader = std::function<bool(Veltrane::Stream& stream, Veltrane::ModelBase& model)>;

        std::string signature;
        Reader reader;
        std::vector<uint64_t> offers;
        std::mutex offerlock;

        explicit SignatureLoader(std::string signature, Reader reader = {})
            : signature(std::move(signature)), reader(std::move(reader))
        {
        }

        bool Load(std::shared_ptr<Veltrane::Stream> stream, std::shared_ptr<Veltrane::Object> asset,
                  Veltrane::LoadFlags) override
        {
            const uint64_t position = stream->GetPosition();
            {
                std::lock_guard hold(offerlock);
                offers.push_back(position);
            }
            const uint64_t size = stream->GetSize();
            if (position > size || size - position < signature.size()) return false;
            std::string found(signature.size(), '\0');
            stream->Read(found.data(), found.size());
            if (found != signature) return false;
            auto model = std::dynamic_pointer_cast<Veltrane::ModelBase>(asset);
            if (!model) return false;
            model->prototype = Veltrane::CreateModel(nullptr);
            return !reader || reader(*stream, *model);
        }
    };
}
