// Render buffers and their attachments, the bindless texture slots and the
// global descriptor set's contents, and the render skeleton.

#include <algorithm>

#include "GPUTestSupport.h"

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Graphics/TextureFormat.h"
#include "Culling/CullingBuffer.h"
#include "Render/RenderSkeleton.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/BindlessDescriptors.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderBuffer.h"
#include "Graphics/RenderPipelineSettings.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace
    {
        // A square texture of depth 1 without multisampling. The result of Initialize is not
        // checked here, so a texture that was refused still comes back as an object, which the
        // slot test relies on.
        std::shared_ptr<RenderTexture> Texture(TextureType type, int format, int size, int flags, bool mipmapped = false,
                                               int layers = 1)
        {
            auto texture = std::make_shared<RenderTexture>();
            texture->Initialize(type, format, size, size, 1, 0, mipmapped, layers, TextureFlags(flags), 0, 0);
            return texture;
        }
    }

    using RenderBufferTest = GPUTest;

    TEST_F(RenderBufferTest, AttachmentsCountsSizesAndClearColour)
    {
        OnRenderThread([&] {
            auto buffer = std::make_shared<RenderBuffer>();
            EXPECT_EQ(buffer->GetSize(), iVec2(0, 0));
            buffer->SetSize(32, 32);
            std::array<std::shared_ptr<RenderTexture>, 4> colours;
            for (auto& texture : colours) texture = Texture(TEXTURE_2D, TEXTURE_RGBA, 32, TEXTURE_RENDERTARGET);
            // Slots 0, 1 and 3, with a gap at 2.
            for (int slot : {0, 1, 3}) EXPECT_TRUE(buffer->SetColorAttachment(colours[size_t(slot)], slot, 0, 0, 0));
            // The count stops at the first empty slot, so the attachment in slot 3 is not
            // included.
            EXPECT_EQ(buffer->CountColorAttachments(), 2);
            RenderPipelineSettings settings;
            buffer->GetAttachmentFormats(settings);
            // The settings count every attachment, also the one behind the gap, while each format
            // stays at the index of its slot. The unused slot 2 reads 0.
            EXPECT_EQ(settings.colorattachmentcount, 3);
            EXPECT_EQ(settings.colorformats, (std::array<int, 8>{37, 37, 0, 37, 0, 0, 0, 0}));
            EXPECT_EQ(settings.depthformat, 0);

            // An attachment of another size is refused and changes nothing.
            auto small = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, TEXTURE_RENDERTARGET);
            // The buffer is 32 by 32 and this texture 16 by 16. Slot 2 must stay empty, because
            // filling it would close the gap and raise the count to 4.
            EXPECT_FALSE(buffer->SetColorAttachment(small, 2, 0, 0, 0));
            EXPECT_EQ(buffer->colorattachments[2], nullptr);
            EXPECT_EQ(buffer->CountColorAttachments(), 2);
            // Attaching a texture again to the slot it already holds is accepted.
            EXPECT_TRUE(buffer->SetColorAttachment(colours[0], 0, 0, 0, 0));

            // The depth attachment's size wins, even when it differs.
            EXPECT_EQ(buffer->GetSize(), iVec2(32, 32));
            auto depth = Texture(TEXTURE_2D, TEXTURE_DEPTH, 8, TEXTURE_RENDERTARGET);
            // Unlike a colour attachment, a depth attachment of another size is not refused. It
            // takes over the reported size, which drops from 32 to 8.
            EXPECT_TRUE(buffer->SetDepthAttachment(depth, 0, 0));
            EXPECT_EQ(buffer->GetSize(), iVec2(8, 8));
            buffer->GetAttachmentFormats(settings);
            // The format is the one the device chose for depth, not the TEXTURE_DEPTH value the
            // texture was made with.
            EXPECT_EQ(settings.depthformat, GPU().device->depthformat);

            // Setting this colour on the new buffer asks for no re-recording. The next call
            // differs only in blue, and that is enough to raise the request.
            buffer->SetClearColor(Vec4(0.0f, 0.0f, 0.0f, 0.0f));
            EXPECT_FALSE(buffer->rerecordrequest);
            buffer->SetClearColor(Vec4(0.0f, 0.0f, 1.0f, 0.0f));
            EXPECT_TRUE(buffer->rerecordrequest);
        });
        // A width of 0 fails an assertion on the render thread, and RenderThreadError returns its
        // text. A new buffer is used, so the one above is not involved.
        EXPECT_EQ(RenderThreadError([] { std::make_shared<RenderBuffer>()->SetSize(0, 4); }), "Assert failed.");
    }

    TEST_F(RenderBufferTest, InitializeMakesZeroFilledAttachmentsOfItsOwn)
    {
        OnRenderThread([&] {
            auto buffer = std::make_shared<RenderBuffer>();
            // The buffer is 16 by 8 and gets two colour attachments and a depth attachment, all
            // made by Initialize itself.
            EXPECT_TRUE(buffer->Initialize(TEXTURE_RGBA, 16, 8, 1, 2, true, 0, false, 1, 0, false));
            EXPECT_EQ(buffer->CountColorAttachments(), 2);
            ASSERT_NE(buffer->depthattachment, nullptr);
            EXPECT_EQ(buffer->depthattachment->GetFormat(), GPU().device->depthformat);
            EXPECT_EQ(buffer->GetSize(), iVec2(16, 8));
            for (int slot = 0; slot < 2; ++slot)
            {
                const auto& texture = buffer->colorattachments[size_t(slot)];
                EXPECT_EQ(texture->GetFormat(), TEXTURE_RGBA);
                // The zero pixels are still waiting for upload at this point. They cover the full
                // image: 16 * 8 pixels of 4 bytes are 512 bytes, and the count of zero bytes must
                // reach that number.
                const auto& pixels = texture->GetPendingPixels()[0][0];
                ASSERT_EQ(pixels->GetSize(), 16u * 8u * 4u);
                const auto* bytes = static_cast<const uint8_t*>(pixels->Data());
                EXPECT_EQ(std::count(bytes, bytes + pixels->GetSize(), 0), 16 * 8 * 4);
                // The buffer keeps each attachment's view beside the texture, and it must be the
                // texture's own view, not a second one.
                EXPECT_EQ(buffer->colorviews[size_t(slot)], texture->GetCore()->view);
            }
            EXPECT_EQ(buffer->cullingbuffer->width, 16);
        });
    }

    using TextureSlotTest = GPUTest;

    TEST_F(TextureSlotTest, TexturesTakeSlotsOfTheirKindAndStorageLevelsStayInsideTheTable)
    {
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            auto plain = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, 0);
            auto storage = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, RenderTexture::FLAG_STORAGE, true);
            auto next = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, 0);
            const TextureTable& table = manager.texturetables[TEXTURETABLE_2D];
            EXPECT_EQ(table.Get(plain->GetBindlessIndex()), plain);
            EXPECT_EQ(table.Get(storage->GetBindlessIndex()), storage);
            // One slot per level, none shared with the next texture.
            ASSERT_EQ(storage->CountMipmaps(), 5);
            // A 16 pixel texture has the levels 16, 8, 4, 2 and 1. Its run is first to first + 4,
            // and the texture made right after it must lie outside that run.
            const int first = storage->GetBindlessIndex();
            EXPECT_TRUE(next->GetBindlessIndex() < first || next->GetBindlessIndex() >= first + 5);

            // A texture to create and the table its slot must come from. The index alone does not
            // tell the table, so the test looks the texture up in the expected one.
            struct Case
            {
                TextureType type;
                int format;
                int flags;
                TextureTableKind table;
            };
            // The table depends on type, format and flags together. Formats 98 and 99 send a 2D
            // texture to the integer tables, and the storage flag does not move a cube out of the
            // cube table.
            const Case cases[] = {
                {TEXTURE_2D, TEXTURE_DEPTH, RenderTexture::FLAG_SHADOW | TEXTURE_RENDERTARGET, TEXTURETABLE_SHADOW2D},
                {TEXTURE_2D, 98, 0, TEXTURETABLE_UNSIGNED},
                {TEXTURE_2D, 99, 0, TEXTURETABLE_INTEGER},
                {TEXTURE_CUBE, TEXTURE_RGBA, 0, TEXTURETABLE_CUBE},
                {TEXTURE_CUBE, TEXTURE_RGBA, RenderTexture::FLAG_STORAGE, TEXTURETABLE_CUBE},
                {TEXTURE_3D, TEXTURE_RGBA, 0, TEXTURETABLE_VOLUME},
            };
            for (const Case& c : cases)
            {
                // A cube needs six layers, one for each face.
                auto texture = Texture(c.type, c.format, 8, c.flags, false, c.type == TEXTURE_CUBE ? 6 : 1);
                EXPECT_EQ(manager.texturetables[c.table].Get(texture->GetBindlessIndex()), texture)
                    << "format " << c.format << ", flags " << c.flags;
            }
        });

        // A table full up to a storage texture's levels refuses it whole,
        // makes no image and gives its slots back; so does an integer cube.
        std::shared_ptr<RenderTexture> refused, cube;
        int mark = 0;
        // PrintedBy collects what is printed while its body runs, so the render thread work has to
        // be finished inside it.
        auto lines = PrintedBy([&] {
            OnRenderThread([&] {
                RenderingThreadManager& manager = RenderManager();
                const TextureSlotLimits saved = manager.texturelimits;
                Core::IDSystem& slots = *manager.texturetables[TEXTURETABLE_2D].slots;
                mark = slots.GetHighWaterMark();
                // Slots freed by earlier tests are taken first, so the run
                // can only start at the mark.
                std::vector<int> holes;
                // Single slots are taken until one at or above the mark comes up, and that one is
                // given straight back. The slots below the mark stay held, so a run of five cannot
                // fit into them. A negative result means that no slot is left and also ends the
                // loop.
                for (int slot; (slot = slots.Allocate(1)) >= 0;)
                {
                    if (slot >= mark)
                    {
                        slots.Free(slot);
                        break;
                    }
                    holes.push_back(slot);
                }
                // Only the slots mark to mark + 2 are inside the limit, but the five levels need
                // mark to mark + 4. The run starts inside the table and ends outside it, so
                // checking its first slot alone would not be enough.
                manager.texturelimits.texture2d = mark + 3;
                refused = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, RenderTexture::FLAG_STORAGE, true);
                // The real limits return before the cube is made, so its refusal comes from its
                // format and not from a full table.
                manager.texturelimits = saved;
                for (int slot : holes) slots.Free(slot);
                cube = Texture(TEXTURE_CUBE, 98, 8, 0, false, 6);
            });
        });
        // Each refusal prints exactly one line, in the order the two textures were made.
        EXPECT_EQ(lines, (std::vector<WString>{WString("Error: Too many 2D textures."),
                                               WString("Error: Cubemaps with integer image formats are not allowed.")}));
        for (const auto& texture : {refused, cube})
        {
            EXPECT_EQ(texture->GetImage(), VkImage(VK_NULL_HANDLE));
            EXPECT_EQ(texture->GetBindlessIndex(), -1);
        }
        OnRenderThread([&] {
            auto& slots = *RenderManager().texturetables[TEXTURETABLE_2D].slots;
            // If the refused texture had kept its five slots, this run could start above the mark.
            // It may start below it, because the held slots are free again and can form a run of
            // five.
            const int first = slots.Allocate(5);
            EXPECT_LE(first, mark) << "the refused run went back";
            slots.Free(first);
        });
    }

    using BindlessTest = GPUTest;

    TEST_F(BindlessTest, EveryElementHoldsAUsableTextureOrTheDefaultOfItsKind)
    {
        OnRenderThread([&] {
            GPUDevice& device = *GPU().device;
            const TextureSlotLimits& limits = RenderManager().texturelimits;
            // These tables are local and start empty, so textures the engine owns cannot show up
            // in the results.
            TextureTables tables;
            // Each entry gives a binding, its expected element count and the placeholder that
            // fills it. Some bindings share both: 7 and 15 are cubes, 13 and 16 are 2D storage
            // images, 14 and 17 are storage volumes.
            const std::pair<uint32_t, std::pair<int, GPUDevice::Placeholder>> bindings[] = {
                {6, {limits.texture2d, GPUDevice::PLACEHOLDER_2D}},
                {7, {limits.cubemap, GPUDevice::PLACEHOLDER_CUBE}},
                {8, {limits.shadowmap2d, GPUDevice::PLACEHOLDER_SHADOW2D}},
                {9, {limits.integer, GPUDevice::PLACEHOLDER_INTEGER}},
                {10, {limits.unsignedinteger, GPUDevice::PLACEHOLDER_UNSIGNED}},
                {11, {limits.volume, GPUDevice::PLACEHOLDER_VOLUME}},
                {12, {limits.shadowcubemap, GPUDevice::PLACEHOLDER_SHADOWCUBE}},
                {13, {limits.storage2d, GPUDevice::PLACEHOLDER_STORAGE2D}},
                {14, {limits.storagevolume, GPUDevice::PLACEHOLDER_STORAGEVOLUME}},
                {15, {limits.cubemap, GPUDevice::PLACEHOLDER_CUBE}},
                {16, {limits.storage2d, GPUDevice::PLACEHOLDER_STORAGE2D}},
                {17, {limits.storagevolume, GPUDevice::PLACEHOLDER_STORAGEVOLUME}},
                {18, {limits.storagecubemap, GPUDevice::PLACEHOLDER_STORAGECUBE}},
                {19, {limits.multisample2d, GPUDevice::PLACEHOLDER_MULTISAMPLE2D}},
            };
            BindlessDescriptors empty = GatherBindlessDescriptors(device, tables, limits);
            // The first six buffer entries are the shared buffers in enum order, shifted by one:
            // entry 0 holds shared buffer 1 and entry 5 holds shared buffer 6.
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(empty.buffers[size_t(i)].buffer,
                          device.GetSharedBuffer(GPUDevice::SharedBuffer(i + 1))->GetHandle());
            for (const auto& [binding, expected] : bindings)
            {
                const auto& elements = empty.images[binding];
                ASSERT_EQ(int(elements.size()), expected.first) << "binding " << binding;
                const auto& fallback = device.placeholders[expected.second];
                // Mismatches are counted and checked once, so a broken binding reports one failure
                // and not one for each of its elements.
                int others = 0;
                for (const BindlessImage& element : elements)
                    if (element.texture != fallback || !element.view) ++others;
                EXPECT_EQ(others, 0) << "binding " << binding;
            }
            // Binding 15 uses the same placeholder texture as binding 7, but through its cube
            // array view.
            EXPECT_EQ(empty.images[15][0].view, device.placeholders[GPUDevice::PLACEHOLDER_CUBE]->GetCore()->cubearrayview);
            EXPECT_EQ(empty.images[16][0].sampler, VkSampler(VK_NULL_HANDLE));

            // A usable 2D texture fills its element until it is gone.
            auto plain = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, 0);
            tables[TEXTURETABLE_2D].Set(3, plain);
            EXPECT_NE(GatherBindlessDescriptors(device, tables, limits).images[6][3].texture, plain)
                << "a texture without pixels is not usable yet";
            // Setting a layout is what makes the texture count as usable, so this stands in for an
            // upload.
            plain->SetLayout(0, 0, VK_IMAGE_LAYOUT_GENERAL);
            EXPECT_EQ(GatherBindlessDescriptors(device, tables, limits).images[6][3].texture, plain);
            // The table does not keep the texture alive. Once the last reference is gone, slot 3
            // falls back to the placeholder although nobody cleared it.
            plain.reset();
            EXPECT_EQ(GatherBindlessDescriptors(device, tables, limits).images[6][3].texture,
                      device.placeholders[GPUDevice::PLACEHOLDER_2D]);

            // A storage texture of five levels takes elements 0 to 4 of the
            // storage images; one at the end stops at the binding's count.
            auto storage = Texture(TEXTURE_2D, TEXTURE_RGBA, 16, RenderTexture::FLAG_STORAGE, true);
            ASSERT_EQ(storage->CountMipmaps(), 5);
            tables[TEXTURETABLE_2D].Set(0, storage);
            // Only two elements remain from here to the end of the binding. Levels 0 and 1 fit,
            // and levels 2 to 4 must be dropped instead of written past the array.
            const int end = limits.storage2d - 2;
            tables[TEXTURETABLE_2D].Set(end, storage);
            // Not before every level has a layout: a draw would read an
            // image that never had one.
            for (int mip = 0; mip < 4; ++mip) storage->SetLayout(mip, 0, VK_IMAGE_LAYOUT_GENERAL);
            // Level 4 still has no layout, so the whole texture is held back from both storage
            // bindings, including the four levels that are ready.
            BindlessDescriptors partial = GatherBindlessDescriptors(device, tables, limits);
            EXPECT_EQ(partial.images[16][0].texture, device.placeholders[GPUDevice::PLACEHOLDER_STORAGE2D]);
            EXPECT_EQ(partial.images[13][0].texture, device.placeholders[GPUDevice::PLACEHOLDER_STORAGE2D]);
            storage->SetLayout(4, 0, VK_IMAGE_LAYOUT_GENERAL);
            BindlessDescriptors filled = GatherBindlessDescriptors(device, tables, limits);
            const auto& images = filled.images[16];
            ASSERT_EQ(int(images.size()), limits.storage2d);
            for (int mip = 0; mip < 5; ++mip)
            {
                EXPECT_EQ(images[size_t(mip)].texture, storage);
                // Each element shows a single level, so element i needs the view of level i and
                // not the view of the whole texture.
                EXPECT_EQ(images[size_t(mip)].view, storage->GetSubresourceView(0, mip));
            }
            // The run covers elements 0 to 4, so the next one must be untouched.
            EXPECT_EQ(images[5].texture, device.placeholders[GPUDevice::PLACEHOLDER_STORAGE2D]);
            EXPECT_EQ(images[size_t(end)].view, storage->GetSubresourceView(0, 0));
            EXPECT_EQ(images[size_t(end) + 1].view, storage->GetSubresourceView(0, 1));
            EXPECT_EQ(filled.images[13][0].texture, storage);
            // Textures no upload or pass gave a layout stay out of every
            // binding: a volume, a shadow map, a multisampled target.
            struct Unset
            {
                TextureType type;
                int format;
                int flags;
                int samples;
                TextureTableKind table;
                uint32_t binding;
                GPUDevice::Placeholder fallback;
            };
            const Unset unset[] = {
                {TEXTURE_3D, TEXTURE_RGBA, 0, 0, TEXTURETABLE_VOLUME, 11, GPUDevice::PLACEHOLDER_VOLUME},
                {TEXTURE_2D, TEXTURE_DEPTH, RenderTexture::FLAG_SHADOW | TEXTURE_RENDERTARGET, 0, TEXTURETABLE_SHADOW2D,
                 8, GPUDevice::PLACEHOLDER_SHADOW2D},
                {TEXTURE_2D, TEXTURE_RGBA, TEXTURE_RENDERTARGET, 4, TEXTURETABLE_MULTISAMPLE2D, 19,
                 GPUDevice::PLACEHOLDER_MULTISAMPLE2D},
            };
            for (const Unset& c : unset)
            {
                // The texture is built directly because the Texture helper has no parameter for
                // the sample count.
                auto texture = std::make_shared<RenderTexture>();
                ASSERT_TRUE(texture->Initialize(c.type, c.format, 8, 8, 1, c.samples, false, 1, TextureFlags(c.flags), 0, 0));
                // Element 1 is checked before and after the layout is set, so the same slot has to
                // change from the placeholder to the texture.
                tables[c.table].Set(1, texture);
                EXPECT_EQ(GatherBindlessDescriptors(device, tables, limits).images[c.binding][1].texture,
                          device.placeholders[c.fallback])
                    << "binding " << c.binding;
                texture->SetLayout(0, 0, VK_IMAGE_LAYOUT_GENERAL);
                EXPECT_EQ(GatherBindlessDescriptors(device, tables, limits).images[c.binding][1].texture, texture)
                    << "binding " << c.binding;
            }
            // Storage textures are sampled only once they are in the general layout.
            EXPECT_EQ(filled.images[6][0].texture, storage);
            storage->SetLayout(0, 0, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            EXPECT_EQ(GatherBindlessDescriptors(device, tables, limits).images[6][0].texture,
                      device.placeholders[GPUDevice::PLACEHOLDER_2D]);
        });
    }

    // A plain TEST, so the set-up of GPUTest does not run for it.
    TEST(RenderSkeleton, TheBoneBlockIsUnsetUntilItsCommandRuns)
    {
        auto skeleton = std::make_shared<RenderSkeleton>();
        EXPECT_EQ(skeleton->boneblock, -1);
        // The command holds its own reference to the skeleton, which keeps it alive until the
        // render thread has run the command.
        AddRenderCommand("SetBoneBlock", [skeleton] { skeleton->SetBoneBlock(7); });
        EXPECT_EQ(skeleton->boneblock, -1);
        // The empty call returns only after the render thread has worked through the commands
        // queued before it, so the block is set by the next line.
        OnRenderThread([] {});
        EXPECT_EQ(skeleton->boneblock, 7);
    }
}
