// Render materials: the 544-byte record they write into the device's
// material buffer, their ids, pipeline settings and descriptor sets.

#include <cstring>

#include "ClearingContext.h"
#include "GPUTestSupport.h"

#include "Core/IDSystem.h"
#include "Files/Buffer.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderMaterial.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace
    {
        // The number for GetSharedBuffer; the place in the device's array is one less.
        constexpr GPUDevice::SharedBuffer MaterialBuffer = GPUDevice::SHAREDBUFFER_MATERIALS;

        // The record of a material nothing was changed on, laid out by hand.
        std::vector<uint8_t> DefaultRecord()
        {
            std::vector<uint8_t> bytes(544, 0);
            // Writes floats one after another from the offset: put(112, {1.5f, 0.1f}) fills bytes
            // 112 to 119.
            auto put = [&](size_t offset, std::initializer_list<float> values) {
                for (float value : values)
                {
                    std::memcpy(bytes.data() + offset, &value, 4);
                    offset += 4;
                }
            };
            put(0, {1, 1, 1, 1});         // colour
            put(32, {1, 1, 1, 1});        // secondary colour
            put(84, {1});                 // roughness
            put(92, {1, 1, 1, 1});        // extra scale, extra scale 3
            put(112, {1.5f, 0.1f});       // refraction index and parameter
            put(120, {0.05f, -0.025f});   // displacement
            // Bytes of 0xFF make 32 integers of -1, the index of a slot without a texture, at
            // bytes 128 to 255.
            std::memset(bytes.data() + 128, 0xFF, 32 * 4);
            // Sixteen mappings of 16 bytes, from 256 to 511, with the first two values 1 and the
            // last two 0. The 32 bytes after them stay zero.
            for (size_t slot = 0; slot < 16; ++slot) put(256 + slot * 16, {1, 1, 0, 0});
            return bytes;
        }

        // Reads the buffer's shadow, so a record can be checked as soon as WriteModifiedMaterials
        // has run, without a frame or a read back from the GPU.
        std::vector<uint8_t> WrittenRecord(int id)
        {
            const auto& buffer = GPU().device->GetSharedBuffer(MaterialBuffer);
            std::vector<uint8_t> bytes(544);
            // The record of an id ends at (id + 1) * 544, so id 1 needs 1088 bytes. A shorter
            // buffer gives an empty vector instead of a read past its end.
            if (buffer->GetSize() < uint64_t(id + 1) * 544) return {};
            std::memcpy(bytes.data(), static_cast<const uint8_t*>(buffer->GetShadow()->Data()) + id * 544, 544);
            return bytes;
        }

        // The same bytes seen as the struct, for tests that look at single fields. The copy needs
        // the struct to be exactly as long as the record.
        GPUMaterial Written(int id)
        {
            GPUMaterial record;
            std::vector<uint8_t> bytes = WrittenRecord(id);
            if (bytes.size() == sizeof(record)) std::memcpy(&record, bytes.data(), sizeof(record));
            return record;
        }

        // Two steps, as the constructor takes the id and Initialize then makes the material ready
        // to be written.
        std::shared_ptr<RenderMaterial> Material()
        {
            auto material = std::make_shared<RenderMaterial>();
            material->Initialize();
            return material;
        }

        // The format is a plain number, so tests can pass formats that have no named constant
        // here.
        std::shared_ptr<RenderTexture> Texture(int format, int width = 8, int height = 8)
        {
            auto texture = std::make_shared<RenderTexture>();
            texture->Initialize(TEXTURE_2D, format, width, height, 1, 0, false, 1, TextureFlags(0), 1, 0);
            return texture;
        }

        // Writes of the buffer's range at the offset, since its ranges were last copied.
        int WritesAt(uint64_t offset)
        {
            int writes = 0;
            for (const VkBufferCopy& range : GPU().device->GetSharedBuffer(MaterialBuffer)->GetDirtyRanges())
                writes += range.dstOffset == offset;
            return writes;
        }
    }

    using RenderMaterialTest = GPUTest;

    // The manager's allocator is swapped for a new manager's, whose
    // numbering starts where a run's does.
    TEST_F(RenderMaterialTest, IdsStartAtOneAndEndAt65535AndFreedIdsAreTakenAgain)
    {
        std::vector<uint8_t> record;
        int firstid = 0, refusedid = 0, reusedid = 0;
        auto lines = PrintedBy([&] {
            OnRenderThread([&] {
                RenderingThreadManager& manager = RenderManager();
                RenderingThreadManager fresh;
                // Swapped, not replaced, so the manager's own allocator waits in the local one and
                // other tests keep their ids.
                std::swap(manager.materialids, fresh.materialids);
                auto first = Material();
                firstid = first->id;
                manager.WriteModifiedMaterials();
                // Taken now, because the material is dropped further down and its id given out
                // again.
                record = WrittenRecord(1);

                // Takes the remaining ids in one block, so that together with the first material
                // none is left.
                const int rest = manager.materialids->Allocate(RenderMaterial::MaxMaterials - 1);
                auto refused = std::make_shared<RenderMaterial>();
                // The id is already settled by the constructor: -1 says that none was free.
                refusedid = refused->id;
                refused->Initialize();
                refused->SetColor(Vec4(1, 0, 0, 1));
                // A material without an id has no place in the buffer, so its setter must not
                // queue it for writing.
                EXPECT_TRUE(manager.modifiedmaterials.empty());
                manager.materialids->Free(rest);
                // Returned before the allocators are swapped back, so the id goes to the allocator
                // that gave it.
                first.reset();
                // The temporary lives to the end of this statement, so its id too is returned
                // before the swap.
                reusedid = std::make_shared<RenderMaterial>()->id;
                std::swap(manager.materialids, fresh.materialids);
            });
        });
        EXPECT_EQ(firstid, 1);
        // Id 1 lies at 1 * 544, so the record at byte 0 belongs to no material given out here.
        EXPECT_EQ(record, DefaultRecord()) << "the first record lies at byte 544";
        EXPECT_EQ(refusedid, -1);
        // One line for the id that could not be had, then two for the uses of the material without
        // one.
        EXPECT_EQ(lines, (std::vector<WString>{WString("Error: Too many materials."), WString("Error: Assert failed."),
                                               WString("Error: Assert failed.")}));
        EXPECT_EQ(reusedid, 1);
    }

    TEST_F(RenderMaterialTest, TheRecordDerivesFlagsEmissionTexturesAndClampsItsValues)
    {
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            // Its size differs from the 8 x 8 of the others and is not square, so the texture size
            // in the record tells which texture it came from, and which way round.
            auto rgba = Texture(TEXTURE_RGBA, 32, 16);
            auto bc5 = Texture(141);
            auto twochannel = Texture(16);

            // One row per check: a change made to a fresh material, with the flags and the
            // emission expected in its record afterwards.
            struct Case
            {
                const char* what;
                std::function<void(RenderMaterial&)> change;
                uint32_t flags;
                std::array<float, 3> emission;
            };
            // The flags add up as bits: 2 for the first transparency, 4 for a normal map with two
            // channels, 8 for the second transparency. The last row is 8 + 4 = 12. Slot 1 holds
            // the normal map and slot 4 the emission texture, which turns an unset emission into
            // white.
            const Case cases[] = {
                {"nothing", [](RenderMaterial&) {}, 0, {0, 0, 0}},
                {"an emission texture", [&](RenderMaterial& m) { m.SetTexture(rgba, 4); }, 0, {1, 1, 1}},
                {"an emission texture and a colour",
                 [&](RenderMaterial& m) {
                     m.SetTexture(rgba, 4);
                     // A colour set by hand wins over the white that the texture alone would give.
                     m.SetEmission(0.5f, 0.25f, 0.0f);
                 },
                 0,
                 {0.5f, 0.25f, 0.0f}},
                {"a BC5 normal map", [&](RenderMaterial& m) { m.SetTexture(bc5, 1); }, 4, {0, 0, 0}},
                {"a two-channel normal map", [&](RenderMaterial& m) { m.SetTexture(twochannel, 1); }, 4, {0, 0, 0}},
                {"an RGBA normal map", [&](RenderMaterial& m) { m.SetTexture(rgba, 1); }, 0, {0, 0, 0}},
                {"transparency", [&](RenderMaterial& m) { m.SetTransparent(1); }, 2, {0, 0, 0}},
                {"the second transparency and a BC5 normal map",
                 [&](RenderMaterial& m) {
                     m.SetTransparent(2);
                     m.SetTexture(bc5, 1);
                 },
                 12,
                 {0, 0, 0}},
            };
            for (const Case& c : cases)
            {
                SCOPED_TRACE(c.what);
                // A new material per case, so that no change carries over into the next one.
                auto material = Material();
                c.change(*material);
                manager.WriteModifiedMaterials();
                const GPUMaterial record = Written(material->id);
                EXPECT_EQ(record.flags, c.flags);
                EXPECT_EQ(record.emission, c.emission);
            }

            // Indices are bindless slots; the size is that of the
            // lowest-numbered texture; values are clamped into the record.
            auto material = Material();
            // Slot 5 is filled before slot 2 on purpose: the size must follow the lowest slot, 32
            // x 16, and not the texture set first.
            material->SetTexture(bc5, 5);
            material->SetTexture(rgba, 2);
            // Both values lie outside 0 to 1, one on each side: 3 becomes 1, and the roughness of
            // -1 below becomes 0.
            material->SetMetalness(3.0f);
            material->SetRoughness(-1.0f);
            material->SetDisplacement(Vec2(0.5f, 0.25f));
            // Slot 15 is the last of the record's sixteen mappings.
            material->SetTextureMapping(15, Vec4(2, 3, 4, 5), false);
            manager.WriteModifiedMaterials();
            GPUMaterial record = Written(material->id);
            EXPECT_EQ(record.textureindex[2], rgba->GetBindlessIndex());
            EXPECT_EQ(record.textureindex[5], bc5->GetBindlessIndex());
            EXPECT_EQ(record.textureindex[0], -1);
            EXPECT_EQ(record.texturesize, (std::array<int32_t, 2>{32, 16}));
            EXPECT_EQ(record.metalness, 1.0f);
            EXPECT_EQ(record.roughness, 0.0f);
            EXPECT_EQ(record.displacement, (std::array<float, 2>{0.5f, 0.25f}));
            EXPECT_EQ(record.texturemapping[15], (std::array<float, 4>{2, 3, 4, 5}));
        });
    }

    TEST_F(RenderMaterialTest, SetterEdgesWriteOnceAndChangeNothingOutOfRange)
    {
        // Declared out here because a second call on the render thread goes on with the same
        // material.
        std::shared_ptr<RenderMaterial> material;
        std::shared_ptr<RenderTexture> texture;
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            material = Material();
            texture = Texture(TEXTURE_RGBA);
            // Writes the new material first, so that its initial write is not counted with the
            // setters below.
            manager.WriteModifiedMaterials();

            // Ten setters before the next list: one write.
            const uint64_t offset = uint64_t(material->id) * 544;
            const int before = WritesAt(offset);
            material->SetColor(Vec4(0.5f, 0.5f, 0.5f, 1));
            material->SetEmission(1, 0, 0);
            material->SetSecondaryColor(Vec4(0, 1, 0, 1));
            material->SetMetalness(0.5f);
            material->SetRoughness(0.5f);
            material->SetTransparent(1);
            material->SetAlphaMask(0.5f);
            material->SetTexture(texture, 0);
            material->SetTextureMapping(1, Vec4(2, 2, 0, 0), false);
            material->SetRefractionParameter(0.2f);
            manager.WriteModifiedMaterials();
            // The second call finds nothing modified and must not write, so the difference below
            // stays at 1.
            manager.WriteModifiedMaterials();
            EXPECT_EQ(WritesAt(offset) - before, 1);
            EXPECT_EQ(Written(material->id).color, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}));

            // Slots outside the 32 change nothing; neither does an equal
            // displacement.
            material->SetTexture(texture, 32);
            material->SetTexture(texture, -1);
            // Equal to the default displacement, so the material must not be marked as modified.
            material->SetDisplacement(Vec2(0.05f, -0.025f));
            EXPECT_TRUE(manager.modifiedmaterials.empty());

            // Depth write needs depth test.
            material->SetDepthTest(false);
            // The wish is remembered while the depth test is off: the setting stays false here and
            // turns true once the test is switched on, without a second call.
            material->SetDepthWrite(true);
            EXPECT_FALSE(material->pipelinesettings.depthwrite);
            material->SetDepthTest(true);
            EXPECT_TRUE(material->pipelinesettings.depthwrite);
            material->SetDepthWrite(false);
            EXPECT_FALSE(material->pipelinesettings.depthwrite);
        });

        // A mapping slot past the record's sixteen is refused there too.
        std::array<float, 4> mapping{};
        // Starts as true, so the check below fails if the lambda never gets to set it.
        bool modified = true;
        auto lines = PrintedBy([&] {
            OnRenderThread([&] {
                material->SetTextureMapping(16, Vec4(9, 9, 9, 9), false);
                // Slot 15 is the neighbour that a write just before the end would hit; it must
                // still have its default mapping.
                mapping = material->record.texturemapping[15];
                modified = RenderManager().modifiedmaterials.count(material) != 0;
            });
        });
        EXPECT_EQ(lines, std::vector<WString>{WString("Error: Assert failed.")});
        EXPECT_EQ(mapping, (std::array<float, 4>{1, 1, 0, 0}));
        EXPECT_FALSE(modified);
        // Both were made on the render thread and are dropped there.
        OnRenderThread([&] { material.reset(), texture.reset(); });
    }

    TEST_F(RenderMaterialTest, ADescriptorSetLastsUntilATextureChangesOrADeviceBufferGrows)
    {
        OnRenderThread([&] {
            auto context = std::make_shared<ClearingContext>();
            // The context is never initialized and has no window; the device is what this test
            // gives it for making descriptor sets.
            context->device = GPU().device;
            auto material = Material();
            auto texture = Texture(TEXTURE_RGBA);
            material->SetTexture(texture, 0);

            material->UpdateDescriptorSet(context, 0);
            const auto first = material->GetDescriptorSet(context, 0);
            ASSERT_NE(first, nullptr);
            // The second argument picks one of several sets kept apart: updating number 0 leaves
            // number 1 without a set.
            EXPECT_EQ(material->GetDescriptorSet(context, 1), nullptr);
            material->UpdateDescriptorSet(context, 0);
            EXPECT_EQ(material->GetDescriptorSet(context, 0), first) << "nothing changed";

            // A grown buffer stands in for the device's for a moment, so the
            // device keeps its own size for the other tests.
            auto& buffer = GPU().device->sharedbuffers[MaterialBuffer - 1];
            auto grown = std::make_shared<GPUBuffer>(GPU().device, true);
            // One record longer than the original, with the same usage and memory, so size and
            // identity are what differ.
            ASSERT_TRUE(grown->Initialize(buffer->GetSize() + 544, buffer->GetUsage(), buffer->GetMemoryUsage()));
            std::swap(buffer, grown);
            material->UpdateDescriptorSet(context, 0);
            // Swapped back right after the update. The grown buffer lives on in the local until
            // the end of the lambda, as the new set refers to it.
            std::swap(buffer, grown);
            const auto second = material->GetDescriptorSet(context, 0);
            EXPECT_NE(second, first) << "the material buffer grew";
            EXPECT_NE(second, nullptr);

            material->SetTexture(nullptr, 0);
            // Changing a texture drops the set at once; there is none until the next update makes
            // it.
            EXPECT_EQ(material->GetDescriptorSet(context, 0), nullptr);
            // Waits for the GPU before the material, the texture, the grown buffer and the context
            // are destroyed at the end of the lambda.
            GPU().device->WaitIdle();
        });
    }
}
