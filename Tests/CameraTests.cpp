// Cameras on the main thread: creation, the settings they mirror to the
// render thread (and when they post nothing), projection between the world
// and pixels, the view volume the octree culls with, copies and the scene
// record.

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "EntityTestSupport.h"
#include "Math/Face.h"
#include "Math/ConvexHull.h"
#include "Math/TransformFunctions.h"
#include "Models/Texture.h"
#include "MeshTestSupport.h"
#include "Core/LoadFlags.h"
#include "Scene/Framebuffer.h"
#include "Scene/PostEffect.h"
#include "Render/RenderCamera.h"
#include "Scene/OctreeNode.h"
#include "Scene/Camera.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // Only its size is read by projection.
    class SizedFramebuffer : public Framebuffer
    {
    public:
        SizedFramebuffer(int w, int h) : fixed(w, h) {}
        // The tests choose the pixel size through this: 320 x 200 puts the centre of the picture
        // at (160, 100).
        iVec2 GetSize() override { return fixed; }
        iVec2 fixed;
    };

    // The tests change a camera on the main thread, call Render() to get the names of the commands
    // posted since the last call, and then read the render-side mirror. A mirror field takes its
    // new value through that Render(), so a check placed before it would see the old state.
    class CameraTest : public EntityFixture
    {
    protected:
        // An effect of one subpass whose parameter 1 defaults to 0.5.
        static std::shared_ptr<PostEffect> LoadTestEffect()
        {
            const std::string path = ::testing::TempDir() + "CameraEffect.fx";
            // The stream is a temporary that closes at the end of the statement, so the whole text
            // is written out before the loader opens the path.
            std::ofstream(path) << R"({"posteffect": {"parameters": [{"value": 0}, {"value": 0.5}],
                                                      "subpasses": [{"shader": {}}]}})";
            std::shared_ptr<PostEffect> effect;
            // What the loader prints is captured and dropped. A failed load leaves effect null, so
            // the callers check it with ASSERT_NE before use.
            PrintedBy([&] { effect = LoadPostEffect(WString(path), LOAD_UNMANAGED); });
            return effect;
        }
        // Rendering once here takes the creation commands off the queue. Without it the first list
        // a test compares would also hold Initialize, and exact matches such as {"SetGamma"} would
        // fail.
        std::shared_ptr<Camera> MakeCamera(CameraProjectionMode mode = PROJECTION_PERSPECTIVE)
        {
            auto camera = CreateCamera(world, mode);
            Render();
            return camera;
        }
        // The cast is unchecked; the creation test proves with a dynamic cast that a camera's
        // render node has this type. The result shares ownership, so a test can keep it across
        // several Render() calls.
        static std::shared_ptr<Render::RenderCamera> Mirror(const std::shared_ptr<Camera>& camera)
        {
            return std::static_pointer_cast<Render::RenderCamera>(camera->render.node);
        }
    };

    TEST_F(CameraTest, CreationChecksTheModeAndSetsTheDefaults)
    {
        for (int mode : {0, 3})
        {
            std::shared_ptr<Camera> camera;
            EXPECT_EQ(PrintedBy([&] { camera = CreateCamera(world, mode); }),
                      "Error: Camera projection mode must be orthographic or perpective at creation.\n")
                << "mode " << mode;
            EXPECT_EQ(camera, nullptr);
        }
        // Refused cameras must leave no entry in the world's list; the size of 1 checked further
        // down relies on it too.
        EXPECT_TRUE(world->cameras.empty());

        auto perspective = CreateCamera(world);
        Posted posted = Render();
        EXPECT_EQ(CountPosted(posted, "Initialize"), 1);
        ASSERT_NE(std::dynamic_pointer_cast<Render::RenderCamera>(perspective->render.node), nullptr);
        // The mirror and the world's list both reach the camera through lock(), so neither keeps
        // it alive; the caller's shared pointer does.
        EXPECT_EQ(Mirror(perspective)->camera.lock(), perspective);
        ASSERT_EQ(world->cameras.size(), 1u);
        EXPECT_EQ(world->cameras[0].lock(), perspective);
        EXPECT_EQ(perspective->GetRange(), Vec2(0.1f, 1000.0f));
        EXPECT_EQ(perspective->GetZoom(), 1.0f);
        // Zoom and field of view are one setting in two forms: fov = 2 * atan(1 / zoom), so a zoom
        // of 1 gives 2 * 45 = 90 degrees.
        EXPECT_NEAR(perspective->GetFov(), 90.0f, 1e-4f);
        EXPECT_EQ(perspective->GetClearMode(), CLEAR_COLOR | CLEAR_DEPTH);
        EXPECT_EQ(perspective->physics.collisiontype, COLLISION_NONE);
        EXPECT_TRUE(perspective->render.occlusionculling);

        auto orthographic = CreateCamera(world, PROJECTION_ORTHOGRAPHIC);
        // The orthographic default reaches from one unit behind the camera to one in front. A
        // perspective range can't do that, as its near plane has to lie ahead of the eye.
        EXPECT_EQ(orthographic->GetRange(), Vec2(-1.0f, 1.0f));
        posted = Render();
        EXPECT_EQ(CountPosted(posted, "SetProjectionMode"), 1);
        EXPECT_EQ(Mirror(orthographic)->projectionmode, PROJECTION_ORTHOGRAPHIC);
        EXPECT_EQ(Mirror(orthographic)->range, Vec2(-1.0f, 1.0f));
    }

    // Setters fall into two kinds: those that compare with the stored value and stay silent when
    // it is unchanged, and those that post even an unchanged value, such as SetGamma and
    // SetClearMode. Moving a setter from one kind to the other breaks its row.
    TEST_F(CameraTest, SettersPostOnlyWhatTheirChangeTestLetsThrough)
    {
        auto camera = MakeCamera();
        struct Case
        {
            const char* what;
            std::function<void(Camera&)> call;
            // The exact names expected, in order; an empty list means the call must post nothing
            // at all.
            Posted posted;
        };
        // The rows run in order on one camera and build on each other. "new clear colour" stores
        // 0.25 in four channels, and "one channel differs" then changes alpha alone, to 1, which
        // shows that the comparison covers the fourth channel. Moving or removing a row can alter
        // what later rows post.
        const std::vector<Case> cases = {
            {"same zoom", [](Camera& c) { c.SetZoom(1.0f); }, {}},
            {"same gamma", [](Camera& c) { c.SetGamma(1.0f); }, {"SetGamma"}},
            {"same wireframe", [](Camera& c) { c.SetWireframe(false); }, {}},
            {"new wireframe", [](Camera& c) { c.SetWireframe(true); }, {"SetWireframe"}},
            {"same clear colour", [](Camera& c) { c.SetClearColor(0, 0, 0, 0); }, {}},
            {"new clear colour", [](Camera& c) { c.SetClearColor(0.25f, 0.25f, 0.25f, 0.25f); }, {"SetClearColor"}},
            {"one channel differs", [](Camera& c) { c.SetClearColor(0.25f, 0.25f, 0.25f, 1.0f); }, {"SetClearColor"}},
            {"same clear mode", [](Camera& c) { c.SetClearMode(ClearMode(3)); }, {"SetClearMode"}},
            {"same render order", [](Camera& c) { c.SetRenderOrder(0); }, {}},
            {"new render order", [](Camera& c) { c.SetRenderOrder(1); }, {"SetRenderOrder"}},
            {"same realtime", [](Camera& c) { c.SetRealtime(true); }, {}},
            {"realtime off", [](Camera& c) { c.SetRealtime(false); }, {"SetRealtime"}},
            {"draw once more", [](Camera& c) { c.Render(); }, {"Render"}},
            {"same fog mode", [](Camera& c) { c.SetFogMode(false); }, {}},
            {"fog on", [](Camera& c) { c.SetFogMode(true); }, {"SetFog"}},
            {"same fog range", [](Camera& c) { c.SetFogRange(0, 100); }, {}},
            {"far fog differs", [](Camera& c) { c.SetFogRange(0, 50); }, {"SetFog"}},
            {"same fog angle", [](Camera& c) { c.SetFogAngle(0, 35); }, {}},
            {"same tessellation", [](Camera& c) { c.SetTessellation(0); }, {}},
            {"same render mode", [](Camera& c) { c.SetRenderMode(7); }, {}},
            {"same directional lights", [](Camera& c) { c.SetDirectionalLights(true); }, {}},
            {"same projection", [](Camera& c) { c.SetProjectionMode(PROJECTION_PERSPECTIVE); }, {}},
            {"depth prepass every time", [](Camera& c) { c.SetDepthPrepass(true); }, {"SetDepthPrepass"}},
            {"refraction every time", [](Camera& c) { c.SetRefraction(false); }, {"SetRefraction"}},
            {"stored values post nothing", [](Camera& c) { c.SetStoredInteger(4), c.SetStoredFloat(2); }, {}},
        };
        for (const auto& c : cases)
        {
            c.call(*camera);
            // Render() empties the queue after each row, so a command can't be counted against the
            // next one.
            EXPECT_EQ(Render(), c.posted) << c.what;
        }
        const auto mirror = Mirror(camera);
        // These are values the table left behind: alpha 1 from "one channel differs", realtime
        // off, and 50 from "far fog differs". A new row that sets one of them has to keep these
        // checks in step.
        EXPECT_EQ(mirror->clearcolor, Vec4(0.25f, 0.25f, 0.25f, 1.0f));
        EXPECT_FALSE(mirror->realtime);
        EXPECT_EQ(mirror->fogcolor, Vec4(1, 1, 1, 1)) << "fog on keeps its colour";
        EXPECT_EQ(mirror->fogrange, Vec2(0.0f, 50.0f));
        EXPECT_EQ(camera->GetStoredInteger(), 4);

        // A range change rebuilds the volume and republishes the bounds first.
        camera->SetRange(1, 10);
        Posted posted = Render();
        ASSERT_FALSE(posted.empty());
        // Only the last place is fixed. The number of SetBounds commands is left open, so the test
        // survives a change in how often the bounds are republished.
        EXPECT_EQ(posted.back(), "SetRange");
        EXPECT_GE(CountPosted(posted, "SetBounds"), 1);
    }

    TEST_F(CameraTest, ZoomFieldOfViewAndViewport)
    {
        auto camera = MakeCamera();
        camera->SetFov(60);
        // zoom = 1 / tan(fov / 2): 60 degrees gives 1 / tan(30) = 1.7320508, and 90 gives 1 /
        // tan(45) = 1. GetFov goes the other way and returns what was set, within rounding.
        EXPECT_NEAR(camera->GetZoom(), 1.7320508f, 1e-6f);
        EXPECT_NEAR(camera->GetFov(), 60.0f, 1e-4f);
        camera->SetFov(90);
        EXPECT_NEAR(camera->GetZoom(), 1.0f, 1e-6f);
        EXPECT_NEAR(camera->GetFov(), 90.0f, 1e-4f);

        camera->SetViewport(10, 20, 300, 200);
        EXPECT_EQ(camera->GetViewport(), iVec4(10, 20, 300, 200));
        camera->SetViewport(0, 0, 0, 0);
        EXPECT_EQ(camera->GetViewport(), iVec4(0, 0, 0, 0));
        // Both calls are still queued here, so two commands show that a later viewport doesn't
        // replace an earlier one that is waiting. Four zeros are posted like any other viewport.
        EXPECT_EQ(CountPosted(Render(), "SetViewport"), 2);
    }

    TEST_F(CameraTest, ProjectAndUnProjectAgree)
    {
        auto framebuffer = std::make_shared<SizedFramebuffer>(320, 200);
        auto perspective = MakeCamera();
        perspective->SetPosition(1, 2, 3, false);
        // The camera isn't rotated and looks along +z, so this point is straight ahead at depth
        // 7.5. It has to land in the middle of the picture, with its depth in z.
        const Vec3 onaxis(1, 2, 3 + 7.5f);
        const Vec3 pixel = perspective->Project(onaxis, framebuffer);
        EXPECT_NEAR(pixel.x, 160.0f, 1e-3f);
        EXPECT_NEAR(pixel.y, 100.0f, 1e-3f);
        EXPECT_NEAR(pixel.z, 7.5f, 1e-4f);
        // UnProject needs that depth: x and y alone name a ray, and z picks the point on it.
        const Vec3 back = perspective->UnProject(pixel, framebuffer);
        EXPECT_NEAR((back - onaxis).Length(), 0.0f, 1e-4f);
        // Off the axis: a 90-degree view reaches the top edge at y = depth.
        const Vec3 top = perspective->Project(Vec3(1, 2 + 4, 3 + 4), framebuffer);
        // Pixel y counts downwards from the top. The point is 4 up and 4 ahead, a ratio of 1 =
        // tan(45), so it sits on the upper edge at y = 0.
        EXPECT_NEAR(top.y, 0.0f, 1e-3f);
        EXPECT_NEAR((perspective->UnProject(top, framebuffer) - Vec3(1, 6, 7)).Length(), 0.0f, 1e-4f);

        auto orthographic = MakeCamera(PROJECTION_ORTHOGRAPHIC);
        // At zoom 1 an orthographic camera maps one world unit to one pixel: x = 160 + 10 = 170
        // and y = 100 - 5 = 95.
        const Vec3 p = orthographic->Project(Vec3(10, 5, 0.5f), framebuffer);
        EXPECT_NEAR(p.x, 170.0f, 1e-4f);
        EXPECT_NEAR(p.y, 95.0f, 1e-4f);
        EXPECT_NEAR((orthographic->UnProject(p, framebuffer) - Vec3(10, 5, 0.5f)).Length(), 0.0f, 1e-4f);

        // The setter takes mode 0, which CreateCamera refuses; that is how the test reaches
        // UnProject's own check of the mode.
        orthographic->SetProjectionMode(CameraProjectionMode(0));
        EXPECT_EQ(RuntimeErrorOf([&] { orthographic->UnProject(p, framebuffer); }), "Invalid projection mode.");
    }

    TEST_F(CameraTest, TheFrustumCullsWhatTheCameraCannotSee)
    {
        auto camera = MakeCamera();
        camera->SetRange(0.1f, 100.0f);
        auto hull = camera->GetFrustum();
        EXPECT_NEAR(hull->bounds.max.z, 100.0f, 1e-3f);
        EXPECT_NEAR(hull->bounds.max.x, 100.0f, 1e-3f) << "square at the far plane, half width far x 1";
        // A frustum rebuilt without refreshing the camera's global bounds would fail here.
        EXPECT_EQ(camera->globalbounds.max, hull->bounds.max);

        struct Case
        {
            const char* what;
            Vec3 position;
            int category;
            bool culled;
        };
        // The three distances serve categories 0 to 2, so the rows with category 3 test the volume
        // alone. At depth 20 category 0 is cut off by its limit of 15, while category 1, with 30,
        // still shows.
        world->viewdistances = {15.0f, 30.0f, 100.0f};
        // "beside the view" stands at x = 50 and depth 10, where the view is just 10 wide to each
        // side.
        const Case cases[] = {
            {"in front", Vec3(0, 0, 10), 3, false},
            {"behind", Vec3(0, 0, -10), 3, true},
            {"beside the view", Vec3(50, 0, 10), 3, true},
            {"past the far range", Vec3(0, 0, 150), 3, true},
            {"past category 0's view distance", Vec3(0, 0, 20), 0, true},
            {"within category 1's view distance", Vec3(0, 0, 20), 1, false},
            {"category 4: no distance culling", Vec3(0, 0, 90), 4, false},
        };
        for (const auto& c : cases)
        {
            auto entity = MakePlainEntity(world);
            OctreeOf(*entity).category = c.category;
            entity->SetPosition(c.position, false);
            EXPECT_EQ(camera->IsCulled(entity), c.culled) << c.what;
        }

        // The volume follows the camera.
        camera->SetRotation(0, 180, 0, false);
        // The half turn about y points the view along -z, so z = -10, culled in the table above,
        // is now in front. IsCulled has to work from the volume as it is after the rotation.
        auto behind = MakePlainEntity(world);
        behind->SetPosition(0, 0, -10, false);
        EXPECT_FALSE(camera->IsCulled(behind));
    }

    TEST_F(CameraTest, OctreeCellsReportWhatTheCameraSees)
    {
        auto camera = MakeCamera();
        camera->SetRange(0.1f, 100.0f);
        world->viewdistances = {15.0f, 30.0f, 100.0f};
        struct Case
        {
            const char* what;
            Vec3 position;
            int category;
            // An entity without a renderable count must not be reported even when it stands in
            // plain view.
            bool renderable, seen;
        };
        const Case cases[] = {
            {"in front", Vec3(0, 0, 10), 3, true, true},
            {"not renderable", Vec3(0, 0, 10), 3, false, false},
            {"behind", Vec3(0, 0, -10), 3, true, false},
            {"category 0 past its distance", Vec3(0, 0, 20), 0, true, false},
            {"category 1 within its distance", Vec3(0, 0, 20), 1, true, true},
        };
        // The callback below has no captures and can reach this list only because it is static.
        static std::vector<std::shared_ptr<Entity>> seen;
        for (const auto& c : cases)
        {
            std::shared_ptr<Entity> entity = CreatePivot(world);
            OctreeOf(*entity).category = c.category;
            if (c.renderable) entity->AddRenderableCount(1);
            entity->SetPosition(c.position, false);
            // This gives the moved entity its cell; the node pointer is read right after, so the
            // order of the two steps matters.
            world->UpdateOctree();
            ASSERT_NE(entity->octree.node, nullptr) << c.what;
            seen.clear();
            entity->octree.node->CollectVisible(
                camera, [](const std::shared_ptr<Camera>&, const std::shared_ptr<Entity>& e,
                           const std::shared_ptr<Object>&) { seen.push_back(e); },
                nullptr);
            // Counting this one entity ignores whatever else the cell reports and demands exactly
            // one hit: an entity collected twice fails just like a missed one.
            EXPECT_EQ(std::count(seen.begin(), seen.end(), entity), c.seen ? 1 : 0) << c.what;
        }
        // The list is static and holds shared pointers, so without this the last entity collected
        // would outlive the test.
        seen.clear();
    }

    TEST_F(CameraTest, CopiesTakeTheViewSettingsButNotTheRest)
    {
        // The settings compared below get values that differ from the defaults, so a copied value
        // can't be mistaken for an untouched one.
        auto source = MakeCamera(PROJECTION_ORTHOGRAPHIC);
        source->SetRange(2, 50);
        source->SetZoom(3);
        source->SetClearMode(CLEAR_DEPTH);
        source->SetClearColor(0.1f, 0.2f, 0.3f, 0.4f);
        source->SetRefraction(true);
        source->SetGamma(2.2f);
        source->SetFogMode(true);
        source->SetViewport(1, 2, 3, 4);
        source->SetRenderOrder(5);

        auto other = CreateWorld();
        for (bool deep : {true, false})
        {
            auto copy = std::static_pointer_cast<Camera>(deep ? source->Copy(other, false, false)
                                                               : source->Instantiate(other, false, false));
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->GetProjectionMode(), PROJECTION_ORTHOGRAPHIC);
            EXPECT_EQ(copy->GetRange(), Vec2(2.0f, 50.0f));
            EXPECT_EQ(copy->GetZoom(), 3.0f);
            EXPECT_EQ(copy->GetClearMode(), CLEAR_DEPTH);
            EXPECT_EQ(copy->GetClearColor(), Vec4(0.1f, 0.2f, 0.3f, 0.4f));
            // From here the copy must show defaults: gamma 1 instead of 2.2, an empty viewport
            // instead of (1, 2, 3, 4) and render order 0 instead of 5.
            EXPECT_EQ(copy->GetGamma(), 1.0f);
            EXPECT_EQ(copy->GetViewport(), iVec4(0, 0, 0, 0));
            EXPECT_EQ(copy->GetRenderOrder(), 0);
            // With a shared render node, commands meant for one camera would change the other.
            EXPECT_NE(copy->render.node, source->render.node);
            EXPECT_EQ(copy->world.lock(), other);
            // New cameras go at the end of the list, so back() is this pass's copy whether or not
            // an entry from the first pass remains.
            EXPECT_EQ(other->cameras.back().lock(), copy);
        }
        Render();
    }

    TEST_F(CameraTest, PostEffectsHoldSixtyFourParametersEach)
    {
        // Parameter 1 has a default, which the camera posts when adding.
        std::shared_ptr<PostEffect> effect = LoadTestEffect();
        ASSERT_NE(effect, nullptr);

        auto camera = MakeCamera();
        EXPECT_EQ(RuntimeErrorOf([&] { camera->AddPostEffect(nullptr); }), "PostEffect is NULL.");
        EXPECT_EQ(camera->AddPostEffect(effect), 0);
        // Adding posts the effect list first and the defaults after it. The test effect has the
        // defaults 0 and 0.5, and a single parameter command comes out: the default of 0 posts
        // nothing.
        EXPECT_EQ(Render(), (Posted{"SetPostEffects", "SetPostEffectParameter"}));
        // The same effect may be added again; it gets the next index and parameters of its own.
        EXPECT_EQ(camera->AddPostEffect(effect), 1);
        Render();
        const auto mirror = Mirror(camera);
        ASSERT_EQ(mirror->posteffects.size(), 2u);
        EXPECT_EQ(mirror->posteffects[1], effect->GetRenderPostEffect());

        // The repeat equals the stored value and posts nothing, so three calls give two commands.
        // 63 is the last valid parameter index.
        camera->SetPostEffectParameter(1, 63, 2.0f);
        camera->SetPostEffectParameter(1, 63, 2.0f);
        camera->SetPostEffectParameter(0, 5, 7);
        EXPECT_EQ(Render(), (Posted{"SetPostEffectParameter", "SetPostEffectParameter"}));
        EXPECT_EQ(mirror->posteffectparameters[1][63], 2.0f);
        // The slots are floats. The integer 7 goes in as its bit pattern, not as 7.0f, so it has
        // to be read back with bit_cast.
        EXPECT_EQ(std::bit_cast<int>(mirror->posteffectparameters[0][5]), 7) << "an integer keeps its bits";
        // The pairs are effect and parameter: one past the last parameter, one past the two
        // effects added, and a negative value for each.
        for (auto [e, p] : {std::pair{1, 64}, {2, 0}, {-1, 0}, {0, -1}})
            EXPECT_EQ(RuntimeErrorOf([&] { camera->SetPostEffectParameter(e, p, 1.0f); }), "Index out of range.")
                << e << ", " << p;

        // Unlike gamma or the render order, the effects go along with a copy.
        auto copy = std::static_pointer_cast<Camera>(camera->Copy(world, false, false));
        Render();
        EXPECT_EQ(Mirror(copy)->posteffects.size(), 2u);

        camera->ClearPostEffects();
        EXPECT_EQ(Render(), Posted{"SetPostEffects"});
        EXPECT_TRUE(mirror->posteffects.empty());
        EXPECT_EQ(RuntimeErrorOf([&] { camera->SetPostEffectParameter(0, 0, 1.0f); }), "Index out of range.");
    }

    TEST_F(CameraTest, ATextureTakesAParametersPlace)
    {
        std::shared_ptr<PostEffect> effect = LoadTestEffect();
        ASSERT_NE(effect, nullptr);
        auto camera = MakeCamera();
        camera->AddPostEffect(effect);
        auto texture = CreateTexture(TEXTURE_2D, 4, 4);
        ASSERT_NE(texture, nullptr);
        // The commands from AddPostEffect have to go first, or they would turn up in the first
        // row's list.
        Render();
        const auto mirror = Mirror(camera);

        struct Case
        {
            const char* what;
            std::function<void(Camera&)> call;
            Posted posted;
            // Compared only in rows without a texture; the others compare the texture in the slot.
            float value;
            bool textured;
        };
        // Each row starts from the slot as the row before left it. In the fourth, 0 equals the
        // number stored since the texture came, yet a command is posted because the texture has to
        // go. In the fifth no texture is left, and the same call posts nothing.
        const std::vector<Case> cases = {
            {"a value", [](Camera& c) { c.SetPostEffectParameter(0, 5, 3.0f); }, {"SetPostEffectParameter"}, 3, false},
            {"a texture zeroes it", [&](Camera& c) { c.SetPostEffectTexture(0, 5, texture); }, {"SetPostEffectTexture"}, 0,
             true},
            {"the same texture", [&](Camera& c) { c.SetPostEffectTexture(0, 5, texture); }, {}, 0, true},
            {"the stored value clears the texture", [](Camera& c) { c.SetPostEffectParameter(0, 5, 0.0f); },
             {"SetPostEffectParameter"}, 0, false},
            {"then the same value is no change", [](Camera& c) { c.SetPostEffectParameter(0, 5, 0.0f); }, {}, 0, false},
            {"no texture where there is none", [](Camera& c) { c.SetPostEffectTexture(0, 5, nullptr); }, {}, 0, false},
        };
        for (const auto& c : cases)
        {
            c.call(*camera);
            EXPECT_EQ(Render(), c.posted) << c.what;
            // The effect reads the texture or the value, whichever came last.
            if (c.textured)
                EXPECT_EQ(mirror->posteffecttextures.at(0)[5], texture->GetRenderTexture()) << c.what;
            else
                EXPECT_EQ(mirror->posteffectparameters.at(0)[5], c.value) << c.what;
        }
        for (auto [e, p] : {std::pair{0, 64}, {1, 0}, {-1, 0}, {0, -1}})
            EXPECT_EQ(RuntimeErrorOf([&] { camera->SetPostEffectTexture(e, p, texture); }), "Index out of range.")
                << e << ", " << p;
        camera->ClearPostEffects();
        EXPECT_EQ(RuntimeErrorOf([&] { camera->SetPostEffectTexture(0, 0, texture); }), "Index out of range.");
    }

    TEST_F(CameraTest, TheRenderTargetIsPostedOnChangeAndCopied)
    {
        auto camera = MakeCamera();
        auto target = std::make_shared<SizedFramebuffer>(64, 32);
        // The mirror hands the culling side the target's buffer by a command
        // of its own.
        camera->SetRenderTarget(target);
        EXPECT_EQ(CountPosted(Render(), "SetRenderTarget"), 1);
        camera->SetRenderTarget(target);
        EXPECT_EQ(CountPosted(Render(), "SetRenderTarget"), 0);
        EXPECT_EQ(camera->GetRenderTarget(), target);

        auto copy = std::static_pointer_cast<Camera>(camera->Instantiate(world, false, false));
        // The one command comes from the copy, which tells its own mirror about the target. Both
        // cameras then share the framebuffer.
        EXPECT_EQ(CountPosted(Render(), "SetRenderTarget"), 1);
        EXPECT_EQ(copy->GetRenderTarget(), target);

        // Going back to no target counts as a change: it is posted and clears the mirror's
        // pointer.
        camera->SetRenderTarget(nullptr);
        EXPECT_EQ(CountPosted(Render(), "SetRenderTarget"), 1);
        EXPECT_EQ(Mirror(camera)->rendertarget, nullptr);
    }

    TEST_F(CameraTest, AMirroringScaleKeepsTheViewInsideItsPlanes)
    {
        world->viewdistances = {15.0f, 30.0f, 100.0f};
        // A scale with an odd number of negative factors reverses the winding of the hull's faces,
        // and normals taken from the corner order would then point inwards. (-1, 1, 1) and (1, -2,
        // 1) have one such factor, (-1, -1, -1) has three; the first scale is the plain case.
        for (const Vec3 scale : {Vec3(1, 1, 1), Vec3(-1, 1, 1), Vec3(1, -2, 1), Vec3(-1, -1, -1)})
        {
            auto camera = MakeCamera();
            camera->SetRange(0.1f, 100.0f);
            camera->SetScale(scale);
            // The camera looks along its own z, which the scale may turn round.
            const Vec3 middle = TransformPoint(Vec3(0, 0, 50.05f), camera->matrix, Mat4());
            // The point lies halfway through the range, (0.1 + 100) / 2 = 50.05. Inside means the
            // negative side of each plane, so a single flipped normal gives a positive distance
            // and fails.
            for (const auto& face : camera->GetFrustum()->faces)
                EXPECT_LE(face->plane.DistanceToPoint(middle), 0.0f) << scale.x << " " << scale.y << " " << scale.z;
            auto ahead = MakePlainEntity(world);
            // The camera's matrix takes the point to the world, so it stays ahead under each
            // scale. At 10 units it is nearer than the smallest view distance, 15, so distance
            // culling can't decide this check or the one behind.
            ahead->SetPosition(TransformPoint(Vec3(0, 0, 10), camera->matrix, Mat4()), false);
            EXPECT_FALSE(camera->IsCulled(ahead)) << scale.x << " " << scale.y << " " << scale.z;
            auto behind = MakePlainEntity(world);
            behind->SetPosition(TransformPoint(Vec3(0, 0, -10), camera->matrix, Mat4()), false);
            EXPECT_TRUE(camera->IsCulled(behind)) << scale.x << " " << scale.y << " " << scale.z;
        }
    }

    TEST_F(CameraTest, SceneRecordKeepsTheCamerasOwnKeys)
    {
        auto camera = MakeCamera();
        camera->SetFov(60);
        camera->SetRange(0.5f, 200);
        camera->SetClearMode(CLEAR_COLOR);
        camera->SetClearColor(0.25f, 0.5f, 0.75f, 0.3f);
        nlohmann::json record;
        camera->Save(record);
        EXPECT_EQ(record["camera"]["clearcolor"].size(), 3u) << "alpha is not saved";

        auto loaded = MakeCamera();
        EXPECT_TRUE(loaded->Load(record));
        EXPECT_NEAR(loaded->GetFov(), 60.0f, 1e-3f);
        EXPECT_EQ(loaded->GetRange(), Vec2(0.5f, 200.0f));
        EXPECT_EQ(loaded->GetClearMode(), CLEAR_COLOR);
        // Alpha was 0.3 when saved, but the record has three channels and loading fills in 1.
        EXPECT_EQ(loaded->GetClearColor(), Vec4(0.25f, 0.5f, 0.75f, 1.0f));

        // Without a "camera" key there is nothing to load, and Load reports that with false.
        EXPECT_FALSE(MakeCamera()->Load(nlohmann::json::object()));

        // Values of the wrong kind or size are skipped one by one.
        const char* skipped[] = {
            R"({"camera": {"clearmode": -1}})",
            R"({"camera": {"clearmode": 2.5}})",
            R"({"camera": {"clearcolor": [1, 1, 1, 1]}})",
            R"({"camera": {"range": [1, 2, 3], "fov": "wide"}})",
        };
        // Load returns true once there is a "camera" object, even if its values are unusable; a
        // bad value leaves its setting at the default. A colour needs three numbers, as saved, so
        // four are refused, and "wide" leaves the zoom at 1. The new camera in each pass keeps one
        // text from hiding behind another.
        for (const char* text : skipped)
        {
            auto fresh = MakeCamera();
            EXPECT_TRUE(fresh->Load(nlohmann::json::parse(text))) << text;
            EXPECT_EQ(fresh->GetClearMode(), CLEAR_COLOR | CLEAR_DEPTH) << text;
            EXPECT_EQ(fresh->GetClearColor(), Vec4(0, 0, 0, 0)) << text;
            EXPECT_EQ(fresh->GetRange(), Vec2(0.1f, 1000.0f)) << text;
            EXPECT_EQ(fresh->GetZoom(), 1.0f) << text;
        }
    }
}
