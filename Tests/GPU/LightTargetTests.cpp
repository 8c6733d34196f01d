// The targets a render light makes on the device: its live shadow target by
// kind, a probe's cubes (whatever the format of the texture it draws into),
// and the static shadow map a light gets while it is static.

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "GPUTestSupport.h"

#include "Core/IDSystem.h"
#include "Core/String.h"
#include "Files/Buffer.h"
#include "Render/RenderLight.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderBuffer.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace lighttargets
    {
        int32_t IntAt(const RenderLight& light, int byte)
        {
            return std::bit_cast<int32_t>(light.gpurecord[size_t(byte / 4)]);
        }

        // Render thread: a light of the kind in the world, casting shadows.
        std::shared_ptr<RenderLight> Light(int kind, const std::shared_ptr<RenderWorld>& world, int size)
        {
            auto light = std::make_shared<RenderLight>();
            light->Initialize(world, kind);
            light->SetShadowMapSize(size);
            light->SetShadows(true);
            return light;
        }

        int ErrorLines(const std::vector<WString>& lines)
        {
            int errors = 0;
            for (const auto& line : lines) errors += line.find(u"Error") != std::u16string::npos ? 1 : 0;
            return errors;
        }
    }
    using namespace lighttargets;

    using LightTargetTest = GPUTest;

    // The render pass makes the live target by kind: depth only with
    // comparison sampling, one layer or a cube's six; a probe's colour cube
    // is mipmapped and its depth is not compared. The record then names
    // what the shaders sample.
    TEST_F(LightTargetTest, EachKindMakesItsShadowTarget)
    {
        struct Case
        {
            const char* name;
            int kind;
            int layers;
            bool color;
        };
        const Case cases[] = {
            {"spot", RenderLight::LIGHT_SPOT, 1, false},
            {"box", RenderLight::LIGHT_BOX, 1, false},
            {"directional", RenderLight::LIGHT_DIRECTIONAL, 1, false},
            {"point", RenderLight::LIGHT_POINT, 6, false},
            {"probe", RenderCamera::LIGHT_PROBE, 6, true},
        };
        OnRenderThread([&] {
            auto world = std::make_shared<RenderWorld>();
            for (const Case& c : cases)
            {
                auto light = Light(c.kind, world, 64);
                light->CreateShadowMaps();
                const auto& target = light->shadowtarget;
                ASSERT_NE(target, nullptr) << c.name;
                EXPECT_EQ(light->rendertarget, target) << c.name;
                EXPECT_EQ(target->GetSize(), iVec2(64, 64)) << c.name;
                ASSERT_NE(target->depthattachment, nullptr) << c.name;
                EXPECT_EQ(target->depthattachment->GetLayers(), c.layers) << c.name;
                EXPECT_EQ((target->depthattachment->GetFlags() & RenderTexture::FLAG_SHADOW) != 0, !c.color) << c.name;
                EXPECT_EQ(target->CountColorAttachments(), c.color ? 1 : 0) << c.name;
                light->WriteGPURecord();
                if (c.color)
                {
                    EXPECT_EQ(target->colorattachments[0]->GetFormat(), RenderCamera::FORMAT_RGBA16F) << c.name;
                    EXPECT_GT(target->colorattachments[0]->CountMipmaps(), 1) << c.name;
                    EXPECT_EQ(target->colorattachments[0]->GetLayers(), 6) << c.name;
                    ASSERT_NE(light->probecubes[0], nullptr) << c.name;
                    EXPECT_EQ(IntAt(*light, 736), light->probecubes[0]->GetBindlessIndex()) << c.name;
                    EXPECT_EQ(IntAt(*light, 740), target->colorattachments[0]->GetBindlessIndex()) << c.name;
                    EXPECT_EQ(IntAt(*light, 752), light->probecubes[1]->GetBindlessIndex()) << c.name;
                }
                else
                {
                    EXPECT_EQ(IntAt(*light, 736), target->depthattachment->GetBindlessIndex()) << c.name;
                    EXPECT_EQ(IntAt(*light, 740), -1) << c.name;
                    EXPECT_GE(light->descriptor.renderslot, 0) << c.name;
                }
                // A new size drops the target for the next frame to make.
                light->SetShadowMapSize(32);
                EXPECT_EQ(light->shadowtarget, nullptr) << c.name;
                light->CreateShadowMaps();
                EXPECT_EQ(light->shadowtarget->GetSize(), iVec2(32, 32)) << c.name;
            }
            // The device keeps one cleared placeholder per size the lights
            // used, made once however many lights share the size.
            const auto& placeholders = RenderingThreadManager::Get()->device->shadowplaceholders;
            for (const int size : {64, 32})
            {
                ASSERT_EQ(placeholders.count(size), 1u) << size;
                const auto& placeholder = placeholders.at(size);
                EXPECT_EQ(placeholder->GetFormat(), RenderCamera::FORMAT_RGBA16F) << size;
                EXPECT_EQ(placeholder->GetWidth(0), size) << size;
                EXPECT_EQ(placeholder->GetLayers(), 1) << size;
                EXPECT_EQ(placeholder->CountMipmaps(), 1) << size;
            }
            const auto first = placeholders.at(64);
            Light(RenderLight::LIGHT_SPOT, world, 64)->CreateShadowMaps();
            EXPECT_EQ(placeholders.at(64), first);
        });
    }

    // A probe drawing into a texture of four 32-bit floats (16 bytes a
    // texel) makes and clears its cubes in that format, every level of the
    // first and the single level of the second, without a refused upload.
    TEST_F(LightTargetTest, AProbeCubeOfAWideFormatClearsWholly)
    {
        std::vector<WString> printed = PrintedBy([&] {
            OnRenderThread([&] {
                auto world = std::make_shared<RenderWorld>();
                auto probe = std::make_shared<RenderLight>();
                probe->Initialize(world, RenderCamera::LIGHT_PROBE);
                auto texture = std::make_shared<RenderTexture>();
                ASSERT_TRUE(texture->Initialize(TEXTURE_CUBE, RenderCamera::FORMAT_RGBA32F, 32, 32, 1, 0, false, 6,
                                                TextureFlags(TEXTURE_RENDERTARGET), 1, 0));
                probe->SetProbeTarget(texture, 0);
                EXPECT_TRUE(probe->externalprobetarget);
                EXPECT_EQ(probe->shadowtarget->colorattachments[0], texture);
                EXPECT_EQ(probe->shadowtarget->depthattachment, nullptr);
                ASSERT_NE(probe->probecubes[0], nullptr);
                ASSERT_NE(probe->probecubes[1], nullptr);
                EXPECT_EQ(probe->probecubes[0]->GetFormat(), RenderCamera::FORMAT_RGBA32F);
                EXPECT_EQ(probe->probecubes[0]->GetWidth(0), 32);
                EXPECT_EQ(probe->probecubes[1]->GetWidth(0), 16);
                EXPECT_EQ(probe->probecubes[1]->CountMipmaps(), 1);
                ASSERT_FALSE(world->probes.empty());
                EXPECT_EQ(world->probes.back(), probe);
            });
        });
        for (const auto& line : printed) EXPECT_EQ(ErrorLines({line}), 0) << Core::Utf16ToUtf8(line);
    }

    // Static on: a static shadow map of the light's size (six layers for a
    // point light), drawn once; static again makes no second one; static
    // off makes the light dynamic and drops it.
    TEST_F(LightTargetTest, AStaticLightCanBeMadeDynamicAgain)
    {
        struct Case
        {
            const char* name;
            int kind;
            int layers;
        };
        const Case cases[] = {{"spot", RenderLight::LIGHT_SPOT, 1}, {"point", RenderLight::LIGHT_POINT, 6}};
        OnRenderThread([&] {
            auto world = std::make_shared<RenderWorld>();
            for (const Case& c : cases)
            {
                auto light = Light(c.kind, world, 64);
                light->SetStatic(true);
                EXPECT_TRUE(light->isstatic) << c.name;
                EXPECT_TRUE(light->staticshadowpending) << c.name;
                const auto made = light->staticshadowtarget;
                ASSERT_NE(made, nullptr) << c.name;
                ASSERT_NE(made->depthattachment, nullptr) << c.name;
                EXPECT_EQ(made->depthattachment->GetLayers(), c.layers) << c.name;
                EXPECT_EQ(made->GetSize(), iVec2(64, 64)) << c.name;

                light->SetStatic(true);
                EXPECT_EQ(light->staticshadowtarget, made) << c.name << ": no second static map";

                light->SetStatic(false);
                EXPECT_FALSE(light->isstatic) << c.name;
                EXPECT_EQ(light->staticshadowtarget, nullptr) << c.name;
                EXPECT_FALSE(light->staticshadowpending) << c.name;

                // A light without shadows makes no static map.
                auto dark = std::make_shared<RenderLight>();
                dark->Initialize(world, c.kind);
                dark->SetStatic(true);
                EXPECT_TRUE(dark->isstatic) << c.name;
                EXPECT_EQ(dark->staticshadowtarget, nullptr) << c.name;
            }
        });
    }
}
