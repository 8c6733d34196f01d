/*
 * Turns a set of pipeline settings and a shader's modules into one Vulkan pipeline, either compute
 * or graphics. Initialize first gathers the stage of each module and gives up with false while one
 * is not ready, so the caller can ask again later. A compute module decides the kind of pipeline
 * and leaves the drawing settings unused; otherwise every fixed state is filled from the settings.
 * The generation of each module is noted beside its stage. The destructor leaves destroying the
 * handle to the device.
 */
#include "Render/Vulkan/RenderPipeline.h"

#include <algorithm>
#include <array>

#include "Core/Print.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderShader.h"
#include "Render/Vulkan/RenderShaderModule.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace RenderPipelineDetail
    {
        constexpr int VertexStage = 0;
        constexpr int ComputeStage = 5;
        // Limits the attachment count and is also the number of entries read from
        // settings.colorformats.
        constexpr int MaxColorAttachments = 8;
    }

    RenderPipeline::~RenderPipeline()
    {
        // Also covers an object whose Initialize failed, possibly without a device to call.
        if (!pipeline) return;
        // The function captures copies of both handles and not this object, so it can still run
        // once the object is gone.
        device->Retire([handle = device->GetHandle(), pipeline = pipeline] { vkDestroyPipeline(handle, pipeline, nullptr); });
    }

    // Returns true only with a created pipeline. False means no device, an expired shader, a
    // module without a handle, or neither a vertex nor a compute stage. The lists are cleared
    // first, so a retry does not add to what a failed attempt left.
    bool RenderPipeline::Initialize(std::shared_ptr<GPUDevice> newdevice, const RenderPipelineSettings& settings)
    {
        using namespace RenderPipelineDetail;
        device = std::move(newdevice);
        std::shared_ptr<RenderShader> shader = settings.shader.lock();
        if (!device || !shader) return false;

        stages.clear();
        generations.clear();
        const VkPipelineShaderStageCreateInfo* computestage = nullptr;
        for (int stage = 0; stage < 6; ++stage)
        {
            const auto& module = shader->GetModule(stage);
            if (!module) continue;
            // A module still waiting for its code or the device cannot be
            // used yet; the next request tries again.
            if (module->GetHandle() == VK_NULL_HANDLE) return false;
            stages.push_back(module->GetStageInfo());
            generations.push_back(module->GetGeneration());
            // Points into the module, not into stages, whose elements may move as the vector
            // grows. The local shader reference keeps the shader alive until the pipeline is made.
            if (stage == ComputeStage) computestage = &module->GetStageInfo();
        }
        if (!shader->GetModule(VertexStage) && !computestage) return false;
        if (stages.empty()) return false;

        if (computestage)
        {
            VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
            info.stage = *computestage;
            // Compute pipelines use a different layout from graphics ones. The member keeps the
            // chosen one alongside the pipeline.
            info.layout = layout = device->pipelinelayoutb;
            info.basePipelineIndex = -1;
            VkCheck(vkCreateComputePipelines(device->GetHandle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline));
            compute = true;
            return true;
        }

        const bool tessellated = settings.tessellation;
        VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        if (tessellated)
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        else
        {
            // Without tessellation the number picks the topology: 1 points, 2 lines, 3 triangles,
            // 4 patches. So 3 reads topologies[2], the triangle list.
            Assert(settings.primitives >= 1 && settings.primitives <= 4);
            const VkPrimitiveTopology topologies[] = {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
                                                      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                                                      VK_PRIMITIVE_TOPOLOGY_PATCH_LIST};
            assembly.topology = topologies[settings.primitives - 1];
        }

        VkPipelineTessellationStateCreateInfo tessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
        // The same number is the count of control points in a patch, so 3 with tessellation gives
        // three-point patches. It takes effect only when the state is linked into the pipeline
        // below.
        tessellation.patchControlPoints = uint32_t(settings.primitives);

        // Replaced by dynamic state when drawing.
        VkViewport viewport{0, 0, 300, 240, 0, 1};
        VkRect2D scissor{{0, 0}, {300, 240}};
        VkPipelineViewportStateCreateInfo viewportstate{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        viewportstate.viewportCount = 1;
        viewportstate.pViewports = &viewport;
        viewportstate.scissorCount = 1;
        viewportstate.pScissors = &scissor;

        VkPipelineRasterizationStateCreateInfo rasterization{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        rasterization.polygonMode = VkPolygonMode(settings.polygonmode);
        rasterization.cullMode = settings.cullbackfaces ? VK_CULL_MODE_BACK_BIT : VK_CULL_MODE_NONE;
        rasterization.frontFace = VkFrontFace(settings.frontface);
        rasterization.depthBiasEnable = VK_TRUE;
        rasterization.lineWidth = 1.0f;
        // Points at the end of the extension chain. With the conservative extension and line
        // primitives the chain runs from rasterization to conservative to line; without the
        // extension, line hangs directly on rasterization.
        const void** next = &rasterization.pNext;
        // Chained only on a device with the extension: elsewhere the
        // structure is invalid.
        VkPipelineRasterizationConservativeStateCreateInfoEXT conservative{
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_CONSERVATIVE_STATE_CREATE_INFO_EXT};
        conservative.conservativeRasterizationMode = VK_CONSERVATIVE_RASTERIZATION_MODE_DISABLED_EXT;
        if (device->conservativerasterization)
        {
            *next = &conservative;
            next = &conservative.pNext;
        }
        VkPipelineRasterizationLineStateCreateInfoEXT line{
            VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT};
        line.lineRasterizationMode = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
        // Zero means solid lines. Otherwise the low 16 bits are the pattern, and a factor of 1
        // makes each bit cover one fragment: 0x00FF draws 8 fragments and skips the next 8.
        line.stippledLineEnable = settings.linestipple != 0 ? VK_TRUE : VK_FALSE;
        line.lineStippleFactor = 1;
        line.lineStipplePattern = uint16_t(settings.linestipple & 0xFFFF);
        if (settings.primitives == 2) *next = &line;

        VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        // Zero is no valid sample count in Vulkan, so it becomes 1. Other values are used directly
        // as flag bits and must be powers of two.
        multisample.rasterizationSamples = VkSampleCountFlagBits(std::max(1, settings.samples));

        VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
        depth.depthTestEnable = settings.depthtest ? VK_TRUE : VK_FALSE;
        depth.depthWriteEnable = settings.depthwrite ? VK_TRUE : VK_FALSE;
        depth.depthCompareOp = VkCompareOp(settings.depthcompareop);
        depth.minDepthBounds = 0.0f;
        depth.maxDepthBounds = 1.0f;

        std::array<VkPipelineColorBlendAttachmentState, 32> attachments{};
        for (size_t i = 0; i < attachments.size(); ++i)
        {
            VkPipelineColorBlendAttachmentState& attachment = attachments[i];
            // A depth-only pass keeps the attachments as they are: without a
            // fragment stage their values would be undefined.
            attachment.colorWriteMask = settings.nocolor ? 0
                                                         : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                               VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
            if (!settings.blend) continue;
            // With blending on, the first attachment differs from the others, which Vulkan permits
            // only when the independentBlend feature is enabled.
            attachment.blendEnable = VK_TRUE;
            // The first attachment holds premultiplied colour.
            attachment.srcColorBlendFactor = i == 0 ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_SRC_ALPHA;
            attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            attachment.colorBlendOp = VK_BLEND_OP_ADD;
            attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            // The first attachment accumulates alpha, the others overwrite it. Alpha 0.5 over 1.0
            // gives 0.5 + 1.0 * 0.5 = 1.0 in the first, and 0.5 in the others.
            attachment.dstAlphaBlendFactor = i == 0 ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_ZERO;
            attachment.alphaBlendOp = VK_BLEND_OP_ADD;
        }
        // A count of 12 becomes 8 and a negative one 0. The blend state and the rendering info
        // share this value, as their counts must agree.
        const uint32_t colorcount = uint32_t(std::clamp(settings.colorattachmentcount, 0, MaxColorAttachments));
        VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        blend.attachmentCount = colorcount;
        blend.pAttachments = attachments.data();

        // The pipeline fixes none of these three, so each must be set in the command buffer before
        // drawing. Depth bias is always enabled above, so a draw without bias needs zeros set.
        const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_DEPTH_BIAS, VK_DYNAMIC_STATE_VIEWPORT,
                                           VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
        dynamic.dynamicStateCount = 3;
        dynamic.pDynamicStates = dynamics;

        std::array<VkFormat, MaxColorAttachments> formats{};
        for (size_t i = 0; i < formats.size(); ++i) formats[i] = VkFormat(settings.colorformats[i]);
        // Stands in for a render pass: the formats given here must match those of the attachments
        // bound when rendering begins. The stencil format stays undefined, in line with the
        // stencil test being left off.
        VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
        rendering.viewMask = ViewMask(settings.views);
        rendering.colorAttachmentCount = colorcount;
        rendering.pColorAttachmentFormats = formats.data();
        rendering.depthAttachmentFormat = VkFormat(settings.depthformat);

        // This structure points at the local states above, so they must all stay in scope until
        // the create call.
        VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        info.pNext = &rendering;
        info.stageCount = uint32_t(stages.size());
        info.pStages = stages.data();
        info.pVertexInputState = &device->vertexinputstate;
        info.pInputAssemblyState = &assembly;
        // Vulkan needs this state only for patch lists, which come from tessellation or from a
        // primitive number of 4.
        if (tessellated || settings.primitives == 4) info.pTessellationState = &tessellation;
        info.pViewportState = &viewportstate;
        info.pRasterizationState = &rasterization;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depth;
        info.pColorBlendState = &blend;
        info.pDynamicState = &dynamic;
        info.layout = layout = device->pipelinelayouta;
        info.subpass = uint32_t(settings.subpass);
        info.basePipelineIndex = -1;
        VkCheck(vkCreateGraphicsPipelines(device->GetHandle(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline));
        return true;
    }
}
