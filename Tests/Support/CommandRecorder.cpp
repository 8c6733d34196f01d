/*
 * Puts one render and one culling command recorder into the engine in place of its own thread
 * managers. Both live in function-local statics, so they are built on first use and shared by the
 * whole process. UseCommandRecorders installs the same pair again and empties it between tests.
 */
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

    const std::shared_ptr<CullingCommandRecorder>& CullingCommands()
    {
        static const std::shared_ptr<CullingCommandRecorder> recorder = [] {
            auto made = std::make_shared<CullingCommandRecorder>();
            Veltrane::Core::GameEngine* engine = Veltrane::Core::GameEngine::Get();
            engine->cullingthreadmanager = made;
            if (engine->renderingthreadmanager) engine->renderingthreadmanager->cullingmanager = made;
            return made;
        }();
        return recorder;
    }

    void UseCommandRecorders()
    {
        const auto& render = RenderCommands();
        const auto& culling = CullingCommands();
        Veltrane::Core::GameEngine::UseRenderingThreadManager(render);
        Veltrane::Core::GameEngine::Get()->cullingthreadmanager = culling;
        // CullingCommands links the rendering manager it finds when it first runs and never again,
        // so the pair is linked anew here.
        render->cullingmanager = culling;
        // What earlier tests left unrun holds their mirrors, and the ids
        // those hold, until it runs.
        render->Take();
        culling->Take();
    }
}
