#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/BoneRowTracker.h"
#include "Core/IDSystem.h"
#include "Core/Object.h"
#include "Core/Table.h"

namespace Veltrane
{
    class Buffer;
    class Material;
    class Mesh;
    class PostEffect;
    class Shader;
    class Texture;
    class ShaderFamily;
    class Mutex;
    class Package;
    class Plugin;
    class Timer;
    class Window;
    class World;

    namespace Platform
    {
        struct NativeWindow;
    }

    namespace Render
    {
        class RenderingThreadManager;
    }
    namespace Culling
    {
        class CullingThreadManager;
    }
    namespace Animation
    {
        class AnimationThreadManager;
    }

    namespace Core
    {
        class BufferPool;
        class Loader;
        class ThreadManager;

        // The one engine object of the process. It owns what is engine-wide:
        // the windows and timers, the worlds, the thread managers, the asset
        // loaders, the live packages and plugins, the id range allocators of
        // the shared GPU buffers, the bone data and the settings read from
        // "Veltrane.json". It is made by the first call that needs it and
        // never destroyed. What it is made of lives on the floors above
        // Core: their start-up steps, and the shutdown they run at process
        // exit, are wired together in Engine/EngineStartup.cpp.
        class GameEngine : public Object
        {
        public:
            std::shared_ptr<Mutex> pluginlock;
            std::shared_ptr<Mutex> packagelock;
            // Whether the render and culling managers run their batches on
            // worker threads.
            bool multithreaded = true;
            // Set by the first window made.
            bool windowclassesregistered = false;
            std::weak_ptr<Window> focuswindow;
            // Every window made, in creation order (expired ones stay).
            std::vector<std::weak_ptr<Window>> windows;
            // The hidden window that receives timer messages.
            std::shared_ptr<Window> timerwindow;
            // Finds the Window of a native window's message.
            std::map<Platform::NativeWindow*, std::weak_ptr<Window>> windowtable;
            // The window that changed the display mode, if any.
            Platform::NativeWindow* fullscreenwindow = nullptr;
            std::map<int32_t, std::weak_ptr<Timer>> timers;
            IDSystem timerids;
            // Guards the printed lines waiting for a script debugger.
            std::shared_ptr<Mutex> enginelock;
            // Lines for a script debugger from code that must not touch the
            // Lua state; World::Update hands them over (FlushDebuggerPrints).
            std::vector<std::string> debuggerprintqueue;
            // Ranges of the shared GPU vertex, index and 16-byte element
            // buffers (element id 0 is reserved), and the render side's slots.
            std::shared_ptr<IDSystem> vertexranges;
            std::shared_ptr<IDSystem> indexranges;
            std::shared_ptr<IDSystem> elementranges;
            std::shared_ptr<BufferPool> bufferpool;
            std::shared_ptr<IDSystem> renderslots;
            // Meshes whose data the next World::Render sends to the render
            // thread, each once.
            std::set<std::weak_ptr<Mesh>, std::owner_less<>> modifiedmeshes;
            // Textures the next World::Render submits, each once.
            std::set<std::weak_ptr<Texture>, std::owner_less<>> modifiedtextures;
            // Shared render resources, made by the first World::Render that
            // needs them and kept until the process ends: the material of
            // meshes without one, the quad full-screen passes draw, the
            // refraction effect (null when its file did not load) and the
            // image-based lighting filter.
            std::shared_ptr<Material> defaultmaterial;
            std::shared_ptr<Mesh> originquadmesh;
            std::shared_ptr<PostEffect> refractioneffect;
            std::shared_ptr<Shader> iblfiltershader;
            // The post-processing shaders were tried once (loaded or not).
            bool postshadersloaded = false;
            // Objects the engine keeps alive for good.
            std::vector<std::shared_ptr<Object>> retainedobjects;
            // The unlit shader family, loaded by the first sprite that needs it.
            std::shared_ptr<ShaderFamily> unlitfamily;
            // The "project" object of the settings file.
            quorvell::table settings;
            // Validation features and layers for the GPU device, from the settings.
            std::vector<int32_t> validationfeatures;
            std::set<std::string> validationlayers;
            // Tried in this order; plugins that load models are appended.
            // Read and changed under the loader lock (GetLoaders, AddLoader).
            std::shared_ptr<Mutex> loaderlock;
            std::vector<std::shared_ptr<Loader>> textureloaders;
            std::vector<std::shared_ptr<Loader>> modelloaders;
            std::vector<std::shared_ptr<Loader>> soundloaders;
            std::vector<std::shared_ptr<Loader>> materialloaders;
            // Live packages, newest first, under the package lock.
            std::list<std::weak_ptr<Package>> packages;
            // Live plugins, oldest first, under the plugin lock.
            std::list<std::weak_ptr<Plugin>> plugins;
            // Engine-wide skeleton matrices: one 4096-byte block per skeleton slot.
            std::shared_ptr<Buffer> bonedata;
            // The rows of the bone data written since the last hand-overs.
            BoneRowTracker bonerows;
            // The number of skeleton slots ever handed out; the bone data
            // grows to cover them.
            int32_t skeletonslots = 0;
            std::vector<std::weak_ptr<World>> worlds;
            // The physics thread of every live world: a world lists its own
            // when it is initialised and takes it out when it goes; shutdown
            // stops and joins those left.
            std::vector<std::shared_ptr<ThreadManager>> worldthreadmanagers;
            // The render thread; made with the engine, stopped at exit.
            std::shared_ptr<Render::RenderingThreadManager> renderingthreadmanager;
            // The culling thread, fed by the render thread; made with the
            // engine, stopped at exit after it.
            std::shared_ptr<Culling::CullingThreadManager> cullingthreadmanager;
            // Thread indices 0 to 63; each starts its worker on its first
            // pass. A world uses as many as its animation cost needs.
            std::vector<std::shared_ptr<Animation::AnimationThreadManager>> animationthreadmanagers;

            // Only Get makes the engine: constructing a second one raises
            // "Only one instance of GameEngine class can be created.".
            GameEngine();
            ~GameEngine() override;

            // The engine, made by the first call. While it is being made a
            // nested call (on the thread making it) returns null; callers do
            // nothing then. Another thread waits until it is made.
            static GameEngine* Get();
            // The engine when it is made, without making it: null before.
            static GameEngine* Existing();

            // The live packages, in list order (dead entries are skipped).
            std::vector<std::shared_ptr<Package>> GetPackages();
            // The live plugins, in list order.
            std::vector<std::shared_ptr<Plugin>> GetPlugins();
            // A loaded package goes first (newest first), a plugin last.
            void AddPackage(const std::shared_ptr<Package>& package);
            void AddPlugin(const std::shared_ptr<Plugin>& plugin);

            // Stores count 16-byte bone records for the skeleton in slot;
            // the next two World::Render calls send the row. Defined with
            // the bone data (Graphics/BoneData.cpp).
            void WriteBoneData(int slot, const void* data, int count);

            // The path of the settings file: "/Veltrane.json" under the
            // current folder. Defined with the start-up, which reads it.
            static WString SettingsPath();

            // For tests: the manager that takes the place of the rendering
            // thread manager, so a test sees every render command. Call it
            // before anything posts to the render thread. It hands its frames
            // to the engine's culling manager unless it has one. Defined with
            // the start-up, which links the two.
            static void UseRenderingThreadManager(std::shared_ptr<Render::RenderingThreadManager> manager);

        private:
            static void Create();
            // Every subsystem's start-up step, ground floor first, and the
            // registration of their shutdown at process exit. Create calls
            // it once the engine object exists; it names every subsystem, so
            // it is defined on the top floor (Engine/EngineStartup.cpp).
            void InitSubsystems();
        };
    }
}
