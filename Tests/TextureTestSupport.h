#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/CommandBatch.h"
#include "Core/GameEngine.h"
#include "Files/Plugin.h"
#include "Render/RenderingThreadManager.h"

namespace VeltraneTest
{
    // Takes the engine's render-thread place while it lives and writes down
    // the name of every command posted, running none: texture mirrors need
    // a device, so main-thread code is seen exactly as far as it posts.
    class PostedNames : public Veltrane::Render::RenderingThreadManager
    {
    public:
        PostedNames() { SetRunInline(true); }

        // Every name posted since the last call, in order.
        std::vector<std::string> Take()
        {
            Submit();
            std::lock_guard lock(mutex);
            return std::exchange(names, {});
        }
        // Nothing runs: the batches stay with the manager until it goes.
        bool Update(bool) override { return true; }

    protected:
        void Submitted(const Veltrane::Core::CommandBatch& batch) override
        {
            std::lock_guard lock(mutex);
            for (std::size_t n = 0; n < batch.Size(); ++n)
                names.push_back(batch.Operation(n) ? batch.Operation(n) : "");
        }

    private:
        std::mutex mutex;
        std::vector<std::string> names;
    };

    // Puts a PostedNames in the engine's place, and the previous manager
    // back when it goes.
    class PostedNamesInPlace
    {
    public:
        PostedNamesInPlace() : posted(std::make_shared<PostedNames>())
        {
            Veltrane::Core::GameEngine* engine = Veltrane::Core::GameEngine::Get();
            previous = engine->renderingthreadmanager;
            Veltrane::Core::GameEngine::UseRenderingThreadManager(posted);
        }
        ~PostedNamesInPlace() { Veltrane::Core::GameEngine::UseRenderingThreadManager(previous); }
        PostedNamesInPlace(const PostedNamesInPlace&) = delete;
        PostedNamesInPlace& operator=(const PostedNamesInPlace&) = delete;

        std::vector<std::string> Take() { return posted->Take(); }
        // How often the name was posted since the last Take (which this is).
        int Count(const std::string& name)
        {
            auto names = Take();
            return int(std::count(names.begin(), names.end(), name));
        }

    private:
        std::shared_ptr<PostedNames> posted;
        std::shared_ptr<Veltrane::Render::RenderingThreadManager> previous;
    };

    // The test plugin whose texture entry point turns a request text
    // ("width height mipmaps faces format [fault]") into a texture block:
    // the one loaded now, or a new load. Its fixture holds it for the test,
    // so it is gone before the next test of the process (while loaded, it
    // also converts and saves pixmaps, which other tests leave to the
    // engine).
    inline std::shared_ptr<Veltrane::Plugin> FormatPlugin()
    {
        static std::weak_ptr<Veltrane::Plugin> loaded;
        if (auto plugin = loaded.lock()) return plugin;
        auto plugin = Veltrane::LoadPlugin(
            Veltrane::WString(std::string(VELTRANE_TEST_PLUGIN_DIR) + "/format_plugin"), Veltrane::LOAD_QUIET);
        loaded = plugin;
        return plugin;
    }

    // The text printed while the call runs.
    template <class F>
    std::string PrintedDuring(F&& call)
    {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
}
