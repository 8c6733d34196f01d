#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <vulkan/vulkan.h>

#include "Render/Vulkan/RenderBuffer.h"

namespace Veltrane
{
    class Window;

    namespace Core
    {
        class IDHandle;
    }
    namespace Culling
    {
        class CameraVisibilityList;
        class ShaderBatch;
        class VisibilityList;
    }

    namespace Render
    {
        class DescriptorSet;
        class RenderCamera;
        class RenderMaterial;
        class RenderPostEffect;
        class RenderShader;
        class RenderTexture;
        class RenderWorld;

        // The render target of a window: its surface and swap chain, and the
        // frame loop that records, submits and presents frames into it.
        //
        // The swap chain has the images the surface needs (at least two),
        // each with its render command buffer (recorded once and submitted
        // again every frame until something it depends on changes), its
        // target and its present semaphore. Two frames are in flight: each
        // of the two frame slots has a fence, a transfer command buffer for
        // the frame's uploads and the semaphores that chain its submissions.
        // A frame first waits for its slot, then acquires an image, and only
        // then records its transfers, so an out-of-date swap chain is made
        // again before anything of the frame is recorded.
        //
        // Render thread only: the main thread posts Initialize, SetVSync,
        // captures and Release as commands, which run between frames.
        class RenderContext : public RenderBuffer
        {
        public:
            static constexpr int FramesInFlight = 2;

            RenderContext();
            ~RenderContext() override;

            std::shared_ptr<Window> window;
            // Read-only view; SetVSync writes it.
            const bool& vsync;
            // Per swap-chain image: a target wrapping the image.
            std::vector<std::shared_ptr<RenderBuffer>> imagetargets;
            VkSurfaceKHR surface = VK_NULL_HANDLE;
            // Per swap-chain image.
            std::vector<std::shared_ptr<GPUCommandBuffer>> rendercommandbuffers;
            // Per frame slot; kept with their staging buffers across swap chains.
            std::vector<std::shared_ptr<GPUCommandBuffer>> transfercommandbuffers;
            // Per swap-chain image: its command buffer must be recorded again.
            std::vector<bool> rerecord;
            VkSurfaceCapabilitiesKHR capabilities{};
            VkSwapchainKHR swapchain = VK_NULL_HANDLE;
            VkSwapchainCreateInfoKHR swapchaininfo{};
            // The first submission after a swap chain is made waits on nothing.
            bool firstframe = false;
            // The newest culling result, handed over by the rendering thread manager.
            std::shared_ptr<Culling::VisibilityList> visibilitylist;
            // Per frame slot.
            std::vector<VkSemaphore> imageavailable;
            std::vector<VkSemaphore> transferdone;
            std::vector<VkSemaphore> transferchain;
            std::vector<VkSemaphore> renderchain;
            std::vector<VkFence> fences;
            // Per swap-chain image: presentation waits on it.
            std::vector<VkSemaphore> renderfinished;
            std::vector<VkImage> images;
            std::vector<VkImageView> imageviews;
            uint32_t acquiredimage = 0;

            void Release() override;
            // A window has one colour attachment, its image.
            int CountColorAttachments() override;

            // Takes the window and its size, and the device (made here on the
            // first window) with a surface for the window. The first frame
            // makes the swap chain. A surface the device cannot present to
            // raises "Surface not supported.".
            virtual void Initialize(std::shared_ptr<Window> window, int width, int height);
            // Writes the global descriptor set: the storage buffers and every
            // texture table, each element the default texture of its kind
            // where no usable texture is.
            virtual void UpdateBindlessDescriptors(VkDescriptorSet set, bool waitidle);
            // Fills a material's descriptor set. The device is bindless, so
            // the set holds what the global set holds, and keeps the textures
            // it names alive with it.
            virtual void WriteMaterialDescriptors(DescriptorSet& set, int, RenderMaterial& material);
            virtual void RequestRecordAll();
            // Records the mip chains waiting on the device into the frame's
            // transfer command buffer.
            virtual void BuildPendingMipmaps();
            // A new texture set and a new write of the global descriptor set,
            // once the device is idle; every image is recorded again.
            virtual void RebuildTextureSet();
            virtual void CreateFrameResources();
            // Records the render command buffer of a swap-chain image from
            // the newest visibility list: the shadow maps of its lights and
            // one barrier making them readable, the world's render hooks,
            // the probes (each filtered right after its capture), the
            // cameras of texture targets, then those of the window, each
            // target's in render order and then creation order, and the
            // image's move to the present layout. Without cameras only the
            // global binds and that move. A light depth whose layers are not
            // its views raises "Assert failed."; the image is then recorded
            // again before it is next submitted.
            virtual void RecordFrame(int image);
            // Records what one camera draws this frame: up to three passes
            // (depth prepass, main, refraction), each shader batch of the
            // list with one indirect draw. Returns the buffer the passes drew
            // into, also stored in target.
            virtual std::shared_ptr<RenderBuffer> RecordCameraPass(std::shared_ptr<RenderBuffer>& target,
                                                                   std::shared_ptr<GPUCommandBuffer> commands,
                                                                   std::shared_ptr<RenderCamera> camera,
                                                                   std::shared_ptr<Culling::CameraVisibilityList> list,
                                                                   int face, int viewcount);
            // Runs a camera's post effects, in order, after its scene was
            // drawn into drawn; the last one writes the camera's target (or
            // the frame's image). handles holds one parameter block per
            // effect, possibly null.
            virtual void RecordPostEffects(std::shared_ptr<RenderBuffer> drawn, std::shared_ptr<RenderTexture> depth,
                                           std::shared_ptr<RenderBuffer> effectbuffer,
                                           std::shared_ptr<RenderCamera> camera,
                                           const std::vector<std::shared_ptr<RenderPostEffect>>& effects,
                                           std::shared_ptr<Culling::CameraVisibilityList> list,
                                           const std::vector<std::shared_ptr<Core::IDHandle>>& handles);
            // One full-screen draw with the shader into a mip level and layer
            // of output, reading up to eight inputs. Parameters 0 to 3 are
            // integers carried by their bits, 4 to 7 floats.
            virtual void DrawFullscreenPass(const std::vector<std::shared_ptr<RenderTexture>>& inputs,
                                            std::shared_ptr<RenderTexture> output, std::shared_ptr<RenderShader> shader,
                                            int mip, int layer, const std::array<float, 8>& parameters);
            // One full-screen draw of source into a mip level of destination,
            // one colour attachment per view.
            void DrawTextureLevel(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                                  std::shared_ptr<RenderShader> shader, int mip, int viewcount);
            // Filters a probe's cube capture into a filtered cube texture,
            // mode 0 or 1.
            virtual void FilterCubemap(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                                       int mode);
            // While RecordFrame runs: the command buffer being recorded and
            // the target of the frame's image; null otherwise.
            const std::shared_ptr<GPUCommandBuffer>& GetRecordingCommands() const { return recordingcommands; }
            const std::shared_ptr<RenderBuffer>& GetFrameTarget() const { return frametarget; }
            // Records the frame's uploads into the slot's transfer command
            // buffer: indirect draws, dirty buffer ranges, grown buffers,
            // texture levels and regions, then the transfer hooks.
            virtual void RecordTransfers(int frameslot);
            // False when there can be none now (a window without area) or the
            // system refuses one; nothing is printed then.
            virtual bool CreateSwapchain();
            virtual void DestroySwapchain();
            // Serves a capture request and presents the frame Frame submitted.
            virtual void Present();
            // Records and submits one frame; false when none was submitted.
            // With recreate the swap chain is made again first.
            virtual bool Frame(bool recreate);

            // A new value makes the next frame build a new swap chain.
            void SetVSync(bool on);

        protected:
            // The seams tests replace: the surface's current state and the
            // acquisition of an image.
            virtual VkResult QuerySurfaceCapabilities(VkSurfaceCapabilitiesKHR& result);
            virtual VkResult AcquireImage(VkSemaphore signal, uint32_t* image);

            // RecordFrame in two halves, for recordings that draw between
            // them: resets the image's command buffer state, begins it and
            // binds the shared buffers and the global set; then moves the
            // image to the present layout and ends the command buffer.
            void BeginFrameRecording(int image);
            void EndFrameRecording(int image);

            std::shared_ptr<RenderTexture> GetCaptureSource() override;
            int GetCaptureFormat() override;

            std::shared_ptr<GPUCommandBuffer> recordingcommands;
            std::shared_ptr<RenderBuffer> frametarget;

        private:
            // One shader batch: one indirect draw, or one draw per command
            // while the commands are still in the list.
            void DrawBatch(GPUCommandBuffer& commands, const Culling::ShaderBatch& batch, bool indirect);
            // The camera phases of RecordFrame, and what follows one camera's
            // passes: its image handed to its target, or its post effects.
            // True when a camera drew into the window.
            bool RecordCameras();
            // The shadow maps of the list's lights (a static cache drawn when
            // dirty, then copied under the live map), then one barrier making
            // every light's depth readable by the shaders.
            void RecordShadowMaps(RenderWorld* world);
            void RecordShadowBarrier();
            // The probes captured by the probe phase: their mip chains, then
            // both filtered cubes.
            void FilterProbes(RenderWorld& world);
            void ClearFrameImage();
            void FinishCamera(const std::shared_ptr<RenderCamera>& camera,
                              const std::shared_ptr<Culling::CameraVisibilityList>& cameralist,
                              const std::shared_ptr<RenderBuffer>& drawn, bool texturetarget,
                              const std::shared_ptr<RenderBuffer>& image);
            bool Recreate();
            // Waits for a frame still running: its fence, then what it held.
            void WaitForSubmission(VkFence fence, uint64_t submission);
            // The rows a region upload covers, packed into one block.
            void QueueRegionUploads(GPUCommandBuffer& commands);
            void RecordTextureUploads(GPUCommandBuffer& commands, bool& textureready);
            // Writes the buffers and texture tables into the set, adding every
            // texture it names to kept.
            void WriteBindlessDescriptors(VkDescriptorSet set, std::set<std::shared_ptr<RenderTexture>>& kept,
                                          bool waitidle);

            // Per frame slot: the number of its last submission.
            std::vector<uint64_t> slotsubmissions;
            // Per swap-chain image: the slot and the submission of the last
            // frame that drew it (0: none).
            std::vector<int> imageslots;
            std::vector<uint64_t> imagesubmissions;
            // Per swap-chain image: the stamp of the list it was recorded from.
            std::vector<uint64_t> recordedstamps;
            // Every submission up to this one is known to be finished.
            uint64_t completed = 0;
            // Frame submitted a frame that Present has not presented yet.
            bool submitted = false;
            bool ownssurface = false;
            bool vsync_ = false;
        };
    }
}
