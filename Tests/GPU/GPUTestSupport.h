#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Window/Event.h"
#include "Core/WString.h"
#include "Math/Vec4.h"

namespace Veltrane
{
    class Pixmap;
    class Shader;
    class ShaderFamily;
    class ShaderModule;
    class Window;
    class World;

    namespace Render
    {
        class GPUBuffer;
        class GPUCommandBuffer;
        class GPUDevice;
        class RenderTexture;
        class RenderingThreadManager;
    }
}

namespace VeltraneGPUTest
{
    // What the tests of this program share: one engine, one hidden window and
    // the device made on it, on the render thread, the first time a test
    // asks. Start-up on lavapipe is slow, so it is made once.
    struct SharedGPU
    {
        bool ready = false;
        // Why the device could not be made, when it could not.
        std::string failure;
        std::shared_ptr<Veltrane::Window> window;
        // Touched on the render thread only.
        std::shared_ptr<Veltrane::Render::GPUDevice> device;
        // Loaded, and put into a shader, before the device existed.
        std::shared_ptr<Veltrane::ShaderModule> earlyvertex;
        std::shared_ptr<Veltrane::ShaderModule> earlyfragment;
        std::shared_ptr<Veltrane::Shader> earlyshader;
        // Every renderer start-up event the program saw, and the listener
        // that records them from the first test on.
        std::vector<Veltrane::Event> startevents;
        std::shared_ptr<void> startlistener;
    };
    SharedGPU& GPU();

    // The engine's render thread.
    Veltrane::Render::RenderingThreadManager& RenderManager();

    // Runs the work on the render thread and waits for it. A runtime error
    // raised there fails the test.
    void OnRenderThread(const std::function<void()>& work);
    // The same for work expected to raise: the text of the runtime error it
    // raised, or an empty text. The error's report to the main thread is
    // taken away.
    std::string RenderThreadError(const std::function<void()>& work);

    // Render thread: records into a new command buffer, submits it and
    // waits until the device is idle.
    void SubmitAndWait(const std::function<void(Veltrane::Render::GPUCommandBuffer&)>& record);

    // Render thread: the buffer's bytes, copied back through a buffer the
    // CPU can read.
    std::vector<uint8_t> ReadBack(const std::shared_ptr<Veltrane::Render::GPUBuffer>& buffer, uint64_t size);

    // Render thread: the bytes of one level of one layer of a colour
    // texture, copied back through an image the CPU can read.
    std::vector<uint8_t> ReadTexture(const std::shared_ptr<Veltrane::Render::RenderTexture>& texture);

    // One of the engine's built shader families ("Shaders/Unlit.fam"),
    // loaded from the build folder its modules are named from; null, with a
    // failure, when the test runs without VELTRANE_BINARY_DIR.
    std::shared_ptr<Veltrane::ShaderFamily> LoadBuiltShaderFamily(const char* path);

    // Unbinds the render thread from the world's frames and waits until it
    // has run every command posted so far, releases included.
    void StopRendering(Veltrane::World& world);

    // A shown window whose client area has the size.
    std::shared_ptr<Veltrane::Window> OpenWindow(const char* title, int width, int height);

    // BGRA bytes of a colour in the surface's 8-bit format.
    std::array<int, 4> Bgra(const Veltrane::Vec4& color);
    // The number of pixels of a BGRA capture further than the tolerance
    // from the bytes in some channel.
    int PixelsOff(const Veltrane::Pixmap& pixmap, const std::array<int, 4>& expected, int tolerance = 1);

    // Writes a captured frame as "Captures/<name>.png" under the build
    // folder, to be looked at when a test fails.
    void SaveCapture(const std::shared_ptr<Veltrane::Pixmap>& pixmap, const std::string& name);

    // The lines printed while the call ran (on any thread).
    std::vector<Veltrane::WString> PrintedBy(const std::function<void()>& call);

    // A test on the shared device: skipped with the reason when there is no
    // device; fails when the validation layer reported anything during it.
    class GPUTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;
    };

    // A GPU test drawing one world: at the end the render thread lets go of
    // the world's frames and the events they raised are taken.
    class WorldGPUTest : public GPUTest
    {
    protected:
        std::shared_ptr<Veltrane::World> world;

        void SetUp() override;
        void TearDown() override;
    };
}
