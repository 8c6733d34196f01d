#include "Rendering/RenderingThreadManager.h"

#include "Rendering/Vulkan/GPUDevice.h"
#include "Rendering/Vulkan/RenderShaderModule.h"

namespace Veltrane::Render
{
    RenderingThreadManager::RenderingThreadManager()
    {
        SetMode(POLLED_RESULTS);
        SetWorkerPriority(1);
    }

    RenderingThreadManager::~RenderingThreadManager() = default;

    bool RenderingThreadManager::Update(bool wait)
    {
        // Nothing is drawn yet, so a pass has nothing to do but the batches:
        // the worker waits for them rather than spinning.
        return ThreadManager::Update(wait);
    }

    void RenderingThreadManager::AddPendingModule(const std::shared_ptr<RenderShaderModule>& module)
    {
        pendingmodules.push_back(module);
    }

    void RenderingThreadManager::CreatePendingModules()
    {
        std::vector<std::weak_ptr<RenderShaderModule>> waiting;
        waiting.swap(pendingmodules);
        for (auto& entry : waiting)
            if (auto module = entry.lock()) module->Initialize();
    }
}
