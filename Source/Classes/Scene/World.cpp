#include "Scene/World.h"

#include "Core/Clock.h"
#include "Core/Events.h"
#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/Window.h"
#include "Files/BufferPool.h"
#include "Rendering/Framebuffer.h"
#include "Rendering/RenderThreadResult.h"
#include "Rendering/RenderWorld.h"
#include "Rendering/RenderingThreadManager.h"
#include "Rendering/Vulkan/RenderContext.h"

namespace Veltrane
{
    World::World() : renderworld(std::make_shared<Render::RenderWorld>()), clock(Core::CreateClock(60))
    {
    }

    World::~World() = default;

    void World::SetAmbientLight(const Vec3& color)
    {
        ambientlight = color;
    }

    void World::RecordStats(bool enable)
    {
        statsenabled = enable;
    }

    void World::Update(int newfrequency, int threads, int iterations, int substeps)
    {
        if (threads < 0) RuntimeError("Threads must be zero or greater.");
        if (iterations < 0) RuntimeError("Iterations must be zero or greater.");
        if (substeps < 1) RuntimeError("Substeps must be one or greater.");
        frequency = newfrequency;
        if (frequency <= 0) RuntimeError("Frequency must be greater than zero.");
        clock->Update(frequency);
    }

    void World::Render(std::shared_ptr<Framebuffer> framebuffer, bool vsync, int framelimit)
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || !engine->renderingthreadmanager) return;
        Render::RenderingThreadManager* manager = engine->renderingthreadmanager.get();
        ++framenumber;
        std::shared_ptr<Render::RenderBuffer> target = framebuffer ? framebuffer->GetRenderBuffer() : nullptr;
        if (!target)
        {
            manager->AddCommand("ClearFrameTarget", [manager] { manager->ClearFrameTarget(); });
            manager->Submit();
            return;
        }
        std::shared_ptr<Window> window = framebuffer->GetWindow();
        Assert(window != nullptr);
        const iVec2 size = window->ClientSize();

        manager->AddCommand("SwitchWorld", [manager, renderworld = renderworld] { manager->SwitchWorld(renderworld); });
        manager->AddCommand("SetFrameTarget",
                            [manager, window, world = std::weak_ptr<World>(Cast<World>()), renderworld = renderworld,
                             target] { manager->SetFrameTarget(window, world, renderworld); });
        manager->AddCommand("SetRenderBuffer", [manager, target] { manager->SetRenderBuffer(target); });
        manager->AddCommand("SetFrameParameters", [manager, framelimit, size, number = framenumber] {
            manager->SetFrameParameters(framelimit, size, number);
        });
        if (auto context = std::dynamic_pointer_cast<Render::RenderContext>(target))
            manager->AddCommand("SetVSync", [context, vsync] { context->SetVSync(vsync); });
        manager->Submit();
        ProcessRenderResults();
    }

    void World::ProcessRenderResults()
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || !engine->renderingthreadmanager) return;
        Core::ThreadManager::ResultList results;
        engine->renderingthreadmanager->TakeAllResults(results);
        for (const auto& entry : results)
        {
            auto result = std::dynamic_pointer_cast<Render::RenderThreadResult>(entry);
            if (!result) continue;
            // The render thread's last references to these go here.
            result->releases.clear();
            for (const FrameCapture& capture : result->captures)
                if (auto framebuffer = std::dynamic_pointer_cast<Framebuffer>(capture.owner))
                    framebuffer->AddCapture(capture.pixmap);
            for (const Event& event : result->events) EmitEvent(event, true);
            // Only a buffer nobody else holds is pooled: one still shared (by
            // its texture asset, or handed back twice) would be handed out
            // again while in use.
            if (engine->bufferpool)
                for (auto& buffer : result->stagingbuffers)
                    if (buffer.use_count() == 1) engine->bufferpool->Release(std::move(buffer));
        }
    }

    std::shared_ptr<World> CreateWorld()
    {
        auto world = std::make_shared<World>();
        world->renderworld->world = world;
        return world;
    }
}
