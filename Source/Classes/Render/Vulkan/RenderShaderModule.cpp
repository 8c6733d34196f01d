/*
 * Turns SPIR-V into a VkShaderModule and publishes its handle, stage info and generation. SetCode
 * clears the old module, stores the new code and calls Initialize, which either makes the module
 * or queues this object with the manager, keeping code and stage for a later attempt.
 */
#include "Render/Vulkan/RenderShaderModule.h"

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace RenderShaderModuleDetail
    {
        std::atomic<uint64_t> generations{0};
        // Stage create infos keep pointing at it after the module is gone.
        const char* const EntryPoint = "main";
    }

    RenderShaderModule::RenderShaderModule()
    {
        Clear();
    }

    RenderShaderModule::~RenderShaderModule()
    {
        Clear();
    }

    void RenderShaderModule::Clear()
    {
        stage = -1;
        stageinfo = {};
        // The exchange hides the handle from other threads before it is retired. The callback
        // holds both handles by value, so it needs nothing from this object, which may be in its
        // destructor.
        if (VkShaderModule old = module.exchange(VK_NULL_HANDLE))
            device->Retire([handle = device->GetHandle(), old] { vkDestroyShaderModule(handle, old, nullptr); });
        entrypoint = RenderShaderModuleDetail::EntryPoint;
        code.reset();
    }

    void RenderShaderModule::SetCode(std::shared_ptr<Buffer> newcode, int newstage)
    {
        if (!Core::GameEngine::Get()) return;
        // Must come before the two assignments, since it resets the stage and drops the code.
        Clear();
        code = std::move(newcode);
        stage = newstage;
        Initialize();
    }

    void RenderShaderModule::SetPath(const WString& newpath)
    {
        path = newpath;
    }

    bool RenderShaderModule::Initialize()
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || !code || !engine->renderingthreadmanager) return false;
        auto& manager = engine->renderingthreadmanager;
        if (!manager->device || !manager->device->IsInitialized())
        {
            manager->AddPendingModule(std::static_pointer_cast<RenderShaderModule>(Self()));
            return false;
        }
        device = manager->device;

        VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        info.codeSize = size_t(code->GetSize());
        info.pCode = static_cast<const uint32_t*>(code->Data());
        VkShaderModule made = VK_NULL_HANDLE;
        VkCheck(vkCreateShaderModule(device->GetHandle(), &info, nullptr, &made));
        Assert(made != VK_NULL_HANDLE);

        stageinfo = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        // Stage numbers are bit positions in the Vulkan flags: 0 gives the vertex bit, 4 gives
        // 0x10, the fragment bit.
        stageinfo.stage = VkShaderStageFlagBits(1u << stage);
        stageinfo.module = made;
        stageinfo.pName = RenderShaderModuleDetail::EntryPoint;
        generation = ++RenderShaderModuleDetail::generations;
        // Stored last: a thread that sees this handle through GetHandle also sees the stage info
        // and generation written above.
        module.store(made, std::memory_order_release);
        // Vulkan no longer needs the SPIR-V once the module exists, and without code a repeated
        // Initialize returns false instead of making a second module.
        code.reset();
        return true;
    }
}
