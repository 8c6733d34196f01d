// The block decoders against the Vulkan device's own decoding: random blocks
// of every BC format are uploaded to an image and read back texel by texel
// with texelFetch in a compute shader, on a device of the test's own (no
// window, validation layer on; a validation message fails the test).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockCodecTestSupport.h"
#include <vulkan/vulkan.h>

#include "Graphics/BlockCodecs.h"
#include "Math/MathFunctions.h"

using namespace Veltrane;
using VeltraneTest::OneImage;

namespace CodecOracleDetail
{
    // Has to stay a multiple of 4, so that whole blocks cover the image, and of 8, because Fetch
    // dispatches Side / 8 groups per axis.
    constexpr int Side = 128; // texels per side: 1024 blocks per format

    // The one list shared by the callback, which fills it, and the fixture, which clears it before
    // each test and turns what is left into failures after it.
    std::vector<std::string>& ValidationMessages()
    {
        static std::vector<std::string> messages;
        return messages;
    }

    // Keeps warnings and errors until the fixture reads them. A message without text is stored as
    // "?" so that it still fails the test. Returning VK_FALSE lets the Vulkan call that caused the
    // message carry on.
    VKAPI_ATTR VkBool32 VKAPI_CALL OnValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
    {
        if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
            ValidationMessages().push_back(data && data->pMessage ? data->pMessage : "?");
        return VK_FALSE;
    }

    // One instance, device and pipeline for the whole program.
    struct Device
    {
        // Every handle starts out null, which is how Destroy can tell what was made when Create
        // stops halfway.
        VkInstance instance = VK_NULL_HANDLE;
        VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        VkDevice device = VK_NULL_HANDLE;
        uint32_t family = 0;
        VkQueue queue = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;
        VkCommandPool pool = VK_NULL_HANDLE;
        // Text of the latest failed step; Fetch's caller adds it to its message.
        std::string failure;

        // Made for chains joined with &&: the first failing call ends the chain, and its name and
        // result code stay in failure. A result of -5 from "map" is kept as "map failed with -5".
        bool Check(VkResult result, const char* what)
        {
            if (result == VK_SUCCESS) return true;
            failure = std::string(what) + " failed with " + std::to_string(result);
            return false;
        }

        // Bit i of the mask allows memory type i. With a mask of binary 0110, type 0 is passed
        // over and types 1 and 2 are tried in turn; the first having all the wanted flags is
        // returned, though it may have others too. UINT32_MAX means that none fits.
        uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags wanted)
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(physical, &properties);
            for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                if ((bits & (1u << i)) && (properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
            return UINT32_MAX;
        }

        // Each step needs the one before it: instance, messenger, physical device, queue family,
        // device, and at last the pipeline. Any failure returns false and leaves the handles made
        // so far in place, so the caller has to run Destroy.
        bool Create()
        {
            VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
            app.pApplicationName = "codec oracle";
            app.apiVersion = VK_API_VERSION_1_1;
            const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
            const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
            VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
            messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                        VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
            messengerInfo.pfnUserCallback = &OnValidation;
            VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
            // Chaining the messenger settings to the instance reports problems inside
            // vkCreateInstance and vkDestroyInstance too, when the messenger object made below
            // does not exist.
            instanceInfo.pNext = &messengerInfo;
            instanceInfo.pApplicationInfo = &app;
            instanceInfo.enabledLayerCount = 1;
            instanceInfo.ppEnabledLayerNames = layers;
            instanceInfo.enabledExtensionCount = 1;
            instanceInfo.ppEnabledExtensionNames = extensions;
            if (!Check(vkCreateInstance(&instanceInfo, nullptr, &instance), "vkCreateInstance")) return false;
            // This is an extension function, so it has to be looked up through the instance before
            // it can be called.
            auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
            if (!createMessenger ||
                !Check(createMessenger(instance, &messengerInfo, nullptr, &messenger), "debug messenger"))
                return false;

            // Asks for one device only and takes the first. With more than one present Vulkan
            // answers VK_INCOMPLETE, which is as good as success here.
            uint32_t count = 1;
            VkResult listed = vkEnumeratePhysicalDevices(instance, &count, &physical);
            if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || count == 0)
            {
                failure = "no Vulkan device";
                return false;
            }
            VkPhysicalDeviceFeatures features;
            vkGetPhysicalDeviceFeatures(physical, &features);
            if (!features.textureCompressionBC)
            {
                failure = "the device has no BC formats";
                return false;
            }
            // The first call, with a null array, only gives the count; the second fills the list.
            uint32_t families = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
            std::vector<VkQueueFamilyProperties> familyList(families);
            vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, familyList.data());
            // UINT32_MAX stands for not found and also keeps the loop going; the first family with
            // compute support ends it.
            family = UINT32_MAX;
            for (uint32_t i = 0; i < families && family == UINT32_MAX; ++i)
                if (familyList[i].queueFlags & VK_QUEUE_COMPUTE_BIT) family = i;
            if (family == UINT32_MAX)
            {
                failure = "no compute queue";
                return false;
            }
            float priority = 1.0f;
            VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
            queueInfo.queueFamilyIndex = family;
            queueInfo.queueCount = 1;
            queueInfo.pQueuePriorities = &priority;
            // Finding the feature supported is not enough: it must be enabled on the device before
            // BC images may be used. Nothing else is switched on.
            VkPhysicalDeviceFeatures enabled{};
            enabled.textureCompressionBC = VK_TRUE;
            VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
            deviceInfo.queueCreateInfoCount = 1;
            deviceInfo.pQueueCreateInfos = &queueInfo;
            deviceInfo.pEnabledFeatures = &enabled;
            if (!Check(vkCreateDevice(physical, &deviceInfo, nullptr, &device), "vkCreateDevice")) return false;
            vkGetDeviceQueue(device, family, 0, &queue);
            return CreatePipeline();
        }

        bool CreatePipeline()
        {
            // Reads the whole compiled shader. A file that cannot be opened leaves the vector
            // empty and is caught by the same test as an empty one; a size that is not a multiple
            // of 4 cannot be SPIR-V, which consists of 32-bit words.
            std::ifstream file(VELTRANE_TEXEL_FETCH_SPV, std::ios::binary);
            std::vector<char> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (code.empty() || code.size() % 4 != 0)
            {
                failure = "cannot read " VELTRANE_TEXEL_FETCH_SPV;
                return false;
            }
            // The bytes are copied into 32-bit words because pCode must be aligned for them, which
            // a char buffer does not promise.
            std::vector<uint32_t> words(code.size() / 4);
            std::memcpy(words.data(), code.data(), code.size());
            VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
            // The size is given in bytes, not in words.
            moduleInfo.codeSize = code.size();
            moduleInfo.pCode = words.data();
            VkShaderModule module;
            if (!Check(vkCreateShaderModule(device, &moduleInfo, nullptr, &module), "shader module")) return false;

            // Binding 0 is the image and binding 1 the output buffer. Fetch writes its descriptors
            // with the same numbers and types, so both places have to be changed together, and the
            // shader with them.
            VkDescriptorSetLayoutBinding bindings[2] = {};
            bindings[0].binding = 0;
            bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            bindings[0].descriptorCount = 1;
            bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
            bindings[1].binding = 1;
            bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            bindings[1].descriptorCount = 1;
            bindings[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
            VkDescriptorSetLayoutCreateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
            setInfo.bindingCount = 2;
            setInfo.pBindings = bindings;
            // Eight bytes from offset 0: the two 32-bit sizes which Fetch pushes before the
            // dispatch.
            VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 8};
            VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
            layoutInfo.setLayoutCount = 1;
            // Points at the member, which is still null here. That works because the set layout is
            // created first in the chain below, before vkCreatePipelineLayout reads through the
            // pointer.
            layoutInfo.pSetLayouts = &setLayout;
            layoutInfo.pushConstantRangeCount = 1;
            layoutInfo.pPushConstantRanges = &range;
            VkComputePipelineCreateInfo pipelineInfo{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
            pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            pipelineInfo.stage.module = module;
            pipelineInfo.stage.pName = "main";
            bool made = Check(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), "set layout") &&
                        Check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout), "layout");
            // Can only be filled in now, as the pipeline layout did not exist when the rest of the
            // structure was set.
            pipelineInfo.layout = pipelineLayout;
            made = made && Check(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
                                 "pipeline");
            // Runs whether or not the pipeline was made. A finished pipeline no longer needs its
            // module.
            vkDestroyShaderModule(device, module, nullptr);

            VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
            // A combined image sampler descriptor needs a sampler, although texelFetch reads
            // single texels and applies no filtering.
            samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
            samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW =
                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
            poolInfo.queueFamilyIndex = family;
            return made && Check(vkCreateSampler(device, &samplerInfo, nullptr, &sampler), "sampler") &&
                   Check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "command pool");
        }

        // Undoes Create in reverse: what belongs to the device, then the device, the messenger,
        // and the instance last. It also suits a half-made device, since Vulkan's destroy
        // functions ignore null handles. Resetting the whole structure at the end makes a second
        // call do nothing, as happens when Create failed and the suite is torn down later.
        void Destroy()
        {
            if (device)
            {
                // Nothing may be destroyed while the queue could still be using it.
                vkDeviceWaitIdle(device);
                vkDestroyCommandPool(device, pool, nullptr);
                vkDestroySampler(device, sampler, nullptr);
                vkDestroyPipeline(device, pipeline, nullptr);
                vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
                vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
                vkDestroyDevice(device, nullptr);
            }
            if (messenger)
            {
                // Like its counterpart in Create, this function must be looked up, and while the
                // instance still exists.
                auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                    vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
                if (destroyMessenger) destroyMessenger(instance, messenger, nullptr);
            }
            if (instance) vkDestroyInstance(instance, nullptr);
            *this = Device();
        }

        // A buffer with host-visible memory, mapped.
        struct HostBuffer
        {
            // The pointer stays valid from MakeBuffer until FreeBuffer; nothing is unmapped in
            // between.
            VkBuffer buffer = VK_NULL_HANDLE;
            VkDeviceMemory memory = VK_NULL_HANDLE;
            void* mapped = nullptr;
        };

        // Creates, allocates, binds and maps, stopping at the first failure. What was made by then
        // stays in out, so the caller must use FreeBuffer after a failure as well.
        bool MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, HostBuffer& out)
        {
            VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
            info.size = size;
            info.usage = usage;
            if (!Check(vkCreateBuffer(device, &info, nullptr, &out.buffer), "buffer")) return false;
            VkMemoryRequirements needs;
            vkGetBufferMemoryRequirements(device, out.buffer, &needs);
            VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
            // The size the driver asks for, which can be larger than the size of the buffer.
            allocation.allocationSize = needs.size;
            // Coherent memory spares Fetch flushing after it writes the blocks and invalidating
            // before it reads the texels.
            allocation.memoryTypeIndex = MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
            return Check(vkAllocateMemory(device, &allocation, nullptr, &out.memory), "buffer memory") &&
                   Check(vkBindBufferMemory(device, out.buffer, out.memory, 0), "bind buffer") &&
                   Check(vkMapMemory(device, out.memory, 0, VK_WHOLE_SIZE, 0, &out.mapped), "map");
        }

        // Copes with a buffer that was only partly made. Freeing the memory also ends its mapping,
        // and the reset allows a second call.
        void FreeBuffer(HostBuffer& b)
        {
            if (b.buffer) vkDestroyBuffer(device, b.buffer, nullptr);
            if (b.memory) vkFreeMemory(device, b.memory, nullptr);
            b = HostBuffer();
        }

        // Every texel of a Side x Side image of the format made from the
        // blocks, as the shader reads it.
        bool Fetch(VkFormat format, const std::vector<uint8_t>& blocks, std::vector<float>& texels)
        {
            // Asked per format, since the answer decides whether an optimally tiled image of it
            // may be sampled at all. Nothing has been created yet, so returning here needs no
            // clean-up.
            VkFormatProperties properties;
            vkGetPhysicalDeviceFormatProperties(physical, format, &properties);
            if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT))
            {
                failure = "format " + std::to_string(format) + " cannot be sampled";
                return false;
            }
            VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
            imageInfo.imageType = VK_IMAGE_TYPE_2D;
            imageInfo.format = format;
            imageInfo.extent = {Side, Side, 1};
            imageInfo.mipLevels = 1;
            imageInfo.arrayLayers = 1;
            imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
            imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
            // The image is first the target of the copy from the staging buffer and then read by
            // the shader.
            imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            // All handles are declared null before the first step. From here on a failure only
            // clears ok, the later steps are skipped, and the clean-up at the end frees whatever
            // exists.
            VkImage image = VK_NULL_HANDLE;
            VkDeviceMemory imageMemory = VK_NULL_HANDLE;
            VkImageView view = VK_NULL_HANDLE;
            VkDescriptorPool descriptors = VK_NULL_HANDLE;
            VkCommandBuffer commands = VK_NULL_HANDLE;
            VkFence fence = VK_NULL_HANDLE;
            HostBuffer staging, output;
            // Four 32-bit floats per texel: 128 * 128 * 16 = 262144 bytes.
            const VkDeviceSize outputSize = VkDeviceSize(Side) * Side * 16;

            bool ok = Check(vkCreateImage(device, &imageInfo, nullptr, &image), "image");
            if (ok)
            {
                VkMemoryRequirements needs;
                vkGetImageMemoryRequirements(device, image, &needs);
                VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
                allocation.allocationSize = needs.size;
                allocation.memoryTypeIndex = MemoryType(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
                ok = Check(vkAllocateMemory(device, &allocation, nullptr, &imageMemory), "image memory") &&
                     Check(vkBindImageMemory(device, image, imageMemory, 0), "bind image");
            }
            // The staging buffer holds the compressed blocks as they are: 1024 blocks take 8192
            // bytes at 8 bytes each, or 16384 at 16.
            ok = ok && MakeBuffer(blocks.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, staging) &&
                 MakeBuffer(outputSize, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, output);
            if (ok)
            {
                std::memcpy(staging.mapped, blocks.data(), blocks.size());
                VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
                viewInfo.image = image;
                viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
                viewInfo.format = format;
                // Colour, from mip level 0 one level, from layer 0 one layer, which is all the
                // image has.
                viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                                 {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
                VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
                // Room for exactly one set with one descriptor of each kind. The pool is made anew
                // for each call and takes the set with it when destroyed.
                poolInfo.maxSets = 1;
                poolInfo.poolSizeCount = 2;
                poolInfo.pPoolSizes = sizes;
                ok = Check(vkCreateImageView(device, &viewInfo, nullptr, &view), "image view") &&
                     Check(vkCreateDescriptorPool(device, &poolInfo, nullptr, &descriptors), "descriptor pool");
            }
            VkDescriptorSet set = VK_NULL_HANDLE;
            if (ok)
            {
                VkDescriptorSetAllocateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
                setInfo.descriptorPool = descriptors;
                setInfo.descriptorSetCount = 1;
                setInfo.pSetLayouts = &setLayout;
                ok = Check(vkAllocateDescriptorSets(device, &setInfo, &set), "descriptor set");
            }
            if (ok)
            {
                // Names the layout the image will have when the shader runs. It is not in that
                // layout yet; the second image barrier below brings it there.
                VkDescriptorImageInfo imageDescriptor{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
                VkDescriptorBufferInfo bufferDescriptor{output.buffer, 0, outputSize};
                VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                                  {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
                writes[0].dstSet = set;
                writes[0].dstBinding = 0;
                writes[0].descriptorCount = 1;
                writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                writes[0].pImageInfo = &imageDescriptor;
                writes[1].dstSet = set;
                writes[1].dstBinding = 1;
                writes[1].descriptorCount = 1;
                writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                writes[1].pBufferInfo = &bufferDescriptor;
                vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);

                VkCommandBufferAllocateInfo commandInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
                commandInfo.commandPool = pool;
                commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
                commandInfo.commandBufferCount = 1;
                VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
                ok = Check(vkAllocateCommandBuffers(device, &commandInfo, &commands), "command buffer") &&
                     Check(vkCreateFence(device, &fenceInfo, nullptr, &fence), "fence");
            }
            if (ok)
            {
                VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
                // The commands are recorded for a single submit and freed afterwards.
                begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
                vkBeginCommandBuffer(commands, &begin);
                // Coming from the undefined layout drops any old contents, which is fine as the
                // copy fills the whole image. There are no earlier writes to wait for, so no
                // source access is given.
                VkImageMemoryBarrier toTransfer{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
                toTransfer.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                toTransfer.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                toTransfer.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                toTransfer.srcQueueFamilyIndex = toTransfer.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                toTransfer.image = image;
                toTransfer.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                     nullptr, 0, nullptr, 1, &toTransfer);
                // Row length and image height stay zero, which means tightly packed: blocks follow
                // each other from left to right, then row by row. The tests rely on this when they
                // work out a block's place from its number.
                VkBufferImageCopy copy{};
                copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                copy.imageExtent = {Side, Side, 1};
                vkCmdCopyBufferToImage(commands, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
                // Starts as a copy of the first barrier, so that the image, its range and the
                // queue families stay the same; only accesses and layouts change.
                VkImageMemoryBarrier toRead = toTransfer;
                toRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                toRead.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
                toRead.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                toRead.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                // Holds the shader back until the copy has been written. Without it the dispatch
                // could read the image before its blocks arrive.
                vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0,
                                     0, nullptr, 0, nullptr, 1, &toRead);
                vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
                vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0,
                                        nullptr);
                // Width and height, matching the eight bytes of the push constant range.
                const int32_t size[2] = {Side, Side};
                vkCmdPushConstants(commands, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof size, size);
                // 128 / 8 = 16 groups each way, one for every 8 by 8 texels.
                vkCmdDispatch(commands, Side / 8, Side / 8, 1);
                // Makes the shader's writes visible to the host. Waiting for the fence tells that
                // the work is done, but does not by itself make the buffer's new contents readable
                // through the mapping.
                VkBufferMemoryBarrier toHost{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
                toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
                toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
                toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                toHost.buffer = output.buffer;
                toHost.size = VK_WHOLE_SIZE;
                vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                                     nullptr, 1, &toHost, 0, nullptr);
                ok = Check(vkEndCommandBuffer(commands), "record");
                VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
                submit.commandBufferCount = 1;
                submit.pCommandBuffers = &commands;
                // Waits without a practical time limit, so once the wait succeeds the results can
                // be read and the objects freed.
                ok = ok && Check(vkQueueSubmit(queue, 1, &submit, fence), "submit") &&
                     Check(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "wait");
            }
            if (ok)
            {
                // 65536 floats, just the size of the output buffer. On a failure the vector is
                // left as it came, and the tests take an empty one as the sign of it.
                texels.resize(size_t(Side) * Side * 4);
                std::memcpy(texels.data(), output.mapped, texels.size() * sizeof(float));
            }
            // Reached after success and failure alike. The order matters for the image: the view
            // goes before the image and the image before the memory under it.
            if (fence) vkDestroyFence(device, fence, nullptr);
            if (commands) vkFreeCommandBuffers(device, pool, 1, &commands);
            if (descriptors) vkDestroyDescriptorPool(device, descriptors, nullptr);
            if (view) vkDestroyImageView(device, view, nullptr);
            if (image) vkDestroyImage(device, image, nullptr);
            if (imageMemory) vkFreeMemory(device, imageMemory, nullptr);
            FreeBuffer(staging);
            FreeBuffer(output);
            return ok;
        }
    };

    // Made on first use and shared by the fixture's static and per-test methods.
    Device& TheDevice()
    {
        static Device device;
        return device;
    }

    // Makes the device once for all the tests and destroys it after the last. Around each test it
    // empties and then reports the validation messages, so a test can fail on these even if all
    // its values match.
    class CodecOracle : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // A failed Create is cleaned up at once, which leaves the device handle null. That
            // null is what stops each test in SetUp.
            if (!TheDevice().Create()) TheDevice().Destroy();
        }
        static void TearDownTestSuite() { TheDevice().Destroy(); }

        void SetUp() override
        {
            // A fatal failure in SetUp keeps the test body from running, so no test calls Fetch
            // without a device.
            ASSERT_TRUE(TheDevice().device) << "no device: " << TheDevice().failure;
            ValidationMessages().clear();
        }
        void TearDown() override
        {
            for (const auto& message : ValidationMessages()) ADD_FAILURE() << "validation: " << message;
        }

        // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a
        // failure the result is empty, so callers have to check for that before they index it.
        static std::vector<float> Fetch(VkFormat format, const std::vector<uint8_t>& blocks)
        {
            std::vector<float> texels;
            EXPECT_TRUE(TheDevice().Fetch(format, blocks, texels)) << TheDevice().failure;
            return texels;
        }
    };

    // A fixed seed gives the same blocks in every run, so a mismatch can be repeated. There are 32
    // * 32 blocks, and each byte is the low 8 bits of one random number.
    std::vector<uint8_t> RandomBlocks(int blockbytes, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::vector<uint8_t> blocks(size_t(Side / 4) * (Side / 4) * blockbytes);
        for (auto& b : blocks) b = uint8_t(random());
        return blocks;
    }

    // Rounds to the nearest byte: 0.5 gives 127.5 and so 128. Values outside 0 to 1 are clamped
    // first.
    inline int UnormByte(float f) { return int(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); }
    // Shifts the signed range onto a byte, as the signed decoders are compared: -1 becomes 0, 0
    // becomes 127.5 and so 128, and 1 becomes 255.
    inline int SnormByte(float f) { return int(std::lround((std::clamp(f, -1.0f, 1.0f) + 1.0f) * 127.5f)); }
}
using namespace CodecOracleDetail;

TEST_F(CodecOracle, BC1ToBC5MatchTheDeviceWithinTheEngineRounding)
{
    // Channels compared per format: where in our RGBA8 (or BGRA8) output
    // each device channel is, and how a device value becomes a byte.
    struct Case
    {
        const char* name;
        VkFormat format;
        int blockbytes;
        // Takes blocks, output, width and height. OneImage fits the BC4 and BC5 decoders to this
        // signature.
        void (*decode)(const uint8_t*, uint8_t*, int, int);
        int channels;       // device channels compared
        int offsets[4];     // their bytes in our pixel
        bool isSigned;
    };
    // BC2 is the row with red and blue swapped: the device's channel 0 is found in byte 2 of our
    // pixel. For BC4 and BC5 only the one or two channels stored in the blocks are compared.
    const Case cases[] = {
        // The opaque RGB variant: BC1's fourth three-colour entry is opaque black.
        {"BC1", VK_FORMAT_BC1_RGB_UNORM_BLOCK, 8, DecompressBC1, 4, {0, 1, 2, 3}, false},
        {"BC2", VK_FORMAT_BC2_UNORM_BLOCK, 16, DecompressBC2, 4, {2, 1, 0, 3}, false},
        {"BC3", VK_FORMAT_BC3_UNORM_BLOCK, 16, DecompressBC3, 4, {0, 1, 2, 3}, false},
        {"BC4", VK_FORMAT_BC4_UNORM_BLOCK, 8, OneImage<DecompressBC4>, 1, {0}, false},
        {"BC4 signed", VK_FORMAT_BC4_SNORM_BLOCK, 8, OneImage<DecompressBC4Signed>, 1, {0}, true},
        {"BC5", VK_FORMAT_BC5_UNORM_BLOCK, 16, OneImage<DecompressBC5>, 2, {0, 1}, false},
        {"BC5 signed", VK_FORMAT_BC5_SNORM_BLOCK, 16, OneImage<DecompressBC5Signed>, 2, {0, 1}, true},
    };
    for (const Case& c : cases)
    {
        // The format's number is part of the seed, so each format gets blocks of its own.
        auto blocks = RandomBlocks(c.blockbytes, 1000 + uint32_t(c.format));
        auto texels = Fetch(c.format, blocks);
        ASSERT_FALSE(texels.empty()) << c.name;
        std::vector<uint8_t> ours(size_t(Side) * Side * 4);
        c.decode(blocks.data(), ours.data(), Side, Side);
        // Only the worst difference decides the test; the number of differing channels is merely
        // recorded in the test results.
        int worst = 0, differing = 0;
        for (size_t p = 0; p < size_t(Side) * Side; ++p)
            for (int ch = 0; ch < c.channels; ++ch)
            {
                float device = texels[p * 4 + ch];
                int expected = c.isSigned ? SnormByte(device) : UnormByte(device);
                int difference = std::abs(int(ours[p * 4 + c.offsets[ch]]) - expected);
                worst = std::max(worst, difference);
                differing += difference != 0;
            }
        // Endpoint expansion, truncated thirds and floored palettes differ
        // from the device's rounding by at most 2.
        EXPECT_LE(worst, 2) << c.name;
        RecordProperty(std::string(c.name) + " differing channels", differing);
    }
}

TEST_F(CodecOracle, BC6HGivesTheDevicesHalfFloats)
{
    for (bool isSigned : {false, true})
    {
        auto blocks = RandomBlocks(16, isSigned ? 61 : 60);
        // The same flag picks the device format and, below, the decoder's mode, so both read the
        // blocks with the same signedness.
        auto texels = Fetch(isSigned ? VK_FORMAT_BC6H_SFLOAT_BLOCK : VK_FORMAT_BC6H_UFLOAT_BLOCK, blocks);
        ASSERT_FALSE(texels.empty());
        int mismatches = 0;
        const int perRow = Side / 4;
        for (int b = 0; b < perRow * perRow; ++b)
        {
            // 16 pixels of 3 channels. The 12 passed to the decoder is the length of a row in
            // halves, 4 pixels * 3, and the index below uses the same step.
            uint16_t halves[48];
            DecompressBC6HBlock(&blocks[size_t(b) * 16], halves, 12, isSigned);
            // Block 33 is in column 33 % 32 = 1 and row 33 / 32 = 1, so its corner is texel (4,
            // 4).
            const int bx = (b % perRow) * 4, by = (b / perRow) * 4;
            for (int i = 0; i < 16; ++i)
            {
                // Pixel 6 of that block is column 2 of row 1, so the texel is (4 + 1) * 128 + (4 +
                // 2) = 646.
                const size_t texel = size_t(by + i / 4) * Side + size_t(bx + i % 4);
                for (int ch = 0; ch < 3; ++ch)
                {
                    const float ours = HalfToFloat(halves[i / 4 * 12 + i % 4 * 3 + ch]);
                    // Compares exactly, with no tolerance. The counter goes up for every mismatch,
                    // but only the first eight are printed.
                    if (ours != texels[texel * 4 + ch] && mismatches++ < 8)
                        ADD_FAILURE() << (isSigned ? "signed" : "unsigned") << " block " << b << " (mode bits 0x"
                                      << std::hex << int(blocks[size_t(b) * 16] & 31) << std::dec << ") pixel " << i
                                      << " channel " << ch << ": " << ours << " vs " << texels[texel * 4 + ch];
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << (isSigned ? "signed" : "unsigned");
    }
}

TEST_F(CodecOracle, BC7MatchesTheDeviceExactlyInEveryMode)
{
    // Random blocks whose mode bits are valid, the eight modes in turn.
    auto blocks = RandomBlocks(16, 77);
    // Going through the modes by block number gives each 1024 / 8 = 128 blocks, and lets the
    // failure message name the mode from the block's number alone.
    for (size_t b = 0; b * 16 < blocks.size(); ++b)
    {
        const int mode = int(b % 8);
        uint8_t& first = blocks[b * 16];
        // A BC7 block states mode m by m zero bits and then a one, from the lowest bit. For mode 3
        // the mask (2 << 3) - 1 = 15 clears four bits and bit 3 is set, so 0xB7 becomes 0xB8. The
        // other bits stay random; mode 7 uses up the whole byte.
        first = uint8_t((first & ~((2u << mode) - 1)) | (1u << mode));
    }
    auto texels = Fetch(VK_FORMAT_BC7_UNORM_BLOCK, blocks);
    ASSERT_FALSE(texels.empty());
    std::vector<uint8_t> ours(size_t(Side) * Side * 4);
    // This decoder takes the output first and the blocks second, the other way round from the
    // decoders in the BC1 to BC5 table, and its result tells whether it succeeded.
    ASSERT_TRUE(DecompressBC7(ours.data(), blocks.data(), Side, Side));
    int mismatches = 0;
    for (size_t p = 0; p < size_t(Side) * Side; ++p)
        for (int ch = 0; ch < 4; ++ch)
            if (int(ours[p * 4 + ch]) != UnormByte(texels[p * 4 + ch]) && mismatches++ < 8)
            {
                // Finds the block a texel came from. Texel 700 is in row 5, column 60, so in block
                // row 1 and block column 15: 32 + 15 = 47, which is mode 47 % 8 = 7.
                const size_t block = (p / Side / 4) * (Side / 4) + (p % Side) / 4;
                ADD_FAILURE() << "mode " << block % 8 << " texel " << p << " channel " << ch << ": "
                              << int(ours[p * 4 + ch]) << " vs " << UnormByte(texels[p * 4 + ch]);
            }
    // Counts all mismatching channels, including those beyond the eight printed.
    EXPECT_EQ(mismatches, 0);
}
