#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/ThreadManager.h"

namespace VeltraneTest
{
    // A thread manager that writes down the operation name of every command
    // handed to it, in order, and runs each batch on submit: at once on the
    // submitting thread, or on its worker when made with inline false.
    class CommandRecorder : public Veltrane::Core::ThreadManager
    {
    public:
        explicit CommandRecorder(bool runinline = true);

        // Submits what was added since, then hands over every name recorded
        // and forgets them.
        std::vector<std::string> Take();

    protected:
        void Submitted(const Veltrane::Core::CommandBatch& batch) override;

    private:
        std::mutex mutex;
        std::vector<std::string> names;
    };

    // The inline recorder that takes the place of the engine's rendering
    // thread manager, put in place by the first call.
    const std::shared_ptr<CommandRecorder>& RenderCommands();
}
