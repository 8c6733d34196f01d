/*
 * Keeps the images a frame is drawn into in step with the Vulkan records that describe them.
 * Initialize makes textures, while SetColorAttachment and SetDepthAttachment take them from the
 * caller; these paths fill the attachment records and then have UpdateColorViews rebuild the view
 * array. PrepareAttachments records the layout changes needed before drawing. Captures go their
 * own way: RequestCapture queues, PrepareCaptureTexture must have made the target, and
 * ProcessCapture copies, waits and moves the result to finishedcaptures. ReleaseBuffer lets go of
 * the attachments, and last of the device.
 */
#include "Render/Vulkan/RenderBuffer.h"

#include <cstring>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Culling/CullingBuffer.h"
#include "Render/RenderTexture.h"
#include "Render/RenderTextureSet.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUCommandPool.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Graphics/RenderPipelineSettings.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace RenderBufferDetail
    {
        constexpr int AttachmentFlag = TEXTURE_RENDERTARGET;
        constexpr VkPipelineStageFlags FragmentShader = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        constexpr VkPipelineStageFlags ColorOutput = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;

        // The view number's level: views count levels within each layer.
        int ViewLevel(const std::shared_ptr<RenderTexture>& texture, int view)
        {
            const int levels = std::max(texture->CountMipmaps(), 1);
            // Views run through the levels of layer 0, then those of layer 1: with 4 levels, view
            // 6 is level 2 of layer 1. For a 3D texture the view number is used as the level
            // itself.
            return texture->GetType() == TEXTURE_3D ? view : view % levels;
        }

        VkImageView NumberedView(const std::shared_ptr<RenderTexture>& texture, int view)
        {
            const auto& views = texture->GetCore()->subresourceviews;
            // The sign is tested first, because the cast would turn -1 into a huge index. A number
            // outside the list gives VK_NULL_HANDLE.
            return view >= 0 && size_t(view) < views.size() ? views[size_t(view)] : VK_NULL_HANDLE;
        }
    }

    int AttachmentLayout(RenderTexture& texture)
    {
        // Tested before the aspect, so a depth texture with this flag is kept in the general
        // layout too. The attachment records and the transitions in PrepareAttachments both take
        // their layout from here, and the two must agree.
        if (texture.GetFlags() & TEXTURE_RENDERTARGET) return VK_IMAGE_LAYOUT_GENERAL;
        return (texture.GetAspect() & VK_IMAGE_ASPECT_COLOR_BIT) ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                                                                 : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
    }

    // clearcolor is bound to clearcolor_ before that member is constructed, which is allowed
    // because nothing is read through it yet. Being a reference member, it also rules out the
    // default copy assignment.
    RenderBuffer::RenderBuffer() : clearcolor(clearcolor_), cullingbuffer(std::make_shared<Culling::CullingBuffer>())
    {
        renderinginfo.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
        depthattachmentinfo.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
        // The braces set sType and zero the other fields; the array has no initialiser of its own
        // in the class.
        for (auto& info : colorattachmentinfos) info = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    }

    RenderBuffer::~RenderBuffer()
    {
        // This class's release, whatever the object is.
        ReleaseBuffer();
    }

    // Changes the recorded numbers and leaves the attachments as they are. SetColorAttachment
    // compares new textures with these numbers, and captures are sized by them.
    void RenderBuffer::SetSize(int newwidth, int newheight)
    {
        Assert(newwidth > 0 && newheight > 0);
        width = newwidth;
        height = newheight;
    }

    void RenderBuffer::RequestCapture(int tag, std::shared_ptr<Object> extra)
    {
        FrameCapture request;
        request.tag = tag;
        request.extra = std::move(extra);
        pendingcaptures.push_back(std::move(request));
    }

    std::shared_ptr<RenderTexture> RenderBuffer::GetCaptureSource()
    {
        return colorattachments[0];
    }

    // Gives the format of both the capture texture and the pixmap, so that rows can be copied
    // between them as plain bytes. An override has to match the texture GetCaptureSource returns.
    int RenderBuffer::GetCaptureFormat()
    {
        return colorattachments[0] ? colorattachments[0]->GetFormat() : 0;
    }

    void RenderBuffer::PrepareCaptureTexture()
    {
        // A resize makes the old texture useless: ProcessCapture asserts that the capture texture
        // has exactly the buffer's size.
        if (capturetexture && (capturetexture->GetWidth(0) != width || capturetexture->GetHeight(0) != height))
            capturetexture.reset();
        if (capturetexture) return;
        capturetexture = std::make_shared<RenderTexture>();
        capturetexture->Initialize(TEXTURE_2D, GetCaptureFormat(), width, height, 1, 0, false, 1,
                                   TextureFlags(RenderTexture::FLAG_HOSTVISIBLE), 1, 0);
    }

    // Serves at most one request per call and blocks until the GPU is idle, twice. Without a
    // source, a capture texture or a device it returns early and the request stays queued, so
    // PrepareCaptureTexture has to run first.
    void RenderBuffer::ProcessCapture()
    {
        if (pendingcaptures.empty() || !device) return;
        std::shared_ptr<RenderTexture> source = GetCaptureSource();
        if (!source || !capturetexture) return;
        // Work submitted earlier may still be writing the source image, so it has to finish before
        // the copy is submitted.
        VkCheck(device->WaitIdle());

        auto commands = std::make_shared<GPUCommandBuffer>(device->commandpools[0], VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                           GPUCommandBuffer::KIND_RENDER);
        commands->Reset();
        commands->Begin();
        commands->CopyImage(source, capturetexture, 0, 0, 1);
        // The copy's bytes must reach the host's view of the memory.
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands->GetHandle(), VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        commands->End();
        VkCommandBuffer handle = commands->GetHandle();
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &handle;
        VkCheck(vkQueueSubmit(device->graphicsqueue, 1, &submit, VK_NULL_HANDLE));
        device->GetDeletionQueue().CountSubmission();
        // The submission carries no fence, so this wait is what tells that the copy is done. Only
        // then may the command buffer be released and the memory read.
        VkCheck(device->WaitIdle());
        commands->Release();

        GPUAllocator* allocator = device->GetAllocator();
        GPUAllocation* allocation = capturetexture->GetCore()->allocation;
        VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkSubresourceLayout layout{};
        // The driver chooses where the image starts in its memory and how far apart its rows are,
        // so both have to be asked for.
        vkGetImageSubresourceLayout(device->GetHandle(), capturetexture->GetImage(), &subresource, &layout);
        Assert(capturetexture->GetWidth(0) == width && capturetexture->GetHeight(0) == height);

        void* mapped = nullptr;
        if (allocator->MapMemory(allocation, &mapped) != VK_SUCCESS) return;
        const TextureFormat format = TextureFormat(GetCaptureFormat());
        std::shared_ptr<Pixmap> pixmap = CreatePixmap(width, height, format);
        const uint64_t rowbytes = uint64_t(GetFormatBlockSize(format)) * uint64_t(width);
        const uint64_t available = allocator->GetAllocationInfo(allocation).size;
        // layout.offset is compared with available before the subtraction, which would otherwise
        // wrap to a huge number and let the size test pass.
        if (!pixmap || layout.offset > available || available - layout.offset < pixmap->pixels->GetSize())
        {
            allocator->UnmapMemory(allocation);
            Assert(false);
        }
        const auto* from = static_cast<const uint8_t*>(mapped) + layout.offset;
        auto* to = static_cast<uint8_t*>(pixmap->pixels->Data());
        // Rows are tightly packed in the pixmap but may be padded in the image, so one copy of the
        // whole would shear the picture. With rowbytes 400 and rowPitch 512, row 2 is read at 1024
        // and written at 800.
        for (int row = 0; row < height; ++row)
            std::memcpy(to + uint64_t(row) * rowbytes, from + uint64_t(row) * layout.rowPitch, rowbytes);
        allocator->UnmapMemory(allocation);

        FrameCapture capture = std::move(pendingcaptures.front());
        pendingcaptures.pop_front();
        capture.pixmap = std::move(pixmap);
        // owner is weak, so it is locked here and the finished capture holds a strong reference,
        // keeping the framebuffer alive until the capture is gone.
        if (std::shared_ptr<Object> framebuffer = owner.lock())
        {
            capture.owner = std::move(framebuffer);
            finishedcaptures.push_back(std::move(capture));
        }
    }

    // Starts from an empty array, so slots past the leading run of attachments end up with null
    // views. The result depends on colorattachments and viewselection, which must both be up to
    // date before the call.
    void RenderBuffer::UpdateColorViews()
    {
        colorviews = {};
        const int count = CountColorAttachments();
        for (int slot = 0; slot < count; ++slot)
        {
            const std::shared_ptr<RenderTexture>& texture = colorattachments[size_t(slot)];
            if (!texture) continue;
            const int view = viewselection[size_t(slot)].x;
            colorviews[size_t(slot)] =
                view > 0 ? RenderBufferDetail::NumberedView(texture, view) : texture->GetCore()->view;
        }
    }

    void RenderBuffer::PrepareAttachments(std::shared_ptr<GPUCommandBuffer> commands, int firstlayer, int layercount)
    {
        using namespace RenderBufferDetail;
        if (device) commands->Retain(device->textureset);
        for (const auto& texture : colorattachments)
        {
            // Stops at the first gap, as CountColorAttachments does; a texture in a later slot
            // gets no transition here.
            if (!texture) break;
            commands->TransitionLayout(texture, AttachmentLayout(*texture), FragmentShader, ColorOutput, 0, firstlayer,
                                       layercount);
        }
        if (depthattachment)
            commands->TransitionLayout(depthattachment, AttachmentLayout(*depthattachment), FragmentShader, ColorOutput,
                                       0, firstlayer, layercount);
    }

    void RenderBuffer::Release()
    {
        ReleaseBuffer();
    }

    // Shared by Release and the destructor, and not virtual, so it does the same work from either.
    // A second run finds no device and no views and has nothing left to destroy.
    void RenderBuffer::ReleaseBuffer()
    {
        released = true;
        // Must come before the device is reset, since destroying a view needs its handle. With
        // ownsviews false the handles are just forgotten, not destroyed.
        if (ownsviews && device)
            for (VkImageView view : colorviews)
                if (view) vkDestroyImageView(device->GetHandle(), view, nullptr);
        colorviews = {};
        colorattachments = {};
        depthattachment.reset();
        device.reset();
    }

    // Unlike CountColorAttachments, this looks past gaps. With slots 0 and 2 filled it writes a
    // count of 2 and format 0 for slot 1, where CountColorAttachments gives 1.
    void RenderBuffer::GetAttachmentFormats(RenderPipelineSettings& settings)
    {
        settings.depthformat = depthattachment ? depthattachment->GetFormat() : 0;
        int count = 0;
        for (size_t slot = 0; slot < colorattachments.size(); ++slot)
        {
            settings.colorformats[slot] = colorattachments[slot] ? colorattachments[slot]->GetFormat() : 0;
            if (colorattachments[slot]) ++count;
        }
        settings.colorattachmentcount = count;
    }

    void RenderBuffer::SetClearColor(const Vec4& color)
    {
        // Setting the same colour again must not cost a new recording. The comparison is exact, so
        // the smallest difference counts as a change, and a NaN component does so on every call.
        if (color.x == clearcolor.x && color.y == clearcolor.y && color.z == clearcolor.z && color.w == clearcolor.w)
            return;
        clearcolor_ = color;
        rerecordrequest = true;
    }

    // Fills what is missing: textures already in a slot are kept and get their records written
    // like new ones. Without a device the surface format falls back to 0 and no depth texture is
    // made.
    bool RenderBuffer::Initialize(int format, int newwidth, int newheight, int depth, int colorcount, bool createdepth,
                                  int depthsamples, bool depthflag, int layers, int viewnumber, bool colorflag)
    {
        cullingbuffer->width = newwidth;
        cullingbuffer->height = newheight;
        currentview = viewnumber;
        Core::GameEngine* engine = Core::GameEngine::Get();
        device = engine && engine->renderingthreadmanager ? engine->renderingthreadmanager->device : nullptr;
        width = newwidth;
        height = newheight;
        if (format == 0 || format == TEXTURE_SURFACE) format = device ? int(device->swapchaininfo.imageFormat) : 0;
        // Depth is tested first, so a depth of 2 or more gives a 3D texture even with 6 layers.
        const TextureType type = depth >= 2 ? TEXTURE_3D : layers == 6 ? TEXTURE_CUBE : TEXTURE_2D;

        // One zero block serves every level of the same size.
        std::shared_ptr<Buffer> zeros;
        // Holds one block at a time and replaces it when the size changes. The loops below go
        // through the layers inside each level for that reason: 6 layers with levels of 256, 128
        // and 64 pixels a side need 3 blocks, not 18.
        auto zeroblock = [&zeros](uint64_t size) {
            if (!zeros || zeros->GetSize() != size) zeros = Core::CreateZeroedBuffer(size);
            return zeros;
        };
        for (int slot = 0; slot < std::min(colorcount, 8); ++slot)
        {
            auto& texture = colorattachments[size_t(slot)];
            if (!texture)
            {
                texture = std::make_shared<RenderTexture>();
                texture->Initialize(type, format, newwidth, newheight, 1, 0, colorflag, layers,
                                    TextureFlags(colorflag ? 0x1F : 0x1D), 1, 0);
            }
            colorimages[size_t(slot)] = texture->GetImage();
            colorattachmentinfos[size_t(slot)].imageView = texture->GetCore()->view;
            colorattachmentinfos[size_t(slot)].imageLayout = VkImageLayout(AttachmentLayout(*texture));
            // Outside the test above, so a texture that was already in the slot is filled with
            // zeros as well.
            for (int mip = 0; mip < texture->CountMipmaps(); ++mip)
            {
                const uint64_t size = GetTextureDataSize(uint64_t(texture->GetWidth(mip)), uint64_t(texture->GetHeight(mip)),
                                                         1, TextureFormat(texture->GetFormat()));
                for (int layer = 0; layer < texture->GetLayers(); ++layer)
                    texture->SetPixels(zeroblock(size), mip, layer);
            }
        }
        // The depth format comes from the device, so one is required. A depth texture attached
        // earlier is kept, and its contents are not touched.
        if (createdepth && !depthattachment && device)
        {
            depthattachment = std::make_shared<RenderTexture>();
            depthattachment->Initialize(type, device->depthformat, newwidth, newheight, 1, depthsamples, false, layers,
                                        TextureFlags(depthflag ? 0x3D : 0x1D), 1, 0);
            const uint64_t size = GetTextureDataSize(uint64_t(newwidth), uint64_t(newheight), 1,
                                                     TextureFormat(depthattachment->GetFormat()));
            for (int layer = 0; layer < depthattachment->GetLayers(); ++layer)
                depthattachment->SetPixels(zeroblock(size), 0, layer);
        }
        if (depthattachment)
        {
            depthattachmentinfo.imageView = depthattachment->GetCore()->view;
            depthattachmentinfo.imageLayout = VkImageLayout(AttachmentLayout(*depthattachment));
        }
        for (size_t slot = 0; slot < colorattachments.size(); ++slot)
            if (colorattachments[slot]) colorviews[slot] = colorattachments[slot]->GetCore()->view;
        UpdateColorViews();
        return true;
    }

    int RenderBuffer::CountColorAttachments()
    {
        int count = 0;
        while (count < 8 && colorattachments[size_t(count)]) ++count;
        return count;
    }

    // Checks come before writes, so a refused texture leaves the slot as it was. A null texture
    // skips the size test and empties the slot. If the texture is already there, the call succeeds
    // without reading view, a or b.
    bool RenderBuffer::SetColorAttachment(std::shared_ptr<RenderTexture> texture, int slot, int view, int a, int b)
    {
        using namespace RenderBufferDetail;
        Assert(slot >= 0 && slot < 8);
        auto& current = colorattachments[size_t(slot)];
        if (current == texture) return true;
        if (texture)
        {
            // The level drawn into must match the buffer, not the whole texture. A 1024 by 1024
            // texture with 4 levels and view 6 is measured at level 2, so the buffer must be 256
            // by 256.
            const int level = view > 0 ? ViewLevel(texture, view) : 0;
            if (texture->GetWidth(level) != width || texture->GetHeight(level) != height) return false;
        }
        current = texture;
        // Cleared first, so that a null texture leaves no handles of the previous one behind.
        colorimages[size_t(slot)] = VK_NULL_HANDLE;
        colorattachmentinfos[size_t(slot)].imageView = VK_NULL_HANDLE;
        currentview = view;
        if (texture)
        {
            Assert((texture->GetFlags() & AttachmentFlag) != 0);
            colorimages[size_t(slot)] = texture->GetImage();
            colorattachmentinfos[size_t(slot)].imageView = texture->GetCore()->view;
            colorattachmentinfos[size_t(slot)].imageLayout = VkImageLayout(AttachmentLayout(*texture));
            if (view > 0)
            {
                // Has to be stored before UpdateColorViews runs, which picks the slot's view from
                // it.
                viewselection[size_t(slot)] = iVec3(view, a, b);
                colorattachmentinfos[size_t(slot)].imageView = NumberedView(texture, view);
            }
        }
        UpdateColorViews();
        return true;
    }

    // Takes a texture of another size, unlike SetColorAttachment, and ignores the two integers.
    // With null the view becomes VK_NULL_HANDLE, which dynamic rendering treats as no attachment,
    // so the old layout can stay.
    bool RenderBuffer::SetDepthAttachment(std::shared_ptr<RenderTexture> texture, int, int)
    {
        depthattachment = std::move(texture);
        depthattachmentinfo.imageView = depthattachment ? depthattachment->GetCore()->view : VK_NULL_HANDLE;
        if (depthattachment) depthattachmentinfo.imageLayout = VkImageLayout(AttachmentLayout(*depthattachment));
        UpdateColorViews();
        return true;
    }

    // Asks the textures, not width and height, so after SetSize the answer stays the same until
    // the attachments are replaced.
    iVec2 RenderBuffer::GetSize()
    {
        if (depthattachment) return iVec2(depthattachment->GetWidth(0), depthattachment->GetHeight(0));
        if (colorattachments[0]) return iVec2(colorattachments[0]->GetWidth(0), colorattachments[0]->GetHeight(0));
        return iVec2(0, 0);
    }
}
