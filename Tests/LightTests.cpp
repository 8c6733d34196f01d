// Light entities: the factory, their settings and what reaches the mirror,
// their volumes, and a directional light's cascades.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EntityTestSupport.h"
#include "Lights/BoxLight.h"
#include "Lights/DirectionalLight.h"
#include "Lights/Light.h"
#include "Lights/PointLight.h"
#include "Lights/Probe.h"
#include "Lights/SpotLight.h"
#include "Math/ConvexHull.h"
#include "Culling/CullingLight.h"
#include "Math/Face.h"
#include "Render/RenderLight.h"
#include "Scene/Camera.h"
#include "Scene/Framebuffer.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace LightTestDetail
{
    // Only its size is read by projection.
    class SizedFramebuffer : public Framebuffer
    {
    public:
        SizedFramebuffer(int w, int h) : fixed(w, h) {}
        iVec2 GetSize() override { return fixed; }
        iVec2 fixed;
    };

    void ExpectNearVec(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // The posted names without the bounds updates, which every entity posts.
    Posted WithoutBounds(Posted posted)
    {
        posted.erase(std::remove(posted.begin(), posted.end(), "SetBounds"), posted.end());
        return posted;
    }
}
using namespace LightTestDetail;

TEST_F(EntityFixture, EachKindComesFromTheFactoryWithItsRangeAndSettlesItsSettings)
{
    struct Case
    {
        const char* name;
        std::function<std::shared_ptr<Veltrane::Light>()> make;
        Vec2 range;
        // After SetRange(20).
        Vec2 reach20;
    };
    const Case cases[] = {
        {"point", [&] { return CreatePointLight(world); }, Vec2(0.05f, 5), Vec2(0.2f, 20)},
        {"spot", [&] { return CreateSpotLight(world); }, Vec2(0.1f, 10), Vec2(0.2f, 20)},
        {"box", [&] { return CreateBoxLight(world); }, Vec2(0, 10), Vec2(0, 20)},
        {"probe", [&] { return CreateProbe(world); }, Vec2(0.1f, 5.01f), Vec2(0.1f, 5.01f)},
        {"directional", [&] { return CreateDirectionalLight(world); }, Vec2(-500, 500), Vec2(-500, 500)},
        {"point of range 20", [&] { return CreatePointLight(world, 20); }, Vec2(0.2f, 20), Vec2(0.2f, 20)},
        {"a light without a world", [] { return CreateLight(nullptr, Veltrane::Light::LIGHT_SPOT); }, Vec2(0.1f, 10),
         Vec2(0.2f, 20)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto light = c.make();
        ASSERT_TRUE(light);
        EXPECT_NE(std::dynamic_pointer_cast<Render::RenderLight>(light->rendernode), nullptr);
        EXPECT_NEAR(light->GetRange().x, c.range.x, 1e-6f);
        EXPECT_NEAR(light->GetRange().y, c.range.y, 1e-6f);
        EXPECT_EQ(light->descriptor.range, light->GetRange());
        light->SetRange(20);
        EXPECT_NEAR(light->GetRange().x, c.reach20.x, 1e-6f);
        EXPECT_NEAR(light->GetRange().y, c.reach20.y, 1e-6f);
        EXPECT_EQ(light->descriptor.range, light->GetRange());

        // Sizes: powers of two up to 16384.
        const int size = light->GetShadowMapSize();
        EXPECT_EQ(RuntimeErrorOf([&] { light->SetShadowMapSize(1000); }), "Shadow map size 1000 not allowed.");
        EXPECT_EQ(light->GetShadowMapSize(), size);
        EXPECT_EQ(RuntimeErrorOf([&] { light->SetShadowMapSize(16384); }), "");
        EXPECT_EQ(light->GetShadowMapSize(), 16384);
        EXPECT_EQ(RuntimeErrorOf([&] { light->SetShadowMapSize(32768); }), "Shadow map size 32768 not allowed.");
        EXPECT_EQ(light->GetShadowMapSize(), 16384);

        light->SetShadowLevel(0);
        EXPECT_EQ(light->descriptor.shadowlevel, 1);
        light->SetShadowLevel(9);
        EXPECT_EQ(light->descriptor.shadowlevel, 4);
    }
    for (int type : {6, 2, -1})
    {
        std::shared_ptr<Veltrane::Light> light;
        EXPECT_EQ(RuntimeErrorOf([&] { light = CreateLight(world, type); }), "Invalid light type") << type;
        EXPECT_EQ(light, nullptr);
    }
    auto spot = CreateSpotLight(world);
    spot->SetConeAngles(30, 40);
    EXPECT_EQ(spot->GetConeAngles(), Vec2(30, 30));
    EXPECT_EQ(spot->descriptor.coneangles, Vec2(30, 30));
    EXPECT_EQ(CreateDirectionalLight(world)->GetShadowMapSize(), 2048);
}

TEST_F(EntityFixture, ALightPostsEachChangeToItsRenderLightInOrder)
{
    auto light = CreatePointLight(world);
    const Posted made = Render();
    EXPECT_EQ(WithoutBounds(made), (Posted{"Initialize", "SetDescriptor", "RefreshShadows", "SetDescriptor",
                                           "SetRange"}));
    EXPECT_GT(CountPosted(made, "SetBounds"), 0);
    auto mirror = std::static_pointer_cast<Render::RenderLight>(light->rendernode);
    EXPECT_EQ(mirror->kind, Veltrane::Light::LIGHT_POINT);
    EXPECT_EQ(mirror->GetCullingLight()->kind, Veltrane::Light::LIGHT_POINT);
    EXPECT_EQ(mirror->descriptor.range, Vec2(0.05f, 5));
    CullingCommands()->Take();
    EXPECT_EQ(mirror->GetCullingLight()->descriptor.range, Vec2(0.05f, 5));

    struct Step
    {
        const char* name;
        std::function<void()> change;
        Posted posted;
    };
    const Step steps[] = {
        {"fall-off, twice", [&] { light->SetFalloff(LIGHTFALLOFF_INVERSESQUARE);
                                  light->SetFalloff(LIGHTFALLOFF_INVERSESQUARE); },
         {"SetDescriptor"}},
        {"shadow bias", [&] { light->SetShadowBias(1, 2); }, {"SetDescriptor", "RefreshShadows"}},
        {"the same bias", [&] { light->SetShadowBias(1, 2); }, {}},
        {"shadow map size", [&] { light->SetShadowMapSize(1024); }, {"SetShadowMapSize", "RefreshShadows"}},
        {"shadow level", [&] { light->SetShadowLevel(2); }, {"SetDescriptor"}},
        {"shadows off", [&] { light->SetShadows(false); }, {"SetShadows", "RefreshShadows"}},
        {"projection", [&] { light->SetProjectionMode(PROJECTION_ORTHOGRAPHIC); }, {"SetProjectionMode"}},
        {"a redraw", [&] { light->UpdateShadow(); }, {"RefreshShadows"}},
    };
    for (const Step& step : steps)
    {
        step.change();
        EXPECT_EQ(WithoutBounds(Render()), step.posted) << step.name;
    }
    EXPECT_EQ(mirror->descriptor.falloff, LIGHTFALLOFF_INVERSESQUARE);
    EXPECT_EQ(mirror->descriptor.shadowbias, Vec2(1, 2));
    EXPECT_EQ(mirror->shadowmapsize, iVec2(1024, 1024));

    // A directional light's range never changes.
    auto directional = CreateDirectionalLight(world);
    Render();
    directional->SetRange(1, 2);
    EXPECT_EQ(Render(), Posted{});
    EXPECT_EQ(directional->GetRange(), Vec2(-500, 500));
}

TEST_F(EntityFixture, EachKindKnowsWhatItLightsAndBoundsItsVolume)
{
    auto point = CreatePointLight(world);
    auto spot = CreateSpotLight(world);
    auto box = CreateBoxLight(world);
    box->SetArea(4, 2);
    auto probe = CreateProbe(world);
    auto directional = CreateDirectionalLight(world);
    struct Case
    {
        const char* name;
        std::shared_ptr<Veltrane::Light> light;
        Vec3 point;
        float padding;
        bool lit;
    };
    const Case cases[] = {
        {"directional, anywhere", directional, Vec3(1e6f, -3, 7), 0, true},
        {"point, inside", point, Vec3(4.9f, 0, 0), 0, true},
        {"point, outside", point, Vec3(5.1f, 0, 0), 0, false},
        {"point, padded", point, Vec3(5.1f, 0, 0), 0.2f, true},
        {"spot, on the axis", spot, Vec3(0, 0, 5), 0, true},
        {"spot, in the cone", spot, Vec3(4.9f, 0, 5), 0, true},
        {"spot, beside the cone", spot, Vec3(5.1f, 0, 5), 0, false},
        {"spot, beyond far", spot, Vec3(0, 0, 10.5f), 0, false},
        {"spot, behind", spot, Vec3(0, 0, -0.5f), 0, false},
        {"spot, beside, padded", spot, Vec3(5.5f, 0, 5), 1, true},
        {"spot, beyond far, padded", spot, Vec3(0, 0, 10.5f), 1, true},
        {"spot, behind, padded", spot, Vec3(0, 0, -0.5f), 1, true},
        {"spot, far beside, padded", spot, Vec3(7, 0, 5), 1, false},
        {"box, inside", box, Vec3(1.9f, 0.9f, 5), 0, true},
        {"box, beside", box, Vec3(2.1f, 0, 5), 0, false},
        {"box, beside, padded", box, Vec3(2.1f, 0, 5), 0.2f, true},
        {"box, behind", box, Vec3(0, 0, -0.1f), 0, false},
        {"probe, outside", probe, Vec3(0.6f, 0, 0), 0, false},
        {"probe, padded", probe, Vec3(0.6f, 0, 0), 0.2f, true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.light->IntersectsPoint(c.point, c.padding), c.lit) << c.name;

    ExpectNearVec(spot->localbounds.min, Vec3(-10, -10, 0), 1e-4f, "spot, low");
    ExpectNearVec(spot->localbounds.max, Vec3(10, 10, 10), 1e-4f, "spot, high");
    EXPECT_EQ(box->GetArea(), Vec2(4, 2));
    ExpectNearVec(box->localbounds.min, Vec3(-2, -1, 0), 1e-6f, "box, low");
    ExpectNearVec(box->localbounds.max, Vec3(2, 1, 10), 1e-6f, "box, high");
    point->SetPosition(1, 2, 3);
    ExpectNearVec(point->globalbounds.min, Vec3(-4, -3, -2), 1e-5f, "point, low");
    ExpectNearVec(point->globalbounds.max, Vec3(6, 7, 8), 1e-5f, "point, high");
    // Turned, a spot light's box follows its cone.
    spot->SetRotation(0, 90, 0);
    EXPECT_NEAR(spot->globalbounds.max.x - spot->globalbounds.min.x, 10, 1e-3f);
    EXPECT_NEAR(spot->globalbounds.max.z - spot->globalbounds.min.z, 20, 1e-3f);
}

TEST_F(EntityFixture, TheVolumeHullHasTheCornersOfTheProjectionAndFacesOutward)
{
    // Spot lights are perspective (spread 1), box lights orthographic (side 0.2).
    auto spot = CreateSpotLight(world);
    spot->SetPosition(1, 0, 0);
    spot->UpdateVolume();
    ExpectNearVec(spot->volume->points[0], Vec3(1 - 0.1f, -0.1f, 0.1f), 1e-5f, "spot, near corner 0");
    ExpectNearVec(spot->volume->points[6], Vec3(1 + 10, 10, 10), 1e-4f, "spot, far corner 6");
    auto box = CreateBoxLight(world);
    box->UpdateVolume();
    ExpectNearVec(box->volume->points[4], Vec3(-0.1f, 0.1f, 0), 1e-6f, "box, near corner 4");
    ExpectNearVec(box->volume->points[2], Vec3(0.1f, -0.1f, 10), 1e-6f, "box, far corner 2");

    for (const Vec3& scale : {Vec3(1, 1, 1), Vec3(-1, 1, 1), Vec3(1, -2, 1)})
    {
        spot->SetScale(scale);
        spot->UpdateVolume();
        const Vec3 center = spot->matrix * Vec3(0, 0, 5.05f);
        EXPECT_TRUE(spot->volume->IntersectsPoint(center)) << scale.x << ", " << scale.y;
        for (const auto& face : spot->volume->faces)
            EXPECT_LT(face->plane.DistanceToPoint(center), 0.0f) << scale.x << ", " << scale.y;
    }
}

TEST_F(EntityFixture, ADirectionalLightFitsFourCascadesToEachCamera)
{
    auto light = CreateDirectionalLight(world);
    EXPECT_EQ(world->directionallights.size(), 1u);
    auto camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
    auto framebuffer = std::make_shared<SizedFramebuffer>(320, 200);
    Render();
    light->AddCamera(camera);
    ASSERT_EQ(light->cameracopies.size(), 1u);
    auto copy = std::static_pointer_cast<DirectionalLight>(light->cameracopies.begin()->second);
    // The copy is not one of the world's directional lights; its mirrors
    // hear of the camera and the cascades as commands.
    EXPECT_EQ(world->directionallights.size(), 1u);
    const Posted posted = Render();
    EXPECT_EQ(CountPosted(posted, "BindCamera"), 1);
    EXPECT_EQ(CountPosted(posted, "AddCascade"), 4);
    auto mirror = std::static_pointer_cast<Render::RenderLight>(copy->rendernode);
    EXPECT_EQ(mirror->boundcamera.lock(), camera->rendernode);
    EXPECT_EQ(mirror->cascades.size(), 4u);

    ASSERT_EQ(copy->cascades.size(), 4u);
    const float starts[] = {0, 11, 22, 33};
    for (int n = 0; n < 4; ++n)
        ExpectNearVec(copy->cascades[n]->GetPosition(true), Vec3(0, 4, starts[n]), 1e-5f, "before the fit");

    // The first fit: [near, near + 10], then each twice as deep.
    copy->UpdateCascades(camera, framebuffer);
    const float nearrange = camera->GetRange().x;
    const float depths[][2] = {{0, 10}, {10, 30}, {30, 70}, {70, 150}};
    std::vector<Vec3> fitted;
    for (int n = 0; n < 4; ++n)
    {
        const float a = nearrange + depths[n][0], c = nearrange + depths[n][1];
        const Vec3 center(0, 0, (a + c) * 0.5f);
        const float edge = 2 * center.DistanceToPoint(camera->UnProject(Vec3(0, 0, c), framebuffer));
        const float texel = 2 * edge / 2048;
        auto cascade = std::static_pointer_cast<BoxLight>(copy->cascades[n]);
        const Vec3 at = cascade->GetPosition(true);
        ExpectNearVec(at, center, texel, "cascade " + std::to_string(n));
        // On the texel grid of the light's axes about the camera.
        EXPECT_NEAR(at.x / texel, std::round(at.x / texel), 1e-3f) << n;
        EXPECT_NEAR(at.y / texel, std::round(at.y / texel), 1e-3f) << n;
        EXPECT_NEAR(cascade->GetArea().x, edge, 1e-4f * edge) << n;
        EXPECT_EQ(cascade->GetArea().x, cascade->GetArea().y) << n;
        fitted.push_back(at);
    }

    // A move of less than 8 texels of the first cascade leaves them all.
    camera->SetPosition(0.02f, 0, 0);
    copy->UpdateCascades(camera, framebuffer);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(copy->cascades[n]->GetPosition(true), fitted[n]) << n;
    camera->SetPosition(50, 0, 0);
    copy->UpdateCascades(camera, framebuffer);
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(copy->cascades[n]->GetPosition(true).x, 50, 0.1f) << n;

    EXPECT_EQ(RuntimeErrorOf([&] { CreateCascadedDirectionalLight(nullptr); }), "camera must not be NULL");
    EXPECT_EQ(RuntimeErrorOf([&] { light->AddCamera(nullptr); }), "camera must not be NULL");
    EXPECT_EQ(world->directionallights.size(), 1u);
}
