#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <vulkan/vulkan.h>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Render/Vulkan/DeletionQueue.h"

namespace Veltrane
{
    class Buffer;

    namespace Platform
    {
        struct NativeWindow;
    }

    namespace Render
    {
        class DescriptorSet;
        class GPUAllocator;
        class GPUBuffer;
        class GPUCommandPool;
        class RenderTexture;
        class RenderTextureSet;

        // A rectangle of pixels waiting to be copied into a level of a
        // texture by the next transfer pass.
        struct RegionUpload
        {
            std::shared_ptr<RenderTexture> texture;
            // Whole rows of rowlength blocks (pixels, or 4 x 4 blocks of a
            // block-compressed format).
            std::shared_ptr<Buffer> pixels;
            iVec3 extent;
            // Of the rectangle's first pixel in the rows, in pixels.
            iVec2 source;
            int rowlength = 0;
            int mip = 0;
            int face = 0;
            iVec3 destination;
        };

        // The engine's one Vulkan device: the instance, the chosen physical
        // device, the logical device with its graphics queue (and a compute
        // queue when the device has a family for it), the memory allocator,
        // the nine shared buffers, the placeholder textures, the descriptor
        // layouts, the two pipeline layouts and the descriptor pool every
        // render-thread object uses. The first window's render context makes
        // it and hands it to the render thread manager.
        //
        // Every object made on the device holds it, so the device outlives
        // them all. What the device keeps for itself (shared buffers, command
        // pools, placeholders, caches, uploads waiting, the global descriptor
        // set) is made of such objects and so holds it back: the device
        // cannot die until its owner lets go of that with Release. The render
        // thread manager does so when it shuts down or drops the device, a
        // test when it ends; the Vulkan device and instance are destroyed
        // with the last object that still holds the device after that.
        //
        // Render thread only. A device that cannot be made is reported to the
        // main thread as an EVENT_STARTRENDERER event with data 0.
        class GPUDevice : public Object
        {
        public:
            // The shared buffers; buffer n (1 to 9) is sharedbuffers[n - 1].
            // The first six are the storage buffers of the global descriptor
            // set, at bindings 0 to 5.
            enum SharedBuffer
            {
                // The visibility list's draw records, 16-bit entries.
                SHAREDBUFFER_DRAWRECORDS = 1,
                // The world record, then each render node's record at id x 64.
                SHAREDBUFFER_OBJECTS = 2,
                // The material records, by material id.
                SHAREDBUFFER_MATERIALS = 3,
                // The cameras' light-cluster tables.
                SHAREDBUFFER_CLUSTERS = 4,
                // Bound for the shaders; nothing writes it yet.
                SHAREDBUFFER_SPARE = 5,
                // The meshes' primitive records.
                SHAREDBUFFER_PRIMITIVES = 6,
                // The frame's indirect draws.
                SHAREDBUFFER_INDIRECT = 7,
                // 48-byte GPU vertices.
                SHAREDBUFFER_VERTICES = 8,
                SHAREDBUFFER_INDICES = 9,
            };
            static constexpr int PlaceholderCount = 11;
            // The placeholders, each the default texture of its kind.
            enum Placeholder
            {
                PLACEHOLDER_2D,
                PLACEHOLDER_STORAGE2D,
                PLACEHOLDER_MULTISAMPLE2D,
                PLACEHOLDER_CUBE,
                PLACEHOLDER_SHADOW2D,
                PLACEHOLDER_INTEGER,
                PLACEHOLDER_UNSIGNED,
                PLACEHOLDER_SHADOWCUBE,
                PLACEHOLDER_STORAGECUBE,
                PLACEHOLDER_VOLUME,
                PLACEHOLDER_STORAGEVOLUME,
            };

            GPUDevice();
            ~GPUDevice() override;

            // Stops the render thread and posts the start-up failure event
            // (EVENT_STARTRENDERER, data 0, the message as its text) for the
            // main thread. Always false.
            virtual bool ReportFailure(const WString& message);
            // Retired: raises "Assert failed.".
            virtual void QueueUpload(std::shared_ptr<GPUBuffer> buffer, const void* source, uint64_t length,
                                     uint64_t offset, bool copynow);
            // Waits until the device is idle, then destroys every object
            // waiting in the deletion queue.
            virtual VkResult WaitIdle();
            // Waits until the device is idle and lets go of what the device
            // keeps for itself (see above), then destroys every object in the
            // deletion queue. Nothing can be drawn on the device after it;
            // Vulkan objects still held elsewhere stay valid until their
            // holders drop them. A second call does nothing more.
            void Release();

            // Makes everything on the window's surface. True when done (also
            // when already done before: a second call makes nothing); false
            // after a failure reported with ReportFailure. A device below the
            // engine's minimum raises a runtime error.
            bool Initialize(Platform::NativeWindow* window, bool preferdiscrete);
            // A surface on a window; null when the system refuses one.
            VkSurfaceKHR CreateSurface(Platform::NativeWindow* window);

            // Destroys Vulkan objects once the GPU is done with them: pushed
            // from any thread, run on the render thread (see DeletionQueue).
            void Retire(DeletionQueue::Deleter deleter) { deletionqueue.Push(std::move(deleter)); }
            DeletionQueue& GetDeletionQueue() { return deletionqueue; }

            VkDevice GetHandle() const { return device; }
            GPUAllocator* GetAllocator() const { return allocator.get(); }
            bool IsInitialized() const { return initialized; }
            const std::shared_ptr<GPUBuffer>& GetSharedBuffer(SharedBuffer which) const
            {
                return sharedbuffers.at(std::size_t(which) - 1);
            }

            // Read by the code that uses the device.
            // VK_FORMAT_R16G16B16A16_SFLOAT can feed vertex buffers.
            bool vertexhalffloat = false;
            // Formats that can be sampled with cubic filtering.
            std::map<int, bool> cubicfilterformats;
            VkPhysicalDeviceConservativeRasterizationPropertiesEXT conservativerasterizationproperties{};
            // VK_EXT_conservative_rasterization is enabled.
            bool conservativerasterization = false;
            // VK_EXT_non_seamless_cube_map is enabled.
            bool nonseamlesscubemaps = false;
            // The imageCubeArray feature is enabled: cube maps get cube-array views.
            bool cubearrays = false;
            WString devicename;
            VkDescriptorPool descriptorpool = VK_NULL_HANDLE;
            // The total of the device-local memory types' heaps, in bytes.
            uint64_t devicememory = 0;
            std::array<std::shared_ptr<GPUBuffer>, 9> sharedbuffers;
            VkPhysicalDeviceLimits limits{};
            // Staging buffers command buffers gave back, for uploads to reuse.
            std::vector<std::shared_ptr<GPUBuffer>> freestagingbuffers;
            std::array<std::shared_ptr<RenderTexture>, PlaceholderCount> placeholders;
            // VK_FORMAT_R32G32B32A32_SFLOAT when the surface offers it, else 0.
            int hdrsurfaceformat = 0;
            VkPhysicalDeviceMultiviewProperties multiviewproperties{};
            int depthformat = 0;
            VkDescriptorSetLayout descriptorsetlayouta = VK_NULL_HANDLE;
            VkDescriptorSetLayout descriptorsetlayoutb = VK_NULL_HANDLE;
            VkCommandBuffer onetimecommandbuffer = VK_NULL_HANDLE;
            std::vector<VkVertexInputAttributeDescription> vertexattributes;
            std::array<VkVertexInputBindingDescription, 2> vertexbindings{};
            uint32_t graphicsfamily = 0;
            // The graphics pool (twice), and a third pool with conservative
            // rasterization.
            std::array<std::shared_ptr<GPUCommandPool>, 3> commandpools;
            VkInstance instance = VK_NULL_HANDLE;
            // Filled and used by the render cameras.
            std::array<std::map<int, std::shared_ptr<RenderTexture>>, 3> texturecaches;
            // One cleared 2D texture per shadow-map size, made with the first
            // shadow maps of that size.
            std::map<int, std::shared_ptr<RenderTexture>> shadowplaceholders;
            VkPhysicalDevice physicaldevice = VK_NULL_HANDLE;
            VkQueue graphicsqueue = VK_NULL_HANDLE;
            VkQueue graphicsqueue2 = VK_NULL_HANDLE;
            VkQueue computequeue = VK_NULL_HANDLE;
            // Holds the surface format; the render context fills the rest.
            VkSwapchainCreateInfoKHR swapchaininfo{};
            // Pipeline defaults.
            VkPipelineVertexInputStateCreateInfo vertexinputstate{};
            VkPipelineInputAssemblyStateCreateInfo inputassemblystate{};
            VkPipelineMultisampleStateCreateInfo multisamplestate{};
            VkPipelineColorBlendAttachmentState opaqueattachment{};
            std::array<VkPipelineColorBlendAttachmentState, 5> blendattachments{};
            VkPipelineColorBlendStateCreateInfo opaqueblendstate{};
            // Over the blended attachments, with 1 to 5 of them.
            std::array<VkPipelineColorBlendStateCreateInfo, 5> blendstates{};
            std::vector<VkDeviceQueueCreateInfo> queueinfos;
            std::vector<float> queuepriorities;
            VkDebugReportCallbackEXT debugcallback = VK_NULL_HANDLE;
            PFN_vkCmdPipelineBarrier2KHR CmdPipelineBarrier2 = nullptr;
            PFN_vkCreateDebugReportCallbackEXT CreateDebugReportCallback = nullptr;
            PFN_vkDebugReportMessageEXT DebugReportMessage = nullptr;
            PFN_vkDestroyDebugReportCallbackEXT DestroyDebugReportCallback = nullptr;
            VkPipelineLayout pipelinelayouta = VK_NULL_HANDLE;
            VkPipelineLayout pipelinelayoutb = VK_NULL_HANDLE;
            std::vector<VkPresentModeKHR> presentmodes;
            VkSurfaceKHR surface = VK_NULL_HANDLE;
            Platform::NativeWindow* window = nullptr;
            int maxsamples = 1;
            // Textures with pixels waiting for the transfer pass, and those
            // waiting for their mipmaps to be built.
            std::set<std::weak_ptr<RenderTexture>, std::owner_less<>> pendingtextures;
            std::set<std::weak_ptr<RenderTexture>, std::owner_less<>> mipmaptextures;
            // Rectangles waiting for the transfer pass, in order.
            std::vector<RegionUpload> regionuploads;
            // Every draw reads its buffers and textures through one global
            // descriptor set, the window's render context makes it.
            bool bindless = true;
            std::shared_ptr<DescriptorSet> globaldescriptorset;
            // What the global descriptor set refers to.
            std::shared_ptr<RenderTextureSet> textureset;
            // How far meshes have used the shared geometry, in bytes of the
            // vertex, index and element buffers. They only grow.
            uint64_t vertexextent = 0;
            uint64_t indexbytes = 0;
            uint64_t elementbytes = 0;
            // The visibility list's draw commands changed since the last
            // transfer pass.
            bool drawcommandschanged = false;

        private:
            bool initialized = false;
            VkDevice device = VK_NULL_HANDLE;
            std::unique_ptr<GPUAllocator> allocator;
            DeletionQueue deletionqueue;

            bool CreateInstance();
            bool ChooseDevice(bool preferdiscrete);
            void CreateSharedObjects();
            void CreatePlaceholders();
        };

        // For tests: the device extensions a driver reports pass through this
        // filter; false hides one as if the driver lacked it. Returns the
        // filter it replaces; null shows every extension.
        using DeviceExtensionFilter = bool (*)(const char* name);
        DeviceExtensionFilter SetDeviceExtensionFilter(DeviceExtensionFilter filter);
    }
}
