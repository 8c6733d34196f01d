// A render camera's targets on the device: which colour outputs its post
// effects make the main pass write and at which attachment, the effects'
// own textures, the buffers remade at a new size, and the refraction
// buffer only when the frame needs it.

#include <memory>
#include <vector>

#include "GPUTestSupport.h"

#include "Culling/CameraVisibilityList.h"
#include "Render/RenderCamera.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderTexture.h"
#include "Render/Vulkan/RenderBuffer.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace
    {
        // An effect of one subpass that samples the camera outputs given.
        std::shared_ptr<RenderPostEffect> Sampling(std::vector<int> codes)
        {
            auto effect = std::make_shared<RenderPostEffect>();
            PostEffectSubpass subpass;
            // The position in the list is the sampler slot. Slots beyond the list keep the value a
            // new subpass gives them.
            for (size_t n = 0; n < codes.size(); ++n) subpass.samplers[n] = codes[n];
            effect->subpasses.push_back(subpass);
            return effect;
        }

        // A render buffer with a size but no attachments set here. It gives the camera its render
        // size without a window being opened.
        std::shared_ptr<RenderBuffer> Target(int width, int height)
        {
            auto target = std::make_shared<RenderBuffer>();
            target->SetSize(width, height);
            return target;
        }

        // The size of mip level 0. A missing texture gives (-1, -1), which matches no real size,
        // so a comparison fails with a readable message and no null pointer is followed.
        iVec2 SizeOf(const std::shared_ptr<RenderTexture>& texture)
        {
            return texture ? iVec2(texture->GetWidth(0), texture->GetHeight(0)) : iVec2(-1, -1);
        }

        // A list with nothing added to it; only the flag that asks for refraction differs between
        // tests.
        std::shared_ptr<Culling::CameraVisibilityList> List(bool refraction)
        {
            auto list = std::make_shared<Culling::CameraVisibilityList>();
            list->needsrefraction = refraction;
            return list;
        }
    }

    using CameraTargetTest = GPUTest;

    // With no post effects there is nothing to sample the main pass, so the camera makes no
    // buffers of its own. Refraction is switched on at the camera, but the list does not ask for
    // it, and both are needed before the buffer is made.
    TEST_F(CameraTargetTest, APlainCameraDrawsStraightIntoTheWindow)
    {
        OnRenderThread([&] {
            auto camera = std::make_shared<RenderCamera>();
            camera->rendertarget = Target(64, 64);
            camera->SetRefraction(true);
            camera->PrepareRenderTargets(nullptr, List(false));
            EXPECT_EQ(camera->mainbuffer, nullptr);
            EXPECT_EQ(camera->posteffectbuffers[0], nullptr);
            EXPECT_EQ(camera->refractionbuffer, nullptr) << "refraction only when the list needs it";
            EXPECT_EQ(camera->normaltexture, nullptr);
        });
    }

    // Attachment 0 holds the colour. The sampled outputs follow from 1 without gaps, in an order
    // that does not depend on the samplers: z-position is listed before metallic-roughness in the
    // third case, yet gets 2 while metallic-roughness gets 1.
    TEST_F(CameraTargetTest, SampledOutputsTakeTheNextAttachments)
    {
        struct Case
        {
            const char* name;
            std::vector<int> samplers;
            int normal, metallicroughness, albedo, zposition;
        };
        // An index of -1 means the main pass does not write that output. Sampling depth or the
        // previous pass takes no attachment, so albedo still gets 1 in the second case, and
        // sampling the refraction normal makes the main pass write its normal too.
        const Case cases[] = {
            {"normal and albedo", {SAMPLER_NORMAL, SAMPLER_ALBEDO}, 1, -1, 2, -1},
            {"albedo alone", {SAMPLER_ALBEDO, SAMPLER_DEPTH, SAMPLER_PREVPASS}, -1, -1, 1, -1},
            {"z-position and metallic-roughness", {SAMPLER_ZPOSITION, SAMPLER_METALLICROUGHNESS}, -1, 1, -1, 2},
            {"the refraction normal", {SAMPLER_TRANSPARENCY_NORMAL}, 1, -1, -1, -1},
        };
        OnRenderThread([&] {
            for (const Case& c : cases)
            {
                // A new camera for each case, so no target or index is left over from the one
                // before.
                auto camera = std::make_shared<RenderCamera>();
                camera->rendertarget = Target(96, 64);
                camera->SetPostEffects({Sampling(c.samplers)});
                camera->PrepareRenderTargets(nullptr, List(false));
                ASSERT_NE(camera->mainbuffer, nullptr) << c.name;
                EXPECT_EQ(camera->normalindex, c.normal) << c.name;
                EXPECT_EQ(camera->metallicroughnessindex, c.metallicroughness) << c.name;
                EXPECT_EQ(camera->albedoindex, c.albedo) << c.name;
                // Compared only where the case expects a z-position output; the other cases say
                // nothing about its value.
                if (c.zposition >= 0) EXPECT_EQ(camera->zpositionindex, c.zposition) << c.name;

                const auto& slots = camera->mainbuffer->colorattachments;
                ASSERT_NE(slots[0], nullptr) << c.name;
                EXPECT_EQ(slots[0], camera->colortexture) << c.name;
                EXPECT_EQ(slots[0]->GetFormat(), 97) << c.name;
                EXPECT_GT(slots[0]->CountMipmaps(), 1) << c.name << ": the colour texture has its mip chain";
                EXPECT_NE(camera->mainbuffer->depthattachment, nullptr) << c.name;
                // Pairs the attachment index a case expects with the format the texture there must
                // have.
                const std::pair<int, int> expected[] = {{c.normal, 92}, {c.metallicroughness, 37}, {c.albedo, 37},
                                                        {c.zposition, 109}};
                for (const auto& [slot, format] : expected)
                {
                    // An output that is not written has no slot to look at, and -1 cast to size_t
                    // would be a huge index.
                    if (slot < 0) continue;
                    ASSERT_NE(slots[size_t(slot)], nullptr) << c.name << " slot " << slot;
                    EXPECT_EQ(slots[size_t(slot)]->GetFormat(), format) << c.name << " slot " << slot;
                    EXPECT_EQ(SizeOf(slots[size_t(slot)]), iVec2(96, 64)) << c.name;
                }
                // Both buffers exist even for a single effect. They carry colour in the same
                // format as the main pass and have no depth attachment.
                for (const auto& buffer : camera->posteffectbuffers)
                {
                    ASSERT_NE(buffer, nullptr) << c.name;
                    EXPECT_EQ(buffer->colorattachments[0]->GetFormat(), 97) << c.name;
                    EXPECT_EQ(buffer->depthattachment, nullptr) << c.name;
                }
            }
        });
    }

    TEST_F(CameraTargetTest, EffectTexturesAreFractionsOfTheRenderSizeAndTargetsFollowAResize)
    {
        OnRenderThread([&] {
            auto effect = Sampling({SAMPLER_NORMAL, 0});
            effect->textures.resize(1);
            // A fraction of the render size, not a size in pixels.
            effect->textures[0].size = Vec2(0.5f, 0.5f);
            auto camera = std::make_shared<RenderCamera>();
            // Odd sizes make the halves fall between two pixels: 639.5 and 359.5 become 640 and
            // 360, where cutting off the fraction would give 639 and 359.
            camera->rendertarget = Target(1279, 719);
            camera->SetPostEffects({effect});
            camera->SetRefraction(true);
            camera->SetAuxiliaryBuffers(true);
            camera->PrepareRenderTargets(nullptr, List(true));
            ASSERT_NE(effect->textures[0].texture, nullptr);
            EXPECT_EQ(SizeOf(effect->textures[0].texture), iVec2(640, 360)) << "rounded half away from zero";
            EXPECT_EQ(effect->textures[0].texture->GetFormat(), 97);
            ASSERT_NE(camera->refractionbuffer, nullptr);
            // Slot 1 of the refraction buffer has a normal texture of its own, while slot 2 is the
            // very texture the main buffer writes.
            EXPECT_EQ(camera->refractionbuffer->colorattachments[1], camera->refractionnormaltexture);
            EXPECT_EQ(camera->refractionbuffer->colorattachments[2], camera->mainbuffer->colorattachments[2])
                << "the refraction buffer writes the same further outputs";
            // The normal output sampled by the effect takes attachment 1, so the auxiliary output
            // gets the next one.
            EXPECT_EQ(camera->auxiliaryindex, 2);

            // Every target of the old size goes (through the device's
            // deletion queue) and comes back at the new size.
            std::vector<std::weak_ptr<Object>> old = {camera->mainbuffer, camera->colortexture,
                                                      camera->colorchaintexture, camera->normaltexture,
                                                      camera->posteffectbuffers[0], camera->posteffectbuffers[1],
                                                      camera->refractionbuffer, camera->auxiliarytextures[0]};
            // Only the target is replaced. The effect, the refraction setting and the auxiliary
            // setting stay on the camera, so the next call has to remake the same set of targets.
            camera->rendertarget = Target(320, 200);
            camera->PrepareRenderTargets(nullptr, List(true));
            // Weak pointers keep nothing alive. An expired one shows that neither the camera nor a
            // buffer using the texture as an attachment still holds the old target.
            for (size_t n = 0; n < old.size(); ++n) EXPECT_TRUE(old[n].expired()) << n;
            EXPECT_EQ(iVec2(camera->mainbuffer->width, camera->mainbuffer->height), iVec2(320, 200));
            for (const auto& texture : {camera->colortexture, camera->colorchaintexture, camera->normaltexture,
                                        camera->auxiliarytextures[0]})
                EXPECT_EQ(SizeOf(texture), iVec2(320, 200));
            EXPECT_EQ(iVec2(camera->refractionbuffer->width, camera->refractionbuffer->height), iVec2(320, 200));
            // The new buffer must point to the new texture, not merely have the right size.
            EXPECT_EQ(camera->mainbuffer->colorattachments[1], camera->normaltexture);
            // The effect's own texture stays as the first frame made it.
            EXPECT_EQ(SizeOf(effect->textures[0].texture), iVec2(640, 360));

            // A texture of its own size for a caller.
            auto texture = camera->GetTexture(iVec2(16, 8), 37, 3);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->CountMipmaps(), 3);
            // 13 is 8 + 4 + 1, so these three flag bits must all be set; other bits are ignored.
            EXPECT_EQ(texture->GetFlags() & 13, 13);
        });
    }
}
