/*
 * Keeps the stage modules of a shader and hands out pipelines made from them. SetModule fills the
 * slots, and GetPipeline looks in the cache first, then builds from whatever the slots hold at
 * that moment. Changing a slot leaves the cache alone: a stale pipeline is found and replaced only
 * when its settings are next asked for.
 */
#include "Render/Vulkan/RenderShader.h"

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderPipeline.h"
#include "Render/Vulkan/RenderShaderModule.h"

namespace Veltrane::Render
{
    namespace RenderShaderDetail
    {
        std::shared_ptr<GPUDevice> ReadyDevice()
        {
            Core::GameEngine* engine = Core::GameEngine::Get();
            if (!engine || !engine->renderingthreadmanager) return nullptr;
            const auto& device = engine->renderingthreadmanager->device;
            return device && device->IsInitialized() ? device : nullptr;
        }
    }

    RenderShader::RenderShader()
    {
        Clear();
    }

    RenderShader::~RenderShader()
    {
        Clear();
    }

    void RenderShader::Clear()
    {
        cache.clear();
        tessellation = false;
        slots = {};
    }

    // A refused module leaves the slot's previous module in place, because each check returns
    // before the store.
    void RenderShader::SetModule(std::shared_ptr<RenderShaderModule> module, int stage)
    {
        if (stage < 0 || stage >= int(slots.size()))
        {
            Print(WString("Error: Shader stage ") + WString(stage) + WString(" does not exist."));
            return;
        }
        device = RenderShaderDetail::ReadyDevice();
        if (!module)
        {
            slots[size_t(stage)].reset();
            return;
        }
        if (module->GetStage() != stage)
        {
            Print(WString("Error: Shader module \"") + module->GetPath() + WString("\" is not for stage ") +
                  WString(stage) + WString("."));
            return;
        }
        // Before the device exists the module cannot have been made; it is
        // made with the device.
        if (device && module->GetHandle() == VK_NULL_HANDLE)
        {
            Print(WString("Error: Shader module \"") + module->GetPath() + WString("\" was not created."));
            return;
        }
        // Emptying a slot does not reset this flag; GetPipeline therefore looks at slots 1 and 2
        // themselves.
        if (stage == 1 || stage == 2) tessellation = true;
        slots[size_t(stage)] = std::move(module);
    }

    std::shared_ptr<RenderPipeline> RenderShader::GetPipeline(const RenderPipelineSettings& settings)
    {
        auto found = cache.find(settings);
        if (found != cache.end())
        {
            // The k-th filled slot must still hold the module generation the
            // pipeline's k-th stage was made from.
            const std::vector<uint64_t>& generations = found->second->GetGenerations();
            // With slots 0 and 4 filled and generations {7, 9}, remaking the module in slot 4 as
            // generation 12 fails the comparison at k = 1. An emptied slot leaves k at 1 against a
            // size of 2, so that pipeline is stale too.
            size_t k = 0;
            bool current = true;
            for (const auto& module : slots)
            {
                if (!module) continue;
                if (k >= generations.size() || generations[k] != module->GetGeneration()) current = false;
                ++k;
            }
            if (current && k == generations.size()) return found->second;
            cache.erase(found);
        }
        // Still null when the modules were stored before the device was ready, so it is looked up
        // again here.
        if (!device) device = RenderShaderDetail::ReadyDevice();
        if (!device) return nullptr;
        RenderPipelineSettings copy = settings;
        copy.tessellation = slots[1] != nullptr || slots[2] != nullptr;
        copy.shader = std::static_pointer_cast<RenderShader>(Self());
        auto pipeline = std::make_shared<RenderPipeline>();
        if (!pipeline->Initialize(device, copy)) return nullptr;
        // The key is the caller's record, not the completed copy, because the lookup above
        // compares against what callers pass.
        cache.emplace(settings, pipeline);
        return pipeline;
    }
}
