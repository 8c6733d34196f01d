// Worlds drawn on the device by the real render and culling threads: what
// the camera sees lands on the captured frame where the camera's projection
// puts it, with the validation layer on. Expected pixels are computed here,
// from the projection and the colours the test chose.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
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
#include "Loaders/Pixmap.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Rendering/Framebuffer.h"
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

        // Pixels whose centres lie 1.5 px or more inside one of the
        // triangles and are not the inside colour, or 1.5 px or more outside
        // all of them and are not the outside colour.
        int TriangleMismatches(Pixmap& pixmap, const std::vector<std::array<ScreenPoint, 3>>& triangles, const Pixel8& inside,
                               const Pixel8& outside)
        {
            int wrong = 0;
            for (int y = 0; y < pixmap.size.y; ++y)
                for (int x = 0; x < pixmap.size.x; ++x)
                {
                    const ScreenPoint centre{float(x) + 0.5f, float(y) + 0.5f};
                    float distance = -1e9f;
                    for (const auto& t : triangles) distance = std::max(distance, InsideDistance(t, centre));
                    if (distance >= 1.5f && !NearPixel(Pixel8At(pixmap, x, y), inside)) ++wrong;
                    if (distance <= -1.5f && !NearPixel(Pixel8At(pixmap, x, y), outside)) ++wrong;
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
        EXPECT_EQ(TriangleMismatches(*pixmap, {Screen(*camera, corners)}, Pixel8Of(1, 0, 0), Pixel8Of(0.25f, 0.25f, 0.25f)),
                  0);
    }
}
