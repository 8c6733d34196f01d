/*
 * Brings up Vulkan for the renderer and takes it down again. Initialize runs a fixed chain:
 * instance, window surface, physical device and logical device, then the allocator, the shared
 * buffers, the command pools, the swapchain format, the layouts and the placeholder textures, with
 * later steps reading handles and limits that earlier ones stored in the members. A step that
 * fails through ReportFailure stops the render thread, posts the message to the engine and ends
 * the chain with false. Release empties the containers while the device itself stays alive, and
 * the destructor destroys the remaining handles, children before the device and the instance last.
 */
#include "Render/Vulkan/GPUDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "Window/Event.h"
#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Platform/System.h"
#include "Platform/VulkanSurface.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderTexture.h"
#include "Render/RenderTextureSet.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/DescriptorSet.h"
#include "Render/Vulkan/DeviceSelection.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandPool.h"
#include "Render/Vulkan/VkCheck.h"

namespace Veltrane::Render
{
    namespace GPUDeviceDetail
    {
        // Atomic because it is exchanged by SetDeviceExtensionFilter and read while a device is
        // being chosen. Null lets every extension through.
        std::atomic<DeviceExtensionFilter> extensionfilter{nullptr};

        constexpr uint32_t EngineVersion = 0x403000;
        // Names matched exactly against what the driver offers. One that is absent does not rule a
        // device out, whereas a name in RequiredDeviceExtensions does. ChooseDevice records in
        // flags whether the conservative rasterization and cube map extensions were found, and
        // later code goes by those flags.
        const char* const OptionalExtensions[] = {
            "VK_AMD_shader_image_load_store_lod",
            "VK_EXT_conservative_rasterization",
            // Enabled when offered: cube maps clamped on every axis sample
            // without seams.
            "VK_EXT_non_seamless_cube_map",
        };

        // Entry i of the table below sizes sharedbuffers[i], so entry 0 is the buffer that other
        // comments call number 1. Initialize loops over sharedbuffers and indexes this table with
        // the same i, so the table must have at least as many entries as that array.
        struct SharedBufferInfo
        {
            // In bytes. The vertex entry is 1000000 * 48 = 48000000 bytes, where 48 is the stride
            // of vertexbindings[0]; changing the vertex layout means changing both.
            uint64_t size;
            int usage;
        };
        // Storage 1 to 6, indirect draw arguments, vertices (48 bytes each),
        // indices. The indirect arguments, draw records (1) and cluster
        // tables (4) can be copied from too, so what the transfer pass wrote
        // there can be read back.
        constexpr SharedBufferInfo SharedBuffers[9] = {
            {131072, 0x23},       {4194304, 0x23}, {256 * 544, 0x23}, {65536, 0x23},          {1024 * 512, 0x22},
            {256 * 544, 0x23}, {16384, 0x103},  {1000000 * 48, 0xA3}, {400000, 0x63},
        };

        bool Contains(const std::vector<std::string>& names, const char* name)
        {
            return std::find(names.begin(), names.end(), name) != names.end();
        }

        // Asks twice, as Vulkan enumerations work: the first call yields the number of entries,
        // the second fills the array and sets count to the number written. The loop runs to count
        // and not to properties.size(), so entries left unwritten because the list shrank in
        // between are not read. A null layer asks for the extensions of the loader and the drivers
        // instead of those of one layer.
        std::vector<std::string> InstanceExtensions(const char* layer)
        {
            uint32_t count = 0;
            vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
            std::vector<VkExtensionProperties> properties(count);
            vkEnumerateInstanceExtensionProperties(layer, &count, properties.data());
            std::vector<std::string> names;
            for (uint32_t i = 0; i < count; ++i) names.emplace_back(properties[i].extensionName);
            return names;
        }

        // The device's extensions in the driver's order, after the tests' filter.
        std::vector<std::string> DeviceExtensions(VkPhysicalDevice device)
        {
            uint32_t count = 0;
            vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
            std::vector<VkExtensionProperties> properties(count);
            vkEnumerateDeviceExtensionProperties(device, nullptr, &count, properties.data());
            // Loaded once before the loop, so that one listing is judged by one filter even if
            // another is set meanwhile. A name rejected here looks to ChooseDevice as if the
            // driver did not have it, whether it is required or optional.
            DeviceExtensionFilter filter = extensionfilter.load();
            std::vector<std::string> names;
            for (uint32_t i = 0; i < count; ++i)
                if (!filter || filter(properties[i].extensionName)) names.emplace_back(properties[i].extensionName);
            return names;
        }

        // A borrowed pointer, null when there is no engine or the engine has no manager. Callers
        // test it and then go without the manager, using default texture slot limits. It must not
        // be kept beyond the life of the engine's manager.
        RenderingThreadManager* Manager()
        {
            Core::GameEngine* engine = Core::GameEngine::Get();
            return engine ? engine->renderingthreadmanager.get() : nullptr;
        }
    }

    // Swaps the filter and returns the one that was set before, so a caller can put it back
    // afterwards. It acts on the next listing of device extensions; a device that is already made
    // keeps what it enabled.
    DeviceExtensionFilter SetDeviceExtensionFilter(DeviceExtensionFilter filter)
    {
        return GPUDeviceDetail::extensionfilter.exchange(filter);
    }

    GPUDevice::GPUDevice() = default;

    // Cannot run while commandpools still holds a pool, because a pool holds a shared pointer to
    // its device. Release breaks that cycle, so an owner has to call it explicitly after the pools
    // were made. The call here covers a device whose setup ended early and does little when
    // Release already ran. The tests on device and instance allow for a setup that stopped before
    // either was made, and vkDestroy calls ignore null handles.
    GPUDevice::~GPUDevice()
    {
        Release();
        if (device)
        {
            // Objects that were still held when the device was released have
            // retired their Vulkan objects since.
            deletionqueue.CollectAll();
            // The allocator was built on this device, so it goes after the retired objects have
            // been collected and before vkDestroyDevice.
            allocator.reset();
            vkDestroyPipelineLayout(device, pipelinelayouta, nullptr);
            vkDestroyPipelineLayout(device, pipelinelayoutb, nullptr);
            vkDestroyDescriptorPool(device, descriptorpool, nullptr);
            vkDestroyDescriptorSetLayout(device, descriptorsetlayouta, nullptr);
            vkDestroyDescriptorSetLayout(device, descriptorsetlayoutb, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance)
        {
            // Vulkan requires the children of an instance to be destroyed before it, which is why
            // the surface and the debug callback go first. The callback is tested together with
            // its destroy function, since both exist only when the loader offered debug reports.
            if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
            if (debugcallback && DestroyDebugReportCallback) DestroyDebugReportCallback(instance, debugcallback, nullptr);
            vkDestroyInstance(instance, nullptr);
        }
    }

    // Drops what the device holds but keeps the device, instance, surface and layouts, which the
    // destructor destroys. It can be called again: the containers are then empty and the one-time
    // command buffer is null. The caller must hold its own reference to the device, since the
    // references dropped here, such as those of the pools, may otherwise be the last ones.
    void GPUDevice::Release()
    {
        // The GPU must have finished before anything is dropped, because the deletions are carried
        // out at once below instead of waiting for frames to complete.
        if (device) vkDeviceWaitIdle(device);
        // Dropped in an order where nothing dropped later is used by what was
        // dropped before: uploads and descriptors name textures and buffers,
        // and command buffers come from the pools.
        regionuploads.clear();
        pendingtextures.clear();
        mipmaptextures.clear();
        textureset.reset();
        globaldescriptorset.reset();
        placeholders = {};
        sharedbuffers = {};
        freestagingbuffers.clear();
        texturecaches = {};
        shadowplaceholders.clear();
        // The command buffer is freed explicitly while its pool still exists, and from
        // commandpools[0] because a command buffer must go back to the pool it came from. The
        // handle is then cleared so that a second Release does not free it again.
        deletionqueue.CollectAll();
        if (device && onetimecommandbuffer && commandpools[0])
            vkFreeCommandBuffers(device, commandpools[0]->GetHandle(), 1, &onetimecommandbuffer);
        onetimecommandbuffer = VK_NULL_HANDLE;
        // When this drops the last reference to a pool, the pool's destructor does not destroy the
        // Vulkan pool itself but hands that to Retire. The second CollectAll below is there for
        // those late deletions; the first one ran too early to see them.
        commandpools = {};
        deletionqueue.CollectAll();
    }

    // Returns false on every path, so that a caller can report and fail in one statement. The
    // message reaches the engine as the text of an EVENT_STARTRENDERER event, posted after the
    // manager was told to stop. Without an engine or a manager the message is dropped and false is
    // the only sign of the failure.
    bool GPUDevice::ReportFailure(const WString& message)
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine || !engine->renderingthreadmanager) return false;
        auto& manager = engine->renderingthreadmanager;
        manager->Stop();
        auto result = std::make_shared<RenderThreadResult>();
        result->events.emplace_back(EVENT_STARTRENDERER, nullptr, 0, iVec2(0, 0), iVec2(0, 0), nullptr, message);
        manager->PostResult(result);
        return false;
    }

    // Not for use on this class itself: a call that arrives here trips the assertion and uploads
    // nothing.
    void GPUDevice::QueueUpload(std::shared_ptr<GPUBuffer>, const void*, uint64_t, uint64_t, bool)
    {
        Assert(false);
    }

    // Waits for the GPU and then runs the retired deletions. They run only after a successful
    // wait, because after an error such as a lost device nothing shows that the GPU is done with
    // the objects. Before a device exists there is nothing to wait for, which counts as success.
    VkResult GPUDevice::WaitIdle()
    {
        if (!device) return VK_SUCCESS;
        VkResult result = vkDeviceWaitIdle(device);
        if (result == VK_SUCCESS) deletionqueue.CollectAll();
        return result;
    }

    // Needs the instance, so CreateInstance must have succeeded. The result is stored in surface
    // by Initialize and destroyed by the destructor; a null surface makes ChooseDevice reject
    // every candidate.
    VkSurfaceKHR GPUDevice::CreateSurface(Platform::NativeWindow* nativewindow)
    {
        return Platform::CreateVulkanSurface(nativewindow, instance);
    }

    // Collects layers and extensions, creates the instance and then looks up the extension
    // functions, which can be asked for only once the instance exists. It works without an engine
    // too, with no layers and no validation features. On failure the error has already been
    // reported and false is returned.
    bool GPUDevice::CreateInstance()
    {
        using namespace GPUDeviceDetail;
        Core::GameEngine* engine = Core::GameEngine::Get();

        // Every layer the settings name that the loader has, in the loader's order.
        uint32_t count = 0;
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layers(count);
        vkEnumerateInstanceLayerProperties(&count, layers.data());
        std::vector<std::string> layernames;
        for (uint32_t i = 0; i < count; ++i)
            if (engine && engine->validationlayers.count(layers[i].layerName)) layernames.emplace_back(layers[i].layerName);

        // Every extension the loader reports, and those of the enabled
        // layers (the validation features the settings ask for among them).
        std::vector<std::string> extensions = InstanceExtensions(nullptr);
        // An extension offered by several layers, or by the loader and a layer, is added once. If
        // the loader offers A and B and a layer offers B and C, the list becomes A, B, C. The
        // layer name is passed so that extensions implemented inside the layer are found as well.
        for (const std::string& layer : layernames)
            for (std::string& name : InstanceExtensions(layer.c_str()))
                if (!Contains(extensions, name.c_str())) extensions.push_back(std::move(name));

        // The pointers are taken only after both name lists are complete. Adding a string could
        // move the others and leave earlier c_str pointers dangling, so nothing may be added to
        // the lists between here and vkCreateInstance.
        std::vector<const char*> layerpointers, extensionpointers;
        for (const auto& name : layernames) layerpointers.push_back(name.c_str());
        for (const auto& name : extensions) extensionpointers.push_back(name.c_str());

        std::vector<VkValidationFeatureEnableEXT> features;
        if (engine)
            for (int32_t feature : engine->validationfeatures) features.push_back(VkValidationFeatureEnableEXT(feature));
        // Chained to the create info even when the settings name no feature; the count is then 0
        // and the array is not read. Both it and the features vector are locals, which is enough
        // because Vulkan reads them only during vkCreateInstance.
        VkValidationFeaturesEXT validation{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
        validation.enabledValidationFeatureCount = uint32_t(features.size());
        validation.pEnabledValidationFeatures = features.data();

        VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        application.applicationVersion = EngineVersion;
        application.pEngineName = "Veltrane";
        application.engineVersion = EngineVersion;
        application.apiVersion = VK_API_VERSION_1_3;

        VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        info.pNext = &validation;
        info.pApplicationInfo = &application;
        info.enabledLayerCount = uint32_t(layerpointers.size());
        info.ppEnabledLayerNames = layerpointers.data();
        info.enabledExtensionCount = uint32_t(extensionpointers.size());
        info.ppEnabledExtensionNames = extensionpointers.data();

        // A missing compatible driver gets a message of its own, since the user can act on it.
        // Other errors are reported with the numeric VkResult.
        VkResult result = vkCreateInstance(&info, nullptr, &instance);
        if (result == VK_ERROR_INCOMPATIBLE_DRIVER)
            return ReportFailure(WString("Cannot find a compatible Vulkan ICD"));
        if (result != VK_SUCCESS)
            return ReportFailure(WString("CreateInstance() failed (") + WString(int(result)) + WString(")"));

        // Lookups go through the new instance and give null for a function it does not offer, so
        // these pointers must be tested before use unless their extension is known to be there.
        auto lookup = [this](const char* name) { return vkGetInstanceProcAddr(instance, name); };
        CmdPipelineBarrier2 = reinterpret_cast<PFN_vkCmdPipelineBarrier2KHR>(lookup("vkCmdPipelineBarrier2KHR"));
        CreateDebugReportCallback =
            reinterpret_cast<PFN_vkCreateDebugReportCallbackEXT>(lookup("vkCreateDebugReportCallbackEXT"));
        DebugReportMessage = reinterpret_cast<PFN_vkDebugReportMessageEXT>(lookup("vkDebugReportMessageEXT"));
        DestroyDebugReportCallback =
            reinterpret_cast<PFN_vkDestroyDebugReportCallbackEXT>(lookup("vkDestroyDebugReportCallbackEXT"));
        // A loader without debug reports has no layer messages to hand on.
        if (CreateDebugReportCallback)
        {
            VkDebugReportCallbackCreateInfoEXT callback{VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT};
            callback.flags = VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
                             VK_DEBUG_REPORT_ERROR_BIT_EXT;
            callback.pfnCallback = &DebugReportCallback;
            VkCheck(CreateDebugReportCallback(instance, &callback, nullptr, &debugcallback));
        }
        return true;
    }

    // Tries the physical devices in the order OrderDeviceCandidates gives and keeps the first that
    // can present to the surface, has a usable graphics family and accepts vkCreateDevice. Most
    // shortfalls move on to the next candidate; a missing required extension ends the search with
    // a message naming it. The members that describe the chosen device are written on the way, and
    // true means that device, physicaldevice and graphicsfamily are set. CreateInstance and the
    // surface must come first.
    bool GPUDevice::ChooseDevice(bool preferdiscrete)
    {
        using namespace GPUDeviceDetail;
        uint32_t count = 0;
        vkEnumeratePhysicalDevices(instance, &count, nullptr);
        std::vector<VkPhysicalDevice> devices(count);
        vkEnumeratePhysicalDevices(instance, &count, devices.data());
        devices.resize(count);
        std::vector<VkPhysicalDeviceType> types;
        for (VkPhysicalDevice candidate : devices)
        {
            VkPhysicalDeviceProperties properties{};
            vkGetPhysicalDeviceProperties(candidate, &properties);
            types.push_back(properties.deviceType);
        }

        // The order holds indices into devices, and types was filled in step with devices, so
        // types[i] describes devices[i].
        for (size_t index : OrderDeviceCandidates(types, preferdiscrete))
        {
            VkPhysicalDevice candidate = devices[index];
            // A device must present to the window, so without a surface
            // there is none to choose.
            if (!surface) continue;
            // One counter serves three queries in turn: surface formats, present modes and queue
            // families. A zero after any of them drops the candidate. Formats are merely counted
            // here; Initialize reads them for the device that was chosen.
            uint32_t n = 0;
            vkGetPhysicalDeviceSurfaceFormatsKHR(candidate, surface, &n, nullptr);
            if (n == 0) continue;
            vkGetPhysicalDeviceSurfacePresentModesKHR(candidate, surface, &n, nullptr);
            presentmodes.resize(n);
            vkGetPhysicalDeviceSurfacePresentModesKHR(candidate, surface, &n, presentmodes.data());
            presentmodes.resize(n);
            if (n == 0) continue;
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &n, nullptr);
            std::vector<VkQueueFamilyProperties> families(n);
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &n, families.data());
            if (n == 0) continue;

            // Both lists are indexed by queue family, so the choice made from them can be used
            // directly as a family index. A negative graphics choice means that no family fits,
            // and a negative compute choice that there is no separate compute queue.
            std::vector<VkQueueFlags> flags;
            std::vector<bool> canpresent;
            for (uint32_t i = 0; i < n; ++i)
            {
                VkBool32 supported = VK_FALSE;
                vkGetPhysicalDeviceSurfaceSupportKHR(candidate, i, surface, &supported);
                flags.push_back(families[i].queueFlags);
                canpresent.push_back(supported == VK_TRUE);
            }
            QueueFamilyChoice choice = ChooseQueueFamilies(flags, canpresent);
            if (choice.graphics < 0) continue;

            // The priorities and queue infos are members and are rebuilt per candidate. The infos
            // point into queuepriorities, so that member must stay put while they are in use. The
            // graphics entry comes first and the compute entry, if there is one, second;
            // Initialize relies on this order when it fetches the compute queue from
            // queueinfos[1].
            queuepriorities = {1.0f, 0.0f};
            queueinfos.clear();
            VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
            queue.queueFamilyIndex = uint32_t(choice.graphics);
            queue.queueCount = 1;
            queue.pQueuePriorities = &queuepriorities[0];
            queueinfos.push_back(queue);
            if (choice.compute >= 0)
            {
                queue.queueFamilyIndex = uint32_t(choice.compute);
                queue.pQueuePriorities = &queuepriorities[1];
                queueinfos.push_back(queue);
            }

            std::vector<std::string> available = DeviceExtensions(candidate);
            if (const char* missing = FirstMissingExtension(available))
                return ReportFailure(WString("Required device extension \"") + WString(missing) + WString("\"not found."));
            // Holds pointers into the strings of available, which must therefore stay unchanged
            // until vkCreateDevice has returned.
            std::vector<const char*> enabled;
            // Cleared for each candidate, so that an extension found on a device that was then
            // rejected does not count for the next one.
            conservativerasterization = false;
            nonseamlesscubemaps = false;
            for (const std::string& name : available)
            {
                bool wanted = std::find_if(RequiredDeviceExtensions.begin(), RequiredDeviceExtensions.end(),
                                           [&](const char* required) { return name == required; }) !=
                              RequiredDeviceExtensions.end();
                for (const char* optional : OptionalExtensions) wanted = wanted || name == optional;
                if (!wanted) continue;
                enabled.push_back(name.c_str());
                if (name == "VK_EXT_conservative_rasterization") conservativerasterization = true;
                if (name == "VK_EXT_non_seamless_cube_map") nonseamlesscubemaps = true;
            }

            VkPhysicalDeviceProperties properties{};
            vkGetPhysicalDeviceProperties(candidate, &properties);

            // Every feature the device has in these structures is enabled.
            // A structure of an extension the device lacks stays out of the
            // chain.
            VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
            VkPhysicalDeviceNonSeamlessCubeMapFeaturesEXT nonseamless{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_NON_SEAMLESS_CUBE_MAP_FEATURES_EXT};
            VkPhysicalDeviceSynchronization2Features synchronization2{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
            VkPhysicalDeviceMultiviewFeatures multiview{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES};
            VkPhysicalDeviceDynamicRenderingFeatures dynamicrendering{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
            VkPhysicalDeviceLineRasterizationFeaturesEXT lines{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT};
            VkPhysicalDeviceVulkan12Features vulkan12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
            // The surface shaders find their draw record by the draw's first
            // instance (gl_BaseInstance).
            VkPhysicalDeviceShaderDrawParametersFeatures drawparameters{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES};
            // The lambda appends a structure by writing its address to the last open pNext and
            // then moving on to that structure's own pNext. With the cube map extension the chain
            // runs features, nonseamless, synchronization2 and so on; without it features points
            // straight to synchronization2. The same chain is filled by the query below and then
            // passed to vkCreateDevice, so the structures must live until then.
            void** next = &features.pNext;
            auto chain = [&next](auto& structure) {
                *next = &structure;
                next = &structure.pNext;
            };
            if (nonseamlesscubemaps) chain(nonseamless);
            chain(synchronization2);
            chain(multiview);
            chain(dynamicrendering);
            chain(lines);
            chain(drawparameters);
            if (properties.apiVersion >= VK_API_VERSION_1_2) chain(vulkan12);
            vkGetPhysicalDeviceFeatures2(candidate, &features);

            // The core features are treated differently from the chained ones: the answers of the
            // query are wiped and a fixed list is requested instead. Cube arrays are saved first
            // because they alone are requested just when the device has them. A device without one
            // of the other listed features makes vkCreateDevice fail, and the loop moves on.
            // Resetting features.features leaves pNext alone, so the chain stays attached.
            const VkBool32 cubearrayfeature = features.features.imageCubeArray;
            features.features = VkPhysicalDeviceFeatures{};
            features.features.independentBlend = VK_TRUE;
            features.features.geometryShader = VK_TRUE;
            features.features.tessellationShader = VK_TRUE;
            features.features.multiDrawIndirect = VK_TRUE;
            features.features.drawIndirectFirstInstance = VK_TRUE;
            features.features.fillModeNonSolid = VK_TRUE;
            features.features.multiViewport = VK_TRUE;
            features.features.samplerAnisotropy = VK_TRUE;
            features.features.vertexPipelineStoresAndAtomics = VK_TRUE;
            features.features.fragmentStoresAndAtomics = VK_TRUE;
            features.features.shaderSampledImageArrayDynamicIndexing = VK_TRUE;
            // Shadow cube maps are sampled through cube-array views.
            features.features.imageCubeArray = cubearrayfeature;

            VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
            info.pNext = &features;
            info.queueCreateInfoCount = uint32_t(queueinfos.size());
            info.pQueueCreateInfos = queueinfos.data();
            info.enabledExtensionCount = uint32_t(enabled.size());
            info.ppEnabledExtensionNames = enabled.data();
            if (vkCreateDevice(candidate, &info, nullptr, &device) != VK_SUCCESS)
            {
                // Put back to null because the destructor and Release take a non-null device as
                // one that exists.
                device = VK_NULL_HANDLE;
                continue;
            }
            // Offering the cube map extension is not enough: the flag stays set only if the
            // feature query confirmed it too. nonseamless starts out zeroed, so a device without
            // the extension ends with false either way.
            cubearrays = cubearrayfeature == VK_TRUE;
            nonseamlesscubemaps = nonseamlesscubemaps && nonseamless.nonSeamlessCubeMap == VK_TRUE;
            devicename = WString(properties.deviceName);
            physicaldevice = candidate;
            // A CPU device's frames allocate and free large blocks on the
            // driver's threads: kept in the process, they are not faulted in
            // again each frame (measured: frame times varied from run to run
            // by up to three times with the allocator's moving thresholds).
            if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) Platform::KeepFreedMemory();
            graphicsfamily = uint32_t(choice.graphics);
            return true;
        }
        // Reached when no candidate passed, which includes a machine with no Vulkan device and a
        // window for which no surface could be made.
        return ReportFailure(WString("Device not found."));
    }

    // Brings the device up once. A later call after success stores the new window and returns true
    // without remaking the surface or anything else. On false the handles made so far stay in the
    // members, and the destructor frees them.
    bool GPUDevice::Initialize(Platform::NativeWindow* nativewindow, bool preferdiscrete)
    {
        using namespace GPUDeviceDetail;
        window = nativewindow;
        if (initialized) return true;
        RenderingThreadManager* manager = Manager();
        // Set before any step that can fail, so the manager holds the device even if
        // initialization then stops. Self() has to yield a shared pointer, so the device must be
        // owned by one by now.
        if (manager) manager->device = std::static_pointer_cast<GPUDevice>(Self());

        if (!CreateInstance()) return false;
        // The surface has to exist before a device is chosen, because candidates are tested for
        // presenting to it.
        surface = CreateSurface(window);
        if (!ChooseDevice(preferdiscrete)) return false;

        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(physicaldevice, &properties);
        limits = properties.limits;
        maxsamples = MaxSampleCount(limits.framebufferColorSampleCounts, limits.framebufferDepthSampleCounts);

        if (properties.apiVersion < VK_API_VERSION_1_3) RuntimeError(WString("Vulkan 1.3 is required."));
        if (limits.maxTessellationPatchSize < 4)
            RuntimeError(WString("Hardware must support at least 4 tesselation patch points."));

        VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        VkPhysicalDeviceLineRasterizationPropertiesEXT lineproperties{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_PROPERTIES_EXT};
        multiviewproperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_PROPERTIES};
        conservativerasterizationproperties = {
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CONSERVATIVE_RASTERIZATION_PROPERTIES_EXT};
        // Builds the chain for the property query. The conservative rasterization structure is
        // linked in only when its extension was enabled, giving multiview, conservative, lines;
        // otherwise multiview points straight to lines.
        properties2.pNext = &multiviewproperties;
        if (conservativerasterization)
        {
            multiviewproperties.pNext = &conservativerasterizationproperties;
            conservativerasterizationproperties.pNext = &lineproperties;
        }
        else
            multiviewproperties.pNext = &lineproperties;
        vkGetPhysicalDeviceProperties2(physicaldevice, &properties2);
        // Two of the structures are members but lineproperties is a local. The links are cleared
        // so that no member keeps a pointer to it after this function returns.
        multiviewproperties.pNext = nullptr;
        conservativerasterizationproperties.pNext = nullptr;

        const TextureSlotLimits slots = manager ? manager->texturelimits : TextureSlotLimits{};
        if (multiviewproperties.maxMultiviewViewCount < 6)
            return ReportFailure(WString("maxMultiviewViewCount must be at leat 6"));
        // 128 is the size of the push constant range that CreateSharedObjects puts into both
        // pipeline layouts; the two numbers must change together.
        if (limits.maxPushConstantsSize < 128)
            RuntimeError(WString("Max push constants size is too small (") + WString(limits.maxPushConstantsSize) +
                         WString(")"));
        // The smaller of the two limits has to hold the 2D and cube map slots together. With 16
        // and 8 slots, a limit of 24 passes and one of 23 fails. The slot counts come from the
        // manager, and CreateSharedObjects reads them again for the set layouts.
        if (std::min(limits.maxPerStageDescriptorSamplers, limits.maxDescriptorSetSampledImages) <
            uint32_t(slots.texture2d + slots.cubemap))
            return ReportFailure(WString("Not enough shader samplers"));

        // Must exist before the first buffer or texture is made, and needs the logical device.
        allocator = std::make_unique<GPUAllocator>(instance, physicaldevice, device);

        // The shared buffers: without them nothing can be drawn.
        auto self = std::static_pointer_cast<GPUDevice>(Self());
        for (size_t i = 0; i < sharedbuffers.size(); ++i)
        {
            auto buffer = std::make_shared<GPUBuffer>(self, true);
            if (!buffer->Initialize(SharedBuffers[i].size, SharedBuffers[i].usage, MEMORY_USAGE_GPU_ONLY))
                return ReportFailure(WString("Not enough GPU memory for the shared buffers."));
            sharedbuffers[i] = buffer;
        }

        // The first format usable as a depth attachment wins, so the order of the list is the
        // order of preference. A device that supports just D24_UNORM_S8_UINT and D16_UNORM gets
        // the former. 0 is VK_FORMAT_UNDEFINED and so can stand for none found.
        depthformat = 0;
        for (VkFormat format : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                VK_FORMAT_D16_UNORM, VK_FORMAT_D16_UNORM_S8_UINT})
        {
            VkFormatProperties format_properties{};
            vkGetPhysicalDeviceFormatProperties(physicaldevice, format, &format_properties);
            if (format_properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
            {
                depthformat = format;
                break;
            }
        }
        if (depthformat == 0) RuntimeError(WString("No supported depth image format found."));

        VkFormatProperties halfproperties{};
        vkGetPhysicalDeviceFormatProperties(physicaldevice, VK_FORMAT_R16G16B16A16_SFLOAT, &halfproperties);
        // Tells whether four half floats can be read as a vertex attribute; this is a matter of
        // buffer features, not of the image features tested for depth.
        vertexhalffloat = (halfproperties.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) != 0;
        cubicfilterformats.clear();
        for (int format = 1; format <= 179; ++format)
        {
            VkFormatProperties formatproperties{};
            vkGetPhysicalDeviceFormatProperties(physicaldevice, VkFormat(format), &formatproperties);
            const VkFormatFeatureFlags cubic = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_CUBIC_BIT_EXT;
            if ((formatproperties.optimalTilingFeatures & cubic) && (formatproperties.bufferFeatures & cubic))
                cubicfilterformats[format] = true;
        }

        commandpools[0] = std::make_shared<GPUCommandPool>(self, graphicsfamily);
        // The first two entries share one pool. Command buffers from either therefore belong to
        // the same Vulkan pool and must not be recorded on two threads at once.
        commandpools[1] = commandpools[0];
        if (conservativerasterization)
            commandpools[2] = std::make_shared<GPUCommandPool>(self, queueinfos.back().queueFamilyIndex);

        // graphicsqueue2 is a second name for the same VkQueue, not a second queue. Vulkan wants
        // access to a queue serialized, so submissions through the two names must not overlap. The
        // compute queue is fetched only when ChooseDevice asked for one.
        vkGetDeviceQueue(device, graphicsfamily, 0, &graphicsqueue);
        graphicsqueue2 = graphicsqueue;
        if (queueinfos.size() > 1) vkGetDeviceQueue(device, queueinfos[1].queueFamilyIndex, 0, &computequeue);

        uint32_t count = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physicaldevice, surface, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> surfaceformats(count);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physicaldevice, surface, &count, surfaceformats.data());
        surfaceformats.resize(count);
        // Only the format and color space are filled in here, and the reset clears whatever the
        // info held before. The remaining fields must be set before a swapchain can be made from
        // it.
        SurfaceFormatChoice surfaceformat = ChooseSurfaceFormat(surfaceformats);
        swapchaininfo = {};
        swapchaininfo.imageFormat = surfaceformat.format.format;
        swapchaininfo.imageColorSpace = surfaceformat.format.colorSpace;
        hdrsurfaceformat = surfaceformat.hdrformat;

        CreateSharedObjects();
        CreatePlaceholders();

        VkPhysicalDeviceMemoryProperties memory{};
        vkGetPhysicalDeviceMemoryProperties(physicaldevice, &memory);
        devicememory = 0;
        for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)
                devicememory += memory.memoryHeaps[memory.memoryTypes[i].heapIndex].size;

        // Set once the steps above are through, so an attempt that returned early is not taken for
        // a finished one by the next call.
        initialized = true;
        RaiseLayerMessages();
        // Shader modules loaded before the device existed are made now.
        if (manager) manager->CreatePendingModules();
        return true;
    }

    // The vertex layout, the descriptor and pipeline layouts, the pipeline
    // defaults and the descriptor pool.
    void GPUDevice::CreateSharedObjects()
    {
        // The 48 bytes are the sum of the attributes below: two of 16 bytes at 0 and 16, then four
        // of 4 bytes at 32, 36, 40 and 44, ending at 48. The second description has a stride of
        // 16, which has room for attribute 0 alone. Both use binding number 0, so they are
        // alternatives, and the default vertex input state takes the first.
        vertexbindings[0] = {0, 48, VK_VERTEX_INPUT_RATE_VERTEX};
        vertexbindings[1] = {0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
        vertexattributes = {
            {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
            {2, 0, VK_FORMAT_R8G8B8A8_SNORM, 32},     {3, 0, VK_FORMAT_R8G8B8A8_UINT, 36},
            {4, 0, VK_FORMAT_R8G8B8A8_UNORM, 40},     {5, 0, VK_FORMAT_R8G8B8A8_SNORM, 44},
        };

        RenderingThreadManager* manager = GPUDeviceDetail::Manager();
        const TextureSlotLimits slots = manager ? manager->texturelimits : TextureSlotLimits{};
        struct Binding
        {
            uint32_t binding;
            VkDescriptorType type;
            int count;
        };
        const VkDescriptorType sampler = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        const VkDescriptorType storageimage = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        // The binding numbers are the contract with the shaders; the order of the rows has no
        // meaning, and 12 may stand before 11. A count is converted to unsigned, so a slot limit
        // must not be negative. A limit of 0 leaves its binding number reserved with no
        // descriptors in it.
        const Binding table[] = {
            {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}, {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
            {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}, {3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
            {4, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}, {5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
            {6, sampler, slots.texture2d},             {7, sampler, slots.cubemap},
            {8, sampler, slots.shadowmap2d},           {9, sampler, slots.integer},
            {10, sampler, slots.unsignedinteger},      {12, sampler, slots.shadowcubemap},
            {11, sampler, slots.volume},               {13, sampler, slots.storage2d},
            {14, sampler, slots.storagevolume},            {15, sampler, slots.cubemap},
            {16, storageimage, slots.storage2d},         {17, storageimage, slots.storagevolume},
            {18, storageimage, slots.storagecubemap},     {19, sampler, slots.multisample2d},
        };
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        // Adds up the storage image descriptors of one set, for the descriptor pool below. With 2,
        // 1 and 1 slots in bindings 16 to 18 it becomes 4, and the pool then reserves 4 * 16384 =
        // 65536 of them.
        uint32_t storageimages = 0;
        for (const Binding& entry : table)
        {
            VkDescriptorSetLayoutBinding binding{};
            binding.binding = entry.binding;
            binding.descriptorType = entry.type;
            binding.descriptorCount = uint32_t(entry.count);
            binding.stageFlags = 0x7FFFFFFF;
            bindings.push_back(binding);
            if (entry.type == storageimage) storageimages += binding.descriptorCount;
        }
        VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        layout.bindingCount = uint32_t(bindings.size());
        layout.pBindings = bindings.data();
        // Two handles with the same content, one for each pipeline layout. They are separate
        // objects, and the destructor destroys both.
        VkCheck(vkCreateDescriptorSetLayout(device, &layout, nullptr, &descriptorsetlayouta));
        VkCheck(vkCreateDescriptorSetLayout(device, &layout, nullptr, &descriptorsetlayoutb));

        // These states are kept as defaults for building pipelines and point into other members.
        // The vertex attributes and blend attachments must therefore stay where they are, and the
        // device object must not be copied or moved.
        vertexinputstate = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        vertexinputstate.vertexBindingDescriptionCount = 1;
        vertexinputstate.pVertexBindingDescriptions = &vertexbindings[0];
        vertexinputstate.vertexAttributeDescriptionCount = uint32_t(vertexattributes.size());
        vertexinputstate.pVertexAttributeDescriptions = vertexattributes.data();
        inputassemblystate = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        // Draws are made of patches, which need a tessellation stage in the pipeline; ChooseDevice
        // requests that feature and Initialize checks the patch size limit.
        inputassemblystate.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        multisamplestate = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        multisamplestate.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        multisamplestate.minSampleShading = 1.0f;

        const VkColorComponentFlags rgba = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                           VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        // blendEnable stays VK_FALSE from the reset, so the factors set here have no effect and
        // the color is written as it is. They would count if a copy of this state had blending
        // switched on.
        opaqueattachment = {};
        opaqueattachment.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
        opaqueattachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        opaqueattachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        opaqueattachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        opaqueattachment.colorWriteMask = rgba;
        for (size_t i = 0; i < blendattachments.size(); ++i)
        {
            VkPipelineColorBlendAttachmentState& blended = blendattachments[i];
            blended = {};
            blended.blendEnable = VK_TRUE;
            // Attachment 0 adds the source color unscaled, so it expects color already multiplied
            // by alpha. A source of 0.25 with alpha 0.5 over 0.8 gives 0.25 + 0.8 * 0.5 = 0.65.
            // Using factors here that differ from those of the other attachments depends on the
            // independentBlend feature that ChooseDevice requests.
            blended.srcColorBlendFactor = i == 0 ? VK_BLEND_FACTOR_ONE : VK_BLEND_FACTOR_SRC_ALPHA;
            blended.dstColorBlendFactor = i == 0 ? VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA : VK_BLEND_FACTOR_DST_ALPHA;
            blended.colorBlendOp = VK_BLEND_OP_ADD;
            blended.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            blended.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            blended.alphaBlendOp = VK_BLEND_OP_ADD;
            blended.colorWriteMask = rgba;
        }
        opaqueblendstate = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        opaqueblendstate.attachmentCount = 1;
        opaqueblendstate.pAttachments = &opaqueattachment;
        // Entry i serves a pass with i + 1 color attachments, so a pass with three uses
        // blendstates[2]. The entries share one attachment array and differ only in how much of it
        // they read, so that array must be at least as long as the longest state.
        for (size_t i = 0; i < blendstates.size(); ++i)
        {
            blendstates[i] = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
            blendstates[i].attachmentCount = uint32_t(i + 1);
            blendstates[i].pAttachments = blendattachments.data();
        }

        // One range from byte 0, the same in both pipeline layouts. Vulkan reads it while the
        // layouts are created, so a local is enough.
        VkPushConstantRange pushconstants{0x7FFFFFFF, 0, 128};
        VkPipelineLayoutCreateInfo pipelinelayout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        pipelinelayout.setLayoutCount = 1;
        pipelinelayout.pushConstantRangeCount = 1;
        pipelinelayout.pPushConstantRanges = &pushconstants;
        pipelinelayout.pSetLayouts = &descriptorsetlayouta;
        VkCheck(vkCreatePipelineLayout(device, &pipelinelayout, nullptr, &pipelinelayouta));
        pipelinelayout.pSetLayouts = &descriptorsetlayoutb;
        VkCheck(vkCreatePipelineLayout(device, &pipelinelayout, nullptr, &pipelinelayoutb));

        // Room for 16384 sets of every kind the layouts hold, storage images
        // included.
        const uint32_t sets = 16384;
        VkDescriptorPoolSize sizes[] = {
            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 9 * sets},
            {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, uint32_t(slots.texture2d + slots.cubemap + slots.shadowmap2d +
                                                                 slots.integer + slots.unsignedinteger +
                                                                 slots.shadowcubemap + slots.volume) *
                                                            sets},
            {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, storageimages * sets},
        };
        VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        // Lets single sets be given back to the pool; without this flag vkFreeDescriptorSets is
        // not allowed and the pool could only be reset as a whole.
        pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        pool.maxSets = sets;
        pool.poolSizeCount = 3;
        pool.pPoolSizes = sizes;
        VkCheck(vkCreateDescriptorPool(device, &pool, nullptr, &descriptorpool));
    }

    void GPUDevice::CreatePlaceholders()
    {
        // Magenta marks a texture that is missing; zero depth an empty
        // shadow; purple an empty volume.
        auto filled = [](uint64_t size, uint32_t word) {
            // Fills the buffer one 4-byte word at a time, so the size must be a multiple of 4;
            // 1024 bytes take 256 steps.
            auto buffer = CreateBuffer(size);
            for (uint64_t at = 0; at < size; at += 4) buffer->Poke(at, &word, 4);
            return buffer;
        };
        // The sizes match one layer of the textures below: 1024 is 16 * 16 texels of 4 bytes, 512
        // is 16 * 16 texels of 2 bytes, and 64 is 4 * 4 texels of 4 bytes. Changing a size or a
        // format in the table means changing the matching buffer.
        auto magenta = filled(1024, 0xFFFF00FF);
        auto zero = filled(512, 0);
        auto purple = filled(64, 0xFF8000FF);
        // lavapipe has no 2-sample images: the smallest count it offers.
        const int multisample =
            SmallestMultisampleCount(limits.framebufferColorSampleCounts & limits.sampledImageColorSampleCounts);

        // pixels points at one of the local shared pointers above, so an entry is valid only
        // inside this function.
        struct PlaceholderEntry
        {
            TextureType type;
            int format;
            int size;
            int layers;
            int samples;
            int flags;
            int filter;
            std::shared_ptr<Buffer>* pixels;
        };
        // Row i becomes placeholders[i], so the order of the rows is fixed by whoever looks a
        // placeholder up by index. PlaceholderCount must match the number of rows: surplus rows do
        // not compile, while a missing one would be filled with zeros and describe a texture
        // without size or layers.
        const PlaceholderEntry table[PlaceholderCount] = {
            {TEXTURE_2D, 37, 16, 1, 0, 0, 1, &magenta},      {TEXTURE_2D, 37, 16, 1, 0, 0x40, 1, &magenta},
            {TEXTURE_2D, 37, 16, 1, multisample, 0, 1, &magenta}, {TEXTURE_CUBE, 37, 16, 6, 0, 0, 1, &magenta},
            {TEXTURE_2D, 124, 16, 1, 0, 0x3D, 0, &zero},     {TEXTURE_2D, 99, 16, 1, 0, 0, 0, &magenta},
            {TEXTURE_2D, 98, 16, 1, 0, 0, 0, &magenta},      {TEXTURE_CUBE, 124, 16, 6, 0, 0x3D, 0, &zero},
            {TEXTURE_CUBE, 37, 16, 6, 0, 0x40, 0, &magenta}, {TEXTURE_3D, 37, 4, 1, 0, 0, 0, &purple},
            {TEXTURE_3D, 37, 4, 1, 0, 0x40, 0, &purple},
        };
        for (int i = 0; i < PlaceholderCount; ++i)
        {
            const PlaceholderEntry& entry = table[i];
            auto texture = std::make_shared<RenderTexture>();
            texture->Initialize(entry.type, entry.format, entry.size, entry.size, 1, entry.samples, false, entry.layers,
                                TextureFlags(entry.flags), entry.filter, 0);
            // The layers share one block of pixels, so the six faces of a cube placeholder look
            // the same.
            for (int layer = 0; layer < entry.layers; ++layer) texture->SetPixels(*entry.pixels, 0, layer);
            placeholders[i] = texture;
        }
    }
}
