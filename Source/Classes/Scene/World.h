#pragma once

#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    class Framebuffer;

    namespace Core
    {
        class Clock;
    }

    // What the renderer measured; the frame rate is what applications read.
    struct RenderStats
    {
        int framerate = 0;
    };

    // Minimal for now: a world that paces its updates and renders nothing.
    // The scene graph, physics and the renderer bring the rest.
    class World : public Object
    {
    public:
        World();

        Vec3 ambientlight = Vec3(0.25f);
        bool statsenabled = false;
        // Zero while statistics are off.
        RenderStats renderstats;
        int frequency = 60;

        virtual void SetAmbientLight(const Vec3& color);
        virtual void RecordStats(bool enable);
        // One step, paced to frequency steps per second. Threads and
        // iterations below 0, substeps below 1 and a frequency below 1 are
        // refused through RuntimeError.
        virtual void Update(int frequency = 60, int threads = 0, int iterations = 1, int substeps = 1);
        virtual void Render(std::shared_ptr<Framebuffer> framebuffer, bool vsync = true, int framelimit = 0);

    private:
        std::shared_ptr<Core::Clock> clock;
    };

    std::shared_ptr<World> CreateWorld();
}
