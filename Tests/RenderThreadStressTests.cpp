// Both render-side threads at work while the main thread keeps sending:
// nodes made, moved, filed and removed, frames submitted and results
// taken; a camera's post effects added and cleared and the window
// resized between frames. Meant to be run under ThreadSanitizer as well.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Math/Mat4.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderNode.h"
#include "Render/RenderThreadResult.h"
#include "Render/RenderingThreadManager.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;

// Floods two worker threads with scene changes from the main thread and checks that frames keep
// coming, removed nodes die and the camera ends up without effects. Each test loops over the same
// steps: queue changes as render commands, queue a world render with the next frame number, drain
// the results, sleep a millisecond. Commands capture what they need by value because they run
// later on another thread. At the end an unbound render is queued and the render manager is shut
// down before the culling manager; the context and camera fields are read only after that.
TEST(RenderThreadStress, NodesComeMoveAndGoWhileBothThreadsRun)
{
    RenderThreads threads = InstallRenderThreads(true, true);
    TestScene scene(*threads.render);
    std::vector<std::weak_ptr<Render::RenderNode>> removed;
    uint64_t frame = 0;
    int results = 0, frames = 0;
    // GetResult gives null once nothing is waiting, so one call empties the queue. The counters
    // can be plain integers because only the main thread runs this.
    auto take = [&] {
        while (auto result = threads.render->GetResult())
        {
            ++results;
            if (std::static_pointer_cast<Render::RenderThreadResult>(result)->hasframe) ++frames;
        }
    };
    // The scene's list gives up its reference at once, while the queued command holds another
    // until it has run. Only a weak reference goes into removed, so the test itself cannot keep a
    // node alive.
    auto remove = [&](std::size_t index) {
        auto node = scene.nodes[index];
        scene.nodes.erase(scene.nodes.begin() + long(index));
        removed.push_back(node);
        threads.render->AddCommand("Remove", [node] { node->Remove(); });
    };

    for (int step = 0; step < 300; ++step)
    {
        for (int n = 0; n < 3; ++n) scene.AddNode(Vec3(float(step % 20 - 10), float(n), float(5 + step % 50)));
        // This includes nodes added just above, so a node can be moved before FileNodes has been
        // called for it.
        for (std::size_t n = 0; n < scene.nodes.size(); n += 2)
        {
            Vec3 position(float(n % 7), float(step % 5), float(10 + n % 40));
            Mat4 matrix;
            matrix.MakeTranslation(position);
            threads.render->AddCommand("Move", [node = scene.nodes[n], matrix, position] {
                node->SetTransform(matrix, position, Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
            });
        }
        // Three nodes come and at most two go in a step, so the list keeps growing and index 0 is
        // there to remove.
        if (scene.nodes.size() > 30) remove(std::size_t(step) % scene.nodes.size());
        if (step % 3 == 0) remove(0);
        scene.FileNodes();
        QueueWorldRender(*threads.render, scene.world, threads.context, 0, ++frame);
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Everything removed dies once lists that no longer name it arrive.
    while (!scene.nodes.empty()) remove(0);
    scene.FileNodes();
    auto start = std::chrono::steady_clock::now();
    auto gone = [&] {
        for (const auto& node : removed)
            if (!node.expired()) return false;
        return true;
    };
    // Each turn queues another frame, so that newer lists can replace those still naming a removed
    // node. After ten seconds the loop gives up, and a node still held fails the check below
    // instead of hanging the test.
    while (!gone() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
        QueueWorldRender(*threads.render, scene.world, threads.context, 0, ++frame);
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone());
    QueueUnboundRender(*threads.render);
    threads.render->Shutdown();
    threads.culling->Shutdown();
    // Picks up results posted after the last take in the loop.
    take();
    EXPECT_GT(results, 0);
    EXPECT_GT(frames, 10) << "lists kept arriving";
    EXPECT_GT(threads.context->frames, 0);
}

TEST(RenderThreadStress, PostEffectsComeAndGoAndTheWindowResizesWhileFramesRender)
{
    RenderThreads threads = InstallRenderThreads(true, true);
    TestScene scene(*threads.render);
    for (int n = 0; n < 8; ++n) scene.AddNode(Vec3(float(n), 0, 10));
    scene.FileNodes();
    auto camera = scene.camera;
    uint64_t frame = 0;
    int frames = 0;
    auto take = [&] {
        while (auto result = threads.render->GetResult())
            if (std::static_pointer_cast<Render::RenderThreadResult>(result)->hasframe) ++frames;
    };

    for (int step = 0; step < 200; ++step)
    {
        // Records are built whole on this thread before a camera gets them.
        std::vector<std::shared_ptr<Render::RenderPostEffect>> effects;
        // Gives none, one and two effects in turn, so every third step clears the camera with an
        // empty list.
        for (int n = 0; n < step % 3; ++n)
        {
            auto effect = std::make_shared<Render::RenderPostEffect>();
            effect->subpasses.resize(1);
            effect->subpasses[0].samplers[0] = step % 2 ? Render::SAMPLER_NORMAL : Render::SAMPLER_ALBEDO;
            effect->textures.resize(1);
            effects.push_back(effect);
        }
        // The copied vector shares its records with this thread, which must not change them from
        // here on.
        threads.render->AddCommand("SetPostEffects", [camera, effects] { camera->SetPostEffects(effects); });
        // Effect 0 exists only when the list is not empty. The parameter index runs from 0 to 63:
        // step 130 sets parameter 2 to 130.
        if (!effects.empty())
            threads.render->AddCommand("SetPostEffectParameter",
                                       [camera, step] { camera->SetPostEffectParameter(0, step % 64, float(step)); });
        // Resizes at steps 0, 25 and so on up to 175, which leaves a width of 495 and a height of
        // 200 + 87 = 287.
        if (step % 25 == 0)
        {
            const int width = 320 + step, height = 200 + step / 2;
            threads.render->AddCommand("SetSize", [context = threads.context, width, height] {
                context->SetSize(width, height);
            });
        }
        QueueWorldRender(*threads.render, scene.world, threads.context, 0, ++frame);
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Queued after the other effect changes, so the empty list is what the checks find after
    // shutdown.
    threads.render->AddCommand("SetPostEffects", [camera] { camera->SetPostEffects({}); });
    QueueWorldRender(*threads.render, scene.world, threads.context, 0, ++frame);
    QueueUnboundRender(*threads.render);
    threads.render->Shutdown();
    threads.culling->Shutdown();
    take();
    EXPECT_GT(frames, 0) << "lists arrived while the effects changed";
    EXPECT_TRUE(camera->posteffects.empty());
    EXPECT_TRUE(camera->posteffectids.empty()) << "the parameter ids went back";
    EXPECT_EQ(threads.context->width, 320 + 175);
}
