#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"
#include "Math/Vec4.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Render/FrameCapture.h"

namespace Veltrane
{
    struct RenderPipelineSettings;

    namespace Culling
    {
        class CullingBuffer;
    }

    namespace Render
    {
        class GPUCommandBuffer;
        class GPUDevice;
        class RenderTexture;

        // The render-thread side of a render target: up to eight colour
        // attachments and a depth attachment, the dynamic-rendering records
        // that describe them, the clear colour and the frame captures asked
        // of it. A window's framebuffer has a RenderContext, a subclass.
        //
        // Render thread only: the main thread posts commands to it and reads
        // its captures from the render results.
        class RenderBuffer : public Object
        {
        public:
            RenderBuffer();
            ~RenderBuffer() override;

            int32_t width = 0;
            int32_t height = 0;
            // Oldest first.
            std::deque<FrameCapture> pendingcaptures;
            // The Framebuffer (or texture buffer) it draws for; never kept alive by it.
            std::weak_ptr<Object> owner;
            // Filled by the draw recording.
            VkRenderingInfo renderinginfo{};
            bool released = false;
            // The view number given to the last Initialize or SetColorAttachment.
            int32_t currentview = 0;
            std::shared_ptr<GPUDevice> device;
            // Read-only view; SetClearColor writes it.
            const Vec4& clearcolor;
            // Something the recorded command buffers depend on changed.
            bool rerecordrequest = false;
            // The window context has a device.
            bool initialized = false;
            std::shared_ptr<Culling::CullingBuffer> cullingbuffer;
            // Per colour slot: the view number and the two integers given with it.
            std::array<iVec3, 8> viewselection{};
            std::array<std::shared_ptr<RenderTexture>, 8> colorattachments;
            std::array<VkRenderingAttachmentInfo, 8> colorattachmentinfos;
            std::array<VkImage, 8> colorimages{};
            // The views drawn into.
            std::array<VkImageView, 8> colorviews{};
            VkRenderingAttachmentInfo depthattachmentinfo{};
            // Release destroys the colour views.
            bool ownsviews = false;
            std::shared_ptr<RenderTexture> depthattachment;
            // The window context's current frame slot.
            int32_t frameslot = 0;
            // Host-readable, made on demand by captures.
            std::shared_ptr<RenderTexture> capturetexture;
            // Waiting to be handed to the main thread.
            std::vector<FrameCapture> finishedcaptures;

            // Both above 0 ("Assert failed." otherwise).
            virtual void SetSize(int width, int height);
            // A command: queues a capture of a coming frame.
            virtual void RequestCapture(int tag, std::shared_ptr<Object> extra);
            // Serves the oldest request: reads the image back into a pixmap.
            // A request whose owner is gone is dropped; one whose memory
            // cannot be mapped stays for the next frame.
            virtual void ProcessCapture();
            // The capture texture at the buffer's size.
            virtual void PrepareCaptureTexture();
            // The views of the colour slots: the default view, or the
            // numbered view of a slot given a view number above 0.
            virtual void UpdateColorViews();
            // Records the moves of the attachments into their drawing layouts.
            virtual void PrepareAttachments(std::shared_ptr<GPUCommandBuffer> commands, int firstlayer, int layercount);
            virtual void Release();
            // Writes the attachments' formats and the number of non-empty
            // colour slots (every slot counts, gaps included).
            virtual void GetAttachmentFormats(RenderPipelineSettings& settings);
            // A new colour asks for the command buffers to be recorded again.
            virtual void SetClearColor(const Vec4& color);
            // Makes the attachments of a buffer that has its own: colourcount
            // colour textures in the format (0 or -1001: the surface's) and,
            // with createdepth, a depth texture, all zero-filled.
            virtual bool Initialize(int format, int width, int height, int depth, int colorcount, bool createdepth,
                                    int depthsamples, bool depthflag, int layers, int viewnumber, bool colorflag);
            // The leading non-empty colour slots.
            virtual int CountColorAttachments();
            // False, with nothing changed, for a texture of another size.
            virtual bool SetColorAttachment(std::shared_ptr<RenderTexture> texture, int slot, int view, int a, int b);
            virtual bool SetDepthAttachment(std::shared_ptr<RenderTexture> texture, int, int);
            // The depth attachment's size, else colour slot 0's, else (0, 0).
            virtual iVec2 GetSize();

        protected:
            // Where a capture reads from, and the format it is in.
            virtual std::shared_ptr<RenderTexture> GetCaptureSource();
            virtual int GetCaptureFormat();

        private:
            void ReleaseBuffer();

            Vec4 clearcolor_ = Vec4(0.0f, 0.0f, 0.0f, 0.0f);
        };

        // The layout a texture is drawn into as an attachment, which is also
        // the layout it is kept in around the drawing: general for render
        // targets (TEXTURE_RENDERTARGET), else the attachment layout of its
        // aspect.
        int AttachmentLayout(RenderTexture& texture);
    }
}
