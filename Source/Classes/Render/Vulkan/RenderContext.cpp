/*
 * Renders one window through Vulkan: it owns the window's surface and swap chain, records camera
 * work into one command buffer per swap chain image, and submits and presents frames. Frame
 * acquires an image, records uploads, records the image's drawing again if its visibility list has
 * changed, and submits both; Present then shows the result and moves to the next frame slot, so
 * the two are called as a pair. RecordFrame sets the recording state that the camera, shadow and
 * probe helpers share. Resources per image and resources per slot are kept apart, tied together by
 * submission numbers and fences.
 */
#include "Render/Vulkan/RenderContext.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Window/Window.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderWorld.h"
#include "Render/RenderTexture.h"
#include "Render/RenderTextureSet.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/BindlessDescriptors.h"
#include "Render/Vulkan/DescriptorSet.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace RenderContextDetail
    {
        // The submission waits for the acquired image at this stage, and the first layout
        // transition of the image starts from the same stage. Keep the two equal, or the
        // transition could run before the image has been handed over.
        constexpr VkPipelineStageFlags ColorOutput = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

        // Gives null while there is no engine, so callers test the result before using it.
        RenderingThreadManager* Manager()
        {
            Core::GameEngine* engine = Core::GameEngine::Get();
            return engine ? engine->renderingthreadmanager.get() : nullptr;
        }

        // Acquisition results after which the swap chain is made again.
        bool NeedsNewSwapchain(VkResult result)
        {
            switch (result)
            {
            case VK_ERROR_OUT_OF_HOST_MEMORY:
            case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            case VK_ERROR_DEVICE_LOST:
            case VK_ERROR_SURFACE_LOST_KHR:
            case VK_ERROR_OUT_OF_DATE_KHR:
            case VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT:
                return true;
            // A timeout ends up here and the frame is skipped. So does a suboptimal result, but
            // that one did deliver an image and will signal the semaphore, so Frame goes on to use
            // it.
            default:
                return false;
            }
        }

        VkSemaphore NewSemaphore(VkDevice device)
        {
            VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            VkSemaphore semaphore = VK_NULL_HANDLE;
            vkCreateSemaphore(device, &info, nullptr, &semaphore);
            return semaphore;
        }

        // The destination stages of the barriers after shadow, texture and refraction passes: post
        // effects and lighting may read from fragment or compute shaders.
        constexpr VkPipelineStageFlags ShaderRead =
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;

        // What a recorded frame drew from: every camera list of a culling
        // pass takes a new number from one counter, so the largest tells one
        // pass from another. 0 for none.
        uint64_t ListStamp(const Culling::VisibilityList* list)
        {
            // Lists numbered 4 and 7 plus a null list give 7. A missing or empty visibility list
            // gives 0, which is also the value a freshly made image starts with; the rerecord flag
            // is what forces its first recording.
            uint64_t stamp = 0;
            if (list)
                for (const auto& [camera, cameralist] : list->cameralists)
                    if (cameralist) stamp = std::max(stamp, cameralist->sequence);
            return stamp;
        }

        // Lower render order first, then the camera made first.
        bool DrawsFirst(const std::shared_ptr<RenderCamera>& a, const std::shared_ptr<RenderCamera>& b)
        {
            // With order and number pairs (0, 5), (0, 2) and (-1, 9), the cameras are drawn as 9,
            // 2, 5. Neither pointer may be null.
            if (a->renderorder != b->renderorder) return a->renderorder < b->renderorder;
            return a->cameranumber < b->cameranumber;
        }

        // Depth formats with stencil (128 to 130) name both aspects.
        VkImageAspectFlags DepthAspect(int format)
        {
            // Format 129 yields both aspects and 126 depth alone. A barrier on a combined depth
            // and stencil image has to name both aspects unless separate layouts are enabled for
            // the device.
            return format >= 128 && format <= 130 ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                                  : VK_IMAGE_ASPECT_DEPTH_BIT;
        }

        // An attachment written by a pass, read by the shaders after it; it
        // stays in the general layout.
        VkImageMemoryBarrier ReadableBarrier(RenderTexture& texture, VkImageAspectFlags aspect)
        {
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            const bool depth = (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
            // The source access follows from the aspect: a mask holding the depth bit means the
            // depth test wrote the image, otherwise a colour output did.
            barrier.srcAccessMask =
                depth ? VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT : VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            // Equal family indices mean that no queue ownership is transferred.
            barrier.srcQueueFamilyIndex = 0;
            barrier.dstQueueFamilyIndex = 0;
            barrier.image = texture.GetImage();
            // Only the first mip level and the first layer are covered, so this does not serve
            // cube or layered targets; RecordShadowBarrier builds its own barriers with a layer
            // count.
            barrier.subresourceRange = {aspect, 0, 1, 0, 1};
            return barrier;
        }

        void RecordBarriers(GPUCommandBuffer& commands, VkPipelineStageFlags from, VkPipelineStageFlags to,
                            const std::vector<VkImageMemoryBarrier>& barriers)
        {
            // A barrier command without barriers would still be an execution dependency between
            // the stages, so nothing is recorded for an empty list.
            if (barriers.empty()) return;
            // Depth written by the passes is waited for at the fragment tests.
            vkCmdPipelineBarrier(commands.GetHandle(),
                                 from | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                     VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                                 to, 0, 0, nullptr, 0, nullptr, uint32_t(barriers.size()), barriers.data());
        }

        // The device must be idle, since a semaphore may not be destroyed while a submission uses
        // it. The vector is emptied as well because CreateSwapchain appends to it and indexes it
        // by slot or image.
        void DestroySemaphores(VkDevice device, std::vector<VkSemaphore>& semaphores)
        {
            for (VkSemaphore semaphore : semaphores)
                if (semaphore) vkDestroySemaphore(device, semaphore, nullptr);
            semaphores.clear();
        }
    }

    RenderContext::RenderContext() : vsync(vsync_)
    {
        // Made here and not in Initialize, which passes the size on to it before it looks for a
        // manager or a device.
        cullingbuffer = std::make_shared<Culling::CullingContext>();
    }

    RenderContext::~RenderContext()
    {
        // Release may already have been called explicitly; the flag keeps the teardown from
        // running twice.
        if (!released) Release();
    }

    int RenderContext::CountColorAttachments()
    {
        return 1;
    }

    // The first window also brings the device into being, because a device is chosen with a
    // surface at hand; later windows make their own surface and check it against the shared
    // device. Without a manager or window it returns early, initialized is not set, and Frame then
    // returns false.
    void RenderContext::Initialize(std::shared_ptr<Window> newwindow, int newwidth, int newheight)
    {
        width = newwidth;
        height = newheight;
        window = std::move(newwindow);
        // Its culling twin takes the size too (a culling command once the
        // culling thread runs).
        cullingbuffer->SetSize(newwidth, newheight);
        RenderingThreadManager* manager = RenderContextDetail::Manager();
        if (!manager || !window) return;
        if (manager->device)
        {
            const auto& shared = manager->device;
            surface = shared->CreateSurface(window->GetHandle());
            ownssurface = surface != VK_NULL_HANDLE;
            // Stays false if no surface could be made, so that case ends in the same error as a
            // surface the graphics family cannot present to.
            VkBool32 supported = VK_FALSE;
            if (surface)
                vkGetPhysicalDeviceSurfaceSupportKHR(shared->physicaldevice, shared->graphicsfamily, surface, &supported);
            if (supported != VK_TRUE) RuntimeError(WString("Surface not supported."));
        }
        else
        {
            auto made = std::make_shared<GPUDevice>();
            manager->device = made;
            // A failure is reported by the device itself; this window then
            // stays without device and surface.
            if (!made->Initialize(window->GetHandle(), manager->preferdiscrete)) return;
            // The surface the device was made on is this window's: the
            // context destroys it when it is released.
            surface = std::exchange(made->surface, VK_NULL_HANDLE);
            ownssurface = true;
        }
        device = manager->device;
        initialized = true;
    }

    VkResult RenderContext::QuerySurfaceCapabilities(VkSurfaceCapabilitiesKHR& result)
    {
        return vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicaldevice, surface, &result);
    }

    VkResult RenderContext::AcquireImage(VkSemaphore signal, uint32_t* image)
    {
        // The timeout is in nanoseconds, so this waits up to three seconds. The semaphore gets a
        // signal only if an image is delivered; no fence is used.
        return vkAcquireNextImageKHR(device->GetHandle(), swapchain, 3000000000ull, signal, VK_NULL_HANDLE, image);
    }

    // Replaces everything that depends on the surface's size or the present mode: the swap chain,
    // its views, the shared depth image, one target per image and the semaphores. It returns false
    // with no swap chain when the window has no area, and Frame tries again on its next call.
    bool RenderContext::CreateSwapchain()
    {
        using namespace RenderContextDetail;
        DestroySwapchain();
        // The semaphores are made anew below and nothing has signalled them yet, so the first
        // submission must not wait on those of a previous frame.
        firstframe = true;
        if (!device || !surface) return false;
        if (QuerySurfaceCapabilities(capabilities) != VK_SUCCESS) return false;
        VkExtent2D extent = capabilities.currentExtent;
        // Without area (a minimised window) there is no swap chain until a
        // later frame finds one.
        if (extent.width == 0 || extent.height == 0) return false;
        // A surface that leaves the size to the swap chain gets the window's.
        if (extent.width == 0xFFFFFFFF)
            extent = {std::clamp(uint32_t(std::max(width, 1)), capabilities.minImageExtent.width,
                                 capabilities.maxImageExtent.width),
                      std::clamp(uint32_t(std::max(height, 1)), capabilities.minImageExtent.height,
                                 capabilities.maxImageExtent.height)};
        // The surface decides the size, which can differ from the one the window asked for. This
        // comes before the targets are made, as they copy width and height.
        SetSize(int(extent.width), int(extent.height));

        // FIFO is the one mode every Vulkan surface supports, so it serves for vsync and as the
        // fallback. Without vsync, immediate is preferred to mailbox, and a device that offers
        // neither stays on FIFO.
        VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
        if (!vsync)
        {
            for (VkPresentModeKHR wanted : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR})
            {
                if (std::find(device->presentmodes.begin(), device->presentmodes.end(), wanted) !=
                    device->presentmodes.end())
                {
                    mode = wanted;
                    break;
                }
            }
        }
        // The chosen mode goes back into the device's shared template first, then the template is
        // copied. The fields set after the copy belong to this window alone.
        device->swapchaininfo.presentMode = mode;
        swapchaininfo = device->swapchaininfo;
        swapchaininfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        swapchaininfo.imageExtent = extent;
        swapchaininfo.surface = surface;
        // At least two images, or more if the surface demands it, capped by its maximum; a maximum
        // of 0 means there is no limit. A minimum of 1 without a limit gives 2, and a minimum of 3
        // with a maximum of 8 gives 3.
        swapchaininfo.minImageCount = std::max(2u, capabilities.minImageCount);
        if (capabilities.maxImageCount != 0)
            swapchaininfo.minImageCount = std::min(swapchaininfo.minImageCount, capabilities.maxImageCount);
        swapchaininfo.imageArrayLayers = 1;
        // Besides being drawn to, an image is the destination of FinishCamera's blits and
        // resolves, and it is handed out as a source by GetCaptureSource.
        swapchaininfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        // The device presents from its graphics queue.
        swapchaininfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        swapchaininfo.queueFamilyIndexCount = 0;
        swapchaininfo.pQueueFamilyIndices = nullptr;
        swapchaininfo.preTransform = capabilities.currentTransform;
        swapchaininfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        swapchaininfo.clipped = VK_TRUE;
        // The previous swap chain was destroyed at the top of this method, so there is none to
        // hand over.
        swapchaininfo.oldSwapchain = VK_NULL_HANDLE;
        const VkDevice handle = device->GetHandle();
        if (vkCreateSwapchainKHR(handle, &swapchaininfo, nullptr, &swapchain) != VK_SUCCESS)
        {
            swapchain = VK_NULL_HANDLE;
            return false;
        }

        // Every image the swap chain has: it may hand out any of them.
        uint32_t count = 0;
        // The first call asks for the count and the second fills the array. The count can be
        // larger than minImageCount, so everything per image is sized from the array and not from
        // the request.
        vkGetSwapchainImagesKHR(handle, swapchain, &count, nullptr);
        images.resize(count);
        vkGetSwapchainImagesKHR(handle, swapchain, &count, images.data());
        images.resize(count);
        for (VkImage image : images)
        {
            VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            info.image = image;
            info.viewType = VK_IMAGE_VIEW_TYPE_2D;
            info.format = swapchaininfo.imageFormat;
            info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            VkImageView view = VK_NULL_HANDLE;
            if (vkCreateImageView(handle, &info, nullptr, &view) != VK_SUCCESS) return false;
            imageviews.push_back(view);
        }

        // One depth image serves all swap chain images. That works because the semaphore chain in
        // Frame keeps the drawing of two frames from overlapping; letting them overlap would need
        // a depth image for each slot.
        depthattachment = std::make_shared<RenderTexture>();
        depthattachment->Initialize(TEXTURE_2D, device->depthformat, int(extent.width), int(extent.height), 1, 0, false,
                                    1, TextureFlags(0x0D), 0, 0);
        for (size_t i = 0; i < images.size(); ++i)
        {
            auto target = std::make_shared<RenderBuffer>();
            // The views remain in imageviews and DestroySwapchain destroys them. A target that
            // owned its view would destroy it a second time.
            target->ownsviews = false;
            target->device = device;
            target->width = width;
            target->height = height;
            auto texture = std::make_shared<RenderTexture>();
            texture->DescribeImage(device, images[i], imageviews[i], int(swapchaininfo.imageFormat), width, height,
                                   TEXTURE_RENDERTARGET);
            target->colorattachments[0] = texture;
            target->colorimages[0] = images[i];
            target->colorviews[0] = imageviews[i];
            target->colorattachmentinfos[0].imageView = imageviews[i];
            target->depthattachment = depthattachment;
            target->depthattachmentinfo = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            target->depthattachmentinfo.imageView = depthattachment->GetCore()->view;
            target->depthattachmentinfo.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
            target->depthattachmentinfo.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            target->depthattachmentinfo.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            imagetargets.push_back(std::move(target));
            // One per image and not per slot: presentation may still be waiting on the semaphore
            // when the slot comes round, but once the same image is acquired again that wait is
            // over.
            renderfinished.push_back(NewSemaphore(handle));
        }
        for (int slot = 0; slot < FramesInFlight; ++slot)
        {
            // Kept per slot because the image's index is not known before the acquisition that
            // signals the semaphore. The other three link the transfer and render submissions of a
            // frame with each other and with the next frame.
            imageavailable.push_back(NewSemaphore(handle));
            transferdone.push_back(NewSemaphore(handle));
            transferchain.push_back(NewSemaphore(handle));
            renderchain.push_back(NewSemaphore(handle));
        }

        // The global set belongs to the device, so the first context to get here makes and fills
        // it, and later swap chains or windows find it present.
        if (device->bindless && !device->globaldescriptorset)
        {
            device->globaldescriptorset = std::make_shared<DescriptorSet>(device, device->descriptorsetlayouta);
            RebuildTextureSet();
        }
        CreateFrameResources();
        frameslot = 0;
        return true;
    }

    void RenderContext::CreateFrameResources()
    {
        // The index spaces differ: vectors sized by count are indexed by the acquired image, and
        // those sized by FramesInFlight by the frame slot. Mixing them can go unnoticed while both
        // happen to have the same length.
        const size_t count = images.size();
        rendercommandbuffers.clear();
        rerecord.assign(count, true);
        recordedstamps.assign(count, 0);
        // A slot of -1 means that no submission has drawn the image yet, which lets Frame skip the
        // wait for it.
        imageslots.assign(count, -1);
        imagesubmissions.assign(count, 0);
        Assert(count >= 2);
        // A recording is tied to one image through its attachment view, so each image has its own
        // command buffer, and it can be submitted again unchanged while the visibility list stays
        // the same.
        for (size_t i = 0; i < count; ++i)
            rendercommandbuffers.push_back(std::make_shared<GPUCommandBuffer>(
                device->commandpools[0], VK_COMMAND_BUFFER_LEVEL_PRIMARY, GPUCommandBuffer::KIND_RENDER));
        // The transfer command buffers outlive swap chains, with the staging
        // buffers they grew.
        while (transfercommandbuffers.size() < size_t(FramesInFlight))
            transfercommandbuffers.push_back(std::make_shared<GPUCommandBuffer>(
                device->commandpools[0], VK_COMMAND_BUFFER_LEVEL_PRIMARY, GPUCommandBuffer::KIND_TRANSFER));
        fences.assign(size_t(FramesInFlight), VK_NULL_HANDLE);
        slotsubmissions.assign(size_t(FramesInFlight), 0);
        for (VkFence& fence : fences)
        {
            // Signalled, so the first wait of each slot passes at once.
            VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
            if (vkCreateFence(device->GetHandle(), &info, nullptr, &fence) != VK_SUCCESS)
                throw std::runtime_error("failed to create synchronization objects for a frame!");
        }
    }

    // Tears down in order of use: wait for the device, then drop what refers to the images, then
    // the views, then the swap chain, which owns the images. It also runs when no swap chain
    // exists, and the transfer command buffers survive it.
    void RenderContext::DestroySwapchain()
    {
        using namespace RenderContextDetail;
        rerecordrequest = true;
        // A frame submitted but not yet presented is given up here, so that Present does not name
        // an image of the destroyed swap chain.
        submitted = false;
        if (!device) return;
        device->WaitIdle();
        const VkDevice handle = device->GetHandle();
        depthattachment.reset();
        DestroySemaphores(handle, imageavailable);
        DestroySemaphores(handle, transferdone);
        DestroySemaphores(handle, transferchain);
        DestroySemaphores(handle, renderchain);
        DestroySemaphores(handle, renderfinished);
        for (VkFence fence : fences)
            if (fence) vkDestroyFence(handle, fence, nullptr);
        fences.clear();
        rendercommandbuffers.clear();
        // The targets go before the views they point at. With this vector empty, GetCaptureSource
        // finds no valid index and returns null.
        imagetargets.clear();
        for (VkImageView view : imageviews) vkDestroyImageView(handle, view, nullptr);
        imageviews.clear();
        images.clear();
        if (swapchain) vkDestroySwapchainKHR(handle, swapchain, nullptr);
        swapchain = VK_NULL_HANDLE;
    }

    void RenderContext::RequestRecordAll()
    {
        // Marks every image and keeps the vector's length. BeginFrameRecording clears the flags
        // one by one as each image comes up, so a single request reaches all images over several
        // frames.
        rerecord.assign(rerecord.size(), true);
    }

    // Starts an empty texture set and fills it by writing the global descriptors again. Existing
    // recordings bind the global set and keep the old textures alive, hence the idle wait and the
    // request to record all images again.
    void RenderContext::RebuildTextureSet()
    {
        if (!device) return;
        device->WaitIdle();
        RequestRecordAll();
        device->textureset = std::make_shared<RenderTextureSet>();
        if (device->globaldescriptorset) UpdateBindlessDescriptors(device->globaldescriptorset->GetHandle(), true);
    }

    void RenderContext::UpdateBindlessDescriptors(VkDescriptorSet set, bool waitidle)
    {
        if (!RenderContextDetail::Manager()) return;
        // The set must have been freshly made: it collects the textures the descriptors name, and
        // textures of an earlier write would otherwise be kept alive with them. RebuildTextureSet
        // makes a new one before each call.
        Assert(device->textureset != nullptr && device->textureset->textures.empty());
        WriteBindlessDescriptors(set, device->textureset->textures, waitidle);
    }

    void RenderContext::WriteMaterialDescriptors(DescriptorSet& set, int, RenderMaterial&)
    {
        // A material's set holds its own references, so the textures live as long as that set does
        // and not as long as the device's texture set. The write does not wait for the device, so
        // no running frame may be reading this set.
        std::set<std::shared_ptr<RenderTexture>> kept;
        WriteBindlessDescriptors(set.GetHandle(), kept, false);
        set.retained.insert(set.retained.end(), kept.begin(), kept.end());
    }

    // Writes the whole bindless table into a set and adds each texture it names to kept. A
    // descriptor does not keep its image alive, so the caller has to hold on to kept for as long
    // as the set may be read.
    void RenderContext::WriteBindlessDescriptors(VkDescriptorSet set, std::set<std::shared_ptr<RenderTexture>>& kept,
                                                 bool waitidle)
    {
        RenderingThreadManager* manager = RenderContextDetail::Manager();
        if (!manager) return;
        const BindlessDescriptors descriptors =
            GatherBindlessDescriptors(*device, manager->texturetables, manager->texturelimits);

        // One write per binding, the storage buffers first; 12 before 11.
        constexpr uint32_t ImageBindings[] = {6, 7, 8, 9, 10, 12, 11, 13, 14, 15, 16, 17, 18, 19};
        std::vector<VkWriteDescriptorSet> writes;
        // Sized in full beforehand, because the writes store pointers into the inner vectors. Each
        // inner vector is filled before its data pointer is taken and is not touched again before
        // the update call.
        std::vector<std::vector<VkDescriptorImageInfo>> infos(std::size(ImageBindings));
        VkWriteDescriptorSet buffers{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        buffers.dstSet = set;
        buffers.dstBinding = 0;
        // The six elements run on through bindings 0 to 5, one each.
        buffers.descriptorCount = uint32_t(descriptors.buffers.size());
        buffers.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        buffers.pBufferInfo = descriptors.buffers.data();
        writes.push_back(buffers);
        for (size_t i = 0; i < std::size(ImageBindings); ++i)
        {
            const uint32_t binding = ImageBindings[i];
            // Bindings 16, 17 and 18 are written by shaders and go in as storage images; 15 and
            // 19, on either side, are sampled images with a sampler.
            const bool storage = binding >= 16 && binding <= 18;
            for (const BindlessImage& element : descriptors.images[binding])
            {
                infos[i].push_back({element.sampler, element.view, VK_IMAGE_LAYOUT_GENERAL});
                kept.insert(element.texture);
            }
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            write.dstSet = set;
            write.dstBinding = binding;
            write.descriptorCount = uint32_t(infos[i].size());
            write.descriptorType =
                storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            write.pImageInfo = infos[i].data();
            writes.push_back(write);
        }
        // Frames still running read the set.
        if (waitidle) device->WaitIdle();
        vkUpdateDescriptorSets(device->GetHandle(), uint32_t(writes.size()), writes.data(), 0, nullptr);
    }

    void RenderContext::SetVSync(bool on)
    {
        // Setting the present value again costs nothing. A change drops the swap chain, since the
        // present mode is fixed when one is made; the next Frame finds none and builds it with the
        // new mode.
        if (on == vsync) return;
        vsync_ = on;
        DestroySwapchain();
    }

    // Order matters: the device goes idle before command buffers are released, and the swap chain
    // is destroyed before its surface, as Vulkan requires. It also copes with a context that never
    // got a device, a window or a surface.
    void RenderContext::Release()
    {
        RenderingThreadManager* manager = RenderContextDetail::Manager();
        // The window's last reference goes on the main thread.
        if (manager && window) manager->ReleaseOnMainThread(window);
        if (device) device->WaitIdle();
        for (auto& commands : rendercommandbuffers) commands->Release();
        for (auto& commands : transfercommandbuffers) commands->Release();
        rendercommandbuffers.clear();
        transfercommandbuffers.clear();
        DestroySwapchain();
        // The surface was created from the instance and goes back to it, and only if this context
        // owns it.
        if (device && surface && ownssurface) vkDestroySurfaceKHR(device->instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
        window.reset();
        visibilitylist.reset();
        RenderBuffer::Release();
    }

    std::shared_ptr<RenderTexture> RenderContext::GetCaptureSource()
    {
        // The index is that of the last acquisition. The range test covers the time without a swap
        // chain, when there are no targets at all.
        if (acquiredimage >= imagetargets.size()) return nullptr;
        return imagetargets[acquiredimage]->colorattachments[0];
    }

    int RenderContext::GetCaptureFormat()
    {
        return int(swapchaininfo.imageFormat);
    }

    void RenderContext::WaitForSubmission(VkFence fence, uint64_t submission)
    {
        // Keeps a reused fence from being waited on for an old number. Say submission 5 drew an
        // image in slot 0: before slot 0 takes a newer submission, Frame waits for 5 and completed
        // reaches at least 5, so a later wait for that image returns here. The initial number 0
        // returns here too.
        if (submission <= completed) return;
        VkResult result = vkWaitForFences(device->GetHandle(), 1, &fence, VK_TRUE, std::numeric_limits<uint64_t>::max());
        if (result != VK_SUCCESS) RuntimeError(WString("vkWaitForFences returned error ") + WString(int(result)));
        completed = std::max(completed, submission);
        // What was dropped while that frame could still use it goes now.
        device->GetDeletionQueue().Collect(submission);
    }

    // Builds a new swap chain and starts the frame over on it. It returns false when no swap chain
    // can be made, for instance for a minimised window, and Frame comes back here on its next
    // call.
    bool RenderContext::Recreate()
    {
        device->WaitIdle();
        for (auto& commands : rendercommandbuffers) commands->Reset();
        if (!CreateSwapchain()) return false;
        rerecordrequest = true;
        return Frame(false);
    }

    // Returns true only if a submission was made, and Present must follow in that case. On false
    // nothing was submitted and the slot stays the same, so the next call tries again with it.
    bool RenderContext::Frame(bool recreate)
    {
        using namespace RenderContextDetail;
        Assert(!released);
        submitted = false;
        if (!initialized || !device) return false;
        if (!pendingcaptures.empty()) PrepareCaptureTexture();
        // The request is one flag, so it can be raised while there are no images. Here it is
        // turned into one flag per image.
        if (rerecordrequest)
        {
            rerecordrequest = false;
            RequestRecordAll();
        }
        if (recreate || !swapchain) return Recreate();

        const int slot = frameslot;
        // The slot's command buffer, staging memory and semaphores are used again below, so the
        // submission that last used this slot has to be finished.
        WaitForSubmission(fences[size_t(slot)], slotsubmissions[size_t(slot)]);

        // The image comes first: a swap chain that must be made again is
        // made before anything of the frame is recorded, so no upload of
        // the frame is lost with the old command buffers.
        acquiredimage = 0;
        const VkResult acquired = AcquireImage(imageavailable[size_t(slot)], &acquiredimage);
        if (NeedsNewSwapchain(acquired)) return Recreate();
        // No image (a timeout, or a result of no known meaning): nothing may
        // wait on the semaphore, so the frame is skipped.
        if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;
        const size_t image = acquiredimage;
        // The frame that drew this image last may still be running.
        if (imageslots[image] >= 0) WaitForSubmission(fences[size_t(imageslots[image])], imagesubmissions[image]);

        GPUCommandBuffer& transfer = *transfercommandbuffers[size_t(slot)];
        // The transfer buffer is recorded every frame, unlike the drawing. Mipmaps are recorded
        // after the uploads, so that levels are built from the new contents.
        transfer.Reset();
        RecordTransfers(slot);
        BuildPendingMipmaps();
        transfer.End();

        // A recording names the batches, draw ranges and pipelines of the
        // list it drew: a newer list is recorded again. The frame that ran
        // this command buffer last was waited for above.
        if (rerecord[image] || recordedstamps[image] != RenderContextDetail::ListStamp(visibilitylist.get()))
        {
            rendercommandbuffers[image]->Reset();
            RecordFrame(int(image));
        }

        VkFence fence = fences[size_t(slot)];
        // Reset only now that a submission is certain to be attempted. Resetting it before the
        // early returns would leave a skipped frame with a fence that nothing signals, and a later
        // wait on it would not end.
        vkResetFences(device->GetHandle(), 1, &fence);
        // The index after this slot's names the previous frame only while there are two slots:
        // slot 1 waits for what slot 0 signalled, and slot 0 for slot 1. Another value of
        // FramesInFlight would need the previous index here instead.
        const int other = (slot + 1) % FramesInFlight;
        // Uploads may overwrite buffers that the previous frame reads, so the transfer waits for
        // both of that frame's submissions. The render submission in turn waits for the transfer,
        // which puts whole frames in sequence on the GPU.
        VkSemaphore transferwaits[] = {renderchain[size_t(other)], transferchain[size_t(other)]};
        VkPipelineStageFlags transferstages[] = {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
        VkSemaphore transfersignals[] = {transferdone[size_t(slot)], transferchain[size_t(slot)]};
        VkCommandBuffer transferhandle = transfer.GetHandle();
        VkSemaphore renderwaits[] = {imageavailable[size_t(slot)], transferdone[size_t(slot)]};
        // The image is needed only when colour is written, so earlier stages may start before it
        // is ready. The uploads are needed from the fetching of indirect draw arguments onwards,
        // so that wait sits at the earlier stage.
        VkPipelineStageFlags renderstages[] = {ColorOutput, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT};
        VkSemaphore rendersignals[] = {renderfinished[image], renderchain[size_t(slot)]};
        VkCommandBuffer renderhandle = rendercommandbuffers[image]->GetHandle();

        VkSubmitInfo submits[2] = {{VK_STRUCTURE_TYPE_SUBMIT_INFO}, {VK_STRUCTURE_TYPE_SUBMIT_INFO}};
        // A binary semaphore can be waited on once per signal. The first frame after a new swap
        // chain has no predecessor that signalled the chain, and waiting would hang; a skipped
        // frame leaves the signals in place for the next submission.
        submits[0].waitSemaphoreCount = firstframe ? 0 : 2;
        submits[0].pWaitSemaphores = transferwaits;
        submits[0].pWaitDstStageMask = transferstages;
        submits[0].commandBufferCount = 1;
        submits[0].pCommandBuffers = &transferhandle;
        submits[0].signalSemaphoreCount = 2;
        submits[0].pSignalSemaphores = transfersignals;
        submits[1].waitSemaphoreCount = 2;
        submits[1].pWaitSemaphores = renderwaits;
        submits[1].pWaitDstStageMask = renderstages;
        submits[1].commandBufferCount = 1;
        submits[1].pCommandBuffers = &renderhandle;
        submits[1].signalSemaphoreCount = 2;
        submits[1].pSignalSemaphores = rendersignals;
        // The fence belongs to the whole call and is signalled when both submissions are done. The
        // number counted next stands for that pair, for WaitForSubmission as well as for the
        // deletion queue.
        VkCheck(vkQueueSubmit(device->graphicsqueue, 2, submits, fence));
        const uint64_t submission = device->GetDeletionQueue().CountSubmission();
        slotsubmissions[size_t(slot)] = submission;
        imageslots[image] = slot;
        imagesubmissions[image] = submission;
        firstframe = false;
        submitted = true;
        return true;
    }

    void RenderContext::Present()
    {
        // Only the frame Frame submitted: without one there is no image.
        if (!submitted) return;
        submitted = false;
        // Captures are handled before presenting, because afterwards the image belongs to the
        // presentation engine until it is acquired again.
        if (!pendingcaptures.empty()) ProcessCapture();
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.waitSemaphoreCount = 1;
        // Presentation waits until the drawing into this image has finished, which covers its
        // final layout transition too.
        info.pWaitSemaphores = &renderfinished[acquiredimage];
        info.swapchainCount = 1;
        info.pSwapchains = &swapchain;
        info.pImageIndices = &acquiredimage;
        // An out-of-date swap chain is found by the next acquisition.
        vkQueuePresentKHR(device->graphicsqueue, &info);
        // The slot moves on here and not in Frame. Submitting twice without presenting in between
        // would use the same slot again and signal semaphores that nothing has waited on.
        frameslot = (frameslot + 1) % FramesInFlight;
    }

    void RenderContext::RecordFrame(int image)
    {
        using namespace RenderContextDetail;
        // Noted before recording, so that Frame can compare it with the current list. Each image
        // catches up on its own: after a new culling pass, every image is recorded again when it
        // is next acquired.
        recordedstamps[size_t(image)] = ListStamp(visibilitylist.get());
        // The helpers take the command buffer and the window's target from these two members,
        // which hold values only while a frame is being recorded.
        recordingcommands = rendercommandbuffers[size_t(image)];
        frametarget = imagetargets[size_t(image)];
        BeginFrameRecording(image);
        bool windowdrawn = false;
        try
        {
            if (visibilitylist && !visibilitylist->cameralists.empty()) windowdrawn = RecordCameras();
        }
        catch (...)
        {
            // A misuse found while recording (a runtime error) leaves the
            // command buffer half recorded: it is recorded again before it
            // is ever submitted, and the recording state goes.
            rerecord[size_t(image)] = true;
            recordedstamps[size_t(image)] = 0;
            recordingcommands.reset();
            frametarget.reset();
            throw;
        }
        // An image no camera drew into would show whatever it held before,
        // such as the last frame of a world drawn earlier: it shows the
        // window's clear colour instead.
        if (!windowdrawn) ClearFrameImage();
        EndFrameRecording(image);
        recordingcommands.reset();
        frametarget.reset();
    }

    void RenderContext::ClearFrameImage()
    {
        const auto& texture = frametarget->colorattachments[0];
        // The previous contents are not needed, so the tracked layout was set to undefined in
        // BeginFrameRecording and this brings the image into the layout the clear uses.
        recordingcommands->TransitionLayout(texture, VK_IMAGE_LAYOUT_GENERAL, RenderContextDetail::ColorOutput,
                                            RenderContextDetail::ColorOutput, 0, 0, 1);
        VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        attachment.imageView = frametarget->colorviews[0];
        attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.clearValue.color = {{clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w}};
        VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
        rendering.renderArea = {{0, 0}, {uint32_t(frametarget->width), uint32_t(frametarget->height)}};
        rendering.layerCount = 1;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachments = &attachment;
        // The rendering scope is empty on purpose: the clear load operation fills the area when it
        // begins, without a pipeline or a draw.
        vkCmdBeginRendering(recordingcommands->GetHandle(), &rendering);
        vkCmdEndRendering(recordingcommands->GetHandle());
    }

    // Records in order of dependence: shadow maps, the barrier that makes them readable, the
    // world's hooks, probes, cameras with texture targets, and cameras of the window. Returns
    // whether a camera drew to the window, so that RecordFrame can clear the image otherwise.
    bool RenderContext::RecordCameras()
    {
        using namespace RenderContextDetail;
        Culling::VisibilityList& list = *visibilitylist;
        const std::shared_ptr<GPUCommandBuffer>& commands = recordingcommands;

        // The targets drawn this frame and the cameras of each; null is the
        // window. Lights other than probes draw only their shadow maps.
        std::map<std::shared_ptr<RenderBuffer>, std::vector<std::shared_ptr<RenderCamera>>> groups;
        for (const auto& [camera, cameralist] : list.cameralists)
        {
            if (!camera) continue;
            // A negative kind is a camera that is no light. Only a kind of 0 or more allows the
            // casts to RenderLight here and in the shadow methods.
            const int kind = camera->GetLightKind();
            if ((camera->realtime || !camera->renderedonce) && (kind < 0 || kind == RenderCamera::LIGHT_PROBE))
                groups[camera->rendertarget].push_back(camera);
        }
        std::shared_ptr<RenderWorld> world;
        // The first non-null camera decides the world for the whole recording. If that world is
        // already gone, the lock gives null and the steps for environment maps, hooks and probes
        // are left out.
        for (const auto& [camera, cameralist] : list.cameralists)
            if (camera)
            {
                world = camera->world.lock();
                break;
            }
        if (world)
        {
            // The command buffer keeps the environment maps alive, as it may be submitted many
            // times after the world has switched to others.
            world->BindEnvironmentMaps([&](const std::shared_ptr<RenderTexture>& texture) { commands->Retain(texture); });
            world->shadowupdates = 0;
        }
        RecordShadowMaps(world.get());
        RecordShadowBarrier();
        if (world)
        {
            VkRenderer renderer;
            renderer.device = device->GetHandle();
            renderer.instance = device->instance;
            renderer.commandbuffer = commands->GetHandle();
            // Hooks run while recording, not on each submission: commands they add are repeated
            // with the recording, but the callbacks run again only when an image is recorded anew.
            world->RunHooks(RenderWorld::HOOK_RENDER, renderer);
        }

        // The order holds among cameras that share a target. The targets themselves are ordered by
        // pointer in the map, so render order does not settle which of two textures is drawn
        // first.
        for (auto& [target, cameras] : groups)
            std::stable_sort(cameras.begin(), cameras.end(), DrawsFirst);

        bool windowdrawn = false;
        // Phase 0 draws probes, phase 1 cameras into textures and phase 2 cameras into the window.
        // Each phase can thus read what the earlier ones produced.
        for (int phase = 0; phase < 3; ++phase)
        {
            for (const auto& [target, cameras] : groups)
            {
                // In phase 2 only the null target passes, in phases 0 and 1 only the others. For
                // phase 0 and the window the test is false != true, so the target is skipped.
                if ((phase == 2) != (target == nullptr)) continue;
                for (const auto& camera : cameras)
                {
                    const int kind = camera->GetLightKind();
                    if (camera->hidden || camera->capturemode || (!camera->realtime && camera->renderedonce)) continue;
                    if (phase == 0 && kind != RenderCamera::LIGHT_PROBE) continue;
                    if (phase != 0 && kind >= 0) continue;
                    // The probe is passed over before renderedonce is set, so one that is not
                    // realtime is still due in a later recording.
                    if (kind >= 0 && static_cast<const RenderLight&>(*camera).shadowmapspending) continue;
                    camera->renderedonce = true;
                    camera->firstphase = phase == 0 ? 1 : 0;
                    // The groups hold cameras only, so the list is looked up again. A null entry
                    // is replaced by an empty list, because FinishCamera reads it without a test.
                    std::shared_ptr<Culling::CameraVisibilityList>& cameralist = list.cameralists.Slot(camera, camera->cameranumber);
                    if (!cameralist) cameralist = std::make_shared<Culling::CameraVisibilityList>();
                    std::shared_ptr<RenderBuffer> drawn;
                    // A probe draws the six faces of its cube in one pass, as six views; other
                    // cameras have one. The pass reports the buffer it drew into through drawn.
                    RecordCameraPass(drawn, commands, camera, cameralist, 0, phase == 0 ? 6 : 1);
                    if (phase == 0 && world) world->probes.push_back(std::static_pointer_cast<RenderLight>(camera));
                    if (phase == 2) windowdrawn = true;
                    FinishCamera(camera, cameralist, drawn, phase == 1, frametarget);
                }
            }
            // Filtered once all probes are drawn and before the first ordinary camera, whose
            // shading can then use the new cubes.
            if (phase == 0 && world) FilterProbes(*world);
        }
        return windowdrawn;
    }

    // Draws the maps of all visible lights other than probes. A light with a static cache draws
    // its static casters only when they are pending, copies that depth into the live map, and then
    // draws the rest on top.
    void RenderContext::RecordShadowMaps(RenderWorld* world)
    {
        Culling::VisibilityList& list = *visibilitylist;
        const std::shared_ptr<GPUCommandBuffer>& commands = recordingcommands;
        for (auto& [camera, cameralist] : list.cameralists)
        {
            if (!camera || camera->hidden) continue;
            const int kind = camera->GetLightKind();
            if (kind < 0 || kind == RenderCamera::LIGHT_PROBE) continue;
            const auto light = std::static_pointer_cast<RenderLight>(camera);
            if (world) ++world->shadowupdates;
            if (!cameralist) cameralist = std::make_shared<Culling::CameraVisibilityList>();
            // A cube light draws its six faces in one pass, as six views.
            const int views = light->CountShadowViews();
            const std::shared_ptr<RenderBuffer>& live = light->shadowtarget;
            const std::shared_ptr<RenderBuffer>& cache = light->staticshadowtarget;
            std::shared_ptr<RenderBuffer> drawn;
            if (cache)
            {
                if (light->staticshadowpending)
                {
                    // Posted as a command and not called directly, as the culling light is the
                    // culling side's object.
                    Culling::PostCullingCommand(light->GetCullingLight(), "MarkStaticShadowsDrawn",
                                                &Culling::CullingLight::MarkStaticShadowsDrawn);
                    RecordCameraPass(drawn, commands, camera, cameralist, 0, views);
                }
                commands->Retain(cache);
                // Each frame's live map starts from the static casters' depth.
                if (cache->depthattachment && live && live->depthattachment)
                    commands->CopyImage(cache->depthattachment, live->depthattachment, 0, 0, views);
                // The flag drops after the static pass and before the second one, so the same call
                // below draws the live map this time. The clear mode is set to 0 along with it, so
                // that the copied depth is kept.
                light->staticshadowpending = false;
                light->clearmode = 0;
            }
            RecordCameraPass(drawn, commands, camera, cameralist, 0, views);
            if (live) commands->Retain(live);
        }
    }

    // Makes all finished shadow maps readable for shaders with a single barrier command. It must
    // come after the last shadow pass and before the first camera that samples a map.
    void RenderContext::RecordShadowBarrier()
    {
        using namespace RenderContextDetail;
        std::vector<VkImageMemoryBarrier> barriers;
        for (const auto& [camera, cameralist] : visibilitylist->cameralists)
        {
            if (!camera || camera->hidden || camera->GetLightKind() < 0) continue;
            const auto& light = static_cast<const RenderLight&>(*camera);
            // A light whose maps are still pending, or that has no target, has no depth to hand
            // over.
            if (light.shadowmapspending || !light.shadowtarget) continue;
            const std::shared_ptr<RenderTexture>& depth = light.shadowtarget->depthattachment;
            if (!depth) continue;
            const int layers = light.CountShadowViews();
            Assert(depth->GetLayers() == layers);
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            // The old layout is read from layer 0 and applied to all layers, so every layer of a
            // map must be in the same layout here. The loop below then records the new layout for
            // each of them.
            barrier.oldLayout = VkImageLayout(depth->GetLayout(0, 0));
            barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            barrier.srcQueueFamilyIndex = 0;
            barrier.dstQueueFamilyIndex = 0;
            barrier.image = depth->GetImage();
            barrier.subresourceRange = {DepthAspect(depth->GetFormat()), 0, 1, 0, uint32_t(layers)};
            barriers.push_back(barrier);
            for (int layer = 0; layer < layers; ++layer) depth->SetLayout(0, layer, VK_IMAGE_LAYOUT_GENERAL);
            recordingcommands->Retain(depth);
        }
        if (barriers.empty()) return;
        vkCmdPipelineBarrier(recordingcommands->GetHandle(),
                             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                             ShaderRead, 0, 0, nullptr, 0, nullptr, uint32_t(barriers.size()), barriers.data());
    }

    // Turns each probe's captured cube into its two filtered cubes, one per mode. A probe without
    // a captured colour image is passed over, and a mode without a cube is left out.
    void RenderContext::FilterProbes(RenderWorld& world)
    {
        for (const auto& probe : world.probes)
        {
            const std::shared_ptr<RenderBuffer>& capture = probe ? probe->shadowtarget : nullptr;
            const std::shared_ptr<RenderTexture> color = capture ? capture->colorattachments[0] : nullptr;
            if (!color) continue;
            // The captured faces fill the top level only, so the smaller levels of all six faces
            // are built before the filter reads the image.
            if (color->CountMipmaps() > 1) recordingcommands->BuildMipmaps(color, 0, 6);
            for (int mode = 0; mode < 2; ++mode)
                if (const auto& cube = probe->probecubes[size_t(mode)]) FilterCubemap(color, cube, mode);
        }
        // Emptied so that the next recording does not filter these probes again without having
        // drawn them.
        world.probes.clear();
    }

    // Brings a camera's drawn image to its destination: through the post effects if there are any,
    // else by a resolve or blit when it was drawn off screen. A texture target is then made
    // readable for later cameras.
    void RenderContext::FinishCamera(const std::shared_ptr<RenderCamera>& camera,
                                     const std::shared_ptr<Culling::CameraVisibilityList>& cameralist,
                                     const std::shared_ptr<RenderBuffer>& drawn, bool texturetarget,
                                     const std::shared_ptr<RenderBuffer>& image)
    {
        using namespace RenderContextDetail;
        const std::shared_ptr<GPUCommandBuffer>& commands = recordingcommands;
        // This frame works on copies: a command may change the camera's
        // lists before the next recording.
        std::vector<std::shared_ptr<RenderPostEffect>> effects = camera->frameeffects;
        std::vector<std::shared_ptr<Core::IDHandle>> handles = camera->posteffectids;
        // Effects and identifiers are matched by position, so both lists must have the same
        // length. Three effects with one identifier give that identifier and two nulls; surplus
        // identifiers are cut off.
        handles.resize(effects.size());
        RenderingThreadManager* manager = Manager();
        if (cameralist->needsrefraction && camera->refraction && manager && manager->refractioneffect &&
            camera->refractionbuffer)
        {
            // Refraction runs before the camera's own effects. The null handle goes in at the same
            // position to keep the two lists aligned.
            effects.insert(effects.begin(), manager->refractioneffect);
            handles.insert(handles.begin(), nullptr);
            std::vector<VkImageMemoryBarrier> barriers;
            for (const auto& texture : camera->refractionbuffer->colorattachments)
                if (texture) barriers.push_back(ReadableBarrier(*texture, VK_IMAGE_ASPECT_COLOR_BIT));
            RecordBarriers(*commands, ColorOutput, ShaderRead, barriers);
        }

        std::shared_ptr<RenderBuffer> destination = texturetarget ? camera->rendertarget : image;
        if (effects.empty())
        {
            // A camera that drew off screen (history or samples) hands its
            // image to its target.
            if (drawn && destination && drawn != destination && drawn->colorattachments[0] &&
                destination->colorattachments[0])
            {
                const auto& source = drawn->colorattachments[0];
                const auto& output = destination->colorattachments[0];
                // A resolve needs a multisampled source. An image with a single sample goes
                // through the blit instead, even if the camera asks for samples.
                if (camera->samplecount > 0 && source->GetSamples() > 1)
                    commands->ResolveImage(source, output);
                else
                    commands->BlitImage(source, output, 0, 0, 1, iVec3(0, 0, 0),
                                        iVec3(source->GetWidth(0), source->GetHeight(0), 1), iVec3(0, 0, 0));
            }
        }
        else if (drawn)
        {
            // The drawn buffer is the offscreen buffer itself, so there is
            // nothing to resolve into it: its multisampled attachments are
            // read by the effects as they are.
            RecordPostEffects(drawn, drawn->depthattachment, camera->mainbuffer, camera, effects, cameralist, handles);
        }

        // Cameras drawn later may sample this target, colour and depth alike, so both are made
        // visible to shaders. The window's image needs no such step.
        if (texturetarget && camera->rendertarget)
        {
            std::vector<VkImageMemoryBarrier> barriers;
            for (const auto& texture : camera->rendertarget->colorattachments)
                if (texture) barriers.push_back(ReadableBarrier(*texture, VK_IMAGE_ASPECT_COLOR_BIT));
            if (const auto& depth = camera->rendertarget->depthattachment)
                barriers.push_back(ReadableBarrier(*depth, DepthAspect(depth->GetFormat())));
            RecordBarriers(*commands, ColorOutput, ShaderRead, barriers);
        }
    }

    // Opens the command buffer and binds what all draws share. The shared buffers, the texture set
    // and the global descriptor set are retained, since the recording may be submitted long after
    // the device has replaced them.
    void RenderContext::BeginFrameRecording(int image)
    {
        rerecord[size_t(image)] = false;
        GPUCommandBuffer& commands = *rendercommandbuffers[size_t(image)];
        for (const auto& buffer : device->sharedbuffers) commands.Retain(buffer);
        commands.Retain(device->textureset);
        commands.Begin();
        const VkCommandBuffer handle = commands.GetHandle();
        const auto& vertices = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES);
        const auto& indices = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_INDICES);
        VkBuffer vertexbuffer = vertices->GetHandle();
        VkDeviceSize offset = 0;
        // All meshes live in one vertex and one index buffer, so these are bound once per
        // recording with offset 0 and 32-bit indices, and draws pick their ranges from them.
        vkCmdBindVertexBuffers(handle, 0, 1, &vertexbuffer, &offset);
        vkCmdBindIndexBuffer(handle, indices->GetHandle(), 0, VK_INDEX_TYPE_UINT32);
        if (const auto& set = device->globaldescriptorset)
        {
            VkDescriptorSet descriptors = set->GetHandle();
            // The same set is bound for graphics and for compute, each with its own pipeline
            // layout, because Vulkan keeps separate bindings for the two.
            vkCmdBindDescriptorSets(handle, VK_PIPELINE_BIND_POINT_GRAPHICS, device->pipelinelayouta, 0, 1, &descriptors,
                                    0, nullptr);
            vkCmdBindDescriptorSets(handle, VK_PIPELINE_BIND_POINT_COMPUTE, device->pipelinelayoutb, 0, 1, &descriptors,
                                    0, nullptr);
            commands.Retain(set);
        }
        // Each run of the command buffer finds the image as presentation
        // left it; what it held is not kept.
        imagetargets[size_t(image)]->colorattachments[0]->SetLayout(0, 0, VK_IMAGE_LAYOUT_UNDEFINED);
    }

    void RenderContext::EndFrameRecording(int image)
    {
        GPUCommandBuffer& commands = *rendercommandbuffers[size_t(image)];
        // Presentation requires this layout, so the transition has to be the last thing recorded
        // for the image. The finished semaphore, signalled after the submission, orders it before
        // the present.
        commands.TransitionLayout(imagetargets[size_t(image)]->colorattachments[0], VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                                  RenderContextDetail::ColorOutput, RenderContextDetail::ColorOutput, 0, 0, 1);
        commands.End();
    }
}
