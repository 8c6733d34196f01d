#pragma once

// The engine's render thread, for benchmarks that time work done there.

#include <functional>
#include <future>

#include "Core/GameEngine.h"
#include "Render/RenderingThreadManager.h"

namespace VeltraneBench
{
    inline Veltrane::Render::RenderingThreadManager& Manager()
    {
        return *Veltrane::Core::GameEngine::Get()->renderingthreadmanager;
    }

    // Runs the work on the render thread and waits for it.
    inline void OnRenderThread(const std::function<void()>& work)
    {
        std::promise<void> done;
        Manager().AddCommand([&] {
            work();
            done.set_value();
        });
        Manager().Submit();
        done.get_future().wait();
    }
}
