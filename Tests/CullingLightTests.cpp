// The culling light on the culling thread: its volume, how cameras gather
// it by kind, when it counts as culled, and how a camera's light clustering
// bins it (linked and bound lights, two cameras in one pass).

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/IDSystem.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingWorld.h"
#include "Culling/LightDescriptor.h"
#include "Culling/VisibilityList.h"
#include "Math/ConvexHull.h"
#include "Math/Mat4.h"
#include "Render/RenderLight.h"

using namespace Veltrane;
using Culling::CullingLight;

namespace CullingLightTests
{
    constexpr float Pi = 3.14159265358979f;

    Mat4 Placed(const Vec3& position, const Vec3& euler = Vec3(0.0f, 0.0f, 0.0f))
    {
        Mat4 m;
        m.SetRotation(euler);
        m.t = Vec4(position.x, position.y, position.z, 1.0f);
        return m;
    }

    // A culling world with cameras and lights in it, and the target they
    // are culled for.
    struct Scene
    {
        std::shared_ptr<Culling::CullingWorld> world = std::make_shared<Culling::CullingWorld>();
        Culling::CullingBuffer buffer;
        std::shared_ptr<Core::IDSystem> ids = std::make_shared<Core::IDSystem>();
        // Render mirrors the lights point back to, as a live light has.
        std::vector<std::shared_ptr<Render::RenderLight>> mirrors;

        Scene()
        {
            buffer.width = 640;
            buffer.height = 480;
        }

        // A perspective camera looking down its +Z, range (0.1, 100).
        std::shared_ptr<Culling::CullingCamera> Camera(const Mat4& placement = Mat4())
        {
            auto camera = std::make_shared<Culling::CullingCamera>();
            camera->SetWorld(world);
            camera->range = Vec2(0.1f, 100.0f);
            camera->SetMatrix(placement, false);
            camera->UpdateFrustum(buffer);
            return camera;
        }

        std::shared_ptr<CullingLight> Light(int kind, const Mat4& placement, const Vec2& range,
                                            const Vec2& cone = Vec2(45.0f, 35.0f))
        {
            auto light = std::make_shared<CullingLight>();
            light->kind = kind;
            light->SetWorld(world);
            light->SetIDHandle(ids->AllocateHandle(13));
            mirrors.push_back(std::make_shared<Render::RenderLight>());
            light->SetRenderNode(mirrors.back());
            light->SetMatrix(placement, false);
            Core::LightDescriptor descriptor;
            descriptor.type = kind;
            descriptor.range = range;
            descriptor.coneangles = cone;
            light->SetDescriptor(descriptor);
            const Vec3 p = placement.GetTranslation();
            const float far = range.y;
            const Aabb box(p - Vec3(far), p + Vec3(far));
            light->SetBounds(box, 0);
            light->SetBounds(box, 1);
            return light;
        }

        // The camera's list after it gathered the lights.
        std::shared_ptr<Culling::CameraVisibilityList> Gather(Culling::CullingCamera& camera,
                                                              const std::vector<std::shared_ptr<CullingLight>>& lights)
        {
            auto list = std::make_shared<Culling::CameraVisibilityList>();
            Culling::GatherContext context;
            context.list = list.get();
            context.batches = &list->surfacebatches;
            context.world = world.get();
            context.buffer = &buffer;
            context.camera = &camera;
            context.SetFrustum(camera.frustum.get());
            context.position = camera.matrix.GetTranslation();
            context.renderlayers = camera.renderlayers;
            for (const auto& light : lights) light->Gather(context, true, -1);
            return list;
        }

        // The cluster table the camera builds from what it gathered.
        std::vector<int32_t> Clusters(Culling::CullingCamera& camera,
                                      const std::vector<std::shared_ptr<CullingLight>>& lights)
        {
            auto list = Gather(camera, lights);
            Culling::VisibilityList framelist;
            list->clustertable.resize(16 * 8 * 24 + 1);
            camera.BuildLightClusters(framelist, *list, buffer);
            return list->clustertable;
        }
    };

    bool Listed(const Culling::CameraVisibilityList& list, const std::shared_ptr<CullingLight>& light)
    {
        for (const auto& kind : list.lights)
            for (const auto& listed : kind)
                if (listed == light) return true;
        return false;
    }

    // Cells holding at least one light.
    int FilledCells(const std::vector<int32_t>& table)
    {
        int cells = 0;
        for (int n = 1; n <= 16 * 8 * 24 && n < int(table.size()); ++n) cells += table[size_t(n)] >= 0 ? 1 : 0;
        return cells;
    }
}
using namespace CullingLightTests;

// The spot light's volume: eight base points at its far range, spread past
// the cone so the octagon holds the circle, and its position as the apex,
// wherever the light is turned.
TEST(CullingLight, ASpotVolumeIsAnOctagonalPyramidHoldingItsCone)
{
    Scene scene;
    const Mat4 placement = Placed(Vec3(2.0f, 3.0f, -4.0f), Vec3(30.0f, 60.0f, 0.0f));
    auto spot = scene.Light(CullingLight::LIGHT_SPOT, placement, Vec2(0.1f, 10.0f));
    spot->UpdateVolume();
    ASSERT_NE(spot->volume, nullptr);
    ASSERT_EQ(spot->volume->points.size(), 9u);
    const Mat4 inverse = placement.Inverse();
    for (int n = 0; n < 8; ++n)
    {
        const Vec3 local = inverse * spot->volume->points[size_t(n)];
        EXPECT_NEAR(local.z, 10.0f, 1e-3f) << n;
        EXPECT_NEAR(std::sqrt(local.x * local.x + local.y * local.y), 10.0f * 1.0824f, 1e-3f) << n;
        const float angle = float(n) * Pi / 4.0f, radius = 10.0f * 1.0824f;
        EXPECT_NEAR(local.x, radius * std::cos(angle), 1e-3f) << n;
        EXPECT_NEAR(local.y, radius * std::sin(angle), 1e-3f) << n;
    }
    const Vec3 apex = spot->volume->points[8];
    EXPECT_NEAR(apex.DistanceToPoint(placement.GetTranslation()), 0.0f, 1e-4f);
    // Inside: a point on the axis; outside: one past the cone's edge.
    EXPECT_TRUE(spot->volume->IntersectsPoint(placement * Vec3(0.0f, 0.0f, 5.0f)));
    EXPECT_FALSE(spot->volume->IntersectsPoint(placement * Vec3(6.0f, 0.0f, 5.0f)));
}

// A point light is gathered into the camera's point-light list only when
// its sphere reaches the view, and IsCulled says the same.
TEST(CullingLight, APointLightIsListedOnlyWhenItsRangeReachesTheView)
{
    struct Case
    {
        const char* name;
        Vec3 position;
        bool seen;
    };
    const Case cases[] = {
        {"in front", Vec3(0.0f, 0.0f, 20.0f), true},
        {"just behind, reaching over the near plane", Vec3(0.0f, 0.0f, -4.0f), true},
        {"100 units behind", Vec3(0.0f, 0.0f, -100.0f), false},
        {"far beside the view", Vec3(150.0f, 0.0f, 20.0f), false},
    };
    for (const Case& c : cases)
    {
        Scene scene;
        auto camera = scene.Camera();
        auto light = scene.Light(CullingLight::LIGHT_POINT, Placed(c.position), Vec2(0.05f, 5.0f));
        auto list = scene.Gather(*camera, {light});
        EXPECT_EQ(list->lights[CullingLight::LIGHT_POINT].size(), c.seen ? 1u : 0u) << c.name;
        EXPECT_EQ(light->IsCulled(*camera), !c.seen) << c.name;
        // Its handle goes to the list whatever its range: the render side
        // keeps the records of the lights in view.
        EXPECT_EQ(list->visiblehandles.size(), 1u) << c.name;
        if (c.seen) EXPECT_EQ(light->renderid, light->id) << c.name;
    }
}

// Only a new range or cone makes the volume dirty; the other settings a
// descriptor carries leave it as built.
TEST(CullingLight, OnlyARangeOrConeChangeRebuildsTheVolume)
{
    struct Case
    {
        const char* name;
        void (*change)(Core::LightDescriptor&);
        bool dirty;
    };
    const Case cases[] = {
        {"falloff", [](Core::LightDescriptor& d) { d.falloff = 0; }, false},
        {"shadow level", [](Core::LightDescriptor& d) { d.shadowlevel = 1; }, false},
        {"shadow bias", [](Core::LightDescriptor& d) { d.shadowbias = Vec2(10.0f, 1.0f); }, false},
        {"far range", [](Core::LightDescriptor& d) { d.range.y = 12.0f; }, true},
        {"inner cone", [](Core::LightDescriptor& d) { d.coneangles.y = 20.0f; }, true},
    };
    for (const Case& c : cases)
    {
        Scene scene;
        auto spot = scene.Light(CullingLight::LIGHT_SPOT, Placed(Vec3(0.0f)), Vec2(0.1f, 10.0f));
        spot->UpdateVolume();
        ASSERT_FALSE(spot->volumedirty) << c.name;
        Core::LightDescriptor descriptor = spot->descriptor;
        c.change(descriptor);
        spot->SetDescriptor(descriptor);
        EXPECT_EQ(spot->volumedirty, c.dirty) << c.name;
    }
}

// A cascade light (one with a linked light) is gathered like any box light
// but never binned; the same light unlinked fills cells.
TEST(CullingLight, ACascadeLightIsGatheredButNeverBinned)
{
    Scene scene;
    auto camera = scene.Camera();
    for (bool linked : {false, true})
    {
        auto box = scene.Light(CullingLight::LIGHT_BOX, Placed(Vec3(0.0f, 0.0f, 20.0f)), Vec2(0.0f, 10.0f),
                               Vec2(4.0f, 4.0f));
        auto directional = scene.Light(CullingLight::LIGHT_DIRECTIONAL, Placed(Vec3(0.0f)), Vec2(-500.0f, 500.0f));
        if (linked) box->SetLinkedLight(directional);
        auto list = scene.Gather(*camera, {box});
        EXPECT_EQ(list->lights[CullingLight::LIGHT_BOX].size(), 1u) << linked;
        const auto table = scene.Clusters(*camera, {box});
        EXPECT_EQ(FilledCells(table) > 0, !linked) << linked;
    }
}

// A light bound to a camera is in that camera's lists only; a directional
// light bound to it gives its id to that camera's cluster table alone.
TEST(CullingLight, ABoundLightIsAbsentFromOtherCamerasLists)
{
    Scene scene;
    auto bound = scene.Camera();
    auto other = scene.Camera(Placed(Vec3(1.0f, 0.0f, 0.0f)));
    auto point = scene.Light(CullingLight::LIGHT_POINT, Placed(Vec3(0.0f, 0.0f, 20.0f)), Vec2(0.05f, 5.0f));
    auto directional = scene.Light(CullingLight::LIGHT_DIRECTIONAL, Placed(Vec3(0.0f)), Vec2(-500.0f, 500.0f));
    ASSERT_EQ(scene.world->directionallights.size(), 1u);
    point->SetBoundCamera(bound);
    directional->SetBoundCamera(bound);

    auto boundlist = scene.Gather(*bound, {point, directional});
    auto otherlist = scene.Gather(*other, {point, directional});
    EXPECT_TRUE(Listed(*boundlist, point));
    EXPECT_TRUE(Listed(*boundlist, directional));
    EXPECT_FALSE(Listed(*otherlist, point));
    EXPECT_FALSE(Listed(*otherlist, directional));

    Culling::VisibilityList framelist;
    for (const auto& [camera, list] : {std::pair{bound, boundlist}, std::pair{other, otherlist}})
    {
        list->clustertable.resize(16 * 8 * 24 + 1);
        camera->BuildLightClusters(framelist, *list, scene.buffer);
    }
    EXPECT_EQ(boundlist->directionalids, std::vector<int>{directional->id});
    EXPECT_TRUE(otherlist->directionalids.empty());
    // The directional part of the table: the count, then the ids.
    const auto& table = boundlist->clustertable;
    ASSERT_GT(table.size(), size_t(table[0] + 1));
    EXPECT_EQ(table[size_t(table[0])], 1);
    EXPECT_EQ(table[size_t(table[0] + 1)], directional->id);
    // A light whose render mirror is gone leaves the world's list.
    boundlist.reset();
    otherlist.reset();
    scene.mirrors.clear();
    scene.Clusters(*bound, {});
    EXPECT_TRUE(scene.world->directionallights.empty());
}

// Two cameras binning the same light in one pass each get the table they
// get when binned alone: each keeps its own cell hulls.
TEST(CullingLight, TwoCamerasBinningOneLightInAPassGetTheirOwnCells)
{
    Scene scene;
    auto front = scene.Camera();
    auto back = scene.Camera(Placed(Vec3(3.0f, 1.0f, 40.0f), Vec3(0.0f, 180.0f, 0.0f)));
    auto light = scene.Light(CullingLight::LIGHT_POINT, Placed(Vec3(2.0f, 0.0f, 20.0f)), Vec2(0.05f, 5.0f));

    Core::AdvanceLightBinFrame();
    const auto frontalone = scene.Clusters(*front, {light});
    Core::AdvanceLightBinFrame();
    const auto backalone = scene.Clusters(*back, {light});
    ASSERT_GT(FilledCells(frontalone), 0);
    ASSERT_GT(FilledCells(backalone), 0);
    ASSERT_NE(frontalone, backalone);

    for (int pass = 0; pass < 2; ++pass)
    {
        Core::AdvanceLightBinFrame();
        // Each order in its own pass.
        auto first = pass == 0 ? front : back, second = pass == 0 ? back : front;
        const auto firsttable = scene.Clusters(*first, {light});
        const auto secondtable = scene.Clusters(*second, {light});
        EXPECT_EQ(firsttable, pass == 0 ? frontalone : backalone) << pass;
        EXPECT_EQ(secondtable, pass == 0 ? backalone : frontalone) << pass;
    }
}
