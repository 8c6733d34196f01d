/*
 * Holds one process-wide lookup function, null until installed, which RenderQueue calls anew each
 * time; the release store and acquire load let it be installed and used on different threads.
 */
#include "Graphics/RenderCommands.h"

#include <atomic>

namespace Veltrane
{
    namespace RenderCommandsDetail
    {
        std::atomic<Core::ThreadManager* (*)()> lookup{nullptr};
    }

    void SetRenderQueueLookup(Core::ThreadManager* (*lookup)())
    {
        RenderCommandsDetail::lookup.store(lookup, std::memory_order_release);
    }

    Core::ThreadManager* MirrorCommandDetail::RenderQueue()
    {
        Core::ThreadManager* (*lookup)() = RenderCommandsDetail::lookup.load(std::memory_order_acquire);
        return lookup ? lookup() : nullptr;
    }
}
