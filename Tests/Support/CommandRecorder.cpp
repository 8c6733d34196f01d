#include "Support/CommandRecorder.h"

#include "Core/GameEngine.h"

namespace VeltraneTest
{
    const std::shared_ptr<RenderCommandRecorder>& RenderCommands()
    {
        static const std::shared_ptr<RenderCommandRecorder> recorder = [] {
            auto made = std::make_shared<RenderCommandRecorder>();
            Veltrane::Core::GameEngine::UseRenderingThreadManager(made);
            return made;
        }();
        return recorder;
    }
}
