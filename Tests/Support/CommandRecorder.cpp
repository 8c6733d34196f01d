#include "Support/CommandRecorder.h"

#include "Core/GameEngine.h"

namespace VeltraneTest
{
    CommandRecorder::CommandRecorder(bool runinline)
    {
        SetRunInline(runinline);
    }

    std::vector<std::string> CommandRecorder::Take()
    {
        Submit();
        std::lock_guard lock(mutex);
        return std::exchange(names, {});
    }

    void CommandRecorder::Submitted(const Veltrane::Core::CommandBatch& batch)
    {
        std::lock_guard lock(mutex);
        for (std::size_t n = 0; n < batch.Size(); ++n)
        {
            const char* operation = batch.Operation(n);
            names.push_back(operation ? operation : "");
        }
    }

    const std::shared_ptr<CommandRecorder>& RenderCommands()
    {
        static const std::shared_ptr<CommandRecorder> recorder = [] {
            auto made = std::make_shared<CommandRecorder>();
            Veltrane::Core::GameEngine::UseRenderingThreadManager(made);
            return made;
        }();
        return recorder;
    }
}
