#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Render/Vulkan/RenderContext.h"

namespace Veltrane
{
    class Vec3;
    class World;

    namespace Culling
    {
        class CullingThreadManager;
    }
    namespace Render
    {
        class GPUDevice;
        class RenderCamera;
        class RenderNode;
        class RenderOctreeNode;
        class RenderingThreadManager;
        class RenderWorld;
    }
}

namespace VeltraneTest
{
    // A window's render context with no device behind it, for the thread
    // logic: every frame the pass has it draw counts as one submission on
    // the device's deletion queue, and the test signals the frames' fences.
    class DevicelessContext : public Veltrane::Render::RenderContext
    {
    public:
        // Ready to draw, as a window's context is once its device exists.
        DevicelessContext() { initialized = true; }

        int frames = 0;
        int presents = 0;
        // Whether each frame was told the surface changed size.
        std::vector<bool> recreated;
        // The submission number of each frame.
        std::vector<uint64_t> submissions;

        bool Frame(bool recreate) override;
        void Present() override;
        // The GPU has finished the frame of the submission: what was
        // released before the next submission is freed.
        void SignalFence(uint64_t submission);
    };

    // The lines the call prints, kept from the output.
    std::vector<std::string> PrintedLinesBy(const std::function<void()>& call);

    // A device with no Vulkan: its name, its shared buffers as CPU shadows
    // (the object buffer 32 KiB), its deletion queue. Its shared buffers
    // hold it, so whoever drops it releases it first (the render thread
    // manager's ReleaseDevice does both).
    std::shared_ptr<Veltrane::Render::GPUDevice> MakeDevicelessDevice();

    // The commands World::Render queues for the render thread, then the
    // submit: the world and target to draw, the frame limit and number.
    void QueueWorldRender(Veltrane::Render::RenderingThreadManager& manager,
                          const std::shared_ptr<Veltrane::Render::RenderWorld>& world,
                          const std::shared_ptr<Veltrane::Render::RenderBuffer>& target, int framelimit,
                          uint64_t framenumber, std::weak_ptr<Veltrane::World> mainworld = {});
    // What World::Render queues without a target, then the submit.
    void QueueUnboundRender(Veltrane::Render::RenderingThreadManager& manager);

    // A render and a culling manager in the engine's place, with a
    // deviceless device and context. The render passes run on the thread
    // that submits (or calls Update), unless renderworker; culling runs on
    // its worker when multithreaded, else inside the render pass. Both
    // workers are stopped when it goes, so none runs on into the next test,
    // and the engine gets back the managers and the threading it had.
    struct RenderThreads
    {
        RenderThreads() = default;
        RenderThreads(RenderThreads&&) = default;
        RenderThreads& operator=(RenderThreads&&) = default;
        ~RenderThreads();

        std::shared_ptr<Veltrane::Render::RenderingThreadManager> render;
        std::shared_ptr<Veltrane::Culling::CullingThreadManager> culling;
        std::shared_ptr<Veltrane::Render::GPUDevice> device;
        std::shared_ptr<DevicelessContext> context;

        // What the engine had before.
        std::shared_ptr<Veltrane::Render::RenderingThreadManager> previousrender;
        std::shared_ptr<Veltrane::Culling::CullingThreadManager> previousculling;
        bool previousmultithreaded = true;
    };
    RenderThreads InstallRenderThreads(bool multithreaded, bool renderworker = false);

    // A render world built by commands on the render thread: a root cell
    // 400 units wide about the origin and a perspective camera at the
    // origin looking along +z, then nodes filed in the root.
    struct TestScene
    {
        std::shared_ptr<Veltrane::Render::RenderWorld> world;
        std::shared_ptr<Veltrane::Render::RenderOctreeNode> root;
        std::shared_ptr<Veltrane::Render::RenderCamera> camera;
        std::vector<std::shared_ptr<Veltrane::Render::RenderNode>> nodes;

        // A new render world unless one is given.
        explicit TestScene(Veltrane::Render::RenderingThreadManager& manager,
                           std::shared_ptr<Veltrane::Render::RenderWorld> world = nullptr);
        // Queues a renderable node with an id at the position, its boxes
        // one unit wide.
        std::shared_ptr<Veltrane::Render::RenderNode> AddNode(
            const Veltrane::Vec3& position,
            std::shared_ptr<Veltrane::Render::RenderNode> node = nullptr);
        // Queues the root's contents: every node added, in the unlimited
        // view-range class.
        void FileNodes();

        Veltrane::Render::RenderingThreadManager& manager;
    };
}
