/*
 * Runs the render thread's pass. Update lets the base class run a batch, whose commands set the
 * frame state, then uses that state to draw, present and post a result. Objects and buffers queued
 * for the main thread wait in members until PostPassResult moves them out, which takes a pass with
 * both a world and a target. A visibility list is held by the render world and by the render
 * context, and a frame is recorded only when the world's list belongs to the context's culling
 * buffer.
 */
#include "Rendering/RenderingThreadManager.h"

#include <vulkan/vulkan.h>

#include "Core/Clock.h"
#include "Core/Event.h"
#include "Core/Window.h"
#include "Files/Buffer.h"
#include "Rendering/CullingBuffer.h"
#include "Rendering/RenderThreadResult.h"
#include "Rendering/RenderWorld.h"
#include "Rendering/VisibilityList.h"
#include "Rendering/Vulkan/GPUDevice.h"
#include "Rendering/Vulkan/RenderContext.h"
#include "Rendering/Vulkan/RenderShaderModule.h"

namespace Veltrane::Render
{
    RenderingThreadManager::RenderingThreadManager() : frameclock(Core::CreateClock(60))
    {
        SetMode(POLLED_RESULTS);
        SetWorkerPriority(1);
    }

    RenderingThreadManager::~RenderingThreadManager() = default;

    // The pass of the render thread, without the culling thread's part: the
    // hand-over of frames to culling and the lists it sends back come with
    // it. Until then a bound world gets an empty list of its own (standing
    // in for a culling pass that found nothing), so windows present frames.
    bool RenderingThreadManager::Update(bool wait)
    {
        // Judged from the state the previous pass left, because it decides whether to block before
        // the new batch has run.
        const bool bound = currentrenderworld && currentrenderbuffer && !currentrenderbuffer->released;
        // With nothing to draw the render thread has nothing to do but the
        // batches: it waits for them instead of spinning.
        if (!ThreadManager::Update(wait && !bound)) return false;
        ++passcount;

        // A target released by its framebuffer draws no more.
        if (currentrenderbuffer && currentrenderbuffer->released) currentrenderbuffer.reset();
        // Tested again instead of reusing the earlier flag: the batch just run may have bound or
        // cleared the target, and a released one was dropped above.
        if (!currentrenderworld || !currentrenderbuffer)
        {
            if (framelimit > 0) frameclock->Update(framelimit);
            return true;
        }

        // Null when the target is not a RenderContext; such a pass draws nothing but still posts
        // its result.
        auto* context = dynamic_cast<RenderContext*>(currentrenderbuffer.get());
        Core::GameEngine* engine = Core::GameEngine::Get();
        // Without an engine the pass counts as multithreaded, so the surface size is not followed.
        const bool multithreaded = !engine || engine->multithreaded;
        bool resized = false;
        if (!multithreaded && context) resized = FollowSurfaceSize(*context);

        // Reached on the first pass of a newly bound world, since SwitchWorld clears its list, and
        // after AcceptVisibilityList has refused one.
        if (!currentrenderworld->visibilitylist)
        {
            auto list = std::make_shared<Culling::VisibilityList>();
            list->cullingbuffer = currentrenderbuffer->cullingbuffer;
            AcceptVisibilityList(std::move(list));
        }

        const auto& list = currentrenderworld->visibilitylist;
        if (context && context->initialized && list && list->cullingbuffer == context->cullingbuffer &&
            context->visibilitylist)
        {
            // Presents only when Frame reports success; it also learns whether the size has just
            // changed.
            if (context->Frame(resized)) context->Present();
        }
        PostPassResult(context);
        if (framelimit > 0) frameclock->Update(framelimit);
        return true;
    }

    bool RenderingThreadManager::FollowSurfaceSize(RenderContext& context)
    {
        if (!device || !context.surface) return false;
        VkSurfaceCapabilitiesKHR capabilities{};
        if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicaldevice, context.surface, &capabilities) !=
            VK_SUCCESS)
            return false;
        // A width of 0xFFFFFFFF is Vulkan's way of saying that the swap chain sets the surface
        // size, so there is nothing to follow.
        const VkExtent2D extent = capabilities.currentExtent;
        // A window without area keeps its size: the swap chain waits for one.
        if (extent.width == 0 || extent.height == 0 || extent.width == 0xFFFFFFFF) return false;
        if (int(extent.width) == context.width && int(extent.height) == context.height) return false;
        context.SetSize(int(extent.width), int(extent.height));
        // The culling buffer must change along with the context. When a 1280x720 window becomes
        // 1920x1080, both take the new size and the result is true; at an equal size neither is
        // touched.
        context.cullingbuffer->SetSize(int(extent.width), int(extent.height));
        return true;
    }

    void RenderingThreadManager::PostPassResult(RenderContext* context)
    {
        auto result = std::make_shared<RenderThreadResult>();
        // Needs a bound render world; Update returns earlier when there is none.
        result->world = currentrenderworld->world;
        // Reading clears the flag, so each accepted list is reported by one result at most.
        result->hasframe = std::exchange(newlist, false);
        result->stagingbuffers = std::move(returnedbuffers);
        // A moved-from vector has no guaranteed contents, so clearing it makes sure the next pass
        // starts with an empty queue.
        returnedbuffers.clear();
        result->releases = std::move(mainthreadreleases);
        mainthreadreleases.clear();
        // The start-up event is held back until the device is initialized, then sent once,
        // carrying the device's name.
        if (startpending && device && device->IsInitialized())
        {
            startpending = false;
            result->events.emplace_back(EVENT_STARTRENDERER, nullptr, 1, iVec2(0, 0), iVec2(0, 0), nullptr,
                                        device->devicename);
        }
        if (context)
        {
            result->captures = std::move(context->finishedcaptures);
            context->finishedcaptures.clear();
        }
        PostResult(std::move(result));
    }

    void RenderingThreadManager::AfterBatch()
    {
        batchobjects.clear();
    }

    void RenderingThreadManager::SwitchWorld(const std::shared_ptr<RenderWorld>& renderworld)
    {
        // Compares with the world still bound, so it has to run before SetFrameTarget replaces it.
        // Binding the same world again keeps its list.
        if (renderworld && renderworld != currentrenderworld) renderworld->visibilitylist.reset();
    }

    void RenderingThreadManager::SetFrameTarget(std::shared_ptr<Window> window, std::weak_ptr<World> world,
                                                std::shared_ptr<RenderWorld> renderworld)
    {
        currentwindow = std::move(window);
        currentworld = std::move(world);
        currentrenderworld = std::move(renderworld);
    }

    void RenderingThreadManager::SetRenderBuffer(std::shared_ptr<RenderBuffer> target)
    {
        if (target == currentrenderbuffer) return;
        // Replacing the pointer may destroy the old target, and frames still in flight on the GPU
        // could be using its resources.
        if (device) device->WaitIdle();
        currentrenderbuffer = std::move(target);
    }

    void RenderingThreadManager::SetFrameParameters(int limit, const iVec2& size, uint64_t number)
    {
        framelimit = limit;
        clientsize = size;
        framenumber = number;
    }

    void RenderingThreadManager::ClearFrameTarget()
    {
        currentwindow.reset();
        currentworld.reset();
        currentrenderworld.reset();
        currentrenderbuffer.reset();
    }

    void RenderingThreadManager::AcceptVisibilityList(std::shared_ptr<Culling::VisibilityList> list)
    {
        if (!currentrenderworld) return;
        currentrenderworld->visibilitylist = list;
        if (!list || !currentrenderbuffer || list->cullingbuffer != currentrenderbuffer->cullingbuffer)
        {
            // A list made for another culling buffer is dropped together with the one drawn before
            // it; the next drawing pass then starts from an empty list. The context's own list and
            // the new-list flag stay as they were.
            currentrenderworld->visibilitylist.reset();
            return;
        }
        if (auto* context = dynamic_cast<RenderContext*>(currentrenderbuffer.get())) context->visibilitylist = list;
        newlist = true;
    }

    void RenderingThreadManager::ReleaseOnMainThread(std::shared_ptr<Object> object)
    {
        if (object) mainthreadreleases.push_back(std::move(object));
    }

    void RenderingThreadManager::ReturnBuffer(std::shared_ptr<Buffer> buffer)
    {
        if (buffer) returnedbuffers.push_back(std::move(buffer));
    }

    void RenderingThreadManager::KeepUntilBatchEnd(std::shared_ptr<Object> object)
    {
        if (object) batchobjects.push_back(std::move(object));
    }

    void RenderingThreadManager::AddPendingModule(const std::shared_ptr<RenderShaderModule>& module)
    {
        pendingmodules.push_back(module);
    }

    void RenderingThreadManager::CreatePendingModules()
    {
        std::vector<std::weak_ptr<RenderShaderModule>> waiting;
        // Swapping first leaves an empty member, so a module queued again during Initialize waits
        // for the next call and does not disturb this loop. Modules destroyed while waiting fail
        // to lock and are skipped.
        waiting.swap(pendingmodules);
        for (auto& entry : waiting)
            if (auto module = entry.lock()) module->Initialize();
    }
}
