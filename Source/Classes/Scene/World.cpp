#include "Scene/World.h"

#include "Core/Clock.h"
#include "Core/Print.h"
#include "Models/Mesh.h"
#include "Rendering/RenderWorld.h"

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

    void World::Render(std::shared_ptr<Framebuffer>, bool, int)
    {
        // Each mesh edited since the last frame is converted once, however
        // often it changed.
        Core::SubmitModifiedMeshes();
    }

    std::shared_ptr<World> CreateWorld()
    {
        return std::make_shared<World>();
    }
}
