#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Window/Event.h"
#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Render/FrameCapture.h"
#include "Graphics/RenderStats.h"

namespace Veltrane
{
    class Buffer;
    class Entity;
    class World;

    namespace Render
    {
        // What one render pass hands back to the main thread, which takes it
        // when it renders: events to emit there (the renderer's start-up
        // among them), the frame's statistics, the skeletons to animate,
        // buffers to return to the engine's pool, objects whose last
        // reference must go on the main thread and the frame captures
        // finished in the pass.
        class RenderThreadResult : public Object
        {
        public:
            // The main-thread world the pass drew.
            std::weak_ptr<World> world;
            // The skeleton slots the new visibility list saw; null when none.
            std::shared_ptr<std::set<uint16_t>> visibleskeletons;
            // The render world's, with the device-local memory of the GPU.
            RenderStats statistics;
            // A new visibility list arrived in the pass.
            bool hasframe = false;
            std::vector<std::shared_ptr<Buffer>> stagingbuffers;
            std::vector<std::shared_ptr<Object>> releases;
            std::vector<Event> events;
            std::vector<FrameCapture> captures;
            // Entities whose rotation the render thread worked out, and the
            // rotations in degrees, one per entity.
            std::vector<std::weak_ptr<Entity>> rotatedentities;
            std::vector<Vec3> rotations;
        };
    }
}
