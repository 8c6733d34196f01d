#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Core/ThreadManager.h"
#include "Physics/PhysicsThreadManager.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderingThreadManager.h"

namespace VeltraneTest
{
    // A thread manager that writes down the operation name of every command
    // handed to it, in order, and runs each batch on submit: at once on the
    // submitting thread, or on its worker when made with inline false. The
    // base is the kind of manager it stands in for.
    template <class Manager>
    class CommandRecorderOf : public Manager
    {
    public:
        explicit CommandRecorderOf(bool runinline = true) { this->SetRunInline(runinline); }

        // Submits what was added since, then hands over every name recorded
        // and forgets them.
        std::vector<std::string> Take()
        {
            this->Submit();
            std::lock_guard lock(mutex);
            return std::exchange(names, {});
        }

    protected:
        void Submitted(const Veltrane::Core::CommandBatch& batch) override
        {
            std::lock_guard lock(mutex);
            for (std::size_t n = 0; n < batch.Size(); ++n)
            {
                const char* operation = batch.Operation(n);
                names.push_back(operation ? operation : "");
            }
        }

    private:
        std::mutex mutex;
        std::vector<std::string> names;
    };

    using CommandRecorder = CommandRecorderOf<Veltrane::Core::ThreadManager>;
    using RenderCommandRecorder = CommandRecorderOf<Veltrane::Render::RenderingThreadManager>;
    using CullingCommandRecorder = CommandRecorderOf<Veltrane::Culling::CullingThreadManager>;
    // In a world's place it runs no step: its results are all null.
    using PhysicsCommandRecorder = CommandRecorderOf<Veltrane::Physics::PhysicsThreadManager>;

    // The inline recorder that takes the place of the engine's rendering
    // thread manager, put in place by the first call.
    const std::shared_ptr<RenderCommandRecorder>& RenderCommands();
    // The same for the culling thread manager, which the render mirrors
    // post to; the first call makes the engine.
    const std::shared_ptr<CullingCommandRecorder>& CullingCommands();
    // Puts both recorders in the engine's place, the render recorder posting
    // to the culling one, whatever an earlier test of the same process left
    // there, with nothing left in them: fixtures that read the recorders, or
    // take ids from the render recorder, call it in their set-up.
    void UseCommandRecorders();
}
