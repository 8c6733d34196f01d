#pragma once

#include <memory>
#include <vector>

#include "Core/Event.h"
#include "Core/Object.h"
#include "Rendering/FrameCapture.h"

namespace Veltrane
{
    class Buffer;
    class World;

    namespace Render
    {
        // What one render pass hands back to the main thread, which takes it
        // when it renders: events to emit there (the renderer's start-up
        // among them), buffers to return to the engine's pool, objects
        // whose last reference must go on the main thread and the frame
        // captures finished in the pass.
        class RenderThreadResult : public Object
        {
        public:
            // The main-thread world the pass drew.
            std::weak_ptr<World> world;
            // A new visibility list arrived in the pass.
            bool hasframe = false;
            std::vector<std::shared_ptr<Buffer>> stagingbuffers;
            std::vector<std::shared_ptr<Object>> releases;
            std::vector<Event> events;
            std::vector<FrameCapture> captures;
        };
    }
}
