// Worlds drawn on the device by the real render and culling threads: what
// the camera sees lands on the captured frame where the camera's projection
// puts it, with the validation layer on. Expected pixels are computed here,
// from the projection and the colours the test chose.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Core/GameEngine.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/SurfaceBatch.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderCamera.h"
#include "Render/RenderShaderFamily.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"
#include "Render/Vulkan/RenderShader.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    namespace
    {
        using Clock = std::chrono::steady_clock;
        using Pixel8 = std::array<int, 4>;

        // A colour in the window's 8-bit BGRA layout.
        Pixel8 Pixel8Of(float r, float g, float b)
        {
            auto byte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
            return {byte(b), byte(g), byte(r), 255};
        }

        Pixel8 Pixel8At(Pixmap& pixmap, int x, int y)
        {
            const auto* bytes = static_cast<const uint8_t*>(pixmap.pixels->Data()) +
                                (size_t(y) * size_t(pixmap.size.x) + size_t(x)) * 4;
            return {bytes[0], bytes[1], bytes[2], bytes[3]};
        }

        bool NearPixel(const Pixel8& a, const Pixel8& b, int tolerance = 2)
        {
            for (size_t i = 0; i < 3; ++i)
                if (std::abs(a[i] - b[i]) > tolerance) return false;
            return true;
        }

        // A point in framebuffer pixels (y down).
        struct ScreenPoint
        {
            float x, y;
        };

        // Where a perspective camera at the origin, looking down +z, puts a
        // point: the zoom scales half the height.
        ScreenPoint PerspectivePoint(float zoom, int width, int height, float x, float y, float z)
        {
            const float half = float(height) * 0.5f;
            return {float(width) * 0.5f + x / z * zoom * half, half - y / z * zoom * half};
        }

        // Signed distance in pixels from the point to the triangle's edges:
        // positive inside, whatever the winding.
        float InsideDistance(const std::array<ScreenPoint, 3>& t, ScreenPoint p)
        {
            const float area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
            const float sign = area > 0.0f ? 1.0f : -1.0f;
            float distance = 1e9f;
            for (int i = 0; i < 3; ++i)
            {
                const ScreenPoint a = t[size_t(i)], b = t[size_t((i + 1) % 3)];
                const float ex = b.x - a.x, ey = b.y - a.y;
                const float cross = ex * (p.y - a.y) - ey * (p.x - a.x);
                distance = std::min(distance, sign * cross / std::sqrt(ex * ex + ey * ey));
            }
            return distance;
        }

        struct Painted
        {
            std::array<ScreenPoint, 3> triangle;
            Pixel8 color;
        };

        // Pixels whose centres lie 1.5 px or more inside a triangle and are
        // not its colour, or 1.5 px or more outside all of them and are not
        // the outside colour; pixels nearer an edge are not judged.
        int TriangleMismatches(Pixmap& pixmap, const std::vector<Painted>& triangles, const Pixel8& outside)
        {
            int wrong = 0;
            for (int y = 0; y < pixmap.size.y; ++y)
                for (int x = 0; x < pixmap.size.x; ++x)
                {
                    const ScreenPoint centre{float(x) + 0.5f, float(y) + 0.5f};
                    const Pixel8 pixel = Pixel8At(pixmap, x, y);
                    bool outsideall = true;
                    for (const Painted& t : triangles)
                    {
                        const float distance = InsideDistance(t.triangle, centre);
                        if (distance > -1.5f) outsideall = false;
                        if (distance >= 1.5f && !NearPixel(pixel, t.color)) ++wrong;
                    }
                    if (outsideall && !NearPixel(pixel, outside)) ++wrong;
                }
            return wrong;
        }
    }

    // One engine world with a window framebuffer, an Unlit family and the
    // helpers that build and capture scenes.
    class FrameRecordingTest : public GPUTest
    {
    protected:
        std::shared_ptr<World> world;
        std::shared_ptr<Framebuffer> framebuffer;
        std::shared_ptr<ShaderFamily> unlit;

        void SetUp() override
        {
            GPUTest::SetUp();
            if (HasFatalFailure()) return;
            const char* build = std::getenv("VELTRANE_BINARY_DIR");
            ASSERT_NE(build, nullptr);
            // Family files name their modules from the folder the program runs in.
            VeltraneTest::ScopedWorkingFolder working(build);
            unlit = LoadShaderFamily(WString("Shaders/Unlit.fam"));
            ASSERT_NE(unlit, nullptr);
            world = CreateWorld();

        }

        void TearDown() override
        {
            if (world) StopRendering(*world);
            // Everything the test made goes while the engine is whole.
            framebuffer.reset();
            world.reset();
            unlit.reset();
            OnRenderThread([] {});
            VeltraneTest::DrainEvents();
            GPUTest::TearDown();
        }

        void OpenFramebuffer(int width, int height)
        {
            framebuffer = CreateFramebuffer(OpenWindow("Frames", width, height));
            ASSERT_NE(framebuffer, nullptr);
        }

        std::shared_ptr<Material> Colored(float r, float g, float b, std::shared_ptr<ShaderFamily> family = nullptr)
        {
            auto material = CreateMaterial();
            material->SetShaderFamily(family ? family : unlit);
            material->SetColor(r, g, b, 1.0f);
            return material;
        }

        // A model of one triangle with the corners, in the material.
        std::shared_ptr<Model> Triangle(const std::array<Vec3, 3>& corners, const std::shared_ptr<Material>& material)
        {
            auto model = CreateModel(world);
            auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
            for (const Vec3& corner : corners) mesh->AddVertex(corner, Vec3(0.0f, 0.0f, -1.0f));
            mesh->AddPrimitive(0, 1, 2, 0);
            mesh->SetMaterial(material);
            mesh->UpdateBounds();
            model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            return model;
        }

        // A cube of the side around the origin, drawn from both sides.
        std::shared_ptr<Model> Cube(float side, const std::shared_ptr<Material>& material)
        {
            auto model = CreateModel(world);
            auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
            const float h = side * 0.5f;
            for (int n = 0; n < 8; ++n)
                mesh->AddVertex(Vec3(n & 1 ? h : -h, n & 2 ? h : -h, n & 4 ? h : -h), Vec3(0.0f, 0.0f, -1.0f));
            const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2},
                                          {1, 3, 7, 5}};
            for (const auto& f : faces)
            {
                mesh->AddPrimitive(f[0], f[1], f[2], 0);
                mesh->AddPrimitive(f[0], f[2], f[3], 0);
            }
            material->SetBackfaceCulling(false);
            mesh->SetMaterial(material);
            mesh->UpdateBounds();
            model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            return model;
        }

        // A camera clearing to the colour, in the order.
        std::shared_ptr<Camera> Clearing(float r, float g, float b, int order = 0,
                                         CameraProjectionMode mode = PROJECTION_PERSPECTIVE)
        {
            auto camera = CreateCamera(world, mode);
            camera->SetClearColor(r, g, b, 1.0f);
            camera->SetRenderOrder(order);
            return camera;
        }

        // Render thread: the list the window draws from now.
        std::shared_ptr<Culling::VisibilityList> DrawnList()
        {
            auto context = std::dynamic_pointer_cast<Render::RenderContext>(framebuffer->GetRenderBuffer());
            return context ? context->visibilitylist : nullptr;
        }

        // Every pixel of the capture, and how many are the colour.
        static int CountColored(Pixmap& pixmap, const Pixel8& color)
        {
            int count = 0;
            for (int y = 0; y < pixmap.size.y; ++y)
                for (int x = 0; x < pixmap.size.x; ++x)
                    if (NearPixel(Pixel8At(pixmap, x, y), color)) ++count;
            return count;
        }

        // One frame of the main loop: the world's octree and render nodes
        // follow its entities, then the world goes to the render thread.
        void Frame()
        {
            world->UpdateOctree();
            world->UpdateRenderNodes();
            world->Render(framebuffer, false, 0);
        }

        // Renders a few frames, then until a capture comes back (20 s at
        // most); the capture is saved under the name.
        std::shared_ptr<Pixmap> Capture(const std::string& name, int frames = 4)
        {
            for (int n = 0; n < frames; ++n) Frame();
            framebuffer->Capture();
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < deadline)
            {
                Frame();
                auto captures = framebuffer->GetCaptures();
                if (!captures.empty())
                {
                    SaveCapture(captures.back(), name);
                    return captures.back();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ADD_FAILURE() << "no capture came back";
            return nullptr;
        }

        // Captures until one satisfies the condition (a new scene reaches
        // the screen a few passes after it was made) or 20 s have passed;
        // the last capture.
        std::shared_ptr<Pixmap> CaptureUntil(const std::string& name, const std::function<bool(Pixmap&)>& done)
        {
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            std::shared_ptr<Pixmap> pixmap;
            do
                pixmap = Capture(name, 1);
            while (pixmap && !done(*pixmap) && Clock::now() < deadline);
            return pixmap;
        }

        // The screen triangle of world corners seen by a perspective camera
        // at the origin.
        std::array<ScreenPoint, 3> Screen(const Camera& camera, const std::array<Vec3, 3>& corners)
        {
            const iVec2 size = framebuffer->GetSize();
            const float zoom = const_cast<Camera&>(camera).GetZoom();
            std::array<ScreenPoint, 3> result;
            for (size_t i = 0; i < 3; ++i)
                result[i] = PerspectivePoint(zoom, size.x, size.y, corners[i].x, corners[i].y, corners[i].z);
            return result;
        }
    };

    TEST_F(FrameRecordingTest, ARedTriangleLandsWhereTheCameraProjectsIt)
    {
        OpenFramebuffer(256, 256);
        auto camera = CreateCamera(world);
        ASSERT_NE(camera, nullptr);
        camera->SetClearColor(0.25f, 0.25f, 0.25f, 1.0f);
        const std::array<Vec3, 3> corners = {Vec3(-0.6f, -0.5f, 2.0f), Vec3(0.0f, 0.7f, 2.0f), Vec3(0.5f, -0.4f, 2.0f)};
        auto red = Colored(1.0f, 0.0f, 0.0f);
        auto model = Triangle(corners, red);

        auto pixmap = Capture("ARedTriangleLandsWhereTheCameraProjectsIt");
        ASSERT_NE(pixmap, nullptr);
        ASSERT_EQ(pixmap->size, iVec2(256, 256));
        EXPECT_EQ(TriangleMismatches(*pixmap, {{Screen(*camera, corners), Pixel8Of(1, 0, 0)}}, Pixel8Of(0.25f, 0.25f, 0.25f)),
                  0);
    }

    TEST_F(FrameRecordingTest, AThousandCubeInstancesAreOneBatchOfOneCommand)
    {
        OpenFramebuffer(256, 256);
        auto camera = Clearing(0.25f, 0.25f, 0.25f);
        auto green = Colored(0.0f, 1.0f, 0.0f);
        auto first = Cube(0.25f, green);
        std::vector<std::shared_ptr<Entity>> cubes;
        const float spacing = 0.6f, depth = 10.0f;
        std::vector<Vec3> centres;
        for (int n = 0; n < 1024; ++n)
        {
            std::shared_ptr<Entity> cube = n == 0 ? first : first->Instantiate(world, true, false);
            const Vec3 centre((float(n % 32) - 15.5f) * spacing, (float(n / 32) - 15.5f) * spacing, depth);
            cube->SetPosition(centre);
            centres.push_back(centre);
            cubes.push_back(cube);
        }
        auto pixmap = Capture("AThousandCubeInstancesAreOneBatchOfOneCommand");
        ASSERT_NE(pixmap, nullptr);

        OnRenderThread([&] {
            auto list = DrawnList();
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->cameralists.size(), 1u);
            const auto& batches = list->cameralists.begin()->second->shaderbatches[0];
            ASSERT_EQ(batches.size(), 1u);
            const Culling::ShaderBatch& batch = batches.begin()->second;
            EXPECT_EQ(batch.commandcount, 1);
            ASSERT_EQ(batch.surfacebatches.size(), 1u);
            EXPECT_EQ(batch.surfacebatches[0]->instancecount, 1024);
        });
        const float zoom = camera->GetZoom();
        int wrong = 0;
        for (const Vec3& c : centres)
        {
            const ScreenPoint p = PerspectivePoint(zoom, 256, 256, c.x, c.y, c.z - 0.125f);
            if (!NearPixel(Pixel8At(*pixmap, int(p.x), int(p.y)), Pixel8Of(0, 1, 0))) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "cube centres not in the material colour";
    }

    TEST_F(FrameRecordingTest, CamerasOfTheWindowDrawByOrderThenCreation)
    {
        OpenFramebuffer(64, 64);
        struct Case
        {
            const char* name;
            int first, second;
            bool firstshows;
        };
        const Case cases[] = {{"orders 1 and 0", 1, 0, true},
                              {"orders 0 and 1", 0, 1, false},
                              {"equal orders: the one made last", 0, 0, false}};
        for (const Case& c : cases)
        {
            auto a = Clearing(1.0f, 0.0f, 0.0f, c.first);
            auto b = Clearing(0.0f, 0.0f, 1.0f, c.second);
            const Pixel8 expected = c.firstshows ? Pixel8Of(1, 0, 0) : Pixel8Of(0, 0, 1);
            auto pixmap = CaptureUntil(std::string("CameraOrder ") + c.name,
                                       [&](Pixmap& p) { return CountColored(p, expected) == 64 * 64; });
            ASSERT_NE(pixmap, nullptr) << c.name;
            EXPECT_EQ(CountColored(*pixmap, expected), 64 * 64) << c.name;
            // Both orders are drawn every frame: the other colour never shows.
            auto again = Capture(std::string("CameraOrder again ") + c.name, 2);
            ASSERT_NE(again, nullptr) << c.name;
            EXPECT_EQ(CountColored(*again, expected), 64 * 64) << c.name;
            a.reset();
            b.reset();
        }
    }

    TEST_F(FrameRecordingTest, AnOrthographicOverlayThatClearsNothingKeepsTheScene)
    {
        OpenFramebuffer(256, 256);
        auto scene = Clearing(0.25f, 0.25f, 0.25f, 0);
        const std::array<Vec3, 3> corners = {Vec3(-0.6f, -0.5f, 2.0f), Vec3(0.0f, 0.7f, 2.0f), Vec3(0.5f, -0.4f, 2.0f)};
        auto red = Triangle(corners, Colored(1, 0, 0));

        // One unit is one pixel for the overlay; it sees only layer 2.
        auto overlay = Clearing(0, 0, 0, 1, PROJECTION_ORTHOGRAPHIC);
        overlay->SetClearMode(ClearMode(0));
        overlay->SetRenderLayers(2);
        const std::array<Vec3, 3> flat = {Vec3(-120.0f, -120.0f, 0.5f), Vec3(-100.0f, -60.0f, 0.5f),
                                          Vec3(-60.0f, -120.0f, 0.5f)};
        auto label = Triangle(flat, Colored(0, 0, 1));
        label->SetRenderLayers(2);

        auto pixmap = Capture("AnOrthographicOverlayThatClearsNothingKeepsTheScene");
        ASSERT_NE(pixmap, nullptr);
        std::array<ScreenPoint, 3> onscreen;
        for (size_t i = 0; i < 3; ++i) onscreen[i] = {128.0f + flat[i].x, 128.0f - flat[i].y};
        EXPECT_EQ(TriangleMismatches(*pixmap, {{Screen(*scene, corners), Pixel8Of(1, 0, 0)}, {onscreen, Pixel8Of(0, 0, 1)}},
                                     Pixel8Of(0.25f, 0.25f, 0.25f)),
                  0);
    }

    // The frames recorded before a new material was seen name only the old
    // batches: the new list records them again.
    TEST_F(FrameRecordingTest, AMeshInANewMaterialShowsInTheNextCapture)
    {
        OpenFramebuffer(128, 128);
        auto camera = Clearing(0.25f, 0.25f, 0.25f);
        const std::array<Vec3, 3> left = {Vec3(-1.0f, -0.5f, 2.0f), Vec3(-0.6f, 0.5f, 2.0f), Vec3(-0.2f, -0.5f, 2.0f)};
        const std::array<Vec3, 3> right = {Vec3(0.2f, -0.5f, 2.0f), Vec3(0.6f, 0.5f, 2.0f), Vec3(1.0f, -0.5f, 2.0f)};
        auto red = Triangle(left, Colored(1, 0, 0));
        auto before = Capture("AMeshInANewMaterialShowsInTheNextCapture before");
        ASSERT_NE(before, nullptr);
        EXPECT_EQ(TriangleMismatches(*before, {{Screen(*camera, left), Pixel8Of(1, 0, 0)}}, Pixel8Of(0.25f, 0.25f, 0.25f)),
                  0);

        // The frames already recorded name only the red batch; once culling
        // hands over a list with the green one, the frames are recorded
        // again and show it.
        auto green = Triangle(right, Colored(0, 1, 0));
        const std::vector<Painted> both = {{Screen(*camera, left), Pixel8Of(1, 0, 0)},
                                           {Screen(*camera, right), Pixel8Of(0, 1, 0)}};
        auto after = CaptureUntil("AMeshInANewMaterialShowsInTheNextCapture after", [&](Pixmap& p) {
            return TriangleMismatches(p, both, Pixel8Of(0.25f, 0.25f, 0.25f)) == 0;
        });
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(TriangleMismatches(*after, both, Pixel8Of(0.25f, 0.25f, 0.25f)), 0);
    }

    TEST_F(FrameRecordingTest, DrawingOneCommandAtATimeGivesTheSameFrame)
    {
        OpenFramebuffer(128, 128);
        auto camera = Clearing(0.25f, 0.25f, 0.25f);
        auto blue = Colored(0, 0, 1);
        auto first = Cube(0.5f, blue);
        first->SetPosition(-0.5f, 0.0f, 3.0f);
        auto second = first->Instantiate(world, true, false);
        second->SetPosition(0.5f, 0.3f, 3.0f);
        const std::array<Vec3, 3> corners = {Vec3(-0.6f, -0.9f, 2.5f), Vec3(0.0f, -0.2f, 2.5f), Vec3(0.6f, -0.9f, 2.5f)};
        auto red = Triangle(corners, Colored(1, 0, 0));

        auto indirect = Capture("DrawingOneCommandAtATimeGivesTheSameFrame indirect");
        uint32_t limit = 0;
        OnRenderThread([&] {
            limit = GPU().device->limits.maxDrawIndirectCount;
            GPU().device->limits.maxDrawIndirectCount = 1;
        });
        // Lists handed over from now on keep their draws: they are drawn
        // one by one. The capture is of a frame recorded from such a list.
        bool drawnfromlist = false;
        auto direct = CaptureUntil("DrawingOneCommandAtATimeGivesTheSameFrame direct", [&](Pixmap&) {
            OnRenderThread([&] {
                auto list = DrawnList();
                drawnfromlist = list && !list->commands.empty();
            });
            return drawnfromlist;
        });
        // One more, certainly drawn from such a list.
        if (drawnfromlist) direct = Capture("DrawingOneCommandAtATimeGivesTheSameFrame direct", 2);
        OnRenderThread([&] { GPU().device->limits.maxDrawIndirectCount = limit; });
        ASSERT_NE(indirect, nullptr);
        ASSERT_NE(direct, nullptr);
        EXPECT_TRUE(drawnfromlist) << "with a limit of 1 the draws stay in the list";
        EXPECT_GT(CountColored(*indirect, Pixel8Of(0, 0, 1)), 100);
        EXPECT_GT(CountColored(*indirect, Pixel8Of(1, 0, 0)), 100);
        ASSERT_EQ(indirect->size, direct->size);
        EXPECT_EQ(std::memcmp(indirect->pixels->Data(), direct->pixels->Data(), size_t(128 * 128 * 4)), 0);
    }

    TEST_F(FrameRecordingTest, AWorldDrawnAfterAnotherNeverShowsIt)
    {
        OpenFramebuffer(64, 64);
        auto camera = Clearing(0.25f, 0.25f, 0.25f);
        auto red = Triangle({Vec3(-2.0f, -2.0f, 1.0f), Vec3(0.0f, 2.0f, 1.0f), Vec3(2.0f, -2.0f, 1.0f)}, Colored(1, 0, 0));
        auto first = Capture("AWorldDrawnAfterAnotherNeverShowsIt A");
        ASSERT_NE(first, nullptr);
        ASSERT_GT(CountColored(*first, Pixel8Of(1, 0, 0)), 1000);

        auto other = CreateWorld();
        std::swap(world, other);
        auto blue = Clearing(0.0f, 0.0f, 1.0f);
        // Until world B's camera is in its list the frames show none of its
        // clear colour, but never world A's triangle.
        int captures = 0;
        auto pixmap = CaptureUntil("AWorldDrawnAfterAnotherNeverShowsIt B", [&](Pixmap& p) {
            ++captures;
            EXPECT_EQ(CountColored(p, Pixel8Of(1, 0, 0)), 0) << "capture " << captures;
            return CountColored(p, Pixel8Of(0, 0, 1)) == 64 * 64;
        });
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(CountColored(*pixmap, Pixel8Of(0, 0, 1)), 64 * 64);
        StopRendering(*world);
        blue.reset();
        std::swap(world, other);
    }

    TEST_F(FrameRecordingTest, ACameraWithAZeroWidthViewportDrawsNothing)
    {
        OpenFramebuffer(64, 64);
        auto below = Clearing(0.0f, 0.0f, 1.0f, 0);
        auto empty = Clearing(1.0f, 0.0f, 0.0f, 1);
        empty->SetViewport(10, 10, 0, 40);
        auto red = Triangle({Vec3(-2.0f, -2.0f, 1.0f), Vec3(0.0f, 2.0f, 1.0f), Vec3(2.0f, -2.0f, 1.0f)}, Colored(1, 0, 0));
        red->SetRenderLayers(2);
        empty->SetRenderLayers(2);
        auto pixmap = Capture("ACameraWithAZeroWidthViewportDrawsNothing");
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(CountColored(*pixmap, Pixel8Of(0, 0, 1)), 64 * 64);
    }

    // A camera pass recorded on its own, with a list of two batches: one
    // without commands, one whose commands lie past the list (drawn one by
    // one, so nothing is drawn, but its pipeline is bound).
    TEST_F(FrameRecordingTest, ABatchWithoutCommandsMakesNoPipeline)
    {
        const char* build = std::getenv("VELTRANE_BINARY_DIR");
        VeltraneTest::ScopedWorkingFolder working(build);
        // Families of their own, so their shaders are used by nothing else.
        std::filesystem::create_directories("Shaders/Unused");
        std::vector<std::shared_ptr<ShaderFamily>> families;
        for (const char* name : {"Shaders/Unused/Empty.fam", "Shaders/Unused/Drawn.fam"})
        {
            std::filesystem::copy_file("Shaders/Unlit.fam", name, std::filesystem::copy_options::overwrite_existing);
            families.push_back(LoadShaderFamily(WString(name)));
            ASSERT_NE(families.back(), nullptr) << name;
        }
        auto empty = families[0]->GetRenderFamily();
        auto drawn = families[1]->GetRenderFamily();
        OnRenderThread([&] {
            auto context = std::make_shared<Render::RenderContext>();
            context->device = GPU().device;
            context->visibilitylist = std::make_shared<Culling::VisibilityList>();
            auto target = std::make_shared<Render::RenderBuffer>();
            ASSERT_TRUE(target->Initialize(Render::RenderCamera::FORMAT_RGBA8, 32, 32, 1, 1, true, 0, false, 1, 0, false));
            auto camera = std::make_shared<Render::RenderCamera>();
            camera->rendertarget = target;
            auto list = std::make_shared<Culling::CameraVisibilityList>();
            RenderPipelineSettings emptykey, drawnkey;
            emptykey.shaderfamily = empty;
            drawnkey.shaderfamily = drawn;
            list->shaderbatches[0][emptykey].commandcount = 0;
            list->shaderbatches[0][drawnkey].commandcount = 1;
            list->shaderbatches[0][drawnkey].firstcommand = 5;
            const uint32_t limit = GPU().device->limits.maxDrawIndirectCount;
            GPU().device->limits.maxDrawIndirectCount = 1;
            SubmitAndWait([&](Render::GPUCommandBuffer& commands) {
                std::shared_ptr<Render::RenderBuffer> out;
                // The test's command buffer, not owned here.
                std::shared_ptr<Render::GPUCommandBuffer> recording(std::shared_ptr<Render::GPUCommandBuffer>(), &commands);
                EXPECT_EQ(context->RecordCameraPass(out, recording, camera, list, 0, 1), target);
                EXPECT_EQ(out, target);
            });
            GPU().device->limits.maxDrawIndirectCount = limit;
            size_t emptypipelines = 0, drawnpipelines = 0;
            for (int pass = 0; pass < Render::RenderShaderFamily::Passes; ++pass)
            {
                if (auto shader = empty->GetEntry(false, 0, pass, 0, 0, 0)) emptypipelines += shader->CountPipelines();
                if (auto shader = drawn->GetEntry(false, 0, pass, 0, 0, 0)) drawnpipelines += shader->CountPipelines();
            }
            EXPECT_EQ(emptypipelines, 0u);
            EXPECT_EQ(drawnpipelines, 2u) << "the prepass and the main pass";
            context->visibilitylist.reset();
            context->device.reset();
        });
    }

    // With the depth prepass (on by default) a batch is drawn with EQUAL
    // only when the prepass laid its depth: a family without a depth-pass
    // variant keeps LESS_OR_EQUAL and shows all the same.
    TEST_F(FrameRecordingTest, ThePrepassHidesNoBatch)
    {
        OpenFramebuffer(64, 64);
        const char* build = std::getenv("VELTRANE_BINARY_DIR");
        VeltraneTest::ScopedWorkingFolder working(build);
        std::filesystem::create_directories("Shaders/BaseOnly");
        std::ofstream("Shaders/BaseOnly/Unlit.fam")
            << R"({"shaderfamily": {"static": {"float": {"opaque": {"default": {"base": {)"
            << R"("vertex": "Shaders/Surface.vert.spv", "fragment": "Shaders/Unlit.frag.spv"}}}}}}})";
        struct Case
        {
            const char* name;
            const char* family;
            bool unlit;
        };
        const Case cases[] = {{"Unlit", "Shaders/Unlit.fam", true},
                              {"a family without a depth pass", "Shaders/BaseOnly/Unlit.fam", true},
                              {"PBR", "Shaders/PBR.fam", false}};
        const std::array<Vec3, 3> corners = {Vec3(-0.6f, -0.5f, 2.0f), Vec3(0.0f, 0.7f, 2.0f), Vec3(0.5f, -0.4f, 2.0f)};
        for (const Case& c : cases)
        {
            auto family = LoadShaderFamily(WString(c.family));
            ASSERT_NE(family, nullptr) << c.name;
            auto camera = Clearing(0.25f, 0.25f, 0.25f);
            auto model = Triangle(corners, Colored(1, 0, 0, family));
            const auto screen = Screen(*camera, corners);
            // Pixels 1.5 px or more inside the triangle, and how many of them
            // are not the clear colour.
            auto covered = [&](Pixmap& p) {
                int inside = 0, drawn = 0;
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        if (InsideDistance(screen, {float(x) + 0.5f, float(y) + 0.5f}) >= 1.5f)
                        {
                            ++inside;
                            if (!NearPixel(Pixel8At(p, x, y), Pixel8Of(0.25f, 0.25f, 0.25f))) ++drawn;
                        }
                return std::pair(inside, drawn);
            };
            auto pixmap = CaptureUntil(std::string("ThePrepassHidesNoBatch ") + c.name, [&](Pixmap& p) {
                auto [inside, drawn] = covered(p);
                return inside > 0 && inside == drawn;
            });
            ASSERT_NE(pixmap, nullptr) << c.name;
            if (c.unlit)
                EXPECT_EQ(TriangleMismatches(*pixmap, {{screen, Pixel8Of(1, 0, 0)}}, Pixel8Of(0.25f, 0.25f, 0.25f)), 0)
                    << c.name;
            auto [inside, drawn] = covered(*pixmap);
            EXPECT_GT(inside, 50) << c.name;
            EXPECT_EQ(drawn, inside) << c.name;
            model.reset();
            camera.reset();
        }
    }
}
