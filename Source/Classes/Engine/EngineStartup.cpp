#include "Engine/EngineStartup.h"

#include <cstdlib>
#include <mutex>

#include "Animation/AnimationThreadManager.h"
#include "Animation/ThreadSpace.h"
#include "Audio/SoundDevice.h"
#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/PrintHooks.h"
#include "Core/ThreadManager.h"
#include "Culling/CullingThreadManager.h"
#include "Files/BufferPool.h"
#include "Files/EngineLists.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Graphics/Pixmap.h"
#include "Lights/DirectionalLight.h"
#include "Lights/Light.h"
#include "Loaders/EngineLoaders.h"
#include "Models/Mesh.h"
#include "Models/RenderResources.h"
#include "Models/Skeleton.h"
#include "Models/Texture.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/WorldSteps.h"
#include "Scripting/LuaState.h"
#include "Window/Events.h"

namespace Veltrane::Core
{
    namespace EngineStartupDetail
    {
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

        void ReadSettings(GameEngine& engine)
        {
            WString path = GameEngine::SettingsPath();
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
            quorvell::table& settings = engine.settings;
            if (project != file.get_map()->end() && project->second.is_object())
                settings = project->second;
            else
                settings = quorvell::table();

            engine.renderslots = CreateIDSystem();

            if (!settings["luaErrorCommand"].is_string()) settings["luaErrorCommand"] = DefaultLuaErrorCommand;
            if (!settings["luaErrorCommandArguments"].is_string())
                settings["luaErrorCommandArguments"] = DefaultLuaErrorArguments;

            if (quorvell::table* features = ReleaseArray(settings, "vkValidationFeatures"))
            {
                engine.validationfeatures.clear();
                for (auto& [key, value] : *features->get_map())
                    if (key.kind == 0 && value.is_integer())
                        engine.validationfeatures.push_back(static_cast<int32_t>(value.integer));
            }
            if (quorvell::table* layers = ReleaseArray(settings, "validationLayers"))
            {
                engine.validationlayers.clear();
                for (auto& [key, value] : *layers->get_map())
                    if (key.kind == 0 && value.is_string()) engine.validationlayers.insert(value.text);
            }
        }

        // A test's rendering thread manager (UseRenderingThreadManager) given
        // before the render step ran, and the engine whose render step ran.
        std::mutex renderlock;
        std::shared_ptr<Render::RenderingThreadManager> givenrenderingmanager;
        GameEngine* renderstarted = nullptr;

        // The render manager hands its frames to the culling manager.
        void LinkCulling(GameEngine& engine)
        {
            auto& manager = engine.renderingthreadmanager;
            if (manager && !manager->cullingmanager) manager->cullingmanager = engine.cullingthreadmanager;
        }

        // Start steps. Without multithreading the render, culling and
        // animation batches run where they are submitted: culling inside the
        // render pass.

        void StartWindow(GameEngine&)
        {
            PrintHooks hooks;
            hooks.emitPrint = [](const WString& text) {
                return EmitEvent(EVENT_PRINT, nullptr, 0, 0, 0, 0, 0, nullptr, text);
            };
            hooks.emitError = [](const WString& message) {
                return EmitEvent(EVENT_ERROR, nullptr, 0, 0, 0, 0, 0, nullptr, message);
            };
            hooks.postPrint = &PostPrint;
            hooks.postError = &PostRuntimeError;
            SetPrintHooks(hooks);
        }

        void StartFiles(GameEngine& engine)
        {
            engine.bufferpool = std::make_shared<BufferPool>();
            ReadSettings(engine);
        }

        void StartScripting(GameEngine&)
        {
            SetDebuggerPrintHook([](const std::string& text) {
                if (ExistingLuaState() && IsLuaThread()) SendToLuaDebugger(text);
            });
        }

        void StartGraphics(GameEngine&)
        {
            InstallPixmapImageServices();
        }

        void StartAnimation(GameEngine& engine)
        {
            for (int index = 0; index < Animation::ThreadCount; ++index)
            {
                auto manager = std::make_shared<Animation::AnimationThreadManager>(index);
                manager->SetRunInline(!engine.multithreaded);
                engine.animationthreadmanagers.push_back(std::move(manager));
            }
        }

        void StartCulling(GameEngine& engine)
        {
            engine.cullingthreadmanager = std::make_shared<Culling::CullingThreadManager>();
            engine.cullingthreadmanager->SetRunInline(!engine.multithreaded);
        }

        void StartRender(GameEngine& engine)
        {
            std::lock_guard lock(renderlock);
            if (givenrenderingmanager)
                engine.renderingthreadmanager = std::move(givenrenderingmanager);
            else
            {
                engine.renderingthreadmanager = std::make_shared<Render::RenderingThreadManager>();
                engine.renderingthreadmanager->SetRunInline(!engine.multithreaded);
            }
            LinkCulling(engine);
            renderstarted = &engine;
        }

        // The world's steps of the floors above the scene (Scene/WorldSteps.h).
        void StartModels(GameEngine&)
        {
            WorldSteps steps = GetWorldSteps();
            steps.writeBoneData = &WriteChangedBoneData;
            steps.makeDefaultMaterial = &RenderResources::MakeDefaultMaterial;
            steps.submitTextures = &SubmitModifiedTextures;
            steps.updateDirectionalLights = &UpdateDirectionalLights;
            steps.makeSky = &RenderResources::MakeSky;
            steps.makeWorldResources = &RenderResources::MakeWorldResources;
            steps.submitMeshes = &SubmitModifiedMeshes;
            steps.loadPostProcessingShaders = &RenderResources::LoadPostProcessingShaders;
            steps.takePoses = &TakePoses;
            steps.twinsOfSlots = &TwinsOfSlots;
            steps.renderTextureOf = [](Texture& texture) { return texture.GetRenderTexture(); };
            steps.isCubeMap = [](Texture& texture) { return texture.GetType() == TEXTURE_CUBE; };
            SetWorldSteps(steps);
        }

        void StartLoaders(GameEngine& engine)
        {
            InstallLoaders(engine);
        }

        void StartLights(GameEngine&)
        {
            WorldSteps steps = GetWorldSteps();
            steps.redrawShadowsAround = &RedrawShadowsAround;
            steps.redrawShadows = &RedrawShadows;
            SetWorldSteps(steps);
        }

        // The floors, ground first: each subsystem includes only those
        // before it, and its start step finds them started. The engine
        // object makes its own Core parts before the steps run.
        constexpr SubsystemStep subsystems[] = {
            {"Core", nullptr},
            {"Math", nullptr},
            {"Window", &StartWindow},
            {"Files", &StartFiles},
            {"Scripting", &StartScripting},
            {"Audio", nullptr},
            {"Graphics", &StartGraphics},
            {"Animation", &StartAnimation},
            {"Physics", nullptr},
            {"Culling", &StartCulling},
            {"Render", &StartRender},
            {"Scene", nullptr},
            {"Models", &StartModels},
            {"Loaders", &StartLoaders},
            {"Lights", &StartLights},
            {"Brushes", nullptr},
        };

        // Shutdown steps.

        void DeliverLastEvents(GameEngine&)
        {
            // Lines printed and errors raised by worker threads that the main
            // thread has not taken yet are not lost at exit.
            DeliverPendingEvents();
        }

        void ClosePackagesAtExit(GameEngine&)
        {
            // Packages write their pending changes.
            ClosePackages();
        }

        void CloseSoundDeviceAtExit(GameEngine&)
        {
            CloseSoundDevice();
        }

        void StopPhysicsThreads(GameEngine& engine)
        {
            std::vector<std::shared_ptr<ThreadManager>> physics;
            physics.swap(engine.worldthreadmanagers);
            for (const auto& manager : physics) manager->Shutdown();
        }

        void StopRenderThread(GameEngine& engine)
        {
            if (auto& manager = engine.renderingthreadmanager)
            {
                manager->processexiting = true;
                manager->Shutdown();
            }
        }

        void StopCullingThread(GameEngine& engine)
        {
            if (auto& manager = engine.cullingthreadmanager) manager->Shutdown();
        }

        void StopAnimationThreads(GameEngine& engine)
        {
            for (const auto& manager : engine.animationthreadmanagers) manager->Shutdown();
        }

        // At process exit, in this order, which is not the start-up's
        // reversed: what is pending goes out first, while every thread still
        // runs; then the threads end before the libraries they use go, the
        // worlds' physics threads and then the render thread before the
        // culling thread it feeds, the animation threads last.
        constexpr SubsystemStep exitsteps[] = {
            {"Window", &DeliverLastEvents},
            {"Files", &ClosePackagesAtExit},
            {"Audio", &CloseSoundDeviceAtExit},
            {"Physics", &StopPhysicsThreads},
            {"Render", &StopRenderThread},
            {"Culling", &StopCullingThread},
            {"Animation", &StopAnimationThreads},
        };

        void Shutdown()
        {
            GameEngine* engine = GameEngine::Existing();
            if (!engine) return;
            for (const SubsystemStep& step : exitsteps) step.run(*engine);
        }
    }

    void GameEngine::InitSubsystems()
    {
        using namespace EngineStartupDetail;
        for (const SubsystemStep& step : subsystems)
            if (step.run) step.run(*this);
        std::atexit(&Shutdown);
    }

    WString GameEngine::SettingsPath()
    {
        return CurrentDir() + WString("/Veltrane.json");
    }

    void GameEngine::UseRenderingThreadManager(std::shared_ptr<Render::RenderingThreadManager> manager)
    {
        using namespace EngineStartupDetail;
        std::lock_guard lock(renderlock);
        if (GameEngine* engine = renderstarted)
        {
            engine->renderingthreadmanager = std::move(manager);
            LinkCulling(*engine);
        }
        else
            givenrenderingmanager = std::move(manager);
    }
}
