/*
 * Draws and presents frames with plain Vulkan calls on a device the engine has already made, and
 * times them with Google Benchmark. The settings (draw, side, shaders, makescene, clear colour)
 * are filled in first; Make then builds the swap chain, the optional scene and the recorded
 * commands. From there Frame just waits, acquires, submits and presents, alternating between two
 * frame slots. The recorded commands hold the extent, the clear colour, the push constants and the
 * scene's handles, so changing those fields after Make does not alter the frames.
 */
#pragma once

// A minimal Vulkan presentation loop on the engine's device, the reference
// of the frame benchmarks: what the engine's frames are measured against.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include <benchmark/benchmark.h>

#include "Window/Display.h"
#include "Window/Window.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"

namespace VeltraneBench
{
    // Loads a shader binary as 32-bit words, the unit and alignment that
    // VkShaderModuleCreateInfo::pCode asks for. A file that cannot be opened gives an empty
    // vector, with no error raised here.
    inline std::vector<uint32_t> ReadSpirv(const std::string& path)
    {
        // Binary mode matters on Windows, where text mode would translate line-end bytes and stop
        // at a Ctrl-Z byte, damaging the code.
        std::ifstream file(path, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The division drops trailing bytes that do not fill a word: 10 bytes give 2 words, and
        // the copy below then takes 8 bytes, staying inside both buffers.
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        return words;
    }

    // The minimal loop: one command buffer per image recorded once, fences
    // and acquisition semaphores per frame slot, a present semaphore per
    // image, immediate presentation. With draw, also a depth buffer and one
    // indirect draw: of 1024 instanced cubes of the side, with the shaders
    // InstancedCube.vert.spv and InstancedCube.frag.spv of the folder, which
    // read the cubes' placements and material from one storage buffer, or
    // of what makescene sets up.
    struct RawLoop
    {
        // Copied into the command buffers by Record, so it has to be set before Make.
        std::array<float, 4> clearcolor{0.25f, 0.25f, 0.25f, 1.0f};
        // Read by Make, to decide whether depth buffer and scene exist, and by Record, to decide
        // whether they are used. Set it before Make.
        bool draw = false;
        // Edge length of a cube in world units; read by MakeCubes, so it has no effect when
        // makescene is given.
        float side = 0.25f;
        // MakePipeline joins this, a slash and the file name: "spv" leads to
        // spv/InstancedCube.vert.spv.
        std::string shaders;

        // Borrowed from the caller of Make; it has to outlive the loop, since the handles below
        // belong to its device.
        Veltrane::Render::GPUDevice* gpu = nullptr;
        VkDevice device = VK_NULL_HANDLE;
        VkQueue queue = VK_NULL_HANDLE;
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        VkCommandPool pool = VK_NULL_HANDLE;
        VkExtent2D extent{};
        std::vector<VkImage> images;
        std::vector<VkImageView> views;
        std::vector<VkCommandBuffer> commands;
        // Indexed by swap chain image, not by slot. A slot's fence says nothing about whether the
        // presentation engine has finished waiting on a semaphore, but getting the same image back
        // from a later acquire does.
        std::vector<VkSemaphore> presentable;
        // Indexed by slot, because the image index is not known until the acquire that signals the
        // semaphore has returned.
        std::array<VkSemaphore, 2> acquired{};
        // Signalled when the slot's last submission has finished on the GPU, which frees the
        // slot's acquisition semaphore for reuse.
        std::array<VkFence, 2> fences{};
        // For each swap chain image, the slot whose submission used it last, or -1 while it has
        // not been used. Frame needs it to find the fence that guards the image's command buffer.
        std::vector<int> imageslots;
        int slot = 0;
        // Set as the last step of Make, once Frame has everything it needs.
        bool ready = false;
        // Filled by the Make overload that creates the window. The overload taking a window has a
        // parameter of the same name that hides this field, so there the caller must keep the
        // window alive.
        std::shared_ptr<Veltrane::Window> window;
        // Drawing state: one pipeline, its descriptor set (or none), push
        // constants, one vertex and one index buffer, one indirect draw.
        static constexpr VkFormat DepthFormat = VK_FORMAT_D32_SFLOAT;
        // Must be known before MakePipeline runs, since the pipeline is built for this attachment
        // format.
        VkFormat colorformat = VK_FORMAT_UNDEFINED;
        // Fills the drawing state instead of the cubes; called once the
        // swap chain's extent and format are known.
        std::function<void(RawLoop&)> makescene;
        // Push constant data as floats, four bytes each. Its length fixes the range in the
        // pipeline layout, so fill it before MakePipeline and keep its size until Record has run.
        std::vector<float> constants;
        // When null, Record binds no set; MakePipeline must then have been given a null set layout
        // too, so that layout and commands agree.
        VkDescriptorSet descriptors = VK_NULL_HANDLE;
        VkImage depth = VK_NULL_HANDLE;
        VkImageView depthview = VK_NULL_HANDLE;
        VkBuffer vertices = VK_NULL_HANDLE, indices = VK_NULL_HANDLE, indirect = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;

        // Finds the first memory type that the resource accepts and that has the wanted
        // properties. Bit i of bits stands for type i, so with bits 0b110 type 0 is passed over
        // and types 1 and 2 are tested. Extra properties on a type do no harm, as the comparison
        // asks just for the wanted ones.
        uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags wanted)
        {
            VkPhysicalDeviceMemoryProperties properties{};
            vkGetPhysicalDeviceMemoryProperties(gpu->physicaldevice, &properties);
            for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                if ((bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
            return 0;
        }

        // Makes a buffer with its own memory and fills it from data, which must hold at least size
        // bytes; size must not be zero, as Vulkan allows no empty buffers. The copy is done on
        // return, so the caller's array may be a local one.
        VkBuffer Buffer(VkBufferUsageFlags usage, const void* data, size_t size)
        {
            VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
            info.size = size;
            info.usage = usage;
            VkBuffer buffer = VK_NULL_HANDLE;
            Veltrane::Render::VkCheck(vkCreateBuffer(device, &info, nullptr, &buffer));
            VkMemoryRequirements needs{};
            vkGetBufferMemoryRequirements(device, buffer, &needs);
            VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            // The required size can exceed the requested one because of alignment and padding, so
            // the allocation goes by needs and the copy below by size.
            allocate.allocationSize = needs.size;
            // Host-visible memory lets the CPU write straight into the buffer without a staging
            // copy. Being coherent, it needs no flush after the memcpy, and the later
            // vkQueueSubmit makes the written bytes visible to the GPU.
            allocate.memoryTypeIndex = MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            VkDeviceMemory memory = VK_NULL_HANDLE;
            Veltrane::Render::VkCheck(vkAllocateMemory(device, &allocate, nullptr, &memory));
            Veltrane::Render::VkCheck(vkBindBufferMemory(device, buffer, memory, 0));
            void* mapped = nullptr;
            Veltrane::Render::VkCheck(vkMapMemory(device, memory, 0, size, 0, &mapped));
            std::memcpy(mapped, data, size);
            return buffer;
        }

        // Makes the one depth image that the frames share, in the size of the swap chain; extent
        // must therefore be set already. One is enough because the barrier in Record orders one
        // frame's depth writes before the next frame's.
        void MakeDepth()
        {
            VkImageCreateInfo image{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
            image.imageType = VK_IMAGE_TYPE_2D;
            image.format = DepthFormat;
            image.extent = {extent.width, extent.height, 1};
            image.mipLevels = 1;
            image.arrayLayers = 1;
            image.samples = VK_SAMPLE_COUNT_1_BIT;
            image.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
            Veltrane::Render::VkCheck(vkCreateImage(device, &image, nullptr, &depth));
            VkMemoryRequirements needs{};
            vkGetImageMemoryRequirements(device, depth, &needs);
            VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            allocate.allocationSize = needs.size;
            // The CPU does not touch the depth image, so it can live in memory local to the GPU.
            allocate.memoryTypeIndex = MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
            VkDeviceMemory memory = VK_NULL_HANDLE;
            Veltrane::Render::VkCheck(vkAllocateMemory(device, &allocate, nullptr, &memory));
            Veltrane::Render::VkCheck(vkBindImageMemory(device, depth, memory, 0));
            VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            view.image = depth;
            view.viewType = VK_IMAGE_VIEW_TYPE_2D;
            view.format = DepthFormat;
            view.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
            Veltrane::Render::VkCheck(vkCreateImageView(device, &view, nullptr, &depthview));
        }

        // The pipeline of the drawing: the two SPIR-V files of the shader
        // folder, the vertex format, the descriptor set layout (none when
        // null), push constants for the vertex stage, depth test and write.
        void MakePipeline(const char* vertexfile, const char* fragmentfile,
                          const std::vector<VkVertexInputBindingDescription>& bindings,
                          const std::vector<VkVertexInputAttributeDescription>& attributes,
                          VkDescriptorSetLayout setlayout, VkCullModeFlags cull, VkFrontFace front)
        {
            // The range covers the whole constants array: the cubes' 16 floats give 64 bytes,
            // within the 128 that Vulkan guarantees.
            VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, uint32_t(constants.size() * 4)};
            VkPipelineLayoutCreateInfo layoutinfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
            layoutinfo.pushConstantRangeCount = 1;
            layoutinfo.pPushConstantRanges = &range;
            // With a count of 0 the pointer below is ignored, so it may point at a null handle.
            layoutinfo.setLayoutCount = setlayout ? 1 : 0;
            layoutinfo.pSetLayouts = &setlayout;
            Veltrane::Render::VkCheck(vkCreatePipelineLayout(device, &layoutinfo, nullptr, &layout));

            std::array<VkShaderModule, 2> modules{};
            std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
            const char* files[2] = {vertexfile, fragmentfile};
            for (size_t i = 0; i < 2; ++i)
            {
                // The words have to live just until vkCreateShaderModule returns, so a vector
                // local to the loop body is enough.
                const std::vector<uint32_t> code = ReadSpirv(shaders + "/" + files[i]);
                VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
                info.codeSize = code.size() * 4;
                info.pCode = code.data();
                Veltrane::Render::VkCheck(vkCreateShaderModule(device, &info, nullptr, &modules[i]));
                stages[i] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
                stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
                stages[i].module = modules[i];
                stages[i].pName = "main";
            }
            VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
            input.vertexBindingDescriptionCount = uint32_t(bindings.size());
            input.pVertexBindingDescriptions = bindings.data();
            input.vertexAttributeDescriptionCount = uint32_t(attributes.size());
            input.pVertexAttributeDescriptions = attributes.data();
            VkPipelineInputAssemblyStateCreateInfo assembly{
                VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
            assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
            // Viewport and scissor are baked into the pipeline, as no dynamic state is declared.
            // The pipeline thus fits one extent, and Record need not set them.
            VkViewport viewport{0.0f, 0.0f, float(extent.width), float(extent.height), 0.0f, 1.0f};
            VkRect2D scissor{{0, 0}, extent};
            VkPipelineViewportStateCreateInfo viewportstate{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
            viewportstate.viewportCount = 1;
            viewportstate.pViewports = &viewport;
            viewportstate.scissorCount = 1;
            viewportstate.pScissors = &scissor;
            VkPipelineRasterizationStateCreateInfo raster{
                VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
            raster.polygonMode = VK_POLYGON_MODE_FILL;
            raster.cullMode = cull;
            raster.frontFace = front;
            raster.lineWidth = 1.0f;
            VkPipelineMultisampleStateCreateInfo multisample{
                VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
            multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
            VkPipelineDepthStencilStateCreateInfo depthstate{
                VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
            depthstate.depthTestEnable = VK_TRUE;
            depthstate.depthWriteEnable = VK_TRUE;
            // Depth is cleared to 1.0, so with "less or equal" a fragment lying exactly on the far
            // plane still passes.
            depthstate.depthCompareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
            VkPipelineColorBlendAttachmentState attachment{};
            // The four bits enable red, green, blue and alpha. Left at zero the mask would let no
            // colour through; blending itself stays off through the zero initialisation.
            attachment.colorWriteMask = 0xF;
            VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
            blend.attachmentCount = 1;
            blend.pAttachments = &attachment;
            // Takes the place of a render pass: the pipeline is used with vkCmdBeginRendering, and
            // the formats named here must match the attachments that Record passes.
            VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
            rendering.colorAttachmentCount = 1;
            rendering.pColorAttachmentFormats = &colorformat;
            rendering.depthAttachmentFormat = DepthFormat;
            VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
            info.pNext = &rendering;
            info.stageCount = 2;
            info.pStages = stages.data();
            info.pVertexInputState = &input;
            info.pInputAssemblyState = &assembly;
            info.pViewportState = &viewportstate;
            info.pRasterizationState = &raster;
            info.pMultisampleState = &multisample;
            info.pDepthStencilState = &depthstate;
            info.pColorBlendState = &blend;
            info.layout = layout;
            Veltrane::Render::VkCheck(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline));
        }

        // Fills the drawing state for the default scene: geometry and indirect command, then the
        // storage buffer with its descriptor set, then the push constants, and last the pipeline,
        // which needs the set layout and the size of the constants.
        void MakeCubes()
        {
            // The cube in the engine's 48-byte vertex layout: position,
            // texture coordinates, frame, colour, weights and edge normal.
            struct CubeVertex
            {
                float position[4];
                float texcoords[4];
                uint32_t frame, color, weights, edgenormal;
            };
            // The attribute offsets given to MakePipeline below (0, 16, 32, 36, 40, 44) and the
            // vertex stride rely on this layout without padding.
            static_assert(sizeof(CubeVertex) == 48);
            const float h = side * 0.5f;
            std::vector<CubeVertex> corners;
            // The bits of n choose the corner: bit 0 is x, bit 1 is y, bit 2 is z. With side 0.25,
            // n = 5 (binary 101) gives the position (0.125, -0.125, 0.125) and the texture
            // coordinates (1, 0).
            for (int n = 0; n < 8; ++n)
                corners.push_back({{n & 1 ? h : -h, n & 2 ? h : -h, n & 4 ? h : -h, 0.0f},
                                   {float(n & 1), float((n >> 1) & 1), 0.0f, 0.0f},
                                   0x7F000000u,
                                   0xFFFFFFFFu,
                                   0u,
                                   0u});
            // Each row walks around one face, its four corners sharing one bit of n: 0, 2, 3, 1
            // have bit 2 clear and form the face at z = -h. The order must go around the edge, or
            // the two triangles made from it would not cover the square.
            const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                          {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
            std::vector<uint32_t> triangles;
            // Splits each quad along the diagonal from its first to its third corner: 0, 2, 3, 1
            // becomes the triangles 0, 2, 3 and 0, 3, 1.
            for (const auto& f : faces)
                for (uint32_t corner : {f[0], f[1], f[2], f[0], f[2], f[3]}) triangles.push_back(corner);
            // 6 faces of 2 triangles give 36 indices. The 1024 instances must agree with the
            // number of placements written to the storage buffer below.
            const VkDrawIndexedIndirectCommand command{uint32_t(triangles.size()), 1024, 0, 0, 0};
            vertices = Buffer(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, corners.data(), corners.size() * sizeof(CubeVertex));
            indices = Buffer(VK_BUFFER_USAGE_INDEX_BUFFER_BIT, triangles.data(), triangles.size() * 4);
            indirect = Buffer(VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, &command, sizeof(command));

            // What the shaders read per instance and per fragment, as the
            // engine's do: the material (colour and texture slot, -1 for
            // none), then one 64-byte placement per instance (three axes
            // and the position) on a 32 x 32 grid 0.6 apart, 10 units ahead.
            std::vector<float> records = {0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f};
            // Subtracting 15.5 centres the grid on the view axis: n = 0 lands at (-9.3, -9.3), n =
            // 33 at (-8.7, -8.7) and n = 1023 at (9.3, 9.3). The buffer ends up with 8 + 1024 * 16
            // = 16392 floats, or 65568 bytes.
            for (int n = 0; n < 1024; ++n)
                for (float v : {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                                (float(n % 32) - 15.5f) * 0.6f, (float(n / 32) - 15.5f) * 0.6f, 10.0f, 0.0f})
                    records.push_back(v);
            const int32_t notexture = -1;
            // Replaces the float -1.0 with the bits of the integer -1. The two differ (0xBF800000
            // against 0xFFFFFFFF), and a plain assignment would convert the integer back to the
            // float.
            std::memcpy(&records[4], &notexture, sizeof(notexture));
            VkBuffer storage = Buffer(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, records.data(), records.size() * 4);
            VkDescriptorSetLayoutBinding binding0{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                                  VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
            VkDescriptorSetLayoutCreateInfo setlayoutinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
            setlayoutinfo.bindingCount = 1;
            setlayoutinfo.pBindings = &binding0;
            VkDescriptorSetLayout setlayout = VK_NULL_HANDLE;
            Veltrane::Render::VkCheck(vkCreateDescriptorSetLayout(device, &setlayoutinfo, nullptr, &setlayout));
            // The pool holds exactly the one set with the one storage buffer allocated from it
            // below.
            VkDescriptorPoolSize poolsize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
            VkDescriptorPoolCreateInfo poolinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            poolinfo.maxSets = 1;
            poolinfo.poolSizeCount = 1;
            poolinfo.pPoolSizes = &poolsize;
            VkDescriptorPool descriptorpool = VK_NULL_HANDLE;
            Veltrane::Render::VkCheck(vkCreateDescriptorPool(device, &poolinfo, nullptr, &descriptorpool));
            VkDescriptorSetAllocateInfo setinfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            setinfo.descriptorPool = descriptorpool;
            setinfo.descriptorSetCount = 1;
            setinfo.pSetLayouts = &setlayout;
            Veltrane::Render::VkCheck(vkAllocateDescriptorSets(device, &setinfo, &descriptors));
            VkDescriptorBufferInfo bufferinfo{storage, 0, VK_WHOLE_SIZE};
            VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            write.dstSet = descriptors;
            write.descriptorCount = 1;
            write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            write.pBufferInfo = &bufferinfo;
            // The set has to be written before Record binds it: updating it afterwards would
            // invalidate the recorded command buffers.
            vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

            // A camera at the origin looking down +z, near 0.1 and far 1000,
            // y flipped for Vulkan: the engine's projection.
            const float n = 0.1f, f = 1000.0f;
            // Sixteen floats, column by column. Depth comes out as (z * f - n * f) / (f - n) / z,
            // which is 0 at z = 0.1 and 1 at z = 1000. The y scale of 1 means a 90 degree vertical
            // view, so at distance 10 it spans -10 to 10 and the grid fits; x is narrowed by the
            // aspect ratio, to 0.5625 at 1280 x 720.
            constants = {float(extent.height) / float(extent.width), 0, 0, 0, 0, -1, 0, 0, 0, 0,
                         f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
            // Culling is off, so the winding order of the triangles above does not decide what is
            // visible.
            MakePipeline("InstancedCube.vert.spv", "InstancedCube.frag.spv",
                         {{0, sizeof(CubeVertex), VK_VERTEX_INPUT_RATE_VERTEX}},
                         {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                          {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
                          {2, 0, VK_FORMAT_R8G8B8A8_SNORM, 32},
                          {3, 0, VK_FORMAT_R8G8B8A8_UINT, 36},
                          {4, 0, VK_FORMAT_R8G8B8A8_UNORM, 40},
                          {5, 0, VK_FORMAT_R8G8B8A8_SNORM, 44}},
                         setlayout, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE);
        }

        // Builds everything Frame needs, in an order that matters: the swap chain gives extent,
        // format and image count, the scene is built from extent and format, and the command
        // buffers are recorded last from all of these. Call it once per loop.
        void Make(Veltrane::Render::GPUDevice& device_, const std::shared_ptr<Veltrane::Window>& window)
        {
            gpu = &device_;
            device = gpu->GetHandle();
            queue = gpu->graphicsqueue;
            surface = gpu->CreateSurface(window->GetHandle());
            VkSurfaceCapabilitiesKHR capabilities{};
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu->physicaldevice, surface, &capabilities);
            // The depth image, viewport and recorded render area take this size, and they are not
            // rebuilt later, so the window has to keep its size while the loop runs.
            extent = capabilities.currentExtent;
            VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
            info.surface = surface;
            // At least two images, so that one can be drawn while another is shown: a minimum of 1
            // becomes 2, a minimum of 3 stays 3.
            info.minImageCount = std::max(2u, capabilities.minImageCount);
            info.imageFormat = gpu->swapchaininfo.imageFormat;
            info.imageColorSpace = gpu->swapchaininfo.imageColorSpace;
            info.imageExtent = extent;
            info.imageArrayLayers = 1;
            info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            info.preTransform = capabilities.currentTransform;
            info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
            // Immediate mode does not wait for the vertical blank, so the frame rate is not tied
            // to the display's refresh rate.
            info.presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
            info.clipped = VK_TRUE;
            Veltrane::Render::VkCheck(vkCreateSwapchainKHR(device, &info, nullptr, &swapchain));
            // The driver may create more images than asked for, so the real count is queried
            // first, and the per-image arrays are sized by it.
            uint32_t count = 0;
            vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr);
            images.resize(count);
            vkGetSwapchainImagesKHR(device, swapchain, &count, images.data());
            colorformat = info.imageFormat;
            if (draw)
            {
                // Depth and scene come before the recording loop below, because Record writes
                // their handles into the commands.
                MakeDepth();
                if (makescene)
                    makescene(*this);
                else
                    MakeCubes();
            }

            // Created without the reset flag, so a command buffer of this pool cannot be recorded
            // a second time on its own; Record is meant to run once per image.
            VkCommandPoolCreateInfo poolinfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
            poolinfo.queueFamilyIndex = gpu->graphicsfamily;
            Veltrane::Render::VkCheck(vkCreateCommandPool(device, &poolinfo, nullptr, &pool));
            commands.resize(count);
            imageslots.assign(count, -1);
            VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
            allocate.commandPool = pool;
            allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
            allocate.commandBufferCount = count;
            Veltrane::Render::VkCheck(vkAllocateCommandBuffers(device, &allocate, commands.data()));
            VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
            for (uint32_t i = 0; i < count; ++i)
            {
                VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
                view.image = images[i];
                view.viewType = VK_IMAGE_VIEW_TYPE_2D;
                view.format = info.imageFormat;
                view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                views.emplace_back();
                Veltrane::Render::VkCheck(vkCreateImageView(device, &view, nullptr, &views.back()));
                presentable.emplace_back();
                Veltrane::Render::VkCheck(vkCreateSemaphore(device, &semaphore, nullptr, &presentable.back()));
                // Reads commands[i], images[i] and views[i], so the image view has to exist by
                // now.
                Record(i);
            }
            VkFenceCreateInfo fence{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            // The first Frame in each slot waits on a fence that no submission has used yet.
            // Created unsignalled, it would block forever under the unlimited timeout.
            fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
            for (int i = 0; i < 2; ++i)
            {
                Veltrane::Render::VkCheck(vkCreateSemaphore(device, &semaphore, nullptr, &acquired[size_t(i)]));
                Veltrane::Render::VkCheck(vkCreateFence(device, &fence, nullptr, &fences[size_t(i)]));
            }
            ready = true;
        }

        // Makes the loop in a window of its own (kept with the loop) at the
        // top left of the first display.
        void Make(Veltrane::Render::GPUDevice& device_, const char* title, int width, int height)
        {
            // Stored in the field, not in a local, so that the window lives as long as the surface
            // made from it is in use.
            window = Veltrane::CreateWindow(title, 0, 0, width, height, Veltrane::GetDisplays().at(0),
                                            Veltrane::WINDOW_CLIENTCOORDS);
            Make(device_, window);
        }

        // Ten frames to settle, then one frame per iteration; the "fps"
        // counter is their rate.
        void TimeFrames(benchmark::State& state)
        {
            // Run outside the timed loop, so that first-use costs and the filling of the two frame
            // slots do not count.
            for (int i = 0; i < 10; ++i) Frame();
            // Frame returns once its work is queued, not when it is finished. The fences let at
            // most two frames be pending, so over many iterations the pace follows the slower of
            // CPU and GPU.
            for (auto _ : state) Frame();
            // kIsRate divides the count by the measured time: 500 iterations in 2 seconds show as
            // 250.
            state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
        }

        // Writes the complete commands of one swap chain image: bring the attachments into their
        // layouts, clear, draw if asked, and hand the image over for presentation. They are
        // submitted again whenever that image comes up, so nothing in them may depend on the frame
        // slot.
        void Record(uint32_t index)
        {
            VkCommandBuffer buffer = commands[index];
            VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
            Veltrane::Render::VkCheck(vkBeginCommandBuffer(buffer, &begin));
            // Zero initialisation leaves oldLayout at VK_IMAGE_LAYOUT_UNDEFINED, which allows the
            // old contents to be dropped. That suits both images, as both are cleared, and it
            // makes the first use no special case.
            std::array<VkImageMemoryBarrier, 2> barriers{};
            for (auto& barrier : barriers)
            {
                barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            }
            barriers[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            barriers[0].newLayout = VK_IMAGE_LAYOUT_GENERAL;
            barriers[0].image = images[index];
            barriers[0].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            // The frame before may still be writing the shared depth image. Its writes, up to the
            // late fragment tests, are made to finish before this frame's early tests begin.
            barriers[1].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            barriers[1].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            barriers[1].newLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
            barriers[1].image = depth;
            barriers[1].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
            // The colour source stage equals the stage at which Frame's submit waits for the
            // acquisition semaphore, so the layout change cannot start before the image is
            // released to us. Without draw the depth barrier is left out, its image being null.
            vkCmdPipelineBarrier(buffer,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                     VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                     VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                                 0, 0, nullptr, 0, nullptr, draw ? 2 : 1, barriers.data());
            VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            attachment.imageView = views[index];
            attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
            attachment.clearValue.color = {{clearcolor[0], clearcolor[1], clearcolor[2], clearcolor[3]}};
            VkRenderingAttachmentInfo depthattachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
            depthattachment.imageView = depthview;
            depthattachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
            depthattachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            // The depth values are not read after the frame and the next one clears them, so they
            // need not be written back to memory.
            depthattachment.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
            depthattachment.clearValue.depthStencil = {1.0f, 0};
            VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
            rendering.renderArea = {{0, 0}, extent};
            rendering.layerCount = 1;
            rendering.colorAttachmentCount = 1;
            rendering.pColorAttachments = &attachment;
            rendering.pDepthAttachment = draw ? &depthattachment : nullptr;
            vkCmdBeginRendering(buffer, &rendering);
            if (draw)
            {
                vkCmdBindPipeline(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
                // Copies the values into the command buffer; the size must equal the range given
                // to the pipeline layout.
                vkCmdPushConstants(buffer, layout, VK_SHADER_STAGE_VERTEX_BIT, 0, uint32_t(constants.size() * 4),
                                   constants.data());
                if (descriptors)
                    vkCmdBindDescriptorSets(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &descriptors, 0,
                                            nullptr);
                VkDeviceSize offset = 0;
                vkCmdBindVertexBuffers(buffer, 0, 1, &vertices, &offset);
                // Indices are read as 32-bit values, so a makescene callback has to supply them in
                // that width.
                vkCmdBindIndexBuffer(buffer, indices, 0, VK_INDEX_TYPE_UINT32);
                vkCmdDrawIndexedIndirect(buffer, indirect, 0, 1, sizeof(VkDrawIndexedIndirectCommand));
            }
            vkCmdEndRendering(buffer);
            // Reuses the first barrier for the way out. The destination access is 0 because the
            // present semaphore makes the writes visible to the presentation engine. With a
            // barrier count of 1, the depth entry is not repeated.
            barriers[0].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            barriers[0].dstAccessMask = 0;
            barriers[0].oldLayout = VK_IMAGE_LAYOUT_GENERAL;
            barriers[0].newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
            vkCmdPipelineBarrier(buffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                 VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1, barriers.data());
            Veltrane::Render::VkCheck(vkEndCommandBuffer(buffer));
        }

        // Presents one frame: wait for the slot, acquire an image, wait for that image's last use,
        // submit its recorded commands, present. The submission waits on the slot's semaphore and
        // signals the image's, which the presentation then waits on.
        void Frame()
        {
            VkFence fence = fences[size_t(slot)];
            // After this wait the slot's earlier submission is finished, so its acquisition
            // semaphore is no longer waited on and may be handed to the acquire below.
            vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX);
            uint32_t index = 0;
            vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, acquired[size_t(slot)], VK_NULL_HANDLE, &index);
            const int previous = imageslots[index];
            // The image's command buffer may not be submitted again while still pending. If the
            // other slot used it last, that slot's fence is waited on; it stands for the slot's
            // newest submission, so the image's earlier use is covered as well. For the same slot
            // the wait above was enough, and -1 means no use yet.
            if (previous >= 0 && previous != slot)
                vkWaitForFences(device, 1, &fences[size_t(previous)], VK_TRUE, UINT64_MAX);
            imageslots[index] = slot;
            // A fence must be unsignalled when it is submitted. Resetting it this late, right
            // before the submission that signals it again, leaves no wait in between that could
            // hang on it.
            vkResetFences(device, 1, &fence);
            // Just the colour output waits for the image; vertex work may begin earlier. It must
            // stay in step with the source stage of the first barrier in Record.
            VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
            VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            submit.waitSemaphoreCount = 1;
            submit.pWaitSemaphores = &acquired[size_t(slot)];
            submit.pWaitDstStageMask = &stage;
            submit.commandBufferCount = 1;
            submit.pCommandBuffers = &commands[index];
            submit.signalSemaphoreCount = 1;
            submit.pSignalSemaphores = &presentable[index];
            vkQueueSubmit(queue, 1, &submit, fence);
            VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
            present.waitSemaphoreCount = 1;
            present.pWaitSemaphores = &presentable[index];
            present.swapchainCount = 1;
            present.pSwapchains = &swapchain;
            present.pImageIndices = &index;
            vkQueuePresentKHR(queue, &present);
            // Alternates 0, 1, 0, 1; this relies on there being exactly two fences and two
            // acquisition semaphores.
            slot = 1 - slot;
        }
    };
}
