#include "Core/GameEngine.h"

#include "Animation/AnimationThreadManager.h"
#include "Animation/ThreadSpace.h"

#include "Files/EngineLists.h"
#include "Platform/Process.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Window/EventState.h"
#include "Window/Events.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Core/ThreadManager.h"
#include "Files/Buffer.h"
#include "Files/BufferPool.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Loaders/EngineLoaders.h"
#include "Engine/SceneSteps.h"
#include "Graphics/Pixmap.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderingThreadManager.h"

namespace Veltrane::Core
{
    namespace GameEngineDetail
    {
        // Set once the engine object exists (while it is still being made).
        std::atomic<GameEngine*> instance{nullptr};
        // Set once it is made.
        std::atomic<bool> ready{false};
        // The thread making it, so its nested calls can be told apart from
        // other threads, which wait for it.
        std::atomic<std::thread::id> creator{};
        std::mutex creation;
        // The owning pointer, never released (see Create).
        std::shared_ptr<GameEngine>* owner = nullptr;
        // A test's rendering thread manager given before the engine was made.
        std::shared_ptr<Render::RenderingThreadManager> givenrenderingmanager;

        constexpr int64_t BoneBlockSize = int64_t(BoneRowTracker::RowBytes);
        constexpr int64_t BoneRecordSize = int64_t(BoneRowTracker::RecordBytes);
        constexpr int64_t InitialBoneDataSize = 0x20000;
        constexpr int64_t BoneDataGrowth = 0x40000; // per 64 skeleton slots

        // Four half floats (0, 0, 0, 1): an empty bone record half.
        constexpr unsigned char BonePattern[8] = {0, 0, 0, 0, 0, 0, 0, 0x3C};

        void FillBonePattern(Buffer& buffer, uint64_t from, uint64_t to)
        {
            auto* bytes = static_cast<unsigned char*>(buffer.Data());
            for (uint64_t at = from; at < to; at += sizeof(BonePattern))
            {
                uint64_t n = std::min<uint64_t>(sizeof(BonePattern), to - at);
                std::memcpy(bytes + at, BonePattern, n);
            }
        }

        // The live entries of a list of weak pointers, in list order, read
        // under the list's lock; dead entries stay where they are.
        template <class T>
        std::vector<std::shared_ptr<T>> LiveEntries(Mutex& lock, const std::list<std::weak_ptr<T>>& list)
        {
            std::vector<std::shared_ptr<T>> live;
            lock.Lock();
            for (const auto& entry : list)
                if (auto object = entry.lock()) live.push_back(std::move(object));
            lock.Unlock();
            return live;
        }

        const char* const DefaultLuaErrorCommand = "code";
        const char* const DefaultLuaErrorArguments = "-g \"$CurrentFile\":$CurrentLine \"$BaseDir\"";

        // The "release" member of a settings object keyed by build
        // configuration, when it is an array.
        quorvell::table* ReleaseArray(quorvell::table& settings, const char* key)
        {
            auto found = settings.find(key);
            if (found == settings.get_map()->end() || !found->second.is_object()) return nullptr;
            auto release = found->second.find("release");
            if (release == found->second.get_map()->end() || !release->second.is_array()) return nullptr;
            return &release->second;
        }
    }

    GameEngine::GameEngine() : events(std::make_unique<EventState>())
    {
        if (GameEngineDetail::instance.load(std::memory_order_acquire))
            RuntimeError(WString("Only one instance of GameEngine class can be created."));
        pluginlock = CreateMutex();
        packagelock = CreateMutex();
        loaderlock = CreateMutex();
    }

    GameEngine::~GameEngine() = default;

    GameEngine* GameEngine::Get()
    {
        using namespace GameEngineDetail;
        if (ready.load(std::memory_order_acquire)) return instance.load(std::memory_order_acquire);
        if (creator.load() == std::this_thread::get_id()) return nullptr;
        std::lock_guard lock(creation);
        if (!ready.load(std::memory_order_acquire)) Create();
        return instance.load(std::memory_order_acquire);
    }

    GameEngine* GameEngine::Existing()
    {
        using namespace GameEngineDetail;
        return ready.load(std::memory_order_acquire) ? instance.load(std::memory_order_acquire) : nullptr;
    }

    EventState* GameEngine::Events()
    {
        if (GameEngine* engine = Get()) return engine->events.get();
        // Prints and errors raised while the engine is being made still have
        // their queue.
        GameEngine* made = GameEngineDetail::instance.load(std::memory_order_acquire);
        return made ? made->events.get() : nullptr;
    }

    void GameEngine::Create()
    {
        using namespace GameEngineDetail;
        creator.store(std::this_thread::get_id());
        struct Finish
        {
            ~Finish()
            {
                creator.store(std::thread::id());
                if (instance.load()) ready.store(true, std::memory_order_release);
            }
        } finish;

        Assert(instance.load() == nullptr);
        // Never freed: threads and exit handlers may reach it until the
        // process is gone. Held by a shared pointer so Self() works.
        owner = new std::shared_ptr<GameEngine>(std::make_shared<GameEngine>());
        GameEngine* engine = owner->get();
        instance.store(engine, std::memory_order_release);
        engine->InitSubsystems();
        std::atexit(&GameEngine::Shutdown);
        // A write to a pipe whose reader has gone must fail, not end the process.
        Platform::IgnoreBrokenPipes();

        engine->vertexranges = CreateIDSystem();
        engine->indexranges = CreateIDSystem();
        engine->elementranges = CreateIDSystem();
        // No range of the element buffer starts at 0.
        engine->elementranges->Allocate(1);

        engine->ReadSettings();
        // Without multithreading the render and culling batches run where
        // they are submitted: culling inside the render pass.
        engine->cullingthreadmanager->SetRunInline(!engine->multithreaded);
        for (const auto& manager : engine->animationthreadmanagers) manager->SetRunInline(!engine->multithreaded);
        if (givenrenderingmanager)
            engine->renderingthreadmanager = std::move(givenrenderingmanager);
        else
            engine->renderingthreadmanager->SetRunInline(!engine->multithreaded);
        engine->LinkCulling();
    }

    void GameEngine::LinkCulling()
    {
        if (renderingthreadmanager && !renderingthreadmanager->cullingmanager)
            renderingthreadmanager->cullingmanager = cullingthreadmanager;
    }

    void GameEngine::UseRenderingThreadManager(std::shared_ptr<Render::RenderingThreadManager> manager)
    {
        using namespace GameEngineDetail;
        std::lock_guard lock(creation);
        if (GameEngine* engine = Existing())
        {
            engine->renderingthreadmanager = std::move(manager);
            engine->LinkCulling();
        }
        else
            givenrenderingmanager = std::move(manager);
    }

    void GameEngine::InitSubsystems()
    {
        enginelock = CreateMutex();
        renderingthreadmanager = std::make_shared<Render::RenderingThreadManager>();
        cullingthreadmanager = std::make_shared<Culling::CullingThreadManager>();
        for (int index = 0; index < Animation::ThreadCount; ++index)
            animationthreadmanagers.push_back(std::make_shared<Animation::AnimationThreadManager>(index));
        bufferpool = std::make_shared<BufferPool>();
        InstallPixmapImageServices();
        InstallLoaders(*this);
        StartModels(*this);
        StartLights(*this);
    }

    WString GameEngine::SettingsPath()
    {
        return CurrentDir() + WString("/Veltrane.json");
    }

    void GameEngine::ReadSettings()
    {
        using namespace GameEngineDetail;
        WString path = SettingsPath();
        quorvell::table file = LoadTable(path);
        if (!file.is_object())
        {
            // A missing file is the usual case; a file that is there but
            // unusable is worth a word.
            if (FileType(path, false) == 1)
                Print(WString("Error: Settings file \"") + path + WString("\" is not a JSON object."));
            file = quorvell::table();
        }
        auto project = file.find("project");
        // A "project" member of any other kind is ignored like every other
        // key of the wrong kind.
        if (project != file.get_map()->end() && project->second.is_object())
            settings = project->second;
        else
            settings = quorvell::table();

        renderslots = CreateIDSystem();

        if (!settings["luaErrorCommand"].is_string()) settings["luaErrorCommand"] = DefaultLuaErrorCommand;
        if (!settings["luaErrorCommandArguments"].is_string())
            settings["luaErrorCommandArguments"] = DefaultLuaErrorArguments;

        if (quorvell::table* features = ReleaseArray(settings, "vkValidationFeatures"))
        {
            validationfeatures.clear();
            for (auto& [key, value] : *features->get_map())
                if (key.kind == 0 && value.is_integer()) validationfeatures.push_back(static_cast<int32_t>(value.integer));
        }
        if (quorvell::table* layers = ReleaseArray(settings, "validationLayers"))
        {
            validationlayers.clear();
            for (auto& [key, value] : *layers->get_map())
                if (key.kind == 0 && value.is_string()) validationlayers.insert(value.text);
        }
    }

    void GameEngine::Shutdown()
    {
        if (!Existing()) return;
        // Lines printed and errors raised by worker threads that the main
        // thread has not taken yet are not lost at exit.
        DeliverPendingEvents();
        // Packages write their pending changes.
        ClosePackages();
        // The worlds' physics threads, then the render thread, end before
        // the libraries they use go; the render thread before the culling
        // thread it feeds.
        std::vector<std::shared_ptr<ThreadManager>> physics;
        physics.swap(Existing()->worldthreadmanagers);
        for (const auto& manager : physics) manager->Shutdown();
        if (auto& manager = Existing()->renderingthreadmanager)
        {
            manager->processexiting = true;
            manager->Shutdown();
        }
        if (auto& manager = Existing()->cullingthreadmanager) manager->Shutdown();
        for (const auto& manager : Existing()->animationthreadmanagers) manager->Shutdown();
    }

    std::vector<std::shared_ptr<Package>> GameEngine::GetPackages()
    {
        return GameEngineDetail::LiveEntries(*packagelock, packages);
    }

    std::vector<std::shared_ptr<Plugin>> GameEngine::GetPlugins()
    {
        return GameEngineDetail::LiveEntries(*pluginlock, plugins);
    }

    void GameEngine::AddPackage(const std::shared_ptr<Package>& package)
    {
        packagelock->Lock();
        packages.remove_if([](const std::weak_ptr<Package>& entry) { return entry.expired(); });
        packages.push_front(package);
        packagelock->Unlock();
    }

    void GameEngine::AddPlugin(const std::shared_ptr<Plugin>& plugin)
    {
        pluginlock->Lock();
        plugins.remove_if([](const std::weak_ptr<Plugin>& entry) { return entry.expired(); });
        plugins.push_back(plugin);
        pluginlock->Unlock();
    }

    void GameEngine::WriteBoneData(int slot, const void* data, int count)
    {
        using namespace GameEngineDetail;
        // A block holds 256 records; more would spill into the next skeleton's.
        Assert(slot >= 0 && count >= 0 && count <= BoneBlockSize / BoneRecordSize && (data || count == 0));
        if (!bonedata)
        {
            bonedata = CreateBuffer(InitialBoneDataSize);
            FillBonePattern(*bonedata, 0, InitialBoneDataSize);
            bonerows.MarkWhole();
        }
        const uint64_t blockEnd = uint64_t(slot + 1) * BoneBlockSize;
        uint64_t size = bonedata->GetSize();
        if (size < blockEnd)
        {
            // Cover every slot ever handed out, and at least this one.
            int64_t slots = std::max<int64_t>(skeletonslots, int64_t(slot) + 1);
            uint64_t newsize = uint64_t((slots + 63) / 64) * BoneDataGrowth;
            bonedata->Resize(newsize);
            FillBonePattern(*bonedata, size & ~uint64_t(7), newsize);
            size = newsize;
            // The render thread makes its textures again at the new height.
            bonerows.MarkWhole();
        }
        Assert(size % BoneBlockSize == 0);
        if (count > 0) bonedata->Poke(uint64_t(slot) * BoneBlockSize, data, uint64_t(count) * BoneRecordSize);
        bonerows.Mark(slot, count);
    }
}
