#pragma once

// A window render context whose frames record what the caller gives them,
// between the frame's own start (global binds) and end (the move to the
// present layout), with the recording command buffer and the frame's image
// target set as a frame of the engine sets them. Shared by the GPU tests of
// full-screen passes and their benchmark.

#include <functional>
#include <memory>

#include <vulkan/vulkan.h>

#include "Math/Vec4.h"
#include "Graphics/GPUVertex.h"
#include "Render/RenderMesh.h"
#include "Render/RenderingThreadManager.h"
#include "Render/RenderTexture.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/RenderContext.h"

namespace VeltraneGPUTest
{
    class PassContext : public Veltrane::Render::RenderContext
    {
    public:
        // Recorded into the next frames while set.
        std::function<void(PassContext&)> work;

        void RecordFrame(int image) override
        {
            BeginFrameRecording(image);
            recordingcommands = rendercommandbuffers[size_t(image)];
            frametarget = imagetargets[size_t(image)];
            if (work) work(*this);
            recordingcommands.reset();
            frametarget.reset();
            EndFrameRecording(image);
        }

        Veltrane::Render::GPUCommandBuffer& Commands() { return *recordingcommands; }
        const std::shared_ptr<Veltrane::Render::RenderBuffer>& FrameTarget() { return frametarget; }

        // Clears colour slot 0 of the buffer to the colour.
        void Clear(Veltrane::Render::RenderBuffer& buffer, const Veltrane::Vec4& color)
        {
            const auto& texture = buffer.colorattachments[0];
            Commands().TransitionLayout(texture, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, 1);
            VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            attachment.imageView = texture->CountMipmaps() > 1 ? texture->GetSubresourceView(0, 0)
                                                               : texture->GetCore()->view;
            attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            attachment.clearValue.color = {{color.x, color.y, color.z, color.w}};
            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, {uint32_t(texture->GetWidth(0)), uint32_t(texture->GetHeight(0))}};
            rendering.layerCount = 1;
            rendering.colorAttachmentCount = 1;
            rendering.pColorAttachments = &attachment;
            vkCmdBeginRendering(Commands().GetHandle(), &rendering);
            vkCmdEndRendering(Commands().GetHandle());
        }
    };

    // Render thread: gives the renderer its full-screen quad as the first
    // render makes it (four like vertices, triangles (0, 2, 1) and
    // (3, 2, 0)), unless it has one. A world's first render hands over the
    // engine's quad before any frame of that world uploaded it: the
    // geometry waiting goes up here, as a world's frame would send it first.
    inline void UseFullscreenQuad()
    {
        auto& manager = *Veltrane::Render::RenderingThreadManager::Get();
        manager.FlushPendingUploads();
        if (manager.placeholderquad) return;
        auto quad = std::make_shared<Veltrane::Render::RenderMesh>();
        Veltrane::GPUVertexArray vertices;
        vertices.resize(4, Veltrane::GPUVertex{});
        quad->Upload(vertices, {0, 2, 1, 3, 2, 0}, {});
        manager.placeholderquad = quad;
    }
}
