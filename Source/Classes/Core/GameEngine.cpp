#include "Core/GameEngine.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Platform/Process.h"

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
    }

    GameEngine::GameEngine()
    {
        if (GameEngineDetail::instance.load(std::memory_order_acquire))
            RuntimeError(WString("Only one instance of GameEngine class can be created."));
        pluginlock = CreateMutex();
        packagelock = CreateMutex();
        loaderlock = CreateMutex();
        enginelock = CreateMutex();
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
        // A write to a pipe whose reader has gone must fail, not end the process.
        Platform::IgnoreBrokenPipes();

        engine->vertexranges = CreateIDSystem();
        engine->indexranges = CreateIDSystem();
        engine->elementranges = CreateIDSystem();
        // No range of the element buffer starts at 0.
        engine->elementranges->Allocate(1);

        engine->InitSubsystems();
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
}
