// The full-screen work of a frame: passes into texture levels, probe
// cube-map filtering and the post-effect chains of cameras. Every pass
// draws the renderer's full-screen quad with one shader into the command
// buffer being recorded.
//
// Attachments are declared in the layout their texture is tracked in:
// render targets (TEXTURE_RENDERTARGET) live in the general layout, so a
// target is moved there before it is drawn into and every barrier around
// it names that layout. Sampled inputs are moved to the general layout
// before the barrier that makes them readable.

#include <algorithm>
#include <cstring>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Culling/CameraVisibilityList.h"
#include "Render/RenderCamera.h"
#include "Render/RenderMesh.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"
#include "Render/Vulkan/RenderPipeline.h"
#include "Graphics/RenderPipelineSettings.h"
#include "Render/Vulkan/RenderShader.h"

namespace Veltrane::Render
{
    namespace RenderContextEffectsDetail
    {
        constexpr VkPipelineStageFlags ColorOutput = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        constexpr VkPipelineStageFlags Fragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        // Depth writes can land in either test stage, so a barrier that waits for a depth
        // attachment has to name both.
        constexpr VkPipelineStageFlags FragmentTests =
            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
        // Vulkan wants the stages given to vkCmdPushConstants to cover each stage of the layout's
        // push ranges that the bytes overlap. A change to the push ranges of the pipeline layout
        // has to keep agreeing with this mask.
        constexpr VkShaderStageFlags PushStages = 0x7fffffff;
        constexpr int General = VK_IMAGE_LAYOUT_GENERAL;

        // The 128 bytes pushed with a pass, as 32-bit words.
        struct PushRecord
        {
            // Zeroed at construction, so a word no pass writes is pushed as 0 and not as leftover
            // memory.
            std::array<uint32_t, 32> words{};

            // The offset is in bytes and has to be a multiple of 4 below 128, with no check made
            // here: offset 80 lands in word 20. The bits are copied unchanged, so the shader has
            // to read each word as the type it was written with.
            void Int(int offset, int32_t value) { std::memcpy(&words[size_t(offset / 4)], &value, 4); }
            void Float(int offset, float value) { std::memcpy(&words[size_t(offset / 4)], &value, 4); }
        };

        // A missing texture becomes -1, so an unused input slot differs from index 0.
        int SlotOf(const std::shared_ptr<RenderTexture>& texture)
        {
            return texture ? texture->GetBindlessIndex() : -1;
        }

        // A pure memory dependency: old and new layout are the same, so the texture must already
        // be in that layout when the barrier executes. The change of layout itself is the job of
        // MoveTo. The levels are mip to mip + mips - 1, the layers likewise.
        VkImageMemoryBarrier ImageBarrier(RenderTexture& texture, VkAccessFlags from, VkAccessFlags to, int layout,
                                          int mip, int mips, int layer, int layers)
        {
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barrier.srcAccessMask = from;
            barrier.dstAccessMask = to;
            barrier.oldLayout = VkImageLayout(layout);
            barrier.newLayout = VkImageLayout(layout);
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = texture.GetImage();
            barrier.subresourceRange = {texture.GetAspect(), uint32_t(mip), uint32_t(mips), uint32_t(layer),
                                        uint32_t(layers)};
            return barrier;
        }

        // Records the whole list as one barrier command. The two stage masks apply to each entry,
        // so they have to support the access flags that ImageBarrier put in them.
        void Barriers(GPUCommandBuffer& commands, VkPipelineStageFlags from, VkPipelineStageFlags to,
                      const std::vector<VkImageMemoryBarrier>& barriers)
        {
            if (barriers.empty()) return;
            vkCmdPipelineBarrier(commands.GetHandle(), from, to, 0, 0, nullptr, 0, nullptr, uint32_t(barriers.size()),
                                 barriers.data());
        }

        // Moves each subresource of the range to the layout on its own, so
        // subresources left in different layouts all arrive.
        void MoveTo(GPUCommandBuffer& commands, const std::shared_ptr<RenderTexture>& texture, int layout,
                    VkPipelineStageFlags from, VkPipelineStageFlags to, int mip, int mips, int layer, int layers)
        {
            // One transition for each level and layer pair: one level of a cube map gives six
            // calls, and a count of zero gives none. The calls have to come before
            // vkCmdBeginRendering, since layout changes are not allowed inside a dynamic
            // rendering.
            for (int m = mip; m < mip + mips; ++m)
                for (int l = layer; l < layer + layers; ++l)
                    commands.TransitionLayout(texture, layout, from, to, m, l, 1);
        }

        // A texture about to be sampled: in the general layout, with the
        // writes that made it visible to fragment shaders.
        VkImageMemoryBarrier ReadableInput(GPUCommandBuffer& commands, const std::shared_ptr<RenderTexture>& texture,
                                           VkPipelineStageFlags writers, VkAccessFlags writes, int mip, int mips)
        {
            // The move is recorded here but the barrier is only returned, so the caller still has
            // to hand it to Barriers, with the same writer stages. The order matters because the
            // barrier names the general layout as the one the texture is already in.
            MoveTo(commands, texture, General, writers, Fragment, mip, mips, 0, texture->GetLayers());
            return ImageBarrier(*texture, writes, VK_ACCESS_SHADER_READ_BIT, General, mip, mips, 0,
                                texture->GetLayers());
        }

        // The view drawn into: the texture's only view when it has one level
        // and one layer, else the view of that level and layer.
        VkImageView LevelView(RenderTexture& texture, int mip, int layer)
        {
            if (texture.CountMipmaps() == 1 && texture.GetLayers() == 1) return texture.GetCore()->view;
            // GetSubresourceView takes the layer first and the level second, the reverse of this
            // function's own parameters.
            return texture.GetSubresourceView(layer, mip);
        }

        VkRenderingAttachmentInfo Attachment(VkImageView view, int layout)
        {
            VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            attachment.imageView = view;
            attachment.imageLayout = VkImageLayout(layout);
            // Earlier contents are dropped instead of loaded, which fits passes that overwrite
            // their whole area. A pass that blends or leaves pixels undrawn would read or keep
            // undefined values and needs VK_ATTACHMENT_LOAD_OP_LOAD.
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            return attachment;
        }

        // The pipeline of the settings, kept with the command buffer;
        // "Assert failed." when the shader makes none.
        VkPipeline PipelineFor(GPUCommandBuffer& commands, RenderShader& shader, const RenderPipelineSettings& settings)
        {
            std::shared_ptr<RenderPipeline> pipeline = shader.GetPipeline(settings);
            Assert(pipeline != nullptr);
            // The caller gets a bare handle while the local shared pointer ends with this
            // function, so the command buffer has to hold the pipeline for the commands that use
            // it.
            commands.Retain(pipeline);
            return pipeline->GetHandle();
        }

        // The full-screen quad's draw inside one dynamic rendering.
        void DrawQuad(GPUCommandBuffer& commands, VkPipelineLayout layout, const RenderMesh& quad,
                      const VkRenderingInfo& rendering, VkPipeline pipeline, const void* constants, uint32_t size,
                      const iVec2& area)
        {
            // Binds neither an index buffer nor descriptor sets, so the draw relies on those
            // already bound in the command buffer. Layout moves of the attachments have to be
            // recorded before this call and the barriers that make them readable after it.
            const VkCommandBuffer handle = commands.GetHandle();
            vkCmdBeginRendering(handle, &rendering);
            vkCmdPushConstants(handle, layout, PushStages, 0, size, constants);
            vkCmdBindPipeline(handle, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            const VkViewport viewport{0.0f, 0.0f, float(area.x), float(area.y), 0.0f, 1.0f};
            const VkRect2D scissor{{0, 0}, {uint32_t(area.x), uint32_t(area.y)}};
            vkCmdSetViewport(handle, 0, 1, &viewport);
            vkCmdSetScissor(handle, 0, 1, &scissor);
            // Depth bias is command buffer state, so a value set for an earlier draw could
            // otherwise carry over into this one.
            vkCmdSetDepthBias(handle, 0.0f, 0.0f, 0.0f);
            // The quad is a range within larger buffers: indexrangestart is the first index read,
            // and vertexrange->first is added to each index to find its vertex.
            vkCmdDrawIndexed(handle, uint32_t(quad.indexcount), 1, uint32_t(quad.indexrangestart),
                             int32_t(quad.vertexrange->first), 0);
            vkCmdEndRendering(handle);
        }

        // Keeps the pointer to the attachments and does not copy them, so the caller's array has
        // to live until DrawQuad has recorded. A view mask of 0 turns multiview off and draws the
        // single layer; with any other mask Vulkan ignores layerCount and draws one view per set
        // bit.
        VkRenderingInfo Rendering(const iVec2& area, const VkRenderingAttachmentInfo* attachments, int count,
                                  uint32_t viewmask)
        {
            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, {uint32_t(area.x), uint32_t(area.y)}};
            rendering.layerCount = 1;
            rendering.viewMask = viewmask;
            rendering.colorAttachmentCount = uint32_t(count);
            rendering.pColorAttachments = attachments;
            return rendering;
        }

        // An image view the recorded commands use, destroyed once the GPU
        // is done with the last submission that could have used it.
        class RecordedView : public Object
        {
        public:
            // Takes over the view: from here on this object is the one that destroys it, so the
            // caller must not. Holding the device keeps it alive until the destructor has queued
            // the work.
            RecordedView(std::shared_ptr<GPUDevice> owner, VkImageView made) : device(std::move(owner)), view(made) {}
            ~RecordedView() override
            {
                if (!view) return;
                // The function copies the two handles and not this, because it may run after the
                // object is gone.
                device->GetDeletionQueue().Push(
                    [handle = device->GetHandle(), view = view] { vkDestroyImageView(handle, view, nullptr); });
            }

            std::shared_ptr<GPUDevice> device;
            VkImageView view = VK_NULL_HANDLE;
        };

        // A view of one level over the first layers, for drawing them as the
        // views of one multiview pass.
        std::shared_ptr<RecordedView> LayersView(const std::shared_ptr<GPUDevice>& device, RenderTexture& texture,
                                                 int mip, int layers)
        {
            // Makes a new view on each call and returns null when Vulkan refuses. The caller has
            // to retain the result with the command buffer, or the view is queued for destruction
            // as soon as the last pointer goes.
            VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            info.image = texture.GetImage();
            // An array view lets view index n of a multiview pass write layer n, with the base
            // layer fixed at 0.
            info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            info.format = VkFormat(texture.GetFormat());
            info.subresourceRange = {texture.GetAspect(), uint32_t(mip), 1, 0, uint32_t(layers)};
            VkImageView view = VK_NULL_HANDLE;
            if (vkCreateImageView(device->GetHandle(), &info, nullptr, &view) != VK_SUCCESS) return nullptr;
            return std::make_shared<RecordedView>(device, view);
        }

        // The quad passes draw; null before the first render handed it over.
        std::shared_ptr<RenderMesh> FullscreenQuad()
        {
            // Also null when there is no manager, when the mesh has no vertex range or when it has
            // no indices, so DrawQuad can use those fields unchecked. The passes treat null as
            // nothing to draw and return.
            RenderingThreadManager* manager = RenderingThreadManager::Get();
            std::shared_ptr<RenderMesh> quad = manager ? manager->placeholderquad : nullptr;
            return quad && quad->vertexrange && quad->indexcount > 0 ? quad : nullptr;
        }

        // The target of a subpass that is not an effect's last: the effect's
        // textures it lists, at its level, sized by the first.
        std::shared_ptr<RenderBuffer> SubpassBuffer(const std::shared_ptr<GPUDevice>& device,
                                                    GPUCommandBuffer& commands, RenderPostEffect& effect,
                                                    const PostEffectSubpass& subpass)
        {
            // The first entry has to name a texture of the effect, as the size of the whole buffer
            // is taken from it. The later ones are optional.
            const int first = subpass.colorattachments[0];
            Assert(first >= 0 && size_t(first) < effect.textures.size() && effect.textures[size_t(first)].texture);
            const std::shared_ptr<RenderTexture>& sized = effect.textures[size_t(first)].texture;
            auto buffer = std::make_shared<RenderBuffer>();
            buffer->device = device;
            buffer->SetSize(sized->GetWidth(subpass.miplevel), sized->GetHeight(subpass.miplevel));
            for (size_t i = 0; i < subpass.colorattachments.size(); ++i)
            {
                const int index = subpass.colorattachments[i];
                // The first negative index ends the list: 3, 5, -1, 7 attaches textures 3 and 5 to
                // slots 0 and 1 and does not look at 7. This keeps the attachment slots free of
                // gaps.
                if (index < 0) break;
                Assert(size_t(index) < effect.textures.size() && effect.textures[size_t(index)].texture);
                // A view number selects the level: views count levels within
                // the first layer.
                const std::shared_ptr<RenderTexture>& texture = effect.textures[size_t(index)].texture;
                // The attaching itself happens inside the Assert argument, and a refused
                // attachment trips it.
                Assert(buffer->SetColorAttachment(texture, int(i), subpass.miplevel, 0, 0));
                commands.Retain(texture);
            }
            return buffer;
        }
    }

    // Draws one level and one layer of the output from level 0 of up to eight inputs. Inputs are
    // made readable first, then the output is moved and drawn, and last the drawn level is made
    // readable, so passes can follow one another with no barrier of the caller's. It has to run
    // while a command buffer is being recorded.
    void RenderContext::DrawFullscreenPass(const std::vector<std::shared_ptr<RenderTexture>>& inputs,
                                           std::shared_ptr<RenderTexture> output, std::shared_ptr<RenderShader> shader,
                                           int mip, int layer, const std::array<float, 8>& parameters)
    {
        using namespace RenderContextEffectsDetail;
        Assert(recordingcommands != nullptr);
        GPUCommandBuffer& commands = *recordingcommands;
        for (const auto& input : inputs) commands.Retain(input);
        commands.Retain(output);
        commands.Retain(shader);
        // A blur shader whose module did not load draws nothing; neither
        // does a frame before the full-screen quad exists.
        const std::shared_ptr<RenderMesh> quad = FullscreenQuad();
        // Returns before any barrier or layout move, so the output keeps its contents and its
        // layout.
        if (!shader || !quad) return;
        Assert(output != nullptr);

        std::vector<VkImageMemoryBarrier> barriers;
        // Null entries are allowed and get no barrier; the push record below gives them slot -1.
        for (const auto& input : inputs)
            if (input)
                barriers.push_back(
                    ReadableInput(commands, input, ColorOutput, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, 1));
        Barriers(commands, ColorOutput, Fragment, barriers);

        PushRecord record;
        // Eight slots at bytes 80 to 108. With two inputs, bytes 80 and 84 hold their indices and
        // 88 to 108 hold -1.
        for (size_t n = 0; n < 8; ++n) record.Int(80 + int(n) * 4, n < inputs.size() ? SlotOf(inputs[n]) : -1);
        // The parameters are split in two blocks: 0 to 3 go to words 28 to 31, which are bytes 112
        // to 124 just after the input slots, and 4 to 7 go to bytes 48 to 60.
        for (int n = 0; n < 4; ++n) std::memcpy(&record.words[size_t(28 + n)], &parameters[size_t(n)], 4);
        for (int n = 0; n < 4; ++n) record.Float(48 + n * 4, parameters[size_t(4 + n)]);

        RenderPipelineSettings settings;
        settings.views = 1;
        settings.colorattachmentcount = 1;
        // With dynamic rendering there is no render pass object to carry the formats, so the
        // pipeline has to be made for the very format and attachment count it will draw into.
        settings.colorformats[0] = output->GetFormat();
        const VkPipeline pipeline = PipelineFor(commands, *shader, settings);

        const int layout = AttachmentLayout(*output);
        // Only the drawn level and layer move. Waiting on fragment shaders keeps earlier passes
        // that sample this level ahead of the overwrite.
        MoveTo(commands, output, layout, Fragment, ColorOutput, mip, 1, layer, 1);
        const iVec2 area(output->GetWidth(mip), output->GetHeight(mip));
        const VkRenderingAttachmentInfo attachment = Attachment(LevelView(*output, mip, layer), layout);
        DrawQuad(commands, device->pipelinelayouta, *quad, Rendering(area, &attachment, 1, 0), pipeline,
                 record.words.data(), 128, area);

        // Covers only the level and layer just written. A later pass that samples it then sees the
        // finished colours.
        Barriers(commands, ColorOutput, Fragment,
                 {ImageBarrier(*output, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, layout, mip, 1,
                               layer, 1)});
    }

    // Draws level mip of the destination's first viewcount layers from level 0 of the source. One
    // view goes through the plain view of layer 0, while several go through an array view and a
    // multiview pipeline, so a single draw fills all the layers.
    void RenderContext::DrawTextureLevel(std::shared_ptr<RenderTexture> source,
                                         std::shared_ptr<RenderTexture> destination,
                                         std::shared_ptr<RenderShader> shader, int mip, int viewcount)
    {
        using namespace RenderContextEffectsDetail;
        Assert(recordingcommands != nullptr);
        GPUCommandBuffer& commands = *recordingcommands;
        commands.Retain(source);
        commands.Retain(destination);
        commands.Retain(shader);
        const std::shared_ptr<RenderMesh> quad = FullscreenQuad();
        if (!shader || !quad) return;
        Assert(source != nullptr && destination != nullptr);
        // The views map to layers from 0 upwards, so there can't be more of them than the
        // destination has layers.
        Assert(viewcount >= 1 && viewcount <= destination->GetLayers());

        // The source may have been written by a fragment shader or as a colour attachment, so the
        // barrier waits for both kinds of write.
        Barriers(commands, Fragment | ColorOutput, Fragment,
                 {ReadableInput(commands, source, Fragment | ColorOutput,
                                VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0, 1)});

        // Several views draw the layers of the level through one view of
        // them all, the view index choosing the layer.
        const int layout = AttachmentLayout(*destination);
        MoveTo(commands, destination, layout, Fragment, ColorOutput, mip, 1, 0, viewcount);
        VkImageView view = LevelView(*destination, mip, 0);
        if (viewcount > 1)
        {
            std::shared_ptr<RecordedView> layers = LayersView(device, *destination, mip, viewcount);
            Assert(layers != nullptr);
            // The local pointer ends with this block while the recorded commands still need the
            // view, so the command buffer has to hold it.
            commands.Retain(layers);
            view = layers->view;
        }
        const VkRenderingAttachmentInfo attachment = Attachment(view, layout);

        RenderPipelineSettings settings;
        // Vulkan requires the view mask of the pipeline to equal that of the rendering it is used
        // in, so this count and the ViewMask argument below have to come from the same value.
        settings.views = viewcount;
        settings.colorattachmentcount = 1;
        settings.colorformats[0] = destination->GetFormat();
        const VkPipeline pipeline = PipelineFor(commands, *shader, settings);

        const iVec2 area(destination->GetWidth(mip), destination->GetHeight(mip));
        PushRecord record;
        // Size and level are those of the destination, and the source's slot goes where
        // DrawFullscreenPass puts its first input.
        record.Int(32, area.x);
        record.Int(36, area.y);
        record.Int(40, mip);
        record.Int(80, SlotOf(source));
        DrawQuad(commands, device->pipelinelayouta, *quad, Rendering(area, &attachment, 1, ViewMask(viewcount)),
                 pipeline, record.words.data(), 128, area);

        Barriers(commands, ColorOutput, Fragment,
                 {ImageBarrier(*destination, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, layout,
                               mip, 1, 0, viewcount)});
    }

    // Fills each level of the destination cube map with one draw that writes all six faces at
    // once, one colour attachment per face. The mode is passed to the shader untouched.
    void RenderContext::FilterCubemap(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                                      int mode)
    {
        using namespace RenderContextEffectsDetail;
        Assert(recordingcommands != nullptr);
        GPUCommandBuffer& commands = *recordingcommands;
        commands.Retain(source);
        commands.Retain(destination);
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        std::shared_ptr<RenderShader> shader = manager ? manager->iblfiltershader : nullptr;
        const std::shared_ptr<RenderMesh> quad = FullscreenQuad();
        if (!shader || !quad) return;
        commands.Retain(shader);
        Assert(source != nullptr && destination != nullptr);
        Assert(source->GetLayers() == 6 && destination->GetLayers() == 6);

        // All levels of the source are made readable, not just level 0 as in the other passes, so
        // the shader may sample any of them.
        Barriers(commands, Fragment | ColorOutput, Fragment,
                 {ReadableInput(commands, source, Fragment | ColorOutput,
                                VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0,
                                source->CountMipmaps())});

        RenderPipelineSettings settings;
        settings.views = 1;
        settings.colorattachmentcount = 6;
        for (int face = 0; face < 6; ++face) settings.colorformats[size_t(face)] = destination->GetFormat();
        // The formats and the attachment count are the same at each level, so one pipeline serves
        // the whole loop.
        const VkPipeline pipeline = PipelineFor(commands, *shader, settings);

        const int levels = destination->CountMipmaps();
        const int layout = AttachmentLayout(*destination);
        // The whole destination is moved once, ahead of the loop. Each level writes subresources
        // of its own and only the source's slot is pushed, so no barrier is needed between the
        // levels.
        MoveTo(commands, destination, layout, Fragment, ColorOutput, 0, levels, 0, 6);
        // The width stands for both sides, as cube faces are square.
        int size = destination->GetWidth(0);
        for (int level = 0; level < levels; ++level)
        {
            std::array<VkRenderingAttachmentInfo, 6> attachments;
            for (int face = 0; face < 6; ++face)
                attachments[size_t(face)] = Attachment(destination->GetSubresourceView(face, level), layout);
            PushRecord record;
            // One level alone is the unfiltered source.
            record.Float(0, levels > 1 ? float(level) / float(levels - 1) : 0.0f);
            record.Int(16, 32);
            record.Int(20, level);
            // The width of level 0 at each step, not the size of the level being drawn; the level
            // itself is in the word at byte 20.
            record.Int(24, destination->GetWidth(0));
            record.Int(28, mode);
            record.Int(32, SlotOf(source));
            const iVec2 area(size, size);
            // Pushes 48 bytes, enough for the last word written, at byte 32. A field added at byte
            // 48 or later would not reach the shader unless this size grows.
            DrawQuad(commands, device->pipelinelayouta, *quad, Rendering(area, attachments.data(), 6, 0), pipeline,
                     record.words.data(), 48, area);
            // Halves as mip levels do and stops at 1: a width of 8 gives 8, 4, 2 and 1.
            size = std::max(size / 2, 1);
        }

        Barriers(commands, ColorOutput, Fragment,
                 {ImageBarrier(*destination, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, layout, 0,
                               levels, 0, 6)});
    }

    // Runs the effects in order, each reading the colour the one before it left in previous. The
    // last subpass of the last effect draws to the camera's render target or the frame's, the last
    // subpass of an earlier effect to one of two alternating buffers, and other subpasses to
    // textures of their own effect. With no effects it only makes the scene's textures readable.
    void RenderContext::RecordPostEffects(std::shared_ptr<RenderBuffer> drawn, std::shared_ptr<RenderTexture> depth,
                                          std::shared_ptr<RenderBuffer> effectbuffer,
                                          std::shared_ptr<RenderCamera> camera,
                                          const std::vector<std::shared_ptr<RenderPostEffect>>& effects,
                                          std::shared_ptr<Culling::CameraVisibilityList> list,
                                          const std::vector<std::shared_ptr<Core::IDHandle>>& handles)
    {
        using namespace RenderContextEffectsDetail;
        Assert(recordingcommands != nullptr && camera != nullptr);
        GPUCommandBuffer& commands = *recordingcommands;
        commands.Retain(drawn);
        // All four conditions have to hold before the refraction buffer is touched. The same flag
        // decides below whether its textures get a barrier and whether effects may sample them.
        const bool refraction = list && list->needsrefraction && camera->refraction && camera->refractionbuffer;
        Assert(effectbuffer != nullptr);
        commands.Retain(effectbuffer);
        const std::shared_ptr<RenderMesh> quad = FullscreenQuad();
        if (!quad) return;

        // What the scene pass wrote becomes readable, each texture once.
        {
            std::vector<std::shared_ptr<RenderTexture>> written;
            for (const auto& texture : effectbuffer->colorattachments)
                if (texture) written.push_back(texture);
            // The depth passed in can be the very texture attached to the effect buffer, which is
            // one way the list gets duplicates.
            for (const auto& texture : {effectbuffer->depthattachment, depth})
                if (texture) written.push_back(texture);
            if (refraction)
                for (size_t slot = 0; slot < 2; ++slot)
                    if (const auto& texture = camera->refractionbuffer->colorattachments[slot])
                        written.push_back(texture);
            // std::unique removes only neighbours, so equal pointers have to be sorted next to
            // each other first. The order itself has no meaning.
            std::sort(written.begin(), written.end());
            written.erase(std::unique(written.begin(), written.end()), written.end());
            std::vector<VkImageMemoryBarrier> barriers;
            for (const auto& texture : written)
                barriers.push_back(ReadableInput(commands, texture, Fragment | ColorOutput | FragmentTests,
                                                 VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                                     ((texture->GetAspect() & VK_IMAGE_ASPECT_COLOR_BIT)
                                                          ? 0
                                                          : VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT),
                                                 0, 1));
            Barriers(commands, Fragment | ColorOutput | FragmentTests, Fragment, barriers);
        }

        // The input of the first effect is the scene's colour. It moves on only after the last
        // subpass of an effect.
        std::shared_ptr<RenderTexture> previous = effectbuffer->colorattachments[0];
        int pingpong = 0;
        // Turns a sampler code of a subpass into a texture. It captures previous by reference, so
        // the same code gives a new texture once an effect is done. The named codes are matched
        // first, and others count as an index into the effect's own textures. A missing texture or
        // an index out of range gives null, which is pushed as slot -1.
        auto sampled = [&](const RenderPostEffect& effect, int code) -> std::shared_ptr<RenderTexture> {
            switch (code)
            {
            case SAMPLER_PREVPASS:
                return previous;
            case SAMPLER_NORMAL:
                return camera->normaltexture;
            case SAMPLER_DEPTH:
                return depth;
            case SAMPLER_METALLICROUGHNESS:
                return camera->metallicroughnesstexture;
            case SAMPLER_ALBEDO:
                return camera->albedotexture;
            case SAMPLER_TRANSPARENCY:
                return refraction ? camera->refractionbuffer->colorattachments[0] : nullptr;
            case SAMPLER_TRANSPARENCY_NORMAL:
                return refraction ? camera->refractionbuffer->colorattachments[1] : nullptr;
            case SAMPLER_ZPOSITION:
                return camera->zpositiontexture;
            default:
                return code >= 0 && size_t(code) < effect.textures.size() ? effect.textures[size_t(code)].texture
                                                                          : nullptr;
            }
        };

        for (size_t e = 0; e < effects.size(); ++e)
        {
            const std::shared_ptr<RenderPostEffect>& effect = effects[e];
            Assert(effect != nullptr);
            commands.Retain(effect);
            const bool lasteffect = e + 1 == effects.size();
            // The list of handles may be shorter than the list of effects; an effect without one
            // gets -1 in the push record.
            const std::shared_ptr<Core::IDHandle> handle = e < handles.size() ? handles[e] : nullptr;
            if (handle) commands.Retain(handle);
            for (size_t s = 0; s < effect->subpasses.size(); ++s)
            {
                // Taken by non-const reference because the buffer built below is stored in the
                // subpass.
                PostEffectSubpass& subpass = effect->subpasses[s];
                const bool lastsubpass = s + 1 == effect->subpasses.size();
                const bool lastofall = lastsubpass && lasteffect;
                int mip = 0;
                bool subpassbuffer = false;
                std::shared_ptr<RenderBuffer> target;
                if (lastofall)
                    target = camera->rendertarget ? camera->rendertarget : frametarget;
                else if (lastsubpass)
                    target = camera->posteffectbuffers[size_t(pingpong)];
                else
                {
                    mip = subpass.miplevel;
                    subpassbuffer = true;
                    // Built on first use and kept with the subpass, so later frames reuse it. It
                    // goes on using the textures and level it was built from until something
                    // clears the pointer.
                    if (!subpass.buffer) subpass.buffer = SubpassBuffer(device, commands, *effect, subpass);
                    target = subpass.buffer;
                }
                Assert(target != nullptr);
                commands.Retain(target);

                std::shared_ptr<RenderShader> shader = subpass.shaders[0];
                // Cameras with more than one sample use the second shader when there is one and
                // otherwise fall back to the first.
                if (camera->samplecount > 1 && subpass.shaders[1]) shader = subpass.shaders[1];
                Assert(shader != nullptr);
                commands.Retain(shader);

                RenderPipelineSettings settings;
                // Fills in the formats of the target, including depth, so the lines that override
                // the depth format and the count have to come after it.
                target->GetAttachmentFormats(settings);
                // Passes draw colour alone, whatever depth the target has.
                settings.depthformat = 0;
                // Capped at eight, the size of the attachment array below.
                const int count = std::min(target->CountColorAttachments(), 8);
                Assert(count >= 1);
                settings.colorattachmentcount = count;
                const VkPipeline pipeline = PipelineFor(commands, *shader, settings);

                std::array<VkRenderingAttachmentInfo, 8> attachments;
                for (int i = 0; i < count; ++i)
                {
                    const std::shared_ptr<RenderTexture>& texture = target->colorattachments[size_t(i)];
                    const int layout = AttachmentLayout(*texture);
                    // The target may have been sampled or drawn into by an earlier pass, so the
                    // move waits for both stages.
                    MoveTo(commands, texture, layout, Fragment | ColorOutput, ColorOutput, mip, 1, 0, 1);
                    // A subpass buffer draws into one level of its textures.
                    VkImageView view = subpassbuffer ? VK_NULL_HANDLE : target->colorviews[size_t(i)];
                    // Also the fallback when the target holds no view for this attachment; mip is
                    // 0 for all but subpass buffers.
                    if (!view) view = LevelView(*texture, mip, 0);
                    attachments[size_t(i)] = Attachment(view, layout);
                }

                PushRecord record;
                record.Int(0, camera->id);
                record.Int(8, list ? list->clusteroffset : 0);
                // The flag is set only for the pass that draws into the final target.
                record.Int(16, lastofall ? 0x2 : 0);
                // The size of the first attachment at the drawn level serves as the render area
                // for all of them, so the others have to be at least as large.
                const iVec2 area(target->colorattachments[0]->GetWidth(mip),
                                 target->colorattachments[0]->GetHeight(mip));
                record.Int(32, area.x);
                record.Int(36, area.y);
                record.Int(44, camera->projectionmode);
                record.Int(64, handle ? handle->first : -1);
                // Looked up at record time, since what the previous-pass code means changes from
                // one effect to the next.
                for (size_t n = 0; n < 8; ++n)
                    record.Int(80 + int(n) * 4, SlotOf(sampled(*effect, subpass.samplers[n])));
                DrawQuad(commands, device->pipelinelayouta, *quad, Rendering(area, attachments.data(), count, 0),
                         pipeline, record.words.data(), 128, area);

                std::vector<VkImageMemoryBarrier> barriers;
                for (int i = 0; i < count; ++i)
                {
                    RenderTexture& texture = *target->colorattachments[size_t(i)];
                    // Names the layout AttachmentLayout gave before the draw. Without this barrier
                    // the next subpass could sample the colours before they are written.
                    barriers.push_back(ImageBarrier(texture, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                                    VK_ACCESS_SHADER_READ_BIT, AttachmentLayout(texture), mip, 1, 0,
                                                    1));
                }
                Barriers(commands, ColorOutput, Fragment, barriers);

                if (lastsubpass)
                {
                    // Only the last subpass of an effect moves this on, so all subpasses of one
                    // effect that sample the previous pass read the output of the effect before,
                    // not that of the subpass before. To read an earlier subpass they sample the
                    // effect's own texture by index.
                    previous = target->colorattachments[0];
                    pingpong ^= 1;
                }
            }
        }
    }
}
