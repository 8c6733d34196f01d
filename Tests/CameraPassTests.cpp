// The rules of a camera pass that need no device: the 128 bytes each draw
// pushes, the shader flags a camera and its list give, the pipeline state a
// batch gets in each pass, and which batches a light draws with which bias.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include "Culling/CameraVisibilityList.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderWorld.h"
#include "Render/Vulkan/CameraPass.h"
#include "Render/Vulkan/RenderBuffer.h"

using namespace Veltrane;
using namespace Veltrane::Render;

// Fixes the byte layout of the push constants, which the shaders read by offset.
TEST(CameraPass, PushConstantsLandAtTheirOffsetsAndEverythingElseIsZero)
{
    // Most fields get a value of their own, so two that trade places change the bytes.
    CameraPushConstants values;
    values.cameraid = 0x11;
    values.bonetexture = 0x22;
    values.indexoffset = 0x33;
    values.previousbonetexture = 0x44;
    // A value that spans two bytes, so the byte order shows: 0x802 is stored as 02 08. The target
    // sizes below do the same.
    values.shaderflags = 0x802;
    values.targetwidth = 256;
    values.targetheight = 0x1234;
    values.face = 5;
    values.projectionmode = 1;
    values.secondmode = 1;
    values.refraction = {0x3F800000, 7, -1, -1};
    // The first entry is 0, so the word at 112 looks like a gap although it belongs to this array;
    // 9, 10 and 11 follow from 116.
    values.depthtextures = {0, 9, 10, 11};
    PushConstantBlock block;
    // Filled with a marker first, so a byte the writer skips stays 0xAB and fails the comparison.
    // The writer must therefore set the gaps between fields to zero as well.
    block.bytes.fill(0xAB);
    WriteCameraPushConstants(block, values);

    // Little-endian words, written out byte by byte.
    const std::array<uint8_t, 128> expected = {
        0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44, 0, 0, 0,           // 0
        0x02, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 16
        0x00, 0x01, 0, 0, 0x34, 0x12, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0,            // 32
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                        // 48
        0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,                        // 64
        0, 0, 0x80, 0x3F, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // 80
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                        // 96
        0, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0,                      // 112
    };
    // Compares the whole block, so a stray write in a gap fails as surely as a wrong field.
    EXPECT_EQ(block.bytes, expected);
}

TEST(CameraPass, ShaderFlagsFollowTheCameraAndItsList)
{
    struct Case
    {
        const char* name;
        // Changes one aspect of a camera and list that otherwise keep their defaults.
        std::function<void(RenderCamera&, Culling::CameraVisibilityList&)> change;
        int flags;
    };
    // A fresh camera has no effects (0x2) and a fresh list has no cluster
    // block (0x80); the list's flags start at 15 and the render mode at 15.
    const int base = 0x2 | 0x80;
    // Some flags mark something absent, so adding a post effect removes 0x2 and leaves 0x80, and a
    // cluster block removes 0x80 and leaves 0x2. The render modes work the same way: 7 is 15
    // without 0x8, 11 is 15 without 0x4 and 13 is 15 without 0x2, and the missing bit sets a flag.
    // Flag 0x1 has two sources, the list's missing 0x4 and the probe phase.
    const Case cases[] = {
        {"defaults", [](RenderCamera&, Culling::CameraVisibilityList&) {}, base},
        {"a post effect", [](RenderCamera& c, Culling::CameraVisibilityList&) {
             c.posteffects.push_back(std::make_shared<RenderPostEffect>());
         }, 0x80},
        {"a cluster block", [](RenderCamera&, Culling::CameraVisibilityList& l) { l.clustertable.resize(4); }, 0x2},
        {"render mode without 0x8", [](RenderCamera& c, Culling::CameraVisibilityList&) { c.rendermode = 7; },
         base | 0x400},
        {"list flags without 0x4", [](RenderCamera&, Culling::CameraVisibilityList& l) { l.rendermode = 11; },
         base | 0x1},
        {"list flags without 0x2", [](RenderCamera&, Culling::CameraVisibilityList& l) { l.rendermode = 13; },
         base | 0x100},
        {"the probe phase", [](RenderCamera& c, Culling::CameraVisibilityList&) { c.firstphase = 1; }, base | 0x1},
        {"history buffers", [](RenderCamera& c, Culling::CameraVisibilityList&) { c.auxiliarybuffers = true; },
         base | 0x200},
        {"sampled outputs", [](RenderCamera& c, Culling::CameraVisibilityList&) {
             // Four requests at once give four separate bits, so the row checks their sum 0x3C on
             // top of the base.
             c.neednormal = c.needmetallicroughness = c.needalbedo = c.needzposition = true;
         }, base | 0x4 | 0x8 | 0x10 | 0x20},
    };
    for (const Case& c : cases)
    {
        // A new camera and list for each row, so one row's change cannot leak into the next.
        auto camera = std::make_shared<RenderCamera>();
        Culling::CameraVisibilityList list;
        c.change(*camera, list);
        EXPECT_EQ(CameraShaderFlags(*camera, list), c.flags) << c.name;
    }
}

TEST(CameraPass, EachPassGivesABatchItsDepthState)
{
    struct Case
    {
        const char* name;
        CameraPassState state;
        // The first two are what the batch's own material asks for; the third says whether the
        // prepass has already drawn this batch.
        bool blend, depthwrite, prepassed;
        // Expected.
        int compare;
        bool writes, tests, nocolor;
    };
    // The two prepass states differ in the pass number alone: pass 0 lays down depth without
    // colour, and pass 1 draws the colour.
    CameraPassState prepass0, prepass1, plain, refraction, capture;
    prepass0.prepass = prepass1.prepass = true;
    prepass1.pass = 1;
    refraction.pass = 1;
    refraction.refractionpass = refraction.refracting = true;
    capture.capture = true;
    // After the prepass the depth buffer already holds the nearest surface, so an equal test keeps
    // just the visible fragments and no write is needed. A batch the prepass left out must still
    // test and write by itself. Refraction writes depth even for a blended batch that did not ask
    // for it, and capture refuses the write to a batch that did.
    const Case cases[] = {
        {"prepass: depth only", prepass0, false, true, false, VK_COMPARE_OP_LESS_OR_EQUAL, true, true, true},
        {"main pass after the prepass", prepass1, false, true, true, VK_COMPARE_OP_EQUAL, false, true, false},
        {"main pass, batch the prepass could not draw", prepass1, false, true, false, VK_COMPARE_OP_LESS_OR_EQUAL,
         true, true, false},
        {"main pass, blended", prepass1, true, false, false, VK_COMPARE_OP_LESS_OR_EQUAL, false, true, false},
        {"no prepass", plain, false, true, false, VK_COMPARE_OP_LESS_OR_EQUAL, true, true, false},
        {"refraction pass", refraction, true, false, false, VK_COMPARE_OP_LESS_OR_EQUAL, true, true, false},
        {"capture", capture, false, true, false, VK_COMPARE_OP_ALWAYS, false, true, false},
    };
    for (const Case& c : cases)
    {
        RenderPipelineSettings key;
        key.blend = c.blend;
        key.depthwrite = c.depthwrite;
        // Blended batches come in with the depth test off, yet their rows expect it on, so the
        // pass decides the test and not the batch.
        key.depthtest = !c.blend;
        const RenderPipelineSettings result = CameraPipelineKey(key, c.state, c.prepassed);
        EXPECT_EQ(result.depthcompareop, c.compare) << c.name;
        EXPECT_EQ(result.depthwrite, c.writes) << c.name;
        EXPECT_EQ(result.depthtest, c.tests) << c.name;
        EXPECT_EQ(result.nocolor, c.nocolor) << c.name;
        EXPECT_EQ(result.frontface, 1) << c.name;
        // Capture draws both sides of a surface; the other passes cull back faces.
        EXPECT_EQ(result.cullbackfaces, !c.state.capture) << c.name;
    }

    CameraPassState wireframe;
    wireframe.wireframe = true;
    wireframe.samples = 4;
    wireframe.views = 6;
    RenderPipelineSettings key, locked;
    // A locked batch opts out of the camera's wireframe override.
    locked.cameraoverridelock = true;
    EXPECT_EQ(CameraPipelineKey(key, wireframe, false).polygonmode, VK_POLYGON_MODE_LINE);
    EXPECT_EQ(CameraPipelineKey(locked, wireframe, false).polygonmode, VK_POLYGON_MODE_FILL)
        << "a locked batch keeps its fill";
    EXPECT_EQ(CameraPipelineKey(key, wireframe, false).samples, 4);
    EXPECT_EQ(CameraPipelineKey(key, wireframe, false).views, 6);
    // The plain state leaves its sample count unset, and the key must still name at least one
    // sample.
    EXPECT_EQ(CameraPipelineKey(key, plain, false).samples, 1) << "no sample count draws one sample";
}

TEST(CameraPass, LightsDrawTheirCastersByTheStateOfTheirStaticCache)
{
    struct Case
    {
        const char* name;
        int kind;
        bool cache, dirty, isstatic;
        // The first number is 1 only for a dirty cache. The second is 0 only for a static light
        // whose cache is already drawn, as nothing is left to draw for it.
        std::pair<int, int> maps;
    };
    const Case cases[] = {
        {"spot without cache", RenderLight::LIGHT_SPOT, false, false, false, {0, 1}},
        {"a dirty flag without cache", RenderLight::LIGHT_POINT, false, true, true, {0, 1}},
        {"dirty cache", RenderLight::LIGHT_SPOT, true, true, true, {1, 1}},
        {"static light, cache drawn", RenderLight::LIGHT_SPOT, true, false, true, {0, 0}},
        {"moving light with a cache", RenderLight::LIGHT_BOX, true, false, false, {0, 1}},
        {"probe", RenderCamera::LIGHT_PROBE, false, false, false, {0, 1}},
    };
    for (const Case& c : cases)
    {
        RenderLight light;
        light.kind = c.kind;
        // The presence of a target is what counts as having a cache; an empty buffer object is
        // enough. Without one, the pending flag and the static flag have no effect.
        if (c.cache) light.staticshadowtarget = std::make_shared<RenderBuffer>();
        light.staticshadowpending = c.dirty;
        light.isstatic = c.isstatic;
        EXPECT_EQ(CameraBatchMaps(light), c.maps) << c.name;
    }
    // A plain camera has no shadow maps to fill, so both numbers are 0.
    EXPECT_EQ(CameraBatchMaps(RenderCamera()), (std::pair<int, int>{0, 0})) << "a camera";
}

TEST(CameraPass, OnlyShadowCastingLightsOfAWorldWithBiasOnDrawWithTheirDepthBias)
{
    auto world = std::make_shared<RenderWorld>();
    // Makes a light with a nonzero bias, so a result of zero can only come from the rule under
    // test. Both values are exact in binary, which allows comparing the pairs with ==.
    auto light = [&](int kind, bool inworld) {
        auto made = std::make_shared<RenderLight>();
        made->kind = kind;
        made->depthbiasconstant = 1.5f;
        made->depthbiasslope = 2.0f;
        if (inworld) made->world = world;
        return made;
    };
    const std::pair<float, float> none{0.0f, 0.0f}, own{1.5f, 2.0f};
    EXPECT_EQ(CameraDepthBias(*light(RenderLight::LIGHT_SPOT, true)), own);
    EXPECT_EQ(CameraDepthBias(*light(RenderLight::LIGHT_DIRECTIONAL, true)), own);
    // A probe is a light object with the same bias set, so it is the kind that rules the bias out.
    EXPECT_EQ(CameraDepthBias(*light(RenderCamera::LIGHT_PROBE, true)), none) << "a probe";
    EXPECT_EQ(CameraDepthBias(*light(RenderLight::LIGHT_SPOT, false)), none) << "no world";
    RenderCamera camera;
    camera.world = world;
    EXPECT_EQ(CameraDepthBias(camera), none) << "a camera";
    // Set last, because the switch belongs to the world and would silence the bias of the lights
    // checked above too.
    world->shadowbiasoff = true;
    EXPECT_EQ(CameraDepthBias(*light(RenderLight::LIGHT_POINT, true)), none) << "the world's bias off";
}
