#pragma once

// A window render context whose frames clear the swap-chain image to its
// clear colour, standing in for the camera passes that draw into it. Its
// seams report an out-of-date swap chain or a window without area on
// demand, which a real window under the virtual display cannot be made to
// do. It counts how often each image was recorded. Shared by the GPU tests
// and the presentation benchmark.

#include <atomic>
#include <cstdint>
#include <vector>

#include <vulkan/vulkan.h>

#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/RenderContext.h"

namespace VeltraneGPUTest
{
    class ClearingContext : public Veltrane::Render::RenderContext
    {
    public:
        // Recordings per swap-chain image, by image index.
        std::vector<int> recordings;
        // How many of the next acquisitions report an out-of-date swap chain.
        std::atomic<int> outofdate{0};
        // The surface reports no area while set.
        std::atomic<bool> zeroextent{false};
        // Frames submitted, read on any thread.
        std::atomic<uint64_t> submitted{0};

        bool Frame(bool recreate) override
        {
            const bool done = RenderContext::Frame(recreate);
            if (done) ++submitted;
            return done;
        }

        void RecordFrame(int image) override
        {
            using namespace Veltrane;
            if (recordings.size() < images.size()) recordings.resize(images.size());
            ++recordings[size_t(image)];
            BeginFrameRecording(image);
            Render::GPUCommandBuffer& commands = *rendercommandbuffers[size_t(image)];
            const auto& texture = imagetargets[size_t(image)]->colorattachments[0];
            // After the acquisition, which the frame waits for at this stage.
            commands.TransitionLayout(texture, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, 1);
            VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            attachment.imageView = texture->GetCore()->view;
            attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            attachment.clearValue.color = {{clearcolor.x, clearcolor.y, clearcolor.z, clearcolor.w}};
            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, {uint32_t(width), uint32_t(height)}};
            rendering.layerCount = 1;
            rendering.colorAttachmentCount = 1;
            rendering.pColorAttachments = &attachment;
            vkCmdBeginRendering(commands.GetHandle(), &rendering);
            vkCmdEndRendering(commands.GetHandle());
            EndFrameRecording(image);
        }

    protected:
        VkResult QuerySurfaceCapabilities(VkSurfaceCapabilitiesKHR& result) override
        {
            VkResult status = RenderContext::QuerySurfaceCapabilities(result);
            if (zeroextent) result.currentExtent = {0, 0};
            return status;
        }

        VkResult AcquireImage(VkSemaphore signal, uint32_t* image) override
        {
            // Nothing is acquired, as when the driver reports it.
            if (outofdate.load() > 0)
            {
                --outofdate;
                return VK_ERROR_OUT_OF_DATE_KHR;
            }
            return RenderContext::AcquireImage(signal, image);
        }
    };
}
