// What one camera draws in a frame: its target, its passes with dynamic
// rendering (depth prepass, main pass, refraction pass) and one indirect draw
// per shader batch, then the history and refraction mip chains it asks for.

#include <algorithm>
#include <array>
#include <cstring>

#include "Core/IDSystem.h"
#include "Culling/CameraVisibilityList.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderMesh.h"
#include "Render/RenderShaderFamily.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/CameraPass.h"
#include "Render/Vulkan/RenderContext.h"
#include "Render/Vulkan/RenderPipeline.h"
#include "Render/Vulkan/RenderShader.h"

namespace Veltrane::Render
{
    namespace RenderContextCameraPassDetail
    {
        // The two clear bits are tested against the camera's clearmode, so a camera can clear
        // colour, depth, both or neither. A bit that is not set makes the attachment load what it
        // already holds, except where RecordCameraPass forces a clear.
        constexpr int ClearColorBit = 1;
        constexpr int ClearDepthBit = 2;
        // These are the shader variants asked of GetShader, not the loop index of the passes: loop
        // pass 0 uses Depth when the camera has a prepass, and Base when it has none and is
        // neither a shadow light nor a capture.
        constexpr int ShaderPassBase = 0;
        constexpr int ShaderPassDepth = 1;
        constexpr int ShaderPassShadow = 2;
        constexpr int ShaderPassCapture = 3;

        // A missing texture becomes index 0, so the shaders get a valid-looking number and no
        // marker for "none". The refraction block in RecordCameraPass differs: there a missing
        // depth is passed as -1.
        int BindlessIndex(const std::shared_ptr<RenderTexture>& texture)
        {
            return texture ? texture->GetBindlessIndex() : 0;
        }

        // A texture flagged as a render target stays in the general layout.
        VkImageLayout AttachmentLayout(const RenderTexture& texture, VkImageLayout otherwise)
        {
            return (texture.GetFlags() & TEXTURE_RENDERTARGET) ? VK_IMAGE_LAYOUT_GENERAL : otherwise;
        }
    }

    // Lays the values out at fixed byte offsets that the shaders must share. The block is zeroed
    // first, so the gaps (bytes 20 to 31, 48 to 71, 76 to 79 and 96 to 111) hold zeros and not
    // leftovers. The last integer starts at 112 + 4 * 3 = 124 and ends at byte 128, so the block
    // must have at least 128 bytes.
    void WriteCameraPushConstants(PushConstantBlock& block, const CameraPushConstants& values)
    {
        block = PushConstantBlock{};
        auto put = [&](size_t offset, int value) { std::memcpy(block.bytes.data() + offset, &value, sizeof(value)); };
        put(0, values.cameraid);
        put(4, values.bonetexture);
        put(8, values.indexoffset);
        put(12, values.previousbonetexture);
        put(16, values.shaderflags);
        put(32, values.targetwidth);
        put(36, values.targetheight);
        put(40, values.face);
        put(44, values.projectionmode);
        put(72, values.secondmode);
        for (size_t i = 0; i < 4; ++i) put(80 + 4 * i, values.refraction[i]);
        for (size_t i = 0; i < 4; ++i) put(112 + 4 * i, values.depthtextures[i]);
    }

    // Builds the part of the shader flags that is the same for the whole camera. Some bits report
    // an absence: 0x2 means no post effects, 0x80 an empty cluster table, 0x100 and 0x400 a render
    // mode bit that is off. Two masks are read, the list's and the camera's own, and they are not
    // interchangeable. Bit 0x800 must stay unused here, because RecordCameraPass adds it per
    // blended batch.
    int CameraShaderFlags(const RenderCamera& camera, const Culling::CameraVisibilityList& list)
    {
        int flags = 0;
        if (camera.firstphase == 1 || !(list.rendermode & 0x4) || camera.GetLightKind() >= 0) flags |= 0x1;
        if (camera.posteffects.empty()) flags |= 0x2;
        if (camera.neednormal) flags |= 0x4;
        if (camera.needmetallicroughness) flags |= 0x8;
        if (camera.needalbedo) flags |= 0x10;
        if (camera.needzposition) flags |= 0x20;
        if (list.clustertable.empty()) flags |= 0x80;
        if (!(list.rendermode & 0x2)) flags |= 0x100;
        if (camera.auxiliarybuffers) flags |= 0x200;
        if (!(camera.rendermode & 0x8)) flags |= 0x400;
        return flags;
    }

    // Gives the first and last index, both included, into the list's shaderbatches. A plain camera
    // uses map 0, and a light without a static cache uses 0 and 1. While the cache is pending the
    // range is {1, 1}. RecordCameraPass takes a first index of 1 as the sign to draw into the
    // cache, so no other case may return it.
    std::pair<int, int> CameraBatchMaps(const RenderCamera& camera)
    {
        if (camera.GetLightKind() < 0) return {0, 0};
        // The cast is unchecked: it relies on a light kind of 0 or more meaning that the object is
        // a RenderLight. The test above has to stay in front of it.
        const auto& light = static_cast<const RenderLight&>(camera);
        if (!light.staticshadowtarget) return {0, 1};
        if (light.staticshadowpending) return {1, 1};
        return {0, light.isstatic ? 0 : 1};
    }

    // Returns the constant and the slope factor that RecordCameraPass sets before its draws. Plain
    // cameras, probes, lights whose world has gone and worlds with the bias switched off get
    // zeros, which leaves depth unchanged.
    std::pair<float, float> CameraDepthBias(const RenderCamera& camera)
    {
        const int kind = camera.GetLightKind();
        if (kind < 0 || kind == RenderCamera::LIGHT_PROBE) return {0.0f, 0.0f};
        auto world = camera.world.lock();
        if (!world || world->shadowbiasoff) return {0.0f, 0.0f};
        const auto& light = static_cast<const RenderLight&>(camera);
        return {light.depthbiasconstant, light.depthbiasslope};
    }

    // Turns a batch's key into the pipeline settings for one pass. The steps override one another,
    // so their order matters: the pass rules come first, then capture, then blending. A blended
    // batch in a capture, for example, gets ALWAYS from the capture step and ends with
    // LESS_OR_EQUAL, while its depth write stays off.
    RenderPipelineSettings CameraPipelineKey(const RenderPipelineSettings& key, const CameraPassState& state,
                                             bool prepassed)
    {
        RenderPipelineSettings pipelinekey = key;
        // A camera's sample count of 0 stands for no multisampling, but a Vulkan pipeline needs at
        // least one sample.
        pipelinekey.samples = std::max(1, state.samples);
        pipelinekey.frontface = 1;
        pipelinekey.views = state.views;
        pipelinekey.depthcompareop = VK_COMPARE_OP_LESS_OR_EQUAL;
        const bool depthonly = state.prepass && state.pass == 0;
        if (state.pass > 0)
        {
            // The refraction pass has a depth buffer of its own, filled with a copy of the scene's
            // depth, so its surfaces can test and write there without changing the depth that the
            // shaders read.
            if (state.refracting)
            {
                pipelinekey.depthwrite = true;
                pipelinekey.depthtest = true;
            }
            else if (prepassed)
            {
                // The prepass has already stored the nearest depth for this batch. EQUAL lets just
                // those visible fragments be shaded, and writing the same depth again would gain
                // nothing.
                pipelinekey.depthwrite = false;
                pipelinekey.depthcompareop = VK_COMPARE_OP_EQUAL;
            }
        }
        if (state.capture)
        {
            pipelinekey.depthwrite = false;
            pipelinekey.depthcompareop = VK_COMPARE_OP_ALWAYS;
            pipelinekey.cullbackfaces = false;
        }
        if (key.blend)
        {
            pipelinekey.depthcompareop = VK_COMPARE_OP_LESS_OR_EQUAL;
            // With a refraction pass, blended batches are drawn in that pass alone, where the
            // depth test was already switched on above. This line covers cameras that draw them in
            // the main pass.
            if (!state.refractionpass) pipelinekey.depthtest = true;
        }
        // A key with cameraoverridelock set keeps its own polygon mode even when the camera asks
        // for wireframe.
        if (state.wireframe && !key.cameraoverridelock) pipelinekey.polygonmode = VK_POLYGON_MODE_LINE;
        pipelinekey.nocolor = depthonly;
        return pipelinekey;
    }

    // Works in three stages: it picks the target, records the passes, then builds the blurred mip
    // chains. The early returns leave targetout as the caller passed it. Image copies and
    // attachment preparation sit between the passes, because Vulkan allows no image copy between
    // vkCmdBeginRendering and vkCmdEndRendering.
    std::shared_ptr<RenderBuffer> RenderContext::RecordCameraPass(std::shared_ptr<RenderBuffer>& targetout,
                                                                  std::shared_ptr<GPUCommandBuffer> commands,
                                                                  std::shared_ptr<RenderCamera> camera,
                                                                  std::shared_ptr<Culling::CameraVisibilityList> list,
                                                                  int face, int viewcount)
    {
        using namespace RenderContextCameraPassDetail;
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        if (!camera || !list || !commands || !device) return targetout;
        const bool light = camera->GetLightKind() >= 0;
        const bool probe = camera->GetLightKind() == RenderCamera::LIGHT_PROBE;
        const RenderLight* lightcamera = light ? static_cast<const RenderLight*>(camera.get()) : nullptr;
        // A light whose static cache is dirty draws its static casters into
        // the cache.
        const bool drawscache = CameraBatchMaps(*camera).first == 1;

        RenderPipelineSettings settings;
        settings.views = viewcount;
        const int shaderflags = CameraShaderFlags(*camera, *list);
        std::shared_ptr<RenderTexture> bones, previousbones;
        if (manager)
        {
            bones = manager->GetBoneTexture();
            // There are two bone textures and bonetextureindex is 0 or 1, so 1 minus the index
            // names the other one. Without a manager both pointers stay null and the shaders get
            // index 0 for them.
            previousbones = manager->bonetextures[size_t(1 - manager->bonetextureindex)];
        }

        // A camera without a target of its own draws into the frame's image. That target is set
        // just while RecordFrame runs, so outside a recording such a camera ends at the null check
        // below.
        std::shared_ptr<RenderBuffer> target = camera->rendertarget ? camera->rendertarget : frametarget;
        if (lightcamera)
        {
            // Its own buffer only: a light without one draws nothing.
            target = drawscache ? lightcamera->staticshadowtarget : lightcamera->shadowtarget;
        }
        if (!target) return targetout;
        commands->Retain(target);
        // Lights and capture cameras get no prepass whatever the camera's setting says, so for
        // them loop pass 0 is the main pass.
        const bool prepass = camera->depthprepass && !camera->capturemode && !light;
        const bool refractionpass =
            list->needsrefraction && camera->refraction && camera->refractionbuffer && camera->mainbuffer;
        // Any of these needs makes the camera draw into its main buffer, when it has one, and not
        // straight into its target. A refraction pass already requires a main buffer, so in that
        // case the switch is certain and the depth copied for refraction comes from the main
        // buffer.
        const bool offscreen = !camera->posteffects.empty() || refractionpass || camera->auxiliarybuffers ||
                               camera->samplecount > 0;
        if (offscreen && camera->mainbuffer) target = camera->mainbuffer;
        targetout = target;
        commands->Retain(device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES));
        commands->Retain(device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_INDICES));
        target->GetAttachmentFormats(settings);
        target->PrepareAttachments(commands, face, viewcount);

        // Slot 1 is the depth of the buffer being drawn. Slots 2 and 3, the depth and colour
        // history, are filled below when the camera keeps auxiliary buffers, and stay 0 otherwise.
        std::array<int, 4> depthtextures{0, BindlessIndex(target->depthattachment), 0, 0};
        const std::shared_ptr<RenderTexture>& historysource = camera->auxiliarytextures[0];
        const std::shared_ptr<RenderTexture>& historyscratch = camera->auxiliarytextures[1];
        const std::shared_ptr<RenderTexture>& historycolor = camera->auxiliarytextures[2];
        // The two depth histories swap roles with the frame slot. In slot 0 the shaders are given
        // entry 0 while this frame's depth is copied into entry 1; in slot 1 they are given entry
        // 1 and entry 0 is overwritten. One recording therefore does not read the entry it writes.
        const std::shared_ptr<RenderTexture>& currentdepthhistory = camera->auxiliarydepthtextures[size_t(frameslot % 2)];
        const std::shared_ptr<RenderTexture>& otherdepthhistory =
            camera->auxiliarydepthtextures[size_t((frameslot + 1) % 2)];
        if (camera->auxiliarybuffers && historycolor)
        {
            depthtextures[3] = BindlessIndex(historycolor);
            depthtextures[2] = BindlessIndex(currentdepthhistory);
            commands->Retain(historycolor);
            if (currentdepthhistory) commands->Retain(currentdepthhistory);
        }

        // A light's shadow maps are drawn at their own size; a light whose
        // live buffer has no colour writes depth only.
        const iVec2 lightsize = lightcamera && lightcamera->shadowmapsize.x > 0 && lightcamera->shadowmapsize.y > 0
                                    ? lightcamera->shadowmapsize
                                    : iVec2(target->width, target->height);
        const bool depthonlylight =
            lightcamera && (!lightcamera->shadowtarget || !lightcamera->shadowtarget->colorattachments[0]);
        const auto [biasconstant, biasslope] = CameraDepthBias(*camera);

        // With a prepass and refraction there are three passes: 0 is depth, 1 is main, 2 is
        // refraction. Without the prepass, main is 0 and refraction is 1. Without refraction the
        // index is -1, which no pass number matches.
        const int normalpasses = prepass ? 2 : 1;
        const int passes = normalpasses + (refractionpass ? 1 : 0);
        const int refractionindex = refractionpass ? normalpasses : -1;
        const VkCommandBuffer handle = commands->GetHandle();
        const Culling::VisibilityList* framelist = visibilitylist.get();
        // Draws still in the list were not uploaded (too many for one
        // indirect draw, or a limit of 1): they are drawn one by one.
        const bool indirect = !framelist || framelist->commands.empty();

        for (int p = 0; p < passes; ++p)
        {
            const bool refracting = p == refractionindex;
            const bool depthonly = prepass && p == 0;
            std::shared_ptr<RenderBuffer> buffer = target;
            if (refracting)
            {
                // Copies the scene's depth so that refracting surfaces are hidden by what stands
                // in front of them. It has to run after the main pass has ended and before the
                // refraction pass begins, since that pass loads this depth and does not clear it.
                if (!light && target->depthattachment && camera->refractionbuffer->depthattachment)
                    commands->CopyImage(target->depthattachment, camera->refractionbuffer->depthattachment, 0, 0, 1);
                buffer = camera->refractionbuffer;
                commands->Retain(buffer);
                buffer->GetAttachmentFormats(settings);
                buffer->PrepareAttachments(commands, face, viewcount);
            }

            // The attachments and how each starts.
            const int colorcount = buffer->CountColorAttachments();
            // The array is zeroed, so a clear value that is not set below is transparent black. It
            // has room for eight attachments, so the buffer must not report more.
            std::array<VkRenderingAttachmentInfo, 8> colors{};
            for (int i = 0; i < colorcount; ++i)
            {
                VkRenderingAttachmentInfo& info = colors[size_t(i)];
                info.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
                const auto& texture = buffer->colorattachments[size_t(i)];
                // An explicit view in the attachment info takes precedence; the buffer's stored
                // view is the fallback.
                info.imageView = buffer->colorattachmentinfos[size_t(i)].imageView
                                     ? buffer->colorattachmentinfos[size_t(i)].imageView
                                     : buffer->colorviews[size_t(i)];
                info.imageLayout = AttachmentLayout(*texture, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
                info.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                if (i == 0)
                {
                    const Vec4& c = camera->clearcolor;
                    info.clearValue.color = {{c.x, c.y, c.z, c.w}};
                }
                // Matters when the number is 0, because it replaces the camera's clear colour set
                // just above. The other attachments already start from zeros.
                if (i == camera->zeroclearattachment) info.clearValue.color = {{0.0f, 0.0f, 0.0f, 0.0f}};
                const bool clear = (camera->clearmode & ClearColorBit) && !refracting;
                info.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
                // Attachment 1 is cleared in each pass, even for a camera that clears nothing.
                // With clearmode 0 the main pass loads attachment 0, clears attachment 1 and loads
                // the rest. The later assignments win, so these lines must keep their order.
                if (i == 1) info.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                if (refracting && i == 0)
                {
                    info.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                    info.clearValue.color = {{0.0f, 0.0f, 0.0f, 0.0f}};
                }
                if (refracting && i >= 2) info.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            }
            VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            if (const auto& texture = buffer->depthattachment)
            {
                depth.imageView = buffer->depthattachmentinfo.imageView ? buffer->depthattachmentinfo.imageView
                                                                        : texture->GetCore()->view;
                depth.imageLayout = AttachmentLayout(*texture, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL);
                depth.clearValue.depthStencil = {1.0f, 0};
                depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                // With a prepass, depth is cleared in pass 0 alone. If the main pass cleared it
                // again, the stored depths would be gone and its EQUAL test would find nothing to
                // match. Without a prepass, pass 0 is the main pass and does the clearing.
                const bool clear = (p == 0 || !prepass) && (camera->clearmode & ClearDepthBit) && !refracting;
                depth.loadOp = clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
            }

            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, {uint32_t(buffer->width), uint32_t(buffer->height)}};
            // Vulkan uses the layer count when the view mask is zero; with multiview the mask
            // selects the layers.
            rendering.layerCount = uint32_t(viewcount);
            rendering.viewMask = ViewMask(viewcount);
            rendering.colorAttachmentCount = uint32_t(colorcount);
            rendering.pColorAttachments = colors.data();
            rendering.pDepthAttachment = buffer->depthattachment ? &depth : nullptr;

            // Three sources in rising priority: the whole buffer, a light's shadow map size, then
            // a viewport set on the camera.
            VkViewport viewport{0.0f, 0.0f, float(buffer->width), float(buffer->height), 0.0f, 1.0f};
            if (lightcamera) viewport = {0.0f, 0.0f, float(lightsize.x), float(lightsize.y), 0.0f, 1.0f};
            if (camera->viewportset)
            {
                const auto& [x, y, w, h] = camera->viewport;
                // Leaving here skips the whole pass, including its clears and the depth history
                // copy at its end. It is done before vkCmdBeginRendering, so no rendering is left
                // open.
                if (w == 0) continue;
                // The area is kept inside the target: a viewport reaching past
                // an edge draws only what falls on the target.
                const int left = std::max(0, x), top = std::max(0, y);
                // Just the drawn area is clipped; the viewport keeps its full size so the picture
                // is not squeezed. On an 800 by 600 target, a viewport at x = -100 that is 500
                // wide and 600 high gives an area from 0 to 400, while the viewport still starts
                // at -100.
                const int right = std::min(buffer->width, x + w), bottom = std::min(buffer->height, y + h);
                if (right <= left || bottom <= top) continue;
                rendering.renderArea = {{left, top}, {uint32_t(right - left), uint32_t(bottom - top)}};
                viewport = {float(x), float(y), float(w), float(h), 0.0f, 1.0f};
            }
            vkCmdBeginRendering(handle, &rendering);
            vkCmdSetViewport(handle, 0, 1, &viewport);
            // The scissor is the viewport's, kept inside the area drawn.
            VkRect2D scissor = rendering.renderArea;
            if (lightcamera && !camera->viewportset)
                scissor.extent = {std::min(scissor.extent.width, uint32_t(std::max(0, lightsize.x))),
                                  std::min(scissor.extent.height, uint32_t(std::max(0, lightsize.y)))};
            vkCmdSetScissor(handle, 0, 1, &scissor);

            CameraPassState state;
            state.pass = p;
            state.prepass = prepass;
            state.refractionpass = refractionpass;
            state.refracting = refracting;
            state.capture = camera->capturemode;
            state.wireframe = camera->wireframe;
            state.samples = camera->samplecount;
            state.views = settings.views;
            const auto [firstmap, lastmap] = CameraBatchMaps(*camera);
            for (int m = firstmap; m <= lastmap; ++m)
            {
                for (const auto& [key, batch] : list->shaderbatches[size_t(m)])
                {
                    auto family = key.shaderfamily.lock();
                    // The key holds its shader family weakly, so a family released since the list
                    // was built drops its batches here.
                    if (batch.commandcount <= 0 || !family) continue;
                    // The last matching line wins: capture beats shadow, which beats depth. Probes
                    // are lights but draw with the Base shaders, because they capture the shaded
                    // scene and not a shadow map.
                    int pass = ShaderPassBase;
                    if (depthonly) pass = ShaderPassDepth;
                    if (light && !probe) pass = ShaderPassShadow;
                    if (camera->capturemode) pass = ShaderPassCapture;
                    // A batch that blends or does not write depth must stay out of the prepass, or
                    // it would hide what lies behind it.
                    if (depthonly && (key.blend || !key.depthwrite)) continue;
                    // Splits the batches so that none is drawn in both the main and the refraction
                    // pass. The refraction pass takes the blended ones and the other passes leave
                    // those out; when there is no refraction pass, the main pass draws them too.
                    if (refracting ? !key.blend : (key.blend && refractionpass)) continue;
                    const bool transparency = key.blend && key.refraction;
                    auto shader = RenderShaderFamily::GetShader(family, key, pass, key.primitives, key.skinning,
                                                                transparency, key.tessellation);
                    if (!shader) continue;
                    // Whether the prepass laid this batch's depth down: a
                    // family without a depth-pass variant was not drawn
                    // there, and comparing with EQUAL would hide it.
                    const bool prepassed = prepass && !key.blend && key.depthwrite &&
                                           RenderShaderFamily::GetShader(family, key, ShaderPassDepth, key.primitives,
                                                                         key.skinning, transparency, key.tessellation);

                    RenderPipelineSettings pipelinekey = CameraPipelineKey(key, state, prepassed);
                    // The formats come from the buffer of this pass, which is the refraction
                    // buffer in the last one. With dynamic rendering a pipeline must be made for
                    // the formats it is used with.
                    buffer->GetAttachmentFormats(pipelinekey);
                    pipelinekey.shader = shader;
                    if (depthonlylight) pipelinekey.nocolor = true;
                    auto pipeline = shader->GetPipeline(pipelinekey);
                    if (!pipeline) continue;

                    commands->Retain(pipeline);
                    if (p == 0)
                    {
                        for (const auto& mesh : batch.drawnmeshes) commands->Retain(mesh);
                        if (auto material = batch.material.lock()) commands->Retain(material);
                    }
                    vkCmdBindPipeline(handle, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->GetHandle());
                    vkCmdSetDepthBias(handle, biasconstant, 0.0f, biasslope);

                    CameraPushConstants values;
                    values.cameraid = camera->id;
                    values.bonetexture = BindlessIndex(bones);
                    values.indexoffset = list->clusteroffset;
                    values.previousbonetexture = BindlessIndex(previousbones);
                    // The blend bit varies from batch to batch, which is one reason the whole
                    // block is written and pushed again before each draw.
                    values.shaderflags = shaderflags | (key.blend ? 0x800 : 0);
                    values.targetwidth = lightcamera ? lightsize.x : buffer->width;
                    values.targetheight = lightcamera ? lightsize.y : buffer->height;
                    values.face = face;
                    values.projectionmode = camera->projectionmode;
                    values.secondmode = camera->secondmode == 2 ? 1 : 0;
                    values.refraction = {0, 0, 0, 0};
                    // The shaders read the depth of the main target while the pass tests against
                    // the copy, so no image is both sampled and attached as depth.
                    if (refracting)
                        values.refraction = {0, target->depthattachment ? target->depthattachment->GetBindlessIndex() : -1,
                                             -1, -1};
                    values.depthtextures = depthtextures;
                    PushConstantBlock block;
                    WriteCameraPushConstants(block, values);
                    vkCmdPushConstants(handle, device->pipelinelayouta, VkShaderStageFlags(0x7fffffff), 0,
                                       uint32_t(block.bytes.size()), block.bytes.data());
                    DrawBatch(*commands, batch, indirect);
                }
            }
            vkCmdEndRendering(handle);
            // Stores the depth of pass 0 for the history: the prepass depth when there is one, the
            // main pass depth otherwise. The copy must wait for vkCmdEndRendering.
            if (p == 0 && camera->auxiliarybuffers && target->depthattachment && otherdepthhistory)
                commands->CopyImage(target->depthattachment, otherdepthhistory, 0, 0, 1);
        }

        // Builds the colour history: level 0 is a plain copy, and each further level is blurred
        // horizontally into the scratch texture, then vertically back into the history. Level i is
        // made from level i - 1, so the levels must run upwards.
        if (camera->auxiliarybuffers && historysource && historycolor && historyscratch && manager)
        {
            commands->CopyImage(historysource, historycolor, 0, 0, 1);
            for (int i = 1; i < historycolor->CountMipmaps(); ++i)
            {
                // Parameters 0 and 1 are integers, carried by their bits.
                std::array<float, 8> first{}, second{};
                // The second integer follows the level of the input. For i = 2 the horizontal step
                // gets {4, 1} and writes scratch level 2; the vertical step gets {4, 2} and writes
                // history level 2.
                const int firstvalues[2] = {4, i - 1}, secondvalues[2] = {4, i};
                std::memcpy(first.data(), firstvalues, sizeof(firstvalues));
                std::memcpy(second.data(), secondvalues, sizeof(secondvalues));
                DrawFullscreenPass({i == 1 ? historysource : historycolor}, historyscratch,
                                   manager->horizontalblurshader, i, 0, first);
                DrawFullscreenPass({historyscratch}, historycolor, manager->verticalblurshader, i, 0, second);
            }
        }
        // The same two-step blur for the refraction colour, with colorchaintexture as the scratch.
        // The loop starts at 1, so level 0 keeps what was rendered, and a texture with a single
        // level needs no draws.
        if (refractionpass && camera->colortexture && camera->colorchaintexture && manager)
            for (int i = 1; i < camera->colortexture->CountMipmaps(); ++i)
            {
                DrawTextureLevel(camera->colortexture, camera->colorchaintexture, manager->horizontalblurshader, i, 1);
                DrawTextureLevel(camera->colorchaintexture, camera->colortexture, manager->verticalblurshader, i, 1);
            }
        return targetout;
    }

    // Draws one batch in one of two ways. The indirect way reads the commands from the shared
    // buffer, the other walks the same range of the visibility list. The pipeline, push constants
    // and dynamic state must already be set by the caller.
    void RenderContext::DrawBatch(GPUCommandBuffer& commands, const Culling::ShaderBatch& batch, bool indirect)
    {
        const VkCommandBuffer handle = commands.GetHandle();
        const uint32_t limit = device->limits.maxDrawIndirectCount;
        // The device limit is 1 where several draws in one indirect call are not supported, so a
        // batch of many commands has to be recorded draw by draw there.
        if (indirect && limit > 1)
        {
            const auto& arguments = device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_INDIRECT);
            // The offset is in bytes: a batch whose firstcommand is 10 starts at 10 times the size
            // of a DrawCommand. The same size is the stride, so each DrawCommand must begin with
            // the fields of Vulkan's indexed indirect command, in that order.
            vkCmdDrawIndexedIndirect(handle, arguments->GetHandle(),
                                     VkDeviceSize(batch.firstcommand) * sizeof(Culling::DrawCommand),
                                     uint32_t(batch.commandcount), sizeof(Culling::DrawCommand));
            commands.Retain(arguments);
            return;
        }
        if (!visibilitylist) return;
        const auto& drawcommands = visibilitylist->commands;
        // The range is cut to the commands that exist. With 5 commands, a first of 3 and a count
        // of 4, last is min(5, 7) = 5 and commands 3 and 4 are drawn. A first beyond the end
        // leaves last below it, and the loop does not run.
        const size_t first = size_t(std::max(0, batch.firstcommand));
        const size_t last = std::min(drawcommands.size(), first + size_t(std::max(0, batch.commandcount)));
        for (size_t n = first; n < last; ++n)
        {
            const Culling::DrawCommand& c = drawcommands[n];
            vkCmdDrawIndexed(handle, c.indexcount, c.instancecount, c.firstindex, c.vertexoffset, c.firstinstance);
        }
    }
}
