// Lights reaching surfaces on the device: a white plane of the default
// material seen from above under ambient light 0.25, lit by point, spot and
// directional lights placed in the world. Every pixel is compared with the
// shading computed here from the light's formulas (within 3 levels of 255),
// from frames captured with the validation layer on.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Graphics/Pixmap.h"
#include "Lights/DirectionalLight.h"
#include "Lights/Light.h"
#include "Lights/PointLight.h"
#include "Lights/SpotLight.h"
#include "Models/Material.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Scene/Camera.h"
#include "Scene/Framebuffer.h"
#include "Scene/World.h"
#include "Window/Window.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    namespace LitSurfaceTestsDetail
    {
        using Clock = std::chrono::steady_clock;
        constexpr float Pi = 3.14159265f;
        constexpr int Size = 64;
        constexpr float CameraHeight = 8.0f;
        constexpr float Ambient = 0.25f;

        // A light as the test expects the shaders to see it.
        struct ExpectedLight
        {
            int kind = Light::LIGHT_POINT;
            Vec3 position;
            // Where it shines (spot and directional lights).
            Vec3 axis = Vec3(0.0f, -1.0f, 0.0f);
            Vec3 color = Vec3(1.0f);
            float far = 5.0f;
            int falloff = LIGHTFALLOFF_LINEAR;
            // Outer and inner cone angles in degrees.
            Vec2 cone = Vec2(45.0f, 35.0f);
        };

        float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
        Vec3 Normalized(const Vec3& v) { return v * (1.0f / std::sqrt(Dot(v, v))); }

        float Smoothstep(float edge0, float edge1, float x)
        {
            const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
            return t * t * (3.0f - 2.0f * t);
        }

        float Falloff(int mode, float distance, float far)
        {
            if (mode == LIGHTFALLOFF_LINEAR) return std::clamp(1.0f - distance / far, 0.0f, 1.0f);
            const float fade = std::clamp(1.0f - std::pow(distance / far, 4.0f), 0.0f, 1.0f);
            return fade * fade / std::max(distance * distance, 0.01f);
        }

        // The default material (white, metalness 0, roughness 1) facing up
        // at the point, lit with the radiance from the direction: diffuse
        // and GGX specular, seen from the eye.
        float Reflected(const Vec3& point, const Vec3& eye, const Vec3& tolight)
        {
            const Vec3 normal(0.0f, 1.0f, 0.0f);
            const float nl = Dot(normal, tolight);
            if (nl <= 0.0f) return 0.0f;
            const Vec3 view = Normalized(eye - point);
            const Vec3 halfway = Normalized(tolight + view);
            const float nv = std::max(Dot(normal, view), 0.0f), nh = std::max(Dot(normal, halfway), 0.0f);
            const float vh = std::max(Dot(view, halfway), 0.0f);
            const float alpha = 1.0f, a2 = alpha * alpha, k = alpha * 0.5f;
            const float d = a2 / (Pi * std::pow(nh * nh * (a2 - 1.0f) + 1.0f, 2.0f));
            const float g = nv / (nv * (1.0f - k) + k) * nl / (nl * (1.0f - k) + k);
            const float fresnel = 0.04f + 0.96f * std::pow(1.0f - vh, 5.0f);
            const float specular = fresnel * d * g / std::max(4.0f * nv * nl, 0.001f);
            const float diffuse = (1.0f - fresnel) / Pi;
            return (diffuse + specular) * nl * Pi;
        }

        // What one light adds at the point of the plane.
        Vec3 Lit(const ExpectedLight& light, const Vec3& point, const Vec3& eye)
        {
            if (light.kind == Light::LIGHT_DIRECTIONAL) return light.color * Reflected(point, eye, light.axis * -1.0f);
            const Vec3 fromlight = point - light.position;
            const float distance = std::sqrt(Dot(fromlight, fromlight));
            if (distance >= light.far) return Vec3(0.0f);
            const Vec3 tolight = fromlight * (-1.0f / distance);
            float attenuation = Falloff(light.falloff, distance, light.far);
            if (light.kind == Light::LIGHT_SPOT)
            {
                const float degrees = Pi / 180.0f;
                attenuation *= Smoothstep(std::cos(light.cone.x * degrees), std::cos(light.cone.y * degrees),
                                          Dot(tolight * -1.0f, light.axis));
            }
            return light.color * (attenuation * Reflected(point, eye, tolight));
        }

        int Level(float value) { return int(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); }

        struct Rgb
        {
            int r = 0, g = 0, b = 0;
        };

        // The window keeps 8-bit BGRA.
        Rgb CapturedAt(const Pixmap& pixmap, int x, int y)
        {
            const auto* bytes = static_cast<const uint8_t*>(pixmap.pixels->Data()) +
                                (size_t(y) * size_t(pixmap.size.x) + size_t(x)) * 4;
            return {bytes[2], bytes[1], bytes[0]};
        }
    }

    class LitSurfaceTest : public WorldGPUTest
    {
    protected:
        std::shared_ptr<Framebuffer> framebuffer;
        std::shared_ptr<Camera> camera;
        std::shared_ptr<Model> plane;
        std::unique_ptr<VeltraneTest::ScopedWorkingFolder> working;

        // A camera 8 units above the origin looking down at a white plane of
        // 40 x 40 units; the shader files are named from the build folder.
        void SetUp() override
        {
            using namespace LitSurfaceTestsDetail;
            WorldGPUTest::SetUp();
            if (HasFatalFailure() || IsSkipped()) return;
            const char* build = std::getenv("VELTRANE_BINARY_DIR");
            ASSERT_NE(build, nullptr);
            working = std::make_unique<VeltraneTest::ScopedWorkingFolder>(build);
            world->SetAmbientLight(Vec3(Ambient));
            framebuffer = CreateFramebuffer(OpenWindow("Lit surfaces", Size, Size));
            camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
            camera->SetClearColor(0.0f, 0.0f, 1.0f, 1.0f);
            camera->SetRange(0.1f, 100.0f);
            camera->SetPosition(0.0f, CameraHeight, 0.0f);
            camera->SetRotation(90.0f, 0.0f, 0.0f);
            plane = CreatePlane(world, 40.0f, 40.0f);
            ASSERT_NE(plane, nullptr);
            // White, with the material defaults otherwise (metalness 0,
            // roughness 1): the engine's default material is grey.
            auto white = CreateMaterial();
            white->SetShaderFamily(LoadShaderFamily(WString("Shaders/PBR.fam")));
            plane->SetMaterial(white);
        }

        void TearDown() override
        {
            plane.reset();
            camera.reset();
            framebuffer.reset();
            WorldGPUTest::TearDown();
            working.reset();
        }

        void Frame() { world->Render(framebuffer, false, 0); }

        // The plane's point under the pixel's centre.
        Vec3 PlanePoint(int x, int y)
        {
            return camera->UnProject(Vec3(float(x) + 0.5f, float(y) + 0.5f, LitSurfaceTestsDetail::CameraHeight),
                                     framebuffer);
        }

        // The colour computed for the pixel under the lights.
        LitSurfaceTestsDetail::Rgb Expected(int x, int y, const std::vector<LitSurfaceTestsDetail::ExpectedLight>& lights)
        {
            using namespace LitSurfaceTestsDetail;
            const Vec3 point = PlanePoint(x, y);
            const Vec3 eye(0.0f, CameraHeight, 0.0f);
            Vec3 color(Ambient);
            for (const auto& light : lights) color = color + Lit(light, point, eye);
            return {Level(color.x), Level(color.y), Level(color.z)};
        }

        // Pixels off the computed colour by more than 3 levels, with the
        // first few described.
        int Mismatches(const Pixmap& pixmap, const std::vector<LitSurfaceTestsDetail::ExpectedLight>& lights,
                       std::string* first = nullptr)
        {
            using namespace LitSurfaceTestsDetail;
            int wrong = 0;
            std::ostringstream text;
            for (int y = 0; y < Size; ++y)
                for (int x = 0; x < Size; ++x)
                {
                    const Rgb want = Expected(x, y, lights), got = CapturedAt(pixmap, x, y);
                    if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3)
                        continue;
                    if (wrong++ < 5)
                        text << " (" << x << ", " << y << ") is " << got.r << "/" << got.g << "/" << got.b << ", not "
                             << want.r << "/" << want.g << "/" << want.b << ";";
                }
            if (first) *first = text.str();
            return wrong;
        }

        // Renders until a captured frame passes the check (20 s at most);
        // the last capture, saved under the name.
        std::shared_ptr<Pixmap> CaptureUntil(const std::string& name, const std::function<bool(const Pixmap&)>& done)
        {
            using namespace LitSurfaceTestsDetail;
            std::shared_ptr<Pixmap> last;
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            do
            {
                for (int n = 0; n < 2; ++n) Frame();
                framebuffer->Capture();
                std::vector<std::shared_ptr<Pixmap>> captures;
                while (captures.empty() && Clock::now() < deadline)
                {
                    Frame();
                    captures = framebuffer->GetCaptures();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (captures.empty()) break;
                last = captures.back();
            } while (!done(*last) && Clock::now() < deadline);
            if (last) SaveCapture(last, name);
            return last;
        }

        // Expects the frame to settle on the colours computed for the lights.
        void ExpectLitBy(const std::string& name, const std::vector<LitSurfaceTestsDetail::ExpectedLight>& lights)
        {
            auto pixmap = CaptureUntil(name, [&](const Pixmap& p) { return Mismatches(p, lights) == 0; });
            ASSERT_NE(pixmap, nullptr) << name;
            std::string first;
            EXPECT_EQ(Mismatches(*pixmap, lights, &first), 0) << name << ":" << first;
        }

        // The pixel nearest above the plane's point.
        iVec2 PixelOf(const Vec3& point)
        {
            const Vec3 p = camera->Project(point, framebuffer);
            return iVec2(int(std::floor(p.x)), int(std::floor(p.y)));
        }
    };

    // Below a point light 2 units up with range 5 the plane takes the
    // computed value, falls off with distance and is lit by the ambient
    // light alone beyond the range; both falloffs, white and red.
    TEST_F(LitSurfaceTest, APointLightLightsThePlaneByItsFalloffAndColour)
    {
        using namespace LitSurfaceTestsDetail;
        auto light = CreatePointLight(world, 5.0f);
        ASSERT_NE(light, nullptr);
        light->SetPosition(0.0f, 2.0f, 0.0f);
        struct Case
        {
            const char* name;
            int falloff;
            Vec3 color;
        };
        const Case cases[] = {{"linear, white", LIGHTFALLOFF_LINEAR, Vec3(1.0f)},
                              {"inverse square, white", LIGHTFALLOFF_INVERSESQUARE, Vec3(1.0f)},
                              {"linear, red", LIGHTFALLOFF_LINEAR, Vec3(1.0f, 0.0f, 0.0f)}};
        for (const Case& c : cases)
        {
            light->SetFalloff(c.falloff);
            light->SetColor(c.color.x, c.color.y, c.color.z);
            ExpectedLight expected;
            expected.position = Vec3(0.0f, 2.0f, 0.0f);
            expected.far = light->GetRange().y;
            expected.falloff = c.falloff;
            expected.color = c.color;
            ExpectLitBy(std::string("PointLight ") + c.name, {expected});
        }

        // The shape the comparison covered: lit below, darker further out,
        // the ambient value beyond the range; red only raises red.
        auto pixmap = CaptureUntil("PointLight shape", [](const Pixmap&) { return true; });
        ASSERT_NE(pixmap, nullptr);
        const Rgb below = CapturedAt(*pixmap, Size / 2, Size / 2);
        const iVec2 near = PixelOf(Vec3(2.0f, 0.0f, 0.0f)), outside = PixelOf(Vec3(6.0f, 0.0f, 6.0f));
        const Rgb further = CapturedAt(*pixmap, near.x, near.y), beyond = CapturedAt(*pixmap, outside.x, outside.y);
        EXPECT_GT(below.r, further.r + 10);
        EXPECT_GT(further.r, Level(Ambient) + 10);
        EXPECT_NEAR(beyond.r, Level(Ambient), 1);
        EXPECT_NEAR(below.g, Level(Ambient), 1);
        EXPECT_NEAR(below.b, Level(Ambient), 1);
    }

    // A spot light 3 units up pointing down lights its inner cone and
    // leaves the plane outside its outer cone to the ambient light; hidden,
    // it changes nothing.
    TEST_F(LitSurfaceTest, ASpotLightLightsItsConeAndAHiddenLightNothing)
    {
        using namespace LitSurfaceTestsDetail;
        auto light = CreateSpotLight(world);
        ASSERT_NE(light, nullptr);
        light->SetPosition(0.0f, 3.0f, 0.0f);
        light->SetRotation(90.0f, 0.0f, 0.0f);
        light->SetRange(0.1f, 10.0f);
        light->SetConeAngles(40.0f, 20.0f);
        ExpectedLight expected;
        expected.kind = Light::LIGHT_SPOT;
        expected.position = Vec3(0.0f, 3.0f, 0.0f);
        expected.far = 10.0f;
        expected.falloff = light->GetFalloff();
        expected.cone = Vec2(40.0f, 20.0f);
        ExpectLitBy("SpotLight", {expected});

        auto pixmap = CaptureUntil("SpotLight cone", [](const Pixmap&) { return true; });
        ASSERT_NE(pixmap, nullptr);
        // tan 20 x 3 = 1.09 and tan 40 x 3 = 2.52 units from the axis.
        const iVec2 inside = PixelOf(Vec3(0.8f, 0.0f, 0.0f)), outside = PixelOf(Vec3(0.0f, 0.0f, 3.0f));
        EXPECT_GT(CapturedAt(*pixmap, inside.x, inside.y).r, Level(Ambient) + 50);
        EXPECT_NEAR(CapturedAt(*pixmap, outside.x, outside.y).r, Level(Ambient), 1);

        light->SetHidden(true);
        ExpectLitBy("SpotLight hidden", {});
    }

    // A box between a spot light and the plane leaves its shadow to the
    // ambient light; without the box the same place is lit.
    TEST_F(LitSurfaceTest, ABoxBetweenASpotLightAndThePlaneCastsItsShadow)
    {
        using namespace LitSurfaceTestsDetail;
        // From 3 units up and 3 to the side, aimed at the origin.
        auto light = CreateSpotLight(world);
        ASSERT_NE(light, nullptr);
        light->SetPosition(-3.0f, 3.0f, 0.0f);
        light->SetRotation(45.0f, 90.0f, 0.0f);
        light->SetRange(0.1f, 10.0f);
        auto box = CreateBox(world, 0.5f);
        ASSERT_NE(box, nullptr);
        box->SetPosition(-1.5f, 1.5f, 0.0f);

        ExpectedLight expected;
        expected.kind = Light::LIGHT_SPOT;
        expected.position = Vec3(-3.0f, 3.0f, 0.0f);
        expected.axis = Normalized(Vec3(1.0f, -1.0f, 0.0f));
        expected.far = 10.0f;
        expected.falloff = light->GetFalloff();
        // The shadow's middle, and a point of the plane the light reaches
        // past the box.
        const Vec3 shaded(0.0f, 0.0f, 0.0f), open(0.0f, 0.0f, 1.2f);
        const iVec2 shadow = PixelOf(shaded), lit = PixelOf(open);
        const Vec3 eye(0.0f, CameraHeight, 0.0f);
        const int litlevel = Level(Ambient + Lit(expected, PlanePoint(lit.x, lit.y), eye).x);
        ASSERT_GT(litlevel, Level(Ambient) + 20);
        auto settled = [&](const Pixmap& p) {
            return std::abs(CapturedAt(p, shadow.x, shadow.y).r - Level(Ambient)) <= 3 &&
                   std::abs(CapturedAt(p, lit.x, lit.y).r - litlevel) <= 3;
        };
        auto pixmap = CaptureUntil("Shadow", settled);
        ASSERT_NE(pixmap, nullptr);
        EXPECT_NEAR(CapturedAt(*pixmap, shadow.x, shadow.y).r, Level(Ambient), 3) << "in the box's shadow";
        EXPECT_NEAR(CapturedAt(*pixmap, lit.x, lit.y).r, litlevel, 3) << "beside the shadow";

        box->SetHidden(true);
        const int opened = Level(Ambient + Lit(expected, PlanePoint(shadow.x, shadow.y), eye).x);
        ASSERT_GT(opened, Level(Ambient) + 20);
        pixmap = CaptureUntil("Shadow gone", [&](const Pixmap& p) {
            return std::abs(CapturedAt(p, shadow.x, shadow.y).r - opened) <= 3;
        });
        ASSERT_NE(pixmap, nullptr);
        EXPECT_NEAR(CapturedAt(*pixmap, shadow.x, shadow.y).r, opened, 3) << "the box hidden";
    }

    // A directional light lights the whole plane by the cosine of its
    // angle with the plane's normal.
    TEST_F(LitSurfaceTest, ADirectionalLightLightsThePlaneByTheCosine)
    {
        using namespace LitSurfaceTestsDetail;
        auto light = CreateDirectionalLight(world);
        ASSERT_NE(light, nullptr);
        // Down and towards +z, 60 degrees below the horizon.
        light->SetRotation(60.0f, 0.0f, 0.0f);
        light->SetColor(0.5f, 0.5f, 0.5f);
        ExpectedLight expected;
        expected.kind = Light::LIGHT_DIRECTIONAL;
        expected.axis = Normalized(Vec3(0.0f, -std::sin(Pi / 3.0f), std::cos(Pi / 3.0f)));
        expected.color = Vec3(0.5f);
        ExpectLitBy("DirectionalLight", {expected});
    }

    // Sixty-four point lights in view draw with the validation layer on,
    // each lighting the plane around it.
    // Lights moved, resized, hidden and shadowed again every frame while
    // the culling and render threads work on the frames before; when they
    // all go out, the plane settles on the ambient light. Meant to be run
    // under ThreadSanitizer as well.
    TEST_F(LitSurfaceTest, LightsChangingEveryFrameWhileBothThreadsWork)
    {
        using namespace LitSurfaceTestsDetail;
        std::vector<std::shared_ptr<Veltrane::Light>> lights;
        for (int i = 0; i < 8; ++i)
        {
            auto light = CreatePointLight(world, 3.0f);
            ASSERT_NE(light, nullptr);
            light->SetShadowMapSize(128);
            lights.push_back(light);
        }
        auto spot = CreateSpotLight(world);
        ASSERT_NE(spot, nullptr);
        spot->SetRotation(90.0f, 0.0f, 0.0f);
        lights.push_back(spot);
        for (int frame = 0; frame < 120; ++frame)
        {
            for (size_t i = 0; i < lights.size(); ++i)
            {
                const float angle = float(frame) * 0.1f + float(i);
                lights[i]->SetPosition(4.0f * std::cos(angle), 1.0f + float(i % 3), 4.0f * std::sin(angle));
                if ((frame + int(i)) % 17 == 0) lights[i]->SetHidden(!lights[i]->GetHidden(false));
                if ((frame + int(i)) % 23 == 0) lights[i]->SetShadows(!lights[i]->GetShadows());
            }
            spot->SetRange(0.1f, 5.0f + float(frame % 5));
            world->Update(60);
            Frame();
        }
        for (const auto& light : lights) light->SetHidden(true);
        ExpectLitBy("Lights hidden after changing", {});
    }

    TEST_F(LitSurfaceTest, SixtyFourLightsInViewDraw)
    {
        using namespace LitSurfaceTestsDetail;
        std::vector<std::shared_ptr<PointLight>> lights;
        std::vector<ExpectedLight> expected;
        for (int i = 0; i < 64; ++i)
        {
            const Vec3 position(-7.0f + 2.0f * float(i % 8), 0.5f, -7.0f + 2.0f * float(i / 8));
            auto light = CreatePointLight(world, 1.5f);
            ASSERT_NE(light, nullptr);
            // Small cube maps: 64 of them at the default size would not fit.
            light->SetShadowMapSize(128);
            light->SetPosition(position);
            lights.push_back(light);
            ExpectedLight e;
            e.position = position;
            e.far = light->GetRange().y;
            e.falloff = light->GetFalloff();
            expected.push_back(e);
        }
        ExpectLitBy("SixtyFourLights", expected);
    }
}
