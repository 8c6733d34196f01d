// The render thread's pass and the culling thread's hand-over, driven on a
// render context without a device: results, pacing, interpolation, the
// buffer pool, the world record, statistics, and when released render
// objects die.

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Window/Event.h"
#include "Core/GameEngine.h"
#include "Files/Buffer.h"
#include "Files/SystemServices.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderNode.h"
#include "Render/RenderTexture.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    using Clock = std::chrono::steady_clock;

    double MillisecondsSince(Clock::time_point start)
    {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    std::vector<std::shared_ptr<Render::RenderThreadResult>> TakeResults(Render::RenderingThreadManager& manager)
    {
        std::vector<std::shared_ptr<Render::RenderThreadResult>> results;
        while (auto result = manager.GetResult()) results.push_back(std::static_pointer_cast<Render::RenderThreadResult>(result));
        return results;
    }

    bool Names(const Culling::VisibilityList& list, const std::shared_ptr<Render::RenderNode>& node)
    {
        for (const auto& [camera, cameralist] : list.cameralists)
            if (std::count(cameralist->visiblerendernodes.begin(), cameralist->visiblerendernodes.end(), node)) return true;
        return false;
    }

    // Runs render passes while the culling worker works, until the list
    // the context draws passes the test.
    template <class Test>
    bool PassUntilDrawn(RenderThreads& threads, Test test)
    {
        for (int n = 0; n < 1000; ++n)
        {
            threads.render->Update(false);
            auto list = threads.context->visibilitylist;
            if (list && test(*list)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // A culling node whose gathering takes ten milliseconds.
    class SlowCullingNode : public Culling::CullingNode
    {
    public:
        void Gather(const Culling::GatherContext& context, bool test, int level) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CullingNode::Gather(context, test, level);
        }
    };

    class SlowNode : public Render::RenderNode
    {
    public:
        SlowNode() : RenderNode(std::make_shared<SlowCullingNode>()) {}
    };

    // A render node that notes the thread it dies on.
    class TrackedNode : public Render::RenderNode
    {
    public:
        explicit TrackedNode(std::shared_ptr<std::thread::id> diedon) : diedon(std::move(diedon)) {}
        ~TrackedNode() override { *diedon = std::this_thread::get_id(); }

    private:
        std::shared_ptr<std::thread::id> diedon;
    };
}

TEST(RenderThread, TheFirstResultAnnouncesTheRendererOnce)
{
    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    for (uint64_t frame = 1; frame <= 3; ++frame) QueueWorldRender(*threads.render, scene.world, threads.context, 0, frame);
    auto results = TakeResults(*threads.render);
    ASSERT_EQ(results.size(), 3u);
    ASSERT_EQ(results[0]->events.size(), 1u);
    const Event& event = results[0]->events[0];
    EXPECT_EQ(event.id, EVENT_STARTRENDERER);
    EXPECT_EQ(event.data, 1);
    EXPECT_EQ(event.text, WString("Deviceless test device"));
    EXPECT_TRUE(results[1]->events.empty());
    EXPECT_TRUE(results[2]->events.empty());
}

TEST(RenderThread, WithoutATargetNothingIsPostedAndOnlyTheFrameLimitPaces)
{
    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    QueueWorldRender(*threads.render, scene.world, threads.context, 30, 1);
    EXPECT_EQ(TakeResults(*threads.render).size(), 1u);
    QueueUnboundRender(*threads.render);
    auto start = Clock::now();
    for (int n = 0; n < 4; ++n) threads.render->Update(false);
    // Five passes (the unbinding one included) at 30 per second.
    EXPECT_GE(MillisecondsSince(start), 4 * 30.0);
    EXPECT_TRUE(TakeResults(*threads.render).empty());
    EXPECT_EQ(threads.context->frames, 1);

    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 2);
    QueueUnboundRender(*threads.render);
    TakeResults(*threads.render);
    start = Clock::now();
    for (int n = 0; n < 50; ++n) threads.render->Update(false);
    // Half of what the earlier limit of 30 per second would take: a loose
    // bound that a loaded machine still meets, and pacing still breaks.
    EXPECT_LT(MillisecondsSince(start), 50 * (1000.0 / 30) / 2) << "no pass sleeps without a frame limit";
    EXPECT_TRUE(TakeResults(*threads.render).empty());
}

TEST(RenderThread, CullingCommandsRunWithTheFrameOfTheHandOverThatSubmitsThem)
{
    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    auto kept = scene.AddNode(Vec3(0, 0, 10));
    auto dropped = scene.AddNode(Vec3(1, 0, 10));
    scene.FileNodes();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 1);
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 2);

    // In the batch of frame 3: the node's next transform (previous kept) and
    // a matrix without the previous one.
    Mat4 moved;
    moved.MakeTranslation(0, 1, 10);
    threads.render->AddCommand("Move", [kept, dropped, moved] {
        kept->SetTransform(moved, Vec3(0, 1, 10), Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
        Culling::PostCullingCommand(dropped->cullingnode, "SetMatrix", &Culling::CullingNode::SetMatrix, moved, false);
    });
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 3);
    EXPECT_EQ(threads.culling->framenumber, 3);
    EXPECT_EQ(kept->cullingnode->movedframe, 3);
    EXPECT_FALSE(kept->cullingnode->Moved());
    EXPECT_TRUE(dropped->cullingnode->Moved());
    EXPECT_EQ(kept->cullingnode->matrix.GetTranslation().y, 1.0f);

    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 4);
    EXPECT_TRUE(kept->cullingnode->Moved());
    EXPECT_FALSE(dropped->cullingnode->Moved());
}

TEST(RenderThread, SingleThreadedEachPassDrawsItsOwnListWithoutInterpolation)
{
    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    auto node = scene.AddNode(Vec3(0, 0, 10));
    scene.FileNodes();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 1);
    ASSERT_TRUE(threads.context->visibilitylist);
    EXPECT_TRUE(Names(*threads.context->visibilitylist, node));
    EXPECT_EQ(threads.context->frames, 1);
    EXPECT_EQ(scene.world->visibilitylist, threads.context->visibilitylist);
    EXPECT_EQ(scene.world->interpolationfactor, 1.0f);

    // Hidden in the batch of frame 2: the list drawn in that very pass
    // leaves it out, and the next transform lands at once.
    threads.render->AddCommand("Hide", [node] { node->SetHidden(true); });
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 2);
    EXPECT_FALSE(Names(*threads.context->visibilitylist, node));
    Mat4 moved;
    moved.MakeTranslation(5, 0, 10);
    threads.render->AddCommand("Move", [node, moved] {
        node->SetTransform(moved, Vec3(5, 0, 10), Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
    });
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 3);
    EXPECT_EQ(scene.world->interpolationfactor, 1.0f);
    EXPECT_EQ(node->rendermatrix, moved);
    auto results = TakeResults(*threads.render);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) EXPECT_TRUE(result->hasframe);
}

TEST(RenderThread, MultithreadedInterpolationStartsAtZeroAndCullingPassesLastThirtyMilliseconds)
{
    RenderThreads threads = InstallRenderThreads(true);
    TestScene scene(*threads.render);
    scene.AddNode(Vec3(0, 0, 10), std::make_shared<SlowNode>());
    scene.FileNodes();
    // The first pass starts after this hand-over.
    auto handedover = Clock::now();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 1);
    EXPECT_EQ(scene.world->interpolationfactor, 0.0f);

    // The next hand-over comes as soon as the first list is out: the pass it
    // wakes starts 30 ms after the first began, whatever its 10 ms of work,
    // and its list is out 10 ms after that.
    auto waitforlist = [&] {
        auto start = Clock::now();
        while (MillisecondsSince(start) < 5000)
        {
            if (threads.culling->GetResult()) return Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "no visibility list";
        return Clock::now();
    };
    waitforlist();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 2);
    // A lower bound only, which a busy machine cannot break: at least 40 ms
    // (less a millisecond of the clock's rounding) from the first hand-over
    // to the second list; without the pacing about 20.
    double elapsed = std::chrono::duration<double, std::milli>(waitforlist() - handedover).count();
    EXPECT_GE(elapsed, 38.0);
}

TEST(RenderThread, BuffersComeFromThePoolBySizeElseTheLargest)
{
    struct Case
    {
        const char* name;
        std::vector<uint64_t> pool;
        int wanted;
        uint64_t given;
        std::vector<uint64_t> left;
    };
    const Case cases[] = {
        {"no size matches: the largest", {50, 200}, 100, 200, {50}},
        {"the first of the size", {100, 300, 100}, 100, 100, {300, 100}},
        {"the first of the largest", {50, 80, 80}, 10, 80, {50, 80}},
        {"an empty pool: a new buffer", {}, 100, 100, {}},
    };
    for (const Case& c : cases)
    {
        Render::RenderingThreadManager manager;
        std::vector<std::shared_ptr<Buffer>> pooled;
        for (uint64_t size : c.pool)
        {
            pooled.push_back(CreateBuffer(size));
            manager.ReleaseBuffer(pooled.back());
        }
        auto buffer = manager.GetBuffer(c.wanted);
        ASSERT_TRUE(buffer) << c.name;
        EXPECT_EQ(buffer->GetSize(), c.given) << c.name;
        if (!c.pool.empty()) EXPECT_NE(std::find(pooled.begin(), pooled.end(), buffer), pooled.end()) << c.name;
        std::vector<uint64_t> left;
        for (const auto& kept : manager.bufferpool) left.push_back(kept->GetSize());
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(RenderThread, TheWorldRecordOfANewWorld)
{
    Core::GameEngine::Get();
    Render::RenderWorld world;
    std::array<uint32_t, 32> record;
    world.GetWorldInfo(record);
    auto f = [](float value) { return std::bit_cast<uint32_t>(value); };
    const uint32_t none = 0xFFFFFFFF;
    const std::array<uint32_t, 32> expected = {
        0, f(1.0f), 0, 0, f(0.25f), f(0.25f), f(0.25f), 0,       // time, factor, ambient, records before
        none, none, none, none, none, none, none, f(1.0f),       // environment maps, IBL
        none, 0, 0, 0, 0, 0, f(0.0f), 8,                         // world node, its values, scalars
        0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(record, expected);
    world.GetWorldInfo(record);
    EXPECT_EQ(record[7], 1u) << "the count of records built before";

    auto map = std::make_shared<Render::RenderTexture>();
    map->slot = 12;
    world.SetEnvironmentMap(map, 2);
    world.SetWorldScalars(0.5f, 3);
    world.GetWorldInfo(record);
    EXPECT_EQ(record[10], 12u);
    EXPECT_EQ(record[22], f(0.5f));
    EXPECT_EQ(record[23], 3u);
}

TEST(RenderThread, TheFrameRateCountsTheFramesOfAWindowOfASecondOrMore)
{
    struct Case
    {
        int drawn;
        uint64_t elapsed;
        int rate;
    };
    // round(drawn x 999.99994 / elapsed).
    const Case cases[] = {{60, 1000, 60}, {61, 1016, 60}, {30, 1000, 30}, {1, 1500, 1}, {0, 1000, 0}, {59, 1001, 59}};
    for (const Case& c : cases) EXPECT_EQ(Render::FrameRate(c.drawn, c.elapsed), c.rate) << c.drawn << " in " << c.elapsed;

    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    scene.FileNodes();
    threads.render->AddCommand("RecordStats", [world = scene.world] { world->RecordStats(true); });
    auto start = Clock::now();
    int passes = 0, rate = 0;
    while (rate == 0 && MillisecondsSince(start) < 3000)
    {
        QueueWorldRender(*threads.render, scene.world, threads.context, 100, uint64_t(++passes));
        for (const auto& result : TakeResults(*threads.render)) rate = std::max(rate, result->statistics.framerate);
    }
    // Paced to 100 a second, the first window measures about that.
    EXPECT_GT(rate, 70);
    EXPECT_LE(rate, 101);
}

TEST(RenderThread, ARemovedNodeThatOnlyTheCullingWorldStillNamesDiesOnTheRenderThread)
{
    RenderThreads threads = InstallRenderThreads(true);
    TestScene first(*threads.render);
    TestScene second(*threads.render);
    auto diedon = std::make_shared<std::thread::id>();
    std::weak_ptr<Render::RenderNode> node = first.AddNode(Vec3(0, 0, 10), std::make_shared<TrackedNode>(diedon));
    first.FileNodes();
    second.FileNodes();
    uint64_t frame = 0;
    QueueWorldRender(*threads.render, first.world, threads.context, 0, ++frame);
    ASSERT_TRUE(PassUntilDrawn(threads, [&](const Culling::VisibilityList& list) { return Names(list, node.lock()); }));

    // Removed while another world is drawn: the first world's render side
    // lets go of its list when it is drawn again, so the list the culling
    // world kept is the last to name the node, and the culling thread drops
    // it when it culls that world again.
    threads.render->AddCommand("Remove", [node = node.lock()] { node->Remove(); });
    first.nodes.clear();
    QueueWorldRender(*threads.render, second.world, threads.context, 0, ++frame);
    ASSERT_TRUE(PassUntilDrawn(threads, [&](const Culling::VisibilityList& list) {
        return list.cameralists.count(second.camera) == 1;
    }));
    QueueWorldRender(*threads.render, first.world, threads.context, 0, ++frame);
    for (int n = 0; n < 400 && !node.expired(); ++n)
    {
        threads.render->Update(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(node.expired());
    EXPECT_EQ(*diedon, std::this_thread::get_id()) << "the render passes run on this thread";
}

TEST(RenderThread, AnObjectReleasedWithTwoFramesInFlightIsFreedAfterTheLaterFence)
{
    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    scene.FileNodes();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 1);
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 2);
    ASSERT_EQ(threads.context->submissions.size(), 2u);
    auto& deletions = threads.device->GetDeletionQueue();

    // A texture with GPU objects, released while both frames may use it:
    // it waits for the next list, then its objects wait for the fence of
    // the later frame.
    auto texture = std::make_shared<Render::RenderTexture>();
    texture->GetCore()->device = threads.device;
    threads.render->AddCommand("ReleaseTexture", [texture]() mutable {
        Render::RenderingThreadManager::Get()->KeepAlive(std::move(texture));
    });
    std::weak_ptr<Render::RenderTexture> released = texture;
    texture.reset();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 3);
    EXPECT_TRUE(released.expired());
    ASSERT_EQ(deletions.Count(), 1u);
    threads.context->SignalFence(threads.context->submissions[0]);
    EXPECT_EQ(deletions.Count(), 1u) << "the earlier fence frees nothing";
    threads.context->SignalFence(threads.context->submissions[1]);
    EXPECT_EQ(deletions.Count(), 0u);
}

TEST(RenderThread, ANewTargetOrAListForAnotherTargetIsNotDrawnIntoTheOldOne)
{
    RenderThreads threads = InstallRenderThreads(false);
    TestScene scene(*threads.render);
    scene.FileNodes();
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, 1);
    ASSERT_EQ(threads.context->frames, 1);

    auto other = std::make_shared<DevicelessContext>();
    other->device = threads.device;
    other->SetSize(320, 200);
    QueueWorldRender(*threads.render, scene.world, other, 0, 2);
    EXPECT_EQ(threads.render->currentrenderbuffer, other);
    EXPECT_EQ(other->frames, 1);
    EXPECT_EQ(threads.context->frames, 1);
    EXPECT_EQ(other->cullingbuffer->width, 320) << "culling learns the new size with the hand-over";
}

TEST(RenderThread, ShutdownReleasesTheDeviceWhichThenDiesWithTheLastObjectMadeOnIt)
{
    for (bool renderworker : {false, true})
    {
        SCOPED_TRACE(renderworker ? "on the render worker" : "inline");
        std::weak_ptr<Render::GPUDevice> device;
        std::shared_ptr<Render::RenderTexture> held = std::make_shared<Render::RenderTexture>();
        {
            RenderThreads threads = InstallRenderThreads(false, renderworker);
            device = threads.device;
            TestScene scene(*threads.render);
            scene.FileNodes();
            QueueWorldRender(*threads.render, scene.world, threads.context, 0, 1);
            held->GetCore()->device = threads.device;
            // Beside its shared buffers, the device keeps a cached target and
            // a spare staging buffer: both hold it.
            auto cached = std::make_shared<Render::RenderTexture>();
            cached->GetCore()->device = threads.device;
            threads.render->AddCommand("KeepOnDevice", [cached, made = threads.device] {
                made->texturecaches[0][1] = cached;
                made->freestagingbuffers.push_back(std::make_shared<Render::GPUBuffer>(made, false));
            });
            threads.render->Submit();
        }
        EXPECT_FALSE(device.expired()) << "a texture made on it is still held";
        held.reset();
        EXPECT_TRUE(device.expired());
    }
}
