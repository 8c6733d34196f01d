// Framebuffers on windows, drawn by the render thread through World::Render:
// creation, captures delivered to the main thread, release after the frames
// already posted, the script face, and the two threads working at once.

#include <chrono>
#include <thread>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Graphics/Pixmap.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderNode.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"
#include "Scene/World.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        // Renders until the condition holds or ten seconds have passed.
        bool RenderUntil(World& world, const std::shared_ptr<Framebuffer>& framebuffer, bool vsync,
                         const std::function<bool()>& done)
        {
            // One deadline is fixed before the loop, so the ten seconds cover all passes together.
            // steady_clock is not moved by changes to the system time.
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            // The condition is asked before the first frame, so one that already holds renders
            // nothing. It runs once per pass and may have effects of its own: several callers
            // collect captures inside it.
            while (!done())
            {
                // Time is checked only after the condition has failed, so a condition met late
                // still counts as met.
                if (Clock::now() > deadline) return false;
                world.Render(framebuffer, vsync, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return true;
        }
    }

    using FramebufferTest = WorldGPUTest;

    // CreateFramebuffer answers both unusable windows with null. The null window is tried outside
    // PrintedBy; for the resizable one exactly one error line is expected.
    TEST_F(FramebufferTest, WindowsThatCannotHaveOneGetNone)
    {
        EXPECT_EQ(CreateFramebuffer(nullptr), nullptr);
        // The refusal below holds only while the engine is multithreaded, so this precondition is
        // asserted first.
        ASSERT_TRUE(Core::GameEngine::Get()->multithreaded);
        auto resizable = CreateWindow("Resizable", 0, 0, 64, 64, GetDisplays().at(0), WINDOW_TITLEBAR | WINDOW_RESIZABLE);
        ASSERT_NE(resizable, nullptr);
        std::shared_ptr<Framebuffer> framebuffer;
        // PrintedBy drains the events after the call, so a line that arrives as an event is in the
        // list before it is counted.
        std::vector<WString> printed = PrintedBy([&] { framebuffer = CreateFramebuffer(resizable); });
        EXPECT_EQ(framebuffer, nullptr);
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0].ToUtf8(),
                  "Error: Cannot create a framebuffer on a resizable window when multithreading is enabled.");
        EXPECT_EQ(resizable->GetFramebuffer(), nullptr);
    }

    // Two requests made before any frame must give two separate pixmaps of the window's size, and
    // later frames must add none.
    TEST_F(FramebufferTest, CapturesReachTheFramebufferOnceEach)
    {
        auto window = OpenWindow("Captures", 96, 64);
        auto framebuffer = CreateFramebuffer(window);
        ASSERT_NE(framebuffer, nullptr);
        EXPECT_EQ(window->GetFramebuffer(), framebuffer);
        EXPECT_EQ(framebuffer->GetWindow(), window);
        EXPECT_EQ(framebuffer->GetSize(), iVec2(96, 64));

        framebuffer->Capture();
        framebuffer->Capture();
        std::vector<std::shared_ptr<Pixmap>> captures;
        // The two captures may arrive in different passes, so each pass adds what GetCaptures
        // hands over to a list of the test's own.
        EXPECT_TRUE(RenderUntil(*world, framebuffer, false, [&] {
            for (auto& pixmap : framebuffer->GetCaptures()) captures.push_back(pixmap);
            return captures.size() >= 2;
        }));
        // The loop stops at two or more, so the exact count is what catches a surplus capture that
        // arrived along with them.
        ASSERT_EQ(captures.size(), 2u);
        EXPECT_NE(captures[0], captures[1]);
        for (const auto& pixmap : captures)
        {
            EXPECT_EQ(pixmap->size, iVec2(96, 64));
            EXPECT_EQ(pixmap->format, TEXTURE_BGRA);
        }
        // More frames bring no more.
        const uint64_t frames = world->framenumber;
        // Twenty frames past the current number give a capture delivered twice time to show up
        // before the list is checked.
        RenderUntil(*world, framebuffer, false, [&] { return world->framenumber >= frames + 20; });
        EXPECT_TRUE(framebuffer->GetCaptures().empty());
    }

    // The release is a command behind those already posted, run on the
    // render thread before the destructor returns; the window's last
    // reference comes back with a render result to go on the main thread.
    TEST_F(FramebufferTest, DestructionReleasesTheRenderSideAndHandsTheWindowBack)
    {
        auto window = OpenWindow("Release", 64, 64);
        auto framebuffer = CreateFramebuffer(window);
        framebuffer->Capture();
        // A capture that has come back proves the render thread has drawn this framebuffer, so
        // there is a used render side to release.
        ASSERT_TRUE(RenderUntil(*world, framebuffer, false, [&] { return !framebuffer->GetCaptures().empty(); }));

        // Weak pointers watch both objects without keeping them alive. The test's own strong
        // reference to the window has to go as well, or it could never expire.
        std::weak_ptr<Window> released = window;
        std::weak_ptr<Render::RenderBuffer> context = framebuffer->GetRenderBuffer();
        window.reset();
        // This frame is posted right before the framebuffer goes, so the release has earlier work
        // to queue behind.
        world->Render(framebuffer, false, 0);
        framebuffer.reset();
        // This must be checked before the next Render call: the window outlives its framebuffer
        // until the render result holding it is dealt with on the main thread.
        EXPECT_FALSE(released.expired());
        // Passes with nothing bound post no results: a bound world carries
        // the window back.
        auto carrier = CreateFramebuffer(OpenWindow("Carrier", 32, 32));
        EXPECT_TRUE(RenderUntil(*world, carrier, false, [&] { return released.expired(); }));
        EXPECT_TRUE(context.expired());
    }

    TEST_F(FramebufferTest, TheScriptFaceReadsTheSizeAndTakesCaptures)
    {
        lua_State* L = GetLuaState();
        // Gives an empty string on success and the error message otherwise, so a failed script
        // assert shows up in the comparison. The message is popped to keep the Lua stack level
        // between runs.
        auto run = [L](const std::string& code) {
            if (luaL_loadbuffer(L, code.data(), code.size(), "framebuffer") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
            {
                std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
                lua_pop(L, 1);
                return message;
            }
            return std::string();
        };
        // The window and framebuffer are globals because each run is a chunk of its own: locals
        // would be gone before the C++ side and the second script look for them.
        ASSERT_EQ(run("window = CreateWindow('Script', 0, 0, 40, 24, GetDisplays()[1], WINDOW_CLIENTCOORDS)\n"
                      "framebuffer = CreateFramebuffer(window)\n"
                      "assert(framebuffer.window == window)\n"
                      "assert(framebuffer.size.x == 40 and framebuffer.size.y == 24)\n"
                      "assert(framebuffer:GetSize().x == 40)\n"
                      "assert(framebuffer:debug().size.y == 24 and framebuffer:debug().window == window)\n"
                      "assert(#framebuffer:GetCaptures() == 0)\n"
                      "framebuffer:Capture()"),
                  "");
        lua_getglobal(L, "framebuffer");
        auto framebuffer = Lua::StackOf<std::shared_ptr<Framebuffer>>::Get(L, -1);
        lua_pop(L, 1);
        ASSERT_NE(framebuffer, nullptr);
        // Frames run until the capture is back; the script then takes it.
        auto context = framebuffer->GetRenderBuffer();
        // The condition watches the render side's pending list and leaves GetCaptures alone, since
        // taking the capture here would leave none for the script. OnRenderThread waits for its
        // work, so the local flag is set before it is read.
        ASSERT_TRUE(RenderUntil(*world, framebuffer, false, [&] {
            bool waiting = true;
            OnRenderThread([&] {
                waiting = !context->pendingcaptures.empty();
            });
            return !waiting;
        }));
        // An empty pending list only says that the render thread is finished with the capture.
        // StopRendering then processes the render results on the main thread, before the script
        // asks for them.
        StopRendering(*world);
        EXPECT_EQ(run("local captures = framebuffer:GetCaptures()\n"
                      "assert(#captures == 1, #captures)\n"
                      "assert(captures[1].size.x == 40 and captures[1].size.y == 24)\n"
                      "assert(#framebuffer:GetCaptures() == 0)\n"
                      "framebuffer = nil window = nil collectgarbage()"),
                  "");
    }

    TEST_F(FramebufferTest, TheFirstResultAnnouncesTheRendererAndFramesKeepToTheLimit)
    {
        auto framebuffer = CreateFramebuffer(OpenWindow("Limit", 32, 32));
        uint64_t before = 0, after = 0;
        const auto start = Clock::now();
        // A warm-up of 100 ms with a limit argument of 0; only the time matters, so the result is
        // not looked at.
        RenderUntil(*world, framebuffer, false, [&] { return Clock::now() - start > std::chrono::milliseconds(100); });
        // Counted from a pass that already keeps to the limit.
        world->Render(framebuffer, false, 30);
        // The pass counter is read on the render thread, behind the commands already posted, here
        // and again at the end.
        OnRenderThread([&] { before = RenderManager().passcount; });
        const auto limited = Clock::now();
        while (Clock::now() - limited < std::chrono::milliseconds(600))
        {
            // Frames are asked for about every 5 ms, far more often than 30 a second, so the limit
            // and not this loop sets the pace.
            world->Render(framebuffer, false, 30);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        OnRenderThread([&] { after = RenderManager().passcount; });
        const double seconds = std::chrono::duration<double>(Clock::now() - limited).count();
        // For 0.6 seconds at 30 frames a second, 18 passes are due: at most 0.6 * 30 + 3 = 21 and
        // at least 18 / 3 = 6 are accepted. The low floor leaves room for a slow machine.
        EXPECT_LE(double(after - before), seconds * 30.0 + 3.0);
        EXPECT_GE(double(after - before), seconds * 30.0 / 3.0);

        // The events are gathered in the shared GPU state, which lives as long as the process, so
        // one event is expected however many tests ran before.
        ASSERT_EQ(GPU().startevents.size(), 1u);
        EXPECT_EQ(GPU().startevents[0].data, 1);
        std::string name;
        OnRenderThread([&] { name = GPU().device->devicename.ToUtf8(); });
        EXPECT_EQ(GPU().startevents[0].text.ToUtf8(), name);
    }

    // Both threads draw a window while render nodes are made, filed, moved
    // and removed: every removed node dies once no list names it, and the
    // validation layer has nothing to say.
    TEST_F(FramebufferTest, RenderNodesComeAndGoWhileBothThreadsDrawAWindow)
    {
        auto framebuffer = CreateFramebuffer(OpenWindow("Nodes", 64, 48));
        VeltraneTest::TestScene scene(RenderManager(), world->renderworld);
        std::vector<std::weak_ptr<Render::RenderNode>> removed;
        // Moves the front node out of the scene and keeps only a weak pointer to it. The command
        // holds a strong reference, so the node lives at least until Remove has run on the render
        // thread.
        auto remove = [&] {
            auto node = scene.nodes.front();
            scene.nodes.erase(scene.nodes.begin());
            removed.push_back(node);
            RenderManager().AddCommand("Remove", [node] { node->Remove(); });
        };
        int frames = 0;
        for (int step = 0; step < 60; ++step)
        {
            // The places repeat in short cycles, x from -3 to 3 and z from 10 to 14: step 9 gives
            // x = 9 % 7 - 3 = -1 and z = 10 + 9 % 5 = 14.
            scene.AddNode(Vec3(float(step % 7 - 3), 0.0f, 10.0f + float(step % 5)));
            if (scene.nodes.size() > 8) remove();
            scene.FileNodes();
            world->Render(framebuffer, false, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        while (!scene.nodes.empty()) remove();
        scene.FileNodes();
        // Frames go on while waiting, since a removed node may still be named by a list that only
        // a later pass replaces.
        EXPECT_TRUE(RenderUntil(*world, framebuffer, false, [&] {
            for (const auto& node : removed)
                if (!node.expired()) return false;
            return true;
        }));
        // More than ten passes prove that the world really was drawn while the nodes changed.
        OnRenderThread([&] { frames = int(world->renderworld->passcount); });
        EXPECT_GT(frames, 10);
    }

    // The render thread draws and captures while the main thread asks for
    // captures, switches vertical sync back and forth (each switch makes a
    // new swap chain) and finally lets the framebuffer go.
    TEST_F(FramebufferTest, TheThreadsWorkAtOnceWithoutRaces)
    {
        auto window = OpenWindow("Threads", 64, 48);
        auto framebuffer = CreateFramebuffer(window);
        std::weak_ptr<Window> released = window;
        window.reset();
        size_t captured = 0;
        // Captures are asked for at i = 0, 10, ... 110, which makes 12. Vertical sync changes
        // every 20 frames, first on at i = 20 and last at i = 100; the wait after the loop turns
        // it off again.
        for (int i = 0; i < 120; ++i)
        {
            if (i % 10 == 0) framebuffer->Capture();
            world->Render(framebuffer, (i / 20) % 2 == 1, 0);
            captured += framebuffer->GetCaptures().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Captures still under way when the loop ends are collected here. The exact count
        // afterwards shows that none was lost or delivered twice.
        RenderUntil(*world, framebuffer, false, [&] {
            captured += framebuffer->GetCaptures().size();
            return captured >= 12;
        });
        EXPECT_EQ(captured, 12u);
        framebuffer.reset();
        auto carrier = CreateFramebuffer(OpenWindow("Carrier", 32, 32));
        EXPECT_TRUE(RenderUntil(*world, carrier, false, [&] { return released.expired(); }));
    }
}
