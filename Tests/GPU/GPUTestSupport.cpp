/*
 * Gives the GPU tests one device per process, ways to run work on the render thread, and ways to
 * bring results back for checking. GPU() makes the device on first use, and the fixtures fail a
 * test when that did not succeed. OnRenderThread and RenderThreadError post work and block until
 * it has run, while ReadBack and ReadTexture record copies through SubmitAndWait and read the
 * memory once the device is idle. These last three use the device's queue and command pool on the
 * calling thread, so they belong inside work given to OnRenderThread. Validation messages are
 * collected when a test is torn down.
 */
#include "GPUTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>

#include <cairo.h>

#include "FileTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Display.h"
#include "Window/Events.h"
#include "Core/GameEngine.h"
#include "Core/String.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Models/ShaderFamily.h"
#include "Render/RenderTexture.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUCommandPool.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/VkCheck.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    Render::RenderingThreadManager& RenderManager()
    {
        return *Core::GameEngine::Get()->renderingthreadmanager;
    }

    // An exception raised in the work becomes a failure that does not end the test, so the caller
    // goes on with whatever the work had set by then.
    void OnRenderThread(const std::function<void()>& work)
    {
        std::string error = RenderThreadError(work);
        if (!error.empty()) ADD_FAILURE() << "Raised on the render thread: " << error;
    }

    // Posts the work as a command and blocks until a promise brings back the exception's text, or
    // an empty string when nothing was thrown. Locals captured by reference can therefore be read
    // as soon as this returns without an error.
    std::string RenderThreadError(const std::function<void()>& work)
    {
        auto& manager = Core::GameEngine::Get()->renderingthreadmanager;
        // The promise is shared, so the command has its own hold on it and can still fulfil it
        // after the wait below has given up.
        auto done = std::make_shared<std::promise<std::string>>();
        std::future<std::string> result = done->get_future();
        manager->AddCommand([&work, done] {
            std::string error;
            try
            {
                work();
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
            // Set after the catch, so work that threw a standard exception still wakes the waiting
            // thread.
            done->set_value(error);
        });
        manager->Submit();
        // Two minutes turn a stuck render thread into a reported failure instead of a hang. The
        // text returned is not empty, so callers see an error too.
        if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
        {
            ADD_FAILURE() << "The render thread did not run the work.";
            return "(render thread stopped)";
        }
        std::string error = result.get();
        // A runtime error raised there is reported here.
        VeltraneTest::DrainEvents();
        // The recorded boxes are taken and dropped, so an error already returned as text is not
        // met again by a later check.
        VeltraneTest::TakeRecordedBoxes();
        return error;
    }

    // The first call builds everything and later calls return the same state, even after a
    // failure: ready then stays false, the reason stays in failure, and no second attempt is made.
    SharedGPU& GPU()
    {
        static SharedGPU shared;
        static bool made = false;
        if (made) return shared;
        // Set before the work begins, because the listener below calls GPU() itself and must get
        // the shared state back instead of starting the set-up again.
        made = true;

        Core::GameEngine* engine = Core::GameEngine::Get();
        // Listening starts before the device is initialized, so the event that announces the
        // renderer is not missed.
        shared.startlistener =
            VeltraneTest::Listen(EVENT_STARTRENDERER, nullptr, [](const Event& event, std::shared_ptr<Object>) {
                GPU().startevents.push_back(event);
                return false;
            });
        // A hidden window, needed for the native handle that the device is initialized with.
        shared.window = CreateWindow("GPU tests", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_HIDDEN);
        if (!shared.window)
        {
            shared.failure = "no window";
            return shared;
        }
        // Shader modules and a shader made before the device exists.
        shared.earlyvertex = LoadShaderModule("Shaders/Triangle.vert.spv", LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
        shared.earlyfragment = LoadShaderModule("Shaders/Triangle.frag.spv", LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
        shared.earlyshader = CreateShader();
        shared.earlyshader->SetModule(shared.earlyvertex, 0);
        shared.earlyshader->SetModule(shared.earlyfragment, 4);

        auto device = std::make_shared<Render::GPUDevice>();
        bool initialized = false;
        Platform::NativeWindow* handle = shared.window->GetHandle();
        // Initialize runs on the render thread, while the handle was fetched on this one. A false
        // return and an exception both leave initialized false; only the exception gives a text.
        std::string error = RenderThreadError([&] {
            initialized = device->Initialize(handle, engine->renderingthreadmanager->preferdiscrete);
        });
        if (!initialized)
        {
            shared.failure = error.empty() ? "the device reported a failure" : error;
            // Results still waiting may carry events that explain the failure. Their texts are
            // appended, as in "the device reported a failure: " followed by the event's text.
            Core::ThreadManager::ResultList results;
            engine->renderingthreadmanager->TakeAllResults(results);
            for (auto& result : results)
                if (auto render = std::dynamic_pointer_cast<Render::RenderThreadResult>(result))
                    for (const Event& event : render->events) shared.failure += ": " + event.text.ToUtf8();
            return shared;
        }
        // The device is stored only after it has been initialized, so a caller that finds ready
        // set can use it.
        shared.device = device;
        shared.ready = true;
        return shared;
    }

    // Records into a new primary command buffer, submits it to the graphics queue and returns when
    // the device has finished. Vulkan wants a queue and a command pool used by one thread at a
    // time, so call this on the render thread.
    void SubmitAndWait(const std::function<void(Render::GPUCommandBuffer&)>& record)
    {
        const auto& device = GPU().device;
        auto commands = std::make_shared<Render::GPUCommandBuffer>(device->commandpools[0], VK_COMMAND_BUFFER_LEVEL_PRIMARY,
                                                                   Render::GPUCommandBuffer::KIND_RENDER);
        commands->Begin();
        record(*commands);
        commands->End();
        VkCommandBuffer handle = commands->GetHandle();
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &handle;
        Render::VkCheck(vkQueueSubmit(device->graphicsqueue, 1, &submit, VK_NULL_HANDLE));
        // The deletion queue counts submissions, and this one goes straight to the queue, so it is
        // counted by hand.
        device->GetDeletionQueue().CountSubmission();
        // No fence was given to the submission, so idleness is the sign that it is done. Vulkan
        // forbids resetting a command buffer that is still pending, and callers read the copied
        // memory right after this.
        Render::VkCheck(device->WaitIdle());
        commands->Reset();
    }

    // Copies the first bytes of a device buffer into one the CPU can map, then into a vector. The
    // size must be above zero and within the source, which must allow transfers from it.
    std::vector<uint8_t> ReadBack(const std::shared_ptr<Render::GPUBuffer>& buffer, uint64_t size)
    {
        const auto& device = GPU().device;
        auto readable = std::make_shared<Render::GPUBuffer>(device, false);
        readable->Initialize(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, Render::MEMORY_USAGE_GPU_TO_CPU);
        SubmitAndWait([&](Render::GPUCommandBuffer& commands) {
            VkBufferCopy region{0, 0, size};
            vkCmdCopyBuffer(commands.GetHandle(), buffer->GetHandle(), readable->GetHandle(), 1, &region);
        });
        std::vector<uint8_t> bytes(size);
        void* mapped = nullptr;
        Render::VkCheck(device->GetAllocator()->MapMemory(readable->GetAllocation(), &mapped));
        std::memcpy(bytes.data(), mapped, size);
        device->GetAllocator()->UnmapMemory(readable->GetAllocation());
        return bytes;
    }

    // Reads the top mip level through a host-visible copy and returns its rows packed tightly,
    // without the padding the driver may put between them.
    std::vector<uint8_t> ReadTexture(const std::shared_ptr<Render::RenderTexture>& texture)
    {
        auto readable = std::make_shared<Render::RenderTexture>();
        readable->Initialize(TEXTURE_2D, texture->GetFormat(), texture->GetWidth(0), texture->GetHeight(0), 1, 0, false, 1,
                             TextureFlags(Render::RenderTexture::FLAG_HOSTVISIBLE), 0, 0);
        SubmitAndWait([&](Render::GPUCommandBuffer& commands) { commands.CopyImage(texture, readable, 0, 0, 1); });
        const auto& device = GPU().device;
        VkImageSubresource subresource{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        VkSubresourceLayout layout{};
        // The driver chooses the start and the row pitch of the mapped image, so both have to be
        // asked for.
        vkGetImageSubresourceLayout(device->GetHandle(), readable->GetImage(), &subresource, &layout);
        const uint64_t rowbytes = texture->GetDataSize(0) / uint64_t(texture->GetHeight(0));
        std::vector<uint8_t> bytes(texture->GetDataSize(0));
        void* mapped = nullptr;
        Render::VkCheck(device->GetAllocator()->MapMemory(readable->GetCore()->allocation, &mapped));
        // Rows are copied one by one because the two strides can differ. With 40 bytes of pixels
        // and a pitch of 64, row 2 is read at layout.offset + 128 and written at 80.
        for (int row = 0; row < texture->GetHeight(0); ++row)
            std::memcpy(bytes.data() + uint64_t(row) * rowbytes,
                        static_cast<const uint8_t*>(mapped) + layout.offset + uint64_t(row) * layout.rowPitch, rowbytes);
        device->GetAllocator()->UnmapMemory(readable->GetCore()->allocation);
        return bytes;
    }

    // The order matters: the world is rendered with no framebuffer, an empty piece of work waits
    // until the render thread has got past that, and only then are the results processed here.
    void StopRendering(World& world)
    {
        world.Render(nullptr);
        OnRenderThread([] {});
        World::ProcessRenderResults();
    }

    // The size is given in client coordinates, so the framebuffer gets exactly these dimensions.
    // The window is not resizable, since CreateFramebuffer refuses such windows when
    // multithreaded.
    std::shared_ptr<Window> OpenWindow(const char* title, int width, int height)
    {
        return CreateWindow(title, 0, 0, width, height, GetDisplays().at(0), WINDOW_CLIENTCOORDS);
    }

    // Turns an RGBA colour into bytes in the captures' order, blue first. Adding 0.5 rounds to
    // nearest: 0.25 gives 63.75 + 0.5, cut to 64. Values are not clamped, so they should lie
    // between 0 and 1.
    std::array<int, 4> Bgra(const Vec4& color)
    {
        auto byte = [](float value) { return int(value * 255.0f + 0.5f); };
        return {byte(color.z), byte(color.y), byte(color.x), byte(color.w)};
    }

    // Counts pixels, not channels: the first channel too far off settles a pixel. Alpha is
    // compared as well. A difference equal to the tolerance passes, so with 2 against an expected
    // 64, 66 is fine and 67 is not. The pixmap must have four bytes per pixel.
    int PixelsOff(const Pixmap& pixmap, const std::array<int, 4>& expected, int tolerance)
    {
        const auto* bytes = static_cast<const uint8_t*>(pixmap.pixels->Data());
        int off = 0;
        for (int i = 0; i < pixmap.size.x * pixmap.size.y; ++i)
            for (int channel = 0; channel < 4; ++channel)
                if (std::abs(int(bytes[i * 4 + channel]) - expected[size_t(channel)]) > tolerance)
                {
                    ++off;
                    break;
                }
        return off;
    }

    // Writes the capture as a PNG into the Captures folder. A null pixmap or another format is
    // passed over silently, as the picture is only an aid and not a check.
    void SaveCapture(const std::shared_ptr<Pixmap>& pixmap, const std::string& name)
    {
        if (!pixmap || pixmap->format != TEXTURE_BGRA) return;
        const char* binary = std::getenv("VELTRANE_BINARY_DIR");
        std::filesystem::path folder = std::filesystem::path(binary ? binary : ".") / "Captures";
        // With an error code given, a folder that cannot be made does not throw and end the test.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        // BGRA bytes are cairo's 32-bit pixels on a little-endian machine.
        const int width = pixmap->size.x, height = pixmap->size.y;
        // Cairo accepts only strides that suit it, so the rows are copied into a buffer laid out
        // with the stride it names.
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
        std::vector<uint8_t> pixels(size_t(stride) * size_t(height));
        for (int row = 0; row < height; ++row)
            std::memcpy(pixels.data() + size_t(row) * size_t(stride),
                        static_cast<const uint8_t*>(pixmap->pixels->Data()) + size_t(row) * size_t(width) * 4,
                        size_t(width) * 4);
        // The surface borrows the vector's memory and does not copy it, so the vector has to live
        // until the surface is destroyed.
        cairo_surface_t* surface =
            cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
        cairo_surface_write_to_png(surface, (folder / (name + ".png")).c_str());
        cairo_surface_destroy(surface);
    }

    // Returns the lines printed while the call runs and during the event pass after it, from
    // whichever thread they came.
    std::vector<WString> PrintedBy(const std::function<void()>& call)
    {
        auto lines = std::make_shared<std::vector<WString>>();
        auto listener = VeltraneTest::Listen(EVENT_PRINT, nullptr, [lines](const Event& event, std::shared_ptr<Object>) {
            lines->push_back(event.text);
            return true;
        });
        call();
        // Lines printed on the render thread arrive with the next event pass.
        VeltraneTest::DrainEvents();
        return *lines;
    }

    // A fatal failure here makes GoogleTest skip the test body, but it only returns from this
    // function: a derived SetUp goes on unless it checks HasFatalFailure.
    void GPUTest::SetUp()
    {
        if (!GPU().ready) GTEST_FAIL() << "No GPU device: " << GPU().failure;
    }

    // Takes the validation layer's messages on the render thread and reports each as a failure.
    // Derived fixtures call this last, so messages caused by their own clean-up count against the
    // same test.
    void GPUTest::TearDown()
    {
        if (!GPU().ready) return;
        std::vector<WString> messages;
        OnRenderThread([&] { messages = Render::TakeLayerMessages(); });
        for (const WString& message : messages) ADD_FAILURE() << "Validation: " << message.ToUtf8();
    }

    // The working folder is changed only while the family loads, because family files name their
    // modules relative to it. Without the environment variable the test gets a failure and a null
    // family.
    std::shared_ptr<ShaderFamily> LoadBuiltShaderFamily(const char* path)
    {
        const char* build = std::getenv("VELTRANE_BINARY_DIR");
        if (!build)
        {
            ADD_FAILURE() << "VELTRANE_BINARY_DIR is not set";
            return nullptr;
        }
        VeltraneTest::ScopedWorkingFolder working(build);
        return LoadShaderFamily(WString(path));
    }

    void WorldGPUTest::SetUp()
    {
        GPUTest::SetUp();
        world = CreateWorld();
    }

    // Rendering stops first, so no frame of this world is under way when the events are drained
    // and the base class collects the validation messages.
    void WorldGPUTest::TearDown()
    {
        StopRendering(*world);
        VeltraneTest::DrainEvents();
        GPUTest::TearDown();
    }
}
