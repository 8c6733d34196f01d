// Veltrane::Light entities: the factory, their settings and what reaches the mirror,
// their volumes, and a directional light's cascades.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "EntityTestSupport.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Graphics/Pixmap.h"
#include "Lights/BoxLight.h"
#include "Lights/DirectionalLight.h"
#include "Lights/Light.h"
#include "Lights/PointLight.h"
#include "Lights/Probe.h"
#include "Lights/SpotLight.h"
#include "Math/ConvexHull.h"
#include "Culling/CullingLight.h"
#include "Math/Face.h"
#include "Models/Texture.h"
#include "PixmapTestSupport.h"
#include "Render/RenderLight.h"
#include "Scene/Camera.h"
#include "Scene/Framebuffer.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace LightTestDetail
{
    // Only its size is read by projection.
    class SizedFramebuffer : public Framebuffer
    {
    public:
        // Projection code asks for the size through GetSize, so a fixed pair stands in for a
        // window and the pixel coordinates come out the same on each run.
        SizedFramebuffer(int w, int h) : fixed(w, h) {}
        iVec2 GetSize() override { return fixed; }
        iVec2 fixed;
    };

    // Compares one component at a time, so a failure shows which axis is off, and what names the
    // case it happened in.
    void ExpectNearVec(const Vec3& actual, const Vec3& expected, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
        EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
        EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
    }

    // The posted names without the bounds updates, which every entity posts.
    Posted WithoutBounds(Posted posted)
    {
        // The list is taken by value, so the erase works on a copy. The caller's own list keeps
        // its SetBounds entries and can still be counted afterwards.
        posted.erase(std::remove(posted.begin(), posted.end(), "SetBounds"), posted.end());
        return posted;
    }
}
using namespace LightTestDetail;

// Runs one loop body over each row: the defaults, then SetRange, then the shadow settings, all on
// the same light. The order matters, since the later checks start from what the earlier calls left
// behind.
TEST_F(EntityFixture, EachKindComesFromTheFactoryWithItsRangeAndSettlesItsSettings)
{
    struct Case
    {
        const char* name;
        // Held as a function, not a finished light, so the light is created inside the loop under
        // the trace that names its row.
        std::function<std::shared_ptr<Veltrane::Light>()> make;
        // The near and far distance expected straight after creation.
        Vec2 range;
        // After SetRange(20).
        Vec2 reach20;
    };
    // For point and spot lights the near distance is a hundredth of the far one: 5 gives 0.05, 10
    // gives 0.1 and 20 gives 0.2. A box light keeps its near distance at 0. Probe and directional
    // rows carry the same pair twice, because SetRange leaves their range alone.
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
        // Stops the test on a null light, since the following lines dereference it.
        ASSERT_TRUE(light);
        // Checks the real type of the render node once for each kind. The later tests rely on this
        // when they cast the node statically.
        EXPECT_NE(std::dynamic_pointer_cast<Render::RenderLight>(light->render.node), nullptr);
        EXPECT_NEAR(light->GetRange().x, c.range.x, 1e-6f);
        EXPECT_NEAR(light->GetRange().y, c.range.y, 1e-6f);
        // The descriptor holds its own copy of the range, so it has to agree with the getter both
        // here and again after SetRange.
        EXPECT_EQ(light->descriptor.range, light->GetRange());
        light->SetRange(20);
        EXPECT_NEAR(light->GetRange().x, c.reach20.x, 1e-6f);
        EXPECT_NEAR(light->GetRange().y, c.reach20.y, 1e-6f);
        EXPECT_EQ(light->descriptor.range, light->GetRange());

        // Sizes: powers of two up to 16384.
        const int size = light->GetShadowMapSize();
        // 1000 is not a power of two. The refusal must come before anything is stored, which the
        // unchanged size on the next line shows.
        EXPECT_EQ(RuntimeErrorOf([&] { light->SetShadowMapSize(1000); }), "Shadow map size 1000 not allowed.");
        EXPECT_EQ(light->GetShadowMapSize(), size);
        EXPECT_EQ(RuntimeErrorOf([&] { light->SetShadowMapSize(16384); }), "");
        EXPECT_EQ(light->GetShadowMapSize(), 16384);
        // 32768 is a power of two but lies past the upper limit, so it is refused as well and the
        // 16384 set just before stays.
        EXPECT_EQ(RuntimeErrorOf([&] { light->SetShadowMapSize(32768); }), "Shadow map size 32768 not allowed.");
        EXPECT_EQ(light->GetShadowMapSize(), 16384);

        // The shadow level is clamped into 1 to 4 instead of being refused: 0 becomes 1 and 9
        // becomes 4, without an error.
        light->SetShadowLevel(0);
        EXPECT_EQ(light->descriptor.shadowlevel, 1);
        light->SetShadowLevel(9);
        EXPECT_EQ(light->descriptor.shadowlevel, 4);
    }
    // Values around and between the valid kinds. The exception leaves before the assignment in the
    // lambda, so light keeps its initial null.
    for (int type : {6, 2, -1})
    {
        std::shared_ptr<Veltrane::Light> light;
        EXPECT_EQ(RuntimeErrorOf([&] { light = CreateLight(world, type); }), "Invalid light type") << type;
        EXPECT_EQ(light, nullptr);
    }
    auto spot = CreateSpotLight(world);
    // The second angle may not exceed the first, so 30 and 40 end up as 30 and 30, in the getter
    // and in the descriptor alike.
    spot->SetConeAngles(30, 40);
    EXPECT_EQ(spot->GetConeAngles(), Vec2(30, 30));
    EXPECT_EQ(spot->descriptor.coneangles, Vec2(30, 30));
    // The cascade test below divides by this default of 2048 when it works out the grid step, so
    // the two must change together.
    EXPECT_EQ(CreateDirectionalLight(world)->GetShadowMapSize(), 2048);
}

// Render runs what has been posted and returns the names in order. Calling it after each change
// therefore separates the commands of one change from those of the next.
TEST_F(EntityFixture, ALightPostsEachChangeToItsRenderLightInOrder)
{
    auto light = CreatePointLight(world);
    const Posted made = Render();
    EXPECT_EQ(WithoutBounds(made), (Posted{"Initialize", "SetDescriptor", "RefreshShadows", "SetDescriptor",
                                           "SetRange"}));
    // Only the presence of bounds updates is checked. Their number and place in the list are left
    // open, which is why the exact comparison above filters them out.
    EXPECT_GT(CountPosted(made, "SetBounds"), 0);
    auto mirror = std::static_pointer_cast<Render::RenderLight>(light->render.node);
    EXPECT_EQ(mirror->kind, Veltrane::Light::LIGHT_POINT);
    EXPECT_EQ(mirror->GetCullingLight()->kind, Veltrane::Light::LIGHT_POINT);
    EXPECT_EQ(mirror->descriptor.range, Vec2(0.05f, 5));
    // The culling light receives changes through a command queue of its own. That queue has to be
    // taken before the new range can be looked for in the culling light's descriptor.
    CullingCommands()->Take();
    EXPECT_EQ(mirror->GetCullingLight()->descriptor.range, Vec2(0.05f, 5));

    struct Step
    {
        const char* name;
        std::function<void()> change;
        // The exact commands expected from this step, in order and without bounds updates. An
        // empty list means that the change must post nothing.
        Posted posted;
    };
    // The steps share one light and build on each other, so their order is part of the test.
    // Setting the same bias posts nothing only because the step before it already stored 1 and 2.
    // Two fall-off calls before one Render must show up as a single SetDescriptor.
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
    // After all the steps the mirror must hold the final values, not merely have received the
    // right command names. The single shadow map size arrives as both width and height.
    EXPECT_EQ(mirror->descriptor.falloff, LIGHTFALLOFF_INVERSESQUARE);
    EXPECT_EQ(mirror->descriptor.shadowbias, Vec2(1, 2));
    EXPECT_EQ(mirror->shadowmapsize, iVec2(1024, 1024));

    // A directional light's range never changes.
    auto directional = CreateDirectionalLight(world);
    // Drains what the creation posted, so that the next Render can show only the effect of
    // SetRange. That result is compared unfiltered, so even a bounds update would fail it.
    Render();
    directional->SetRange(1, 2);
    EXPECT_EQ(Render(), Posted{});
    EXPECT_EQ(directional->GetRange(), Vec2(-500, 500));
}

// The lights stand at the origin with their default ranges and shine along positive z, which lets
// each expected bound be read off directly. The point and spot lights are moved or turned only
// after the checks that depend on this.
TEST_F(EntityFixture, EachKindKnowsWhatItLightsAndBoundsItsVolume)
{
    auto point = CreatePointLight(world);
    auto spot = CreateSpotLight(world);
    auto box = CreateBoxLight(world);
    // An area of 4 by 2 reaches 2 to each side in x and 1 in y. The box rows and the box bounds
    // below follow from that.
    box->SetArea(4, 2);
    auto probe = CreateProbe(world);
    auto directional = CreateDirectionalLight(world);
    struct Case
    {
        const char* name;
        std::shared_ptr<Veltrane::Light> light;
        Vec3 point;
        // How far outside the volume a point may lie and still count as lit.
        float padding;
        bool lit;
    };
    // The points sit just inside and just outside each border. The spot light's default outer
    // angle is 45 degrees, so at z = 5 the cone is 5 wide: x = 4.9 is lit and 5.1 is not. With a
    // padding of 1, x = 5.5 is lit, but x = 7 stays dark, being about 1.41 away from the cone's
    // surface. The point light of range 5 reaches 5.1 once padded by 0.2.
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

    // At the far distance of 10 a 45 degree cone is 10 wide to each side. The box starts at z = 0,
    // at the apex, and not at the near distance of 0.1.
    ExpectNearVec(spot->localbounds.min, Vec3(-10, -10, 0), 1e-4f, "spot, low");
    ExpectNearVec(spot->localbounds.max, Vec3(10, 10, 10), 1e-4f, "spot, high");
    EXPECT_EQ(box->GetArea(), Vec2(4, 2));
    ExpectNearVec(box->localbounds.min, Vec3(-2, -1, 0), 1e-6f, "box, low");
    ExpectNearVec(box->localbounds.max, Vec3(2, 1, 10), 1e-6f, "box, high");
    // The global box is the range of 5 around the new position: x runs from 1 - 5 = -4 to 1 + 5 =
    // 6, and y and z likewise.
    point->SetPosition(1, 2, 3);
    ExpectNearVec(point->globalbounds.min, Vec3(-4, -3, -2), 1e-5f, "point, low");
    ExpectNearVec(point->globalbounds.max, Vec3(6, 7, 8), 1e-5f, "point, high");
    // Turned, a spot light's box follows its cone.
    spot->SetRotation(0, 90, 0);
    // After a quarter turn about y the cone lies along x, so its depth of 10 appears in x and its
    // full width of 20 in z. Only the extents are compared, so the test does not depend on the
    // direction of the turn.
    EXPECT_NEAR(spot->globalbounds.max.x - spot->globalbounds.min.x, 10, 1e-3f);
    EXPECT_NEAR(spot->globalbounds.max.z - spot->globalbounds.min.z, 20, 1e-3f);
}

// Checks corner numbers as well as positions, because the faces refer to corners by index. Corners
// 0 and 4 are on the near side, 2 and 6 on the far side, so the numbering does not run through one
// side first.
TEST_F(EntityFixture, TheVolumeHullHasTheCornersOfTheProjectionAndFacesOutward)
{
    // Spot lights are perspective (spread 1), box lights orthographic (side 0.2).
    auto spot = CreateSpotLight(world);
    spot->SetPosition(1, 0, 0);
    // Brings the hull up to date with the position just set, before its corners are read.
    spot->UpdateVolume();
    // With a spread of 1 the half width equals the distance. The near corner at z = 0.1 is 0.1 off
    // the axis and the far one at z = 10 is 10 off it, both shifted by the position's x of 1.
    ExpectNearVec(spot->volume->points[0], Vec3(1 - 0.1f, -0.1f, 0.1f), 1e-5f, "spot, near corner 0");
    ExpectNearVec(spot->volume->points[6], Vec3(1 + 10, 10, 10), 1e-4f, "spot, far corner 6");
    auto box = CreateBoxLight(world);
    box->UpdateVolume();
    ExpectNearVec(box->volume->points[4], Vec3(-0.1f, 0.1f, 0), 1e-6f, "box, near corner 4");
    ExpectNearVec(box->volume->points[2], Vec3(0.1f, -0.1f, 10), 1e-6f, "box, far corner 2");

    // A negative factor on one axis mirrors the hull and reverses the winding of its faces.
    // Normals taken from the corners would then point inward unless the hull allows for it, so two
    // mirrored scales are tried next to the plain one.
    for (const Vec3& scale : {Vec3(1, 1, 1), Vec3(-1, 1, 1), Vec3(1, -2, 1)})
    {
        spot->SetScale(scale);
        spot->UpdateVolume();
        // 5.05 is halfway between the near distance 0.1 and the far distance 10. Taking the point
        // through the light's matrix keeps it in the middle under each scale.
        const Vec3 center = spot->matrix * Vec3(0, 0, 5.05f);
        EXPECT_TRUE(spot->volume->IntersectsPoint(center)) << scale.x << ", " << scale.y;
        // A point inside lies on the negative side of each outward plane, so one face turned the
        // wrong way is enough to fail.
        for (const auto& face : spot->volume->faces)
            EXPECT_LT(face->plane.DistanceToPoint(center), 0.0f) << scale.x << ", " << scale.y;
    }
}

// Follows one camera from AddCamera, which makes a copy of the light with its own cascades,
// through the commands sent to the mirrors, to UpdateCascades, which places the cascades along the
// view.
TEST_F(EntityFixture, ADirectionalLightFitsFourCascadesToEachCamera)
{
    auto light = CreateDirectionalLight(world);
    EXPECT_EQ(world->directionallights.size(), 1u);
    auto camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
    auto framebuffer = std::make_shared<SizedFramebuffer>(320, 200);
    // Clears the commands of the light and the camera, so the counts below cover AddCamera alone.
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
    auto mirror = std::static_pointer_cast<Render::RenderLight>(copy->render.node);
    // The mirror refers to the camera's render node weakly, so it has to be locked before the
    // comparison.
    EXPECT_EQ(mirror->boundcamera.lock(), camera->render.node);
    EXPECT_EQ(mirror->cascades.size(), 4u);

    ASSERT_EQ(copy->cascades.size(), 4u);
    // Placeholder places from before a camera has been fitted: 11 apart in z, at a height of 4.
    const float starts[] = {0, 11, 22, 33};
    for (int n = 0; n < 4; ++n)
        ExpectNearVec(copy->cascades[n]->GetPosition(true), Vec3(0, 4, starts[n]), 1e-5f, "before the fit");

    // The first fit: [near, near + 10], then each twice as deep.
    copy->UpdateCascades(camera, framebuffer);
    const float nearrange = camera->GetRange().x;
    // Depths measured from the camera's near distance. The slices are 10, 20, 40 and 80 deep, and
    // each begins where the previous one ends, which gives the borders 10, 30, 70 and 150.
    const float depths[][2] = {{0, 10}, {10, 30}, {30, 70}, {70, 150}};
    std::vector<Vec3> fitted;
    for (int n = 0; n < 4; ++n)
    {
        const float a = nearrange + depths[n][0], c = nearrange + depths[n][1];
        const Vec3 center(0, 0, (a + c) * 0.5f);
        // The distance from the slice's centre to its far corner, at pixel 0, 0 and depth c, is
        // the radius of a sphere around the slice. Twice that is the side of the square the
        // cascade covers, so the size does not depend on which way the camera faces.
        const float edge = 2 * center.DistanceToPoint(camera->UnProject(Vec3(0, 0, c), framebuffer));
        // The grid step is two shadow map texels at the default size of 2048. An edge of 20.48,
        // for instance, would give a step of 0.02.
        const float texel = 2 * edge / 2048;
        auto cascade = std::static_pointer_cast<BoxLight>(copy->cascades[n]);
        const Vec3 at = cascade->GetPosition(true);
        // The position is snapped to the grid, so it may differ from the exact centre, but by no
        // more than one step.
        ExpectNearVec(at, center, texel, "cascade " + std::to_string(n));
        // On the texel grid of the light's axes about the camera.
        EXPECT_NEAR(at.x / texel, std::round(at.x / texel), 1e-3f) << n;
        EXPECT_NEAR(at.y / texel, std::round(at.y / texel), 1e-3f) << n;
        // The tolerance grows with the edge, as the far cascades are many times larger than the
        // first. Width and height are then required to match exactly.
        EXPECT_NEAR(cascade->GetArea().x, edge, 1e-4f * edge) << n;
        EXPECT_EQ(cascade->GetArea().x, cascade->GetArea().y) << n;
        // Kept for the exact comparison after the small camera move below.
        fitted.push_back(at);
    }

    // A move of less than 8 texels of the first cascade leaves them all.
    camera->SetPosition(0.02f, 0, 0);
    copy->UpdateCascades(camera, framebuffer);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(copy->cascades[n]->GetPosition(true), fitted[n]) << n;
    // A move this large does force a new fit. The result is again snapped, so x is only near 50.
    camera->SetPosition(50, 0, 0);
    copy->UpdateCascades(camera, framebuffer);
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(copy->cascades[n]->GetPosition(true).x, 50, 0.1f) << n;

    // Both ways of attaching a camera refuse null by throwing, and the count that follows shows
    // that neither leaves a half-made light in the world.
    EXPECT_EQ(RuntimeErrorOf([&] { CreateCascadedDirectionalLight(nullptr); }), "camera must not be NULL");
    EXPECT_EQ(RuntimeErrorOf([&] { light->AddCamera(nullptr); }), "camera must not be NULL");
    EXPECT_EQ(world->directionallights.size(), 1u);
}

// The first half saves a changed light and loads it into a fresh one of the same kind. The second
// half feeds hand-written entries to Load and checks what it returns and which defaults survive.
TEST_F(EntityFixture, LightsSaveTheirSettingsUnderTheirClassWordAndLoadThemBack)
{
    struct Case
    {
        // The key under which this kind stores its settings. Load looks for the same word.
        const char* word;
        std::function<std::shared_ptr<Veltrane::Light>()> make;
        std::function<void(Veltrane::Light&)> change;
    };
    // Values such as 0.3 and 33.3 have no exact binary form. As the results are compared for
    // equality, any rounding on the way into the entry and back would show. The directional light
    // gets no change because its range is fixed.
    const Case cases[] = {
        {"pointlight", [&] { return CreatePointLight(world); }, [](Veltrane::Light& l) { l.SetRange(0.3f, 7.25f); }},
        {"spotlight", [&] { return CreateSpotLight(world); },
         [](Veltrane::Light& l) {
             l.SetRange(0.25f, 12.5f);
             // The cast holds because this row's make creates a spot light. A change function must
             // stay in the row of the kind it casts to.
             static_cast<SpotLight&>(l).SetConeAngles(33.3f, 21.7f);
         }},
        {"boxlight", [&] { return CreateBoxLight(world); },
         [](Veltrane::Light& l) {
             l.SetRange(1, 9);
             static_cast<BoxLight&>(l).SetArea(3.5f, 1.25f);
         }},
        {"directionallight", [&] { return CreateDirectionalLight(world); }, [](Veltrane::Light&) {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        auto saved = c.make();
        c.change(*saved);
        nlohmann::json entry;
        ASSERT_TRUE(saved->Save(entry, nullptr, nullptr, SAVE_DEFAULT));
        ASSERT_TRUE(entry.contains(c.word)) << entry.dump();
        // A fresh light starts from the defaults, so changed values can reach it only through the
        // entry.
        auto loaded = c.make();
        ASSERT_TRUE(loaded->Load(entry, nullptr, nullptr, LOAD_DEFAULT));
        EXPECT_EQ(loaded->GetRange(), saved->GetRange());
        // The dynamic cast on the saved light picks out the spot row, and the loaded light, made
        // by the same function, can then be cast statically.
        if (auto spot = std::dynamic_pointer_cast<SpotLight>(saved))
            EXPECT_EQ(std::static_pointer_cast<SpotLight>(loaded)->GetConeAngles(), spot->GetConeAngles());
        if (auto box = std::dynamic_pointer_cast<BoxLight>(saved))
            EXPECT_EQ(std::static_pointer_cast<BoxLight>(loaded)->GetArea(), box->GetArea());
    }

    // What a light keeps when the entry is short or malformed.
    struct Entry
    {
        const char* name;
        const char* json;
        bool result;
        Vec2 range;
    };
    // A range that is missing, of the wrong length or of the wrong type is ignored, and Load still
    // succeeds with the default. Load returns false when the entry has no object under the light's
    // own word, which covers a string in its place, another kind's word and an entry that is an
    // array.
    const Entry entries[] = {
        {"no range", R"({"pointlight": {}})", true, Vec2(0.05f, 5)},
        {"a range", R"({"pointlight": {"range": [1, 2]}})", true, Vec2(1, 2)},
        {"a range with a string", R"({"pointlight": {"range": ["a", 2]}})", true, Vec2(0.05f, 5)},
        {"three values", R"({"pointlight": {"range": [1, 2, 3]}})", true, Vec2(0.05f, 5)},
        {"a range that is a number", R"({"pointlight": {"range": 4}})", true, Vec2(0.05f, 5)},
        {"no sub-object", R"({"name": "lamp"})", false, Vec2(0.05f, 5)},
        {"a sub-object that is a string", R"({"pointlight": "x"})", false, Vec2(0.05f, 5)},
        {"another kind's word", R"({"spotlight": {"range": [1, 2]}})", false, Vec2(0.05f, 5)},
        {"not an object", R"([1, 2])", false, Vec2(0.05f, 5)},
    };
    for (const Entry& e : entries)
    {
        // A new light for each row, so the 1 and 2 loaded by one row cannot carry over into the
        // next.
        auto light = CreatePointLight(world);
        auto json = nlohmann::json::parse(e.json);
        bool result = false;
        // Malformed input has to be answered through the return value, so an exception is a
        // failure even where false is expected.
        EXPECT_EQ(RuntimeErrorOf([&] { result = light->Load(json, nullptr, nullptr, LOAD_DEFAULT); }), "") << e.name;
        EXPECT_EQ(result, e.result) << e.name;
        EXPECT_NEAR(light->GetRange().x, e.range.x, 1e-6f) << e.name;
        EXPECT_NEAR(light->GetRange().y, e.range.y, 1e-6f) << e.name;
    }
    auto spot = CreateSpotLight(world);
    // A pair is taken whole or not at all: the valid 20 and 3 are dropped along with their bad
    // partners, and both settings keep their defaults.
    auto json = nlohmann::json::parse(R"({"spotlight": {"coneangles": [20, "b"], "range": [null, 3]}})");
    EXPECT_TRUE(spot->Load(json, nullptr, nullptr, LOAD_DEFAULT));
    EXPECT_EQ(spot->GetConeAngles(), Vec2(45, 35));
    EXPECT_EQ(spot->GetRange(), Vec2(0.1f, 10));
}

namespace LightTestDetail
{
    // A side stream holding the faces one after another, after `lead`
    // bytes of another entity's data, and the "render" block that points
    // at them (offsets from the start of the faces).
    struct ProbeFaces
    {
        std::shared_ptr<Stream> stream;
        // Starts as an array, so that push_back appends one object for each face.
        nlohmann::json render = nlohmann::json::array();
        // The pixels as written, kept to compare with what the probe loads.
        std::vector<std::vector<uint8_t>> bytes;
        uint64_t lead = 0;
    };

    // Lays the faces out without gaps behind the filler. For a side of 8 each face takes 256
    // bytes, so with a lead of 5 the second face has the offset 256 but starts at stream position
    // 261.
    ProbeFaces WriteFaces(int side, int lead)
    {
        ProbeFaces faces;
        faces.lead = uint64_t(lead);
        auto buffer = CreateBuffer(0);
        auto stream = CreateBufferStream(buffer);
        for (int n = 0; n < lead; ++n) stream->WriteByte(0xEE);
        // Counts from the first face and leaves the lead out, so a reader has to add the position
        // at which it was handed the stream.
        uint64_t offset = 0;
        for (int face = 0; face < 6; ++face)
        {
            std::vector<uint8_t> pixels(std::size_t(side * side * 4));
            // The bytes wrap at 256 and start at 0, 40, 80 and so on up to 200, so no two faces
            // are alike and a swapped pair would fail the comparison.
            for (std::size_t n = 0; n < pixels.size(); ++n) pixels[n] = uint8_t(face * 40 + n);
            stream->Write(pixels.data(), pixels.size());
            faces.render.push_back({{"data", offset},
                                    {"datasize", pixels.size()},
                                    {"size", {side, side}},
                                    {"format", int(TEXTURE_RGBA)}});
            offset += pixels.size();
            // Moved out last, because the lines above still need the size of the pixels.
            faces.bytes.push_back(std::move(pixels));
        }
        // Leaves the stream at the first face, the point from which the offsets count.
        stream->Seek(uint64_t(lead));
        faces.stream = stream;
        return faces;
    }
}

// Covers the fade distances first, then a good set of faces, then the same set spoilt in one way
// at a time.
TEST_F(EntityFixture, AProbeKeepsItsFadeDistancesAndRebuildsItsCubeFromTheSideStream)
{
    auto probe = CreateProbe(world);
    EXPECT_EQ(probe->GetFadeDistance(CUBEMAP_POSITIVEX), 0.1f);
    EXPECT_EQ(probe->GetFadeDistance(CUBEMAP_POSITIVEY), 0.0f);
    // The six faces are numbered 0 to 5, so 6 is the first index refused.
    EXPECT_EQ(RuntimeErrorOf([&] { probe->GetFadeDistance(6); }), "Index out of range.");
    Render();
    // Face 7 does not exist. Unlike the getter, the setter ignores it quietly and posts nothing.
    probe->SetFadeDistance(2, 7);
    EXPECT_EQ(Render(), Posted{});
    probe->SetFadeDistance(2.5f, CUBEMAP_NEGATIVEZ);
    EXPECT_EQ(Render(), Posted{"SetDescriptor"});

    nlohmann::json saved;
    ASSERT_TRUE(probe->Save(saved, nullptr, nullptr, SAVE_DEFAULT));
    ASSERT_TRUE(saved["probe"]["fadedistance"].is_array());
    EXPECT_EQ(saved["probe"]["fadedistance"].size(), 6u);
    EXPECT_FALSE(saved["probe"].contains("render"));
    auto copy = CreateProbe(world);
    ASSERT_TRUE(copy->Load(saved, CreateBufferStream(CreateBuffer(0)), nullptr, LOAD_DEFAULT));
    EXPECT_EQ(copy->GetFadeDistance(CUBEMAP_NEGATIVEZ), 2.5f);
    // Older files spell the key with a capital D.
    auto legacy = nlohmann::json::parse(R"({"probe": {"fadeDistance": [1, 2, 3, 4, 5, 6]}})");
    ASSERT_TRUE(copy->Load(legacy, CreateBufferStream(CreateBuffer(0)), nullptr, LOAD_DEFAULT));
    // The positive y face is the third in order, so it takes the 3 from the list.
    EXPECT_EQ(copy->GetFadeDistance(CUBEMAP_POSITIVEY), 3.0f);

    // Six good faces after another entity's bytes: a cube with every level.
    ProbeFaces faces = WriteFaces(8, 5);
    nlohmann::json entry = {{"probe", {{"render", faces.render}}}};
    auto loaded = CreateProbe(world);
    Render();
    std::string printed;
    bool result = false;
    // Problems with the faces are reported on standard output, so the load runs inside the capture
    // and its result is handed out through the variable.
    printed = StdoutOf([&] { result = loaded->Load(entry, faces.stream, nullptr, LOAD_DEFAULT); });
    EXPECT_TRUE(result) << printed;
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
    for (int face = 0; face < 6; ++face)
    {
        ASSERT_TRUE(loaded->faces[face]) << face;
        const auto& pixels = loaded->faces[face]->pixels;
        // The sizes must agree before memcmp runs, or it could read beyond the shorter block.
        ASSERT_EQ(pixels->GetSize(), faces.bytes[face].size());
        EXPECT_EQ(std::memcmp(pixels->Data(), faces.bytes[face].data(), faces.bytes[face].size()), 0) << face;
    }
    const Posted posted = Render();
    EXPECT_EQ(CountPosted(posted, "SetProbeColorTexture"), 1);
    // Four levels of six faces: 8, 4, 2 and 1 pixels a side.
    EXPECT_EQ(CountPosted(posted, "SetPixels"), 24);
    auto mirror = std::static_pointer_cast<Render::RenderLight>(loaded->render.node);
    EXPECT_TRUE(mirror->environmenttexture);

    // Faces that do not check out are skipped: too few faces fail, with
    // the line, and nothing is thrown or read past the stream.
    struct Bad
    {
        const char* name;
        std::function<void(nlohmann::json& render)> spoil;
    };
    // A good face here is 8 * 8 * 4 = 256 bytes, and the six together take 1536. An offset of 5 *
    // 256 + 10 = 1290 starts inside the data, but its 256 bytes would end at 1546. The first row
    // replaces the last face with null, so the array still has six entries but just five usable
    // ones.
    const Bad bads[] = {
        {"five faces", [](nlohmann::json& render) { render.erase(render.begin() + 5); render.push_back(nullptr); }},
        {"an unknown format", [](nlohmann::json& render) { render[2]["format"] = 9999; }},
        {"a side of 100000", [](nlohmann::json& render) { render[1]["size"] = {100000, 8}; }},
        {"a data size of another size", [](nlohmann::json& render) { render[3]["datasize"] = 100; }},
        {"data past the stream", [](nlohmann::json& render) { render[5]["data"] = 100000; }},
        {"data reaching past the stream", [](nlohmann::json& render) { render[5]["data"] = 5 * 256 + 10; }},
        {"a negative offset", [](nlohmann::json& render) { render[4]["data"] = -4; }},
        {"a face of another size", [](nlohmann::json& render) {
             // Size and data size are changed together, 4 * 4 * 4 = 64, so this face is valid by
             // itself and fails only because it differs from the others.
             render[4]["size"] = {4, 4};
             render[4]["datasize"] = 64;
         }},
        {"a string for a number", [](nlohmann::json& render) { render[0]["datasize"] = "256"; }},
    };
    for (const Bad& bad : bads)
    {
        // Written anew for each row, since the spoiling edits the render block and loading moves
        // the stream.
        ProbeFaces spoilt = WriteFaces(8, 5);
        bad.spoil(spoilt.render);
        nlohmann::json record = {{"probe", {{"render", spoilt.render}}}};
        auto target = CreateProbe(world);
        Render();
        std::string error;
        // The capture lies outside the error check, so both an exception's text and the printed
        // line are collected from a single load.
        printed = StdoutOf([&] {
            error = RuntimeErrorOf([&] { result = target->Load(record, spoilt.stream, nullptr, LOAD_DEFAULT); });
        });
        EXPECT_EQ(error, "") << bad.name;
        EXPECT_FALSE(result) << bad.name;
        // Compared in full, so a second message for the same probe would also fail.
        EXPECT_EQ(printed, "Error: Incomplete probe data.\n") << bad.name;
        EXPECT_EQ(CountPosted(Render(), "SetProbeColorTexture"), 0) << bad.name;
    }
}

TEST_F(EntityFixture, ACubeMapMustBeACubeWithEveryLevel)
{
    auto probe = CreateProbe(world);
    // Six images of 4 by 4 make one level. A full chain would also need the levels of 2 and 1,
    // which is 18 images.
    std::vector<std::shared_ptr<Pixmap>> chain;
    for (int face = 0; face < 6; ++face) chain.push_back(CreatePixmap(4, 4));
    struct Case
    {
        const char* name;
        std::shared_ptr<Texture> texture;
        const char* printed;
    };
    const Case cases[] = {
        {"a 2D texture", CreateTexture(TEXTURE_2D, 4, 4), "Error: Texture must be a cube map.\n"},
        {"a cube of one level", CreateTexture(TEXTURE_CUBE, 4, 4, TEXTURE_RGBA, chain, 6),
         "Error: Texture must contain full mipmap chain.\n"},
        {"no texture", nullptr, "Error: Texture must be a cube map.\n"},
    };
    for (const Case& c : cases)
    {
        // Drains earlier commands, so the check after the refused call sees only what that call
        // posted.
        Render();
        EXPECT_EQ(StdoutOf([&] { probe->SetCubeMap(c.texture); }), c.printed) << c.name;
        EXPECT_EQ(Render(), Posted{}) << c.name;
    }
    Render();
    // Here the texture is asked to provide its levels itself, without pixel data, and the same
    // call that was refused above now posts the texture.
    probe->SetCubeMap(CreateTexture(TEXTURE_CUBE, 4, 4, TEXTURE_RGBA, {}, 6, TEXTURE_MIPMAPS));
    EXPECT_EQ(CountPosted(Render(), "SetProbeColorTexture"), 1);
}

TEST_F(EntityFixture, ScriptsMakeLightsOfEveryKindAndChangeThem)
{
    lua_State* L = GetLuaState();
    // Remembered so the last line can show that the helpers left the Lua stack as they found it.
    const int top = lua_gettop(L);
    Lua::Push(L, world);
    lua_setglobal(L, "world");
    auto run = [&](const std::string& code) {
        std::string error;
        if (luaL_dostring(L, code.c_str()) != LUA_OK)
        {
            // The message is copied into the string before the pop, because Lua may free its own
            // copy once it is off the stack.
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        return error;
    };
    // Leaves its results in globals, which the helpers below read back. The stray light is given a
    // probe where a world belongs and must come out as a light in no world. The range of far
    // follows the hundredth rule: 30 gives a near distance of 0.3.
    ASSERT_EQ(run("point = CreatePointLight(world)\n"
                  "far = CreatePointLight(world, 20)\n"
                  "spot = CreateSpotLight(world)\n"
                  "box = CreateBoxLight(world)\n"
                  "probe = CreateProbe(world)\n"
                  "sun = CreateDirectionalLight(world)\n"
                  "stray = CreateSpotLight(probe)\n"
                  "box:SetArea(4, 2)\n"
                  "area = box:debug().area\n"
                  "spot:SetConeAngles(30, 40)\n"
                  "cone = spot:GetConeAngles()\n"
                  "probe:SetFadeDistance(2, CUBEMAP_NEGATIVEY)\n"
                  "point:SetFalloff(LIGHTFALLOFF_INVERSESQUARE)\n"
                  "falloff = point:GetFalloff()\n"
                  "point:SetRange(1, 8)\n"
                  "far:SetRange(30)\n"
                  "range = far:GetRange()\n"
                  "box:SetShadowMapSize(512)\n"
                  "size = box:GetShadowMapSize()"),
              "");
    auto global = [&](const char* name) {
        lua_getglobal(L, name);
        using Held = Lua::StackOf<std::shared_ptr<Veltrane::Light>>;
        // The type is checked before the value is fetched, so a global that is missing or holds
        // something else gives null and the caller's assertion names it.
        std::shared_ptr<Veltrane::Light> light = Held::Check(L, -1) ? Held::Get(L, -1) : nullptr;
        lua_pop(L, 1);
        return light;
    };
    auto value = [&](const char* name) {
        lua_getglobal(L, name);
        // The fallback of -1, -1 matches none of the expected pairs, so a wrong type shows up as a
        // failed comparison.
        Vec2 v = Lua::StackOf<Vec2>::Check(L, -1) ? Lua::StackOf<Vec2>::Get(L, -1) : Vec2(-1, -1);
        lua_pop(L, 1);
        return v;
    };
    auto number = [&](const char* name) {
        lua_getglobal(L, name);
        double n = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return n;
    };
    struct Kind
    {
        const char* name;
        int type;
        bool inworld;
    };
    using enum Veltrane::Light::LightType;
    const Kind kinds[] = {{"point", LIGHT_POINT, true},     {"spot", LIGHT_SPOT, true},
                          {"box", LIGHT_BOX, true},         {"probe", LIGHT_PROBE, true},
                          {"sun", LIGHT_DIRECTIONAL, true}, {"stray", LIGHT_SPOT, false}};
    for (const Kind& k : kinds)
    {
        auto light = global(k.name);
        ASSERT_TRUE(light) << k.name;
        EXPECT_EQ(light->GetLightType(), k.type) << k.name;
        EXPECT_EQ(light->GetWorld() == world, k.inworld) << k.name;
    }
    EXPECT_EQ(value("area"), Vec2(4, 2));
    EXPECT_EQ(value("cone"), Vec2(30, 30));
    EXPECT_EQ(value("range"), Vec2(0.3f, 30));
    // With two arguments the near distance is taken as given, so it stays 1 instead of becoming a
    // hundredth of 8.
    EXPECT_EQ(global("point")->GetRange(), Vec2(1, 8));
    EXPECT_EQ(number("falloff"), LIGHTFALLOFF_INVERSESQUARE);
    EXPECT_EQ(number("size"), 512);
    EXPECT_EQ(std::static_pointer_cast<Probe>(global("probe"))->GetFadeDistance(CUBEMAP_NEGATIVEY), 2.0f);
    // Searched for within the message, because Lua may put the place in the script in front of the
    // text.
    EXPECT_NE(run("box:SetShadowMapSize(1000)").find("Shadow map size 1000 not allowed."), std::string::npos);
    TakeRecordedBoxes();
    DrainEvents();
    // The globals would otherwise keep the lights and the world alive in the Lua state after the
    // test. Setting them to nil and collecting at once releases the script's references here.
    EXPECT_EQ(run("for _, name in ipairs({'point', 'far', 'spot', 'box', 'probe', 'sun', 'stray'}) do _G[name] = nil end "
                  "world = nil collectgarbage()"),
              "");
    EXPECT_EQ(lua_gettop(L), top);
}

// Here the world's own update step creates and removes the copies, where the earlier cascade test
// called AddCamera by hand.
TEST_F(EntityFixture, TheWorldsRenderStepGivesDirectionalLightsItsCamerasAndFitsTheirCascades)
{
    auto light = CreateDirectionalLight(world);
    auto camera = CreateCamera(world, PROJECTION_PERSPECTIVE);
    auto unlit = CreateCamera(world, PROJECTION_PERSPECTIVE);
    // Switched off before the first update, so of the two cameras one must be given a copy.
    unlit->SetDirectionalLights(false);
    auto framebuffer = std::make_shared<SizedFramebuffer>(320, 200);
    UpdateDirectionalLights(*world, framebuffer);
    ASSERT_EQ(light->cameracopies.size(), 1u);
    EXPECT_EQ(light->cameracopies.begin()->first.lock(), camera);
    // A reference into the copy held by the map. It must not be used after the second update
    // below, which removes that copy.
    const auto& cascades = light->cameracopies.begin()->second->cascades;
    ASSERT_EQ(cascades.size(), 4u);
    // The first slice reaches from the near distance to 10 beyond it, so its middle lies 5 past
    // near. The tolerance leaves room for the snapping.
    EXPECT_NEAR(cascades[0]->GetPosition(true).z, camera->GetRange().x + 5, 0.1f);
    // Once a camera no longer lets directional lights light it, its copy goes.
    camera->SetDirectionalLights(false);
    UpdateDirectionalLights(*world, framebuffer);
    EXPECT_TRUE(light->cameracopies.empty());
}
