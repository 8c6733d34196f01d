/*
 * Lets render-thread and culling logic run in tests with no GPU. InstallRenderThreads swaps a
 * fresh pair of managers into the engine and prepares a deviceless device and context; the
 * destructor of the set it returns puts the old managers back. TestScene and the Queue functions
 * fill a manager's command queue: the Queue functions submit at once, while TestScene leaves the
 * submit to its caller. DevicelessContext counts frames, and SignalFence plays the part of the GPU
 * finishing them.
 */
#include "Support/RenderThreadSupport.h"

#include "Core/GameEngine.h"
#include "Core/WString.h"
#include "Support/EngineTestSupport.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderOctreeNode.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

namespace VeltraneTest
{
    using namespace Veltrane;

    bool DevicelessContext::Frame(bool recreate)
    {
        ++frames;
        recreated.push_back(recreate);
        // Without a device no number is recorded, so submissions can be shorter than recreated.
        if (device) submissions.push_back(device->GetDeletionQueue().CountSubmission());
        return true;
    }

    void DevicelessContext::Present()
    {
        ++presents;
    }

    void DevicelessContext::SignalFence(uint64_t submission)
    {
        device->GetDeletionQueue().Collect(submission);
    }

    std::vector<std::string> PrintedLinesBy(const std::function<void()>& call)
    {
        std::vector<std::string> lines;
        // The handle is declared after the list the callback fills, so it is dropped first and no
        // later print can reach a destroyed list, even when the call throws.
        auto listener = Listen(EVENT_PRINT, nullptr, [&](const Event& event, std::shared_ptr<Object>) {
            lines.push_back(Core::Utf16ToUtf8(event.text));
            return false;
        });
        call();
        return lines;
    }

    std::shared_ptr<Render::GPUDevice> MakeDevicelessDevice()
    {
        auto device = std::make_shared<Render::GPUDevice>();
        device->devicename = WString("Deviceless test device");
        for (auto& buffer : device->sharedbuffers) buffer = std::make_shared<Render::GPUBuffer>(device, true);
        device->GetSharedBuffer(Render::GPUDevice::SHAREDBUFFER_OBJECTS)->SetSize(32768);
        return device;
    }

    void QueueWorldRender(Render::RenderingThreadManager& manager, const std::shared_ptr<Render::RenderWorld>& world,
                          const std::shared_ptr<Render::RenderBuffer>& target, int framelimit, uint64_t framenumber,
                          std::weak_ptr<World> mainworld)
    {
        auto* m = &manager;
        // The commands hold their own shared pointers, so the world and target live until the
        // commands have run, even if the caller lets go of them. The manager is held by raw
        // pointer and must outlive them.
        manager.AddCommand("SwitchWorld", [m, world] { m->SwitchWorld(world); });
        manager.AddCommand("SetFrameTarget", [m, world, mainworld] { m->SetFrameTarget(nullptr, mainworld, world); });
        manager.AddCommand("SetRenderBuffer", [m, target] { m->SetRenderBuffer(target); });
        manager.AddCommand("SetFrameParameters", [m, framelimit, framenumber] {
            m->SetFrameParameters(framelimit, iVec2(0, 0), framenumber);
        });
        manager.Submit();
    }

    void QueueUnboundRender(Render::RenderingThreadManager& manager)
    {
        auto* m = &manager;
        manager.AddCommand("ClearFrameTarget", [m] { m->ClearFrameTarget(); });
        manager.Submit();
    }

    RenderThreads::~RenderThreads()
    {
        // The render worker first: its passes hand frames to culling.
        if (render) render->Shutdown();
        if (culling) culling->Shutdown();
        // A moved-from set put nothing in place.
        if (!render) return;
        Core::GameEngine* engine = Core::GameEngine::Get();
        // Each manager is put back only if this set's own is still in place, so a replacement made
        // since by other code stays. The threading flag is restored either way.
        if (engine->renderingthreadmanager == render) Core::GameEngine::UseRenderingThreadManager(previousrender);
        if (engine->cullingthreadmanager == culling) engine->cullingthreadmanager = previousculling;
        engine->multithreaded = previousmultithreaded;
    }

    RenderThreads InstallRenderThreads(bool multithreaded, bool renderworker)
    {
        RenderThreads threads;
        threads.render = std::make_shared<Render::RenderingThreadManager>();
        threads.render->SetRunInline(!renderworker);
        threads.culling = std::make_shared<Culling::CullingThreadManager>();
        threads.culling->SetRunInline(!multithreaded);
        threads.render->cullingmanager = threads.culling;
        Core::GameEngine* engine = Core::GameEngine::Get();
        // The old values are read before the engine is changed below; read later, they would be
        // this set's own managers, and the destructor would restore the wrong ones.
        threads.previousrender = engine->renderingthreadmanager;
        threads.previousculling = engine->cullingthreadmanager;
        threads.previousmultithreaded = engine->multithreaded;
        Core::GameEngine::UseRenderingThreadManager(threads.render);
        engine->multithreaded = multithreaded;
        engine->cullingthreadmanager = threads.culling;
        threads.device = MakeDevicelessDevice();
        threads.render->device = threads.device;
        threads.context = std::make_shared<DevicelessContext>();
        threads.context->device = threads.device;
        threads.context->SetSize(640, 480);
        return threads;
    }

    TestScene::TestScene(Render::RenderingThreadManager& renderer, std::shared_ptr<Render::RenderWorld> drawn)
        : world(drawn ? std::move(drawn) : std::make_shared<Render::RenderWorld>()), root(std::make_shared<Render::RenderOctreeNode>()),
          camera(std::make_shared<Render::RenderCamera>()), manager(renderer)
    {
        // The captures copy the shared pointers instead of using this, so the command stays valid
        // if the scene is gone before it runs.
        manager.AddCommand("BuildScene", [world = world, root = root, camera = camera] {
            root->LinkCullingNode();
            root->SetBounds(Aabb(-200, -200, -200, 200, 200, 200));
            world->SetOctree(root);
            camera->SetWorld(world);
            camera->AllocateID();
            camera->SetTransform(Mat4(), Vec3(0.0f), Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
        });
    }

    std::shared_ptr<Render::RenderNode> TestScene::AddNode(const Vec3& position, std::shared_ptr<Render::RenderNode> node)
    {
        if (!node) node = std::make_shared<Render::RenderNode>();
        nodes.push_back(node);
        manager.AddCommand("AddNode", [world = world, node, position] {
            node->SetWorld(world);
            node->AllocateID();
            node->AddRenderable();
            // A node at x = 3 gets a box from 2.5 to 3.5 on that axis, the same for all three
            // kinds.
            Aabb box(position - Vec3(0.5f), position + Vec3(0.5f));
            for (int kind = 0; kind < 3; ++kind) node->SetBounds(box, kind);
            Mat4 matrix;
            matrix.MakeTranslation(position);
            node->SetTransform(matrix, position, Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
        });
        return node;
    }

    void TestScene::FileNodes()
    {
        Render::OctreeContents contents;
        // All the nodes go in class 4: with three nodes, counts[4], ends[4] and ends[5] are all 3,
        // and entries below 4 keep their defaults. The list is taken now, so nodes added later
        // need another call.
        contents.counts[4] = int32_t(nodes.size());
        for (const auto& node : nodes) contents.Append(node);
        for (int k = 4; k < 6; ++k) contents.ends[k] = uint32_t(nodes.size());
        manager.AddCommand("FileNodes", [root = root, contents]() mutable { root->SetContents(std::move(contents)); });
    }
}
