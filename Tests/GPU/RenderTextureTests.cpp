// Render textures on the device: their levels, formats and slots, the
// requests the render thread refuses (with an "Error: " line, running on),
// the pixels that reach the image, and the render thread's bone texture.

#include <cstring>

#include "ClearingContext.h"
#include "GPUTestSupport.h"

#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace
    {
        // The result of Initialize is dropped on purpose: a refused request still gives back an
        // object, and the tests tell refusal from its null image or its slot of -1. Call it on the
        // render thread, as the tests here do through OnRenderThread.
        std::shared_ptr<RenderTexture> Made(TextureType type, int format, int width, int height, bool mipmapped,
                                            int layers = 1, int flags = 0, int mipmaps = 0)
        {
            auto texture = std::make_shared<RenderTexture>();
            texture->Initialize(type, format, width, height, 1, 0, mipmapped, layers, TextureFlags(flags), 1, mipmaps);
            return texture;
        }

        // Bytes whose every position differs from its neighbours.
        std::shared_ptr<Buffer> Pattern(uint64_t size, uint8_t seed)
        {
            // Neighbours differ by 13, so a shift by a few bytes shows in a comparison. With seed
            // 7 the bytes run 7, 20, 33 and so on, wrapping at 256; the sequence repeats every 256
            // bytes. Two seeds keep two patterns apart.
            auto buffer = CreateBuffer(size);
            auto* bytes = static_cast<uint8_t*>(buffer->Data());
            for (uint64_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 13 + seed);
            return buffer;
        }
    }

    using RenderTextureTest = GPUTest;

    TEST_F(RenderTextureTest, LevelCountsAndSizesFollowTheFloorRule)
    {
        // An ASSERT that fails in here returns from the lambda alone, so whatever follows
        // OnRenderThread in a test still runs.
        OnRenderThread([&] {
            auto wide = Made(TEXTURE_2D, TEXTURE_RGBA, 1024, 512, true);
            // The longer side sets the count: 1024 halves ten times to reach 1, which gives levels
            // 0 to 10. The height of 512 is down to 1 at level 9 and has to stay 1 at level 10
            // instead of falling to 0.
            EXPECT_EQ(wide->CountMipmaps(), 11);
            EXPECT_EQ(wide->GetWidth(10), 1);
            EXPECT_EQ(wide->GetHeight(10), 1);
            EXPECT_EQ(wide->GetHeight(9), 1);

            // Odd sizes round down: 25 gives 12 and 3 gives 1. Level 3 is therefore 12 by 12
            // texels of 4 bytes, 576 bytes in all.
            auto odd = Made(TEXTURE_2D, TEXTURE_RGBA, 100, 100, true);
            ASSERT_EQ(odd->CountMipmaps(), 7);
            std::vector<int> widths;
            for (int mip = 0; mip < odd->CountMipmaps(); ++mip) widths.push_back(odd->GetWidth(mip));
            EXPECT_EQ(widths, (std::vector<int>{100, 50, 25, 12, 6, 3, 1}));
            EXPECT_EQ(odd->GetDataSize(3), 12u * 12u * 4u);

            // The main thread's count wins over the derived one.
            auto compressed = Made(TEXTURE_2D, TEXTURE_BC7, 256, 256, true, 1, 0, 7);
            // A full chain for 256 would have 9 levels, so 7 can only come from the count passed
            // in.
            EXPECT_EQ(compressed->CountMipmaps(), 7);
            EXPECT_NE(compressed->GetImage(), VkImage(VK_NULL_HANDLE));

            // Without mipmaps the size plays no part: 64 by 16 could have 7 levels but gets one.
            EXPECT_EQ(Made(TEXTURE_2D, TEXTURE_RGBA, 64, 16, false)->CountMipmaps(), 1);

            auto depth = Made(TEXTURE_2D, TEXTURE_DEPTH, 16, 16, false);
            // The device picks the real depth format, so the texture reports that one and not the
            // constant it was asked for. Only the depth and colour bits of the aspect are checked,
            // because a depth format may carry stencil as well.
            EXPECT_EQ(depth->GetFormat(), GPU().device->depthformat);
            const VkImageAspectFlags aspect = depth->GetAspect();
            EXPECT_TRUE(aspect & VK_IMAGE_ASPECT_DEPTH_BIT);
            EXPECT_FALSE(aspect & VK_IMAGE_ASPECT_COLOR_BIT);
        });
    }

    TEST_F(RenderTextureTest, RefusedRequestsPrintAnErrorAndLeaveTheThreadRunning)
    {
        // Declared ahead of the cases because their lambdas capture these by reference. The
        // pointers are still null when the table is built and are filled before the first request
        // runs.
        std::shared_ptr<RenderTexture> texture, full, cube, wide;
        struct Case
        {
            const char* what;
            std::function<bool()> request;
            const char* line;
        };
        // Each request returns true if it got through, so false is the wanted answer. Those that
        // build a texture turn its image handle into that answer. The first cube is kept so that
        // its slot can be looked at after the loop.
        std::vector<Case> cases = {
            {"a second Initialize",
             [&] { return texture->Initialize(TEXTURE_2D, TEXTURE_RGBA, 8, 8, 1, 0, false, 1, TextureFlags(0), 1, 0); },
             "Error: Texture is already initialized."},
            {"an unsigned integer cube", [&] { return (cube = Made(TEXTURE_CUBE, 98, 8, 8, false, 6))->GetImage() != nullptr; },
             "Error: Cubemaps with integer image formats are not allowed."},
            {"a signed integer cube", [&] { return Made(TEXTURE_CUBE, 99, 8, 8, false, 6)->GetImage() != nullptr; },
             "Error: Cubemaps with integer image formats are not allowed."},
            {"a width of 0", [&] { return Made(TEXTURE_2D, TEXTURE_RGBA, 0, 8, false)->GetImage() != nullptr; },
             "Error: Assert failed."},
            {"more levels than the size has",
             [&] { return Made(TEXTURE_2D, TEXTURE_RGBA, 8, 8, true, 1, 0, 5)->GetImage() != nullptr; },
             "Error: Assert failed."},
            // Eight bytes a texel where the format has sixteen.
            {"a short buffer", [&] { return wide->SetPixels(CreateBuffer(8 * 8 * 8), 0, 0); }, "Error: Assert failed."},
            {"a level the image lacks", [&] { return texture->SetPixels(CreateBuffer(64), 4, 0); },
             "Error: Assert failed."},
            {"a layer the image lacks", [&] { return texture->SetPixels(CreateBuffer(8 * 8 * 4), 0, 1); },
             "Error: Assert failed."},
            {"no pixels", [&] { return texture->SetPixels(nullptr, 0, 0); }, "Error: Assert failed."},
        };
        // The 8 by 8 texture has levels 0 to 3 and one layer, which makes level 4 and layer 1 the
        // first ones out of range. The wide one needs 1024 bytes for its level, twice the 512 that
        // the short buffer case sends.
        OnRenderThread([&] {
            texture = Made(TEXTURE_2D, TEXTURE_RGBA, 8, 8, true);
            wide = Made(TEXTURE_2D, 109, 8, 8, false);
            ASSERT_EQ(wide->GetDataSize(0), 8u * 8u * 16u);
        });
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            // Starts as true so that a request that never ran fails the test too.
            bool done = true;
            // The whole list is compared, so a second line, or none, is a failure as well.
            EXPECT_EQ(PrintedBy([&] { OnRenderThread([&] { done = c.request(); }); }),
                      std::vector<WString>{WString(c.line)});
            EXPECT_FALSE(done);
        }
        // A refused upload must not stay behind in the pending pixels, where a later frame would
        // pick it up.
        EXPECT_TRUE(texture->GetPendingPixels().empty());
        EXPECT_TRUE(wide->GetPendingPixels().empty());
        EXPECT_EQ(cube->GetBindlessIndex(), -1);

        // With every 2D slot taken the next 2D texture stays empty.
        std::vector<WString> lines;
        lines = PrintedBy([&] {
            OnRenderThread([&] {
                RenderingThreadManager& manager = RenderManager();
                Core::IDSystem& slots = *manager.texturetables[TEXTURETABLE_2D].slots;
                // One by one: textures of earlier tests may have left
                // free slots below the high-water mark.
                std::vector<int> taken;
                // Ends when the last usable slot has been handed out or when Allocate returns a
                // negative number. The result is stored before it is tested, so the list can end
                // with a negative entry, which the freeing loop below skips.
                for (int slot = 0; slot >= 0 && slot < manager.texturelimits.texture2d - 1;)
                    taken.push_back(slot = slots.Allocate(1));
                // Must come between taking the slots and freeing them. The slots go back within
                // the same job, so nothing else on the render thread meets a full table.
                full = Made(TEXTURE_2D, TEXTURE_RGBA, 8, 8, false);
                for (int slot : taken)
                    if (slot >= 0) slots.Free(slot);
            });
        });
        EXPECT_EQ(lines, std::vector<WString>{WString("Error: Too many 2D textures.")});
        EXPECT_EQ(full->GetImage(), VkImage(VK_NULL_HANDLE));
        EXPECT_EQ(full->GetBindlessIndex(), -1);
        bool next = false;
        OnRenderThread([&] { next = Made(TEXTURE_2D, TEXTURE_RGBA, 8, 8, false)->GetBindlessIndex() >= 0; });
        EXPECT_TRUE(next) << "the thread runs on and the freed slots are taken again";
        // The test's references are dropped on the render thread, where the textures were made and
        // used, and not when the function returns on the main thread. The lambdas in the table
        // hold only references to these pointers and keep nothing alive.
        OnRenderThread([&] { texture.reset(), full.reset(), cube.reset(), wide.reset(); });
    }

    TEST_F(RenderTextureTest, ACubeIsCompleteOnceEveryFaceOfEveryLevelHasPixels)
    {
        OnRenderThread([&] {
            // Sides of 8, 4, 2 and 1 make four levels, and with six faces that is 24 pieces to
            // fill.
            auto cube = Made(TEXTURE_CUBE, TEXTURE_RGBA, 8, 8, true, 6);
            ASSERT_EQ(cube->CountMipmaps(), 4);
            EXPECT_FALSE(cube->IsComplete());
            for (int mip = 0; mip < 4; ++mip)
                for (int face = 0; face < 6; ++face)
                {
                    // The gap sits in the middle of the order, with all of level 3 sent after it.
                    // A check that looked only at the first level or at the last upload would call
                    // this cube complete with 23 of 24 pieces.
                    if (mip == 2 && face == 5) continue;
                    ASSERT_TRUE(cube->SetPixels(CreateBuffer(cube->GetDataSize(mip)), mip, face));
                }
            EXPECT_FALSE(cube->IsComplete()) << "face 5 of level 2 is missing";
            ASSERT_TRUE(cube->SetPixels(CreateBuffer(cube->GetDataSize(2)), 2, 5));
            EXPECT_TRUE(cube->IsComplete());
        });
    }

    TEST_F(RenderTextureTest, ARectangleOfAPixmapMustMatchItsFormatAndFitBothSides)
    {
        // The pixmap is twice as wide and high as the 16 by 16 texture below, so a rectangle can
        // fit one side and overrun the other, and each limit is tested alone.
        auto pixmap = CreatePixmap(32, 32, TEXTURE_RGBA);
        auto other = CreatePixmap(32, 32, TEXTURE_BGRA);
        struct Case
        {
            const char* what;
            std::shared_ptr<Pixmap> pixmap;
            int x, y, width, height, dstx, dsty, mip;
            const char* line;
        };
        // The numbers are x, y, width, height, target x, target y and level. Past the pixmap is 20
        // + 16 = 36 against 32; past the texture is 1 + 16 = 17 against 16. Level 1 is 8 by 8, too
        // small for 16, and the last level is 4, so 9 does not exist.
        const Case cases[] = {
            {"another format", other, 0, 0, 4, 4, 0, 0, 0,
             "Error: Pixmap format in Texture::SetSubPixels() must match texture."},
            {"past the pixmap", pixmap, 20, 0, 16, 16, 0, 0, 0, "Error: Assert failed."},
            {"negative source", pixmap, -1, 0, 4, 4, 0, 0, 0, "Error: Assert failed."},
            {"past the texture", pixmap, 0, 0, 16, 16, 1, 0, 0, "Error: Assert failed."},
            // The texture is wide enough, its level 1 is not.
            {"past the level", pixmap, 0, 0, 16, 16, 0, 0, 1, "Error: Assert failed."},
            {"a level the image lacks", pixmap, 0, 0, 1, 1, 0, 0, 9, "Error: Assert failed."},
        };
        std::shared_ptr<RenderTexture> texture;
        OnRenderThread([&] { texture = Made(TEXTURE_2D, TEXTURE_RGBA, 16, 16, true); });
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            bool queued = true;
            EXPECT_EQ(PrintedBy([&] {
                          OnRenderThread([&] {
                              queued = texture->SetSubPixels(c.pixmap, c.x, c.y, c.width, c.height, c.dstx, c.dsty,
                                                             c.mip, 0);
                          });
                      }),
                      std::vector<WString>{WString(c.line)});
            EXPECT_FALSE(queued);
        }
        OnRenderThread([&] {
            // Refusal has to come before anything is queued on the device, or the next frame would
            // copy a bad region.
            EXPECT_TRUE(GPU().device->regionuploads.empty());
            texture.reset();
        });
    }

    // Pixels reach an image only when a frame is recorded and presented, so these tests need a
    // window and a context. The order in a test is to queue uploads, call Frame, then read the
    // texture back, all on the render thread.
    class TexturePixelsTest : public GPUTest
    {
    protected:
        std::shared_ptr<Window> window;
        std::shared_ptr<ClearingContext> context;
        std::shared_ptr<Object> owner = std::make_shared<Object>();

        void SetUp() override
        {
            GPUTest::SetUp();
            window = OpenWindow("Texture pixels", 32, 32);
            ASSERT_NE(window, nullptr);
            context = std::make_shared<ClearingContext>();
            context->owner = owner;
            // The context is set up on the render thread, and its owner has to be assigned before
            // that. OnRenderThread waits, so the flag can be read right after.
            OnRenderThread([&] { context->Initialize(window, 32, 32); });
            ASSERT_TRUE(context->initialized);
        }

        // Render thread: one frame, whose transfer pass carries the uploads.
        void Frame()
        {
            // If the frame cannot start, this returns before Present. It leaves only this
            // function, and the calling test goes on.
            ASSERT_TRUE(context->Frame(false));
            context->Present();
        }

        void TearDown() override
        {
            // TearDown also runs when SetUp stopped early, so the context may be null. It is
            // released on the render thread while its window still exists, and the base class
            // comes last.
            if (context) OnRenderThread([&] { context->Release(); });
            context.reset();
            window.reset();
            GPUTest::TearDown();
        }
    };

    TEST_F(TexturePixelsTest, UploadedLevelsAndRectanglesReadBackAsSent)
    {
        auto pixmap = CreatePixmap(32, 32, TEXTURE_RGBA, Pattern(32 * 32 * 4, 7));
        ASSERT_NE(pixmap, nullptr);
        const auto level = Pattern(16 * 16 * 4, 91);
        std::vector<uint8_t> whole, quarter;
        OnRenderThread([&] {
            auto texture = Made(TEXTURE_2D, TEXTURE_RGBA, 16, 16, false);
            ASSERT_TRUE(texture->SetPixels(level, 0, 0));
            EXPECT_TRUE(texture->IsComplete());
            Frame();
            whole = ReadTexture(texture);

            // The lower right quarter of the pixmap over the whole texture.
            auto target = Made(TEXTURE_2D, TEXTURE_RGBA, 16, 16, false);
            // The full level and the rectangle are queued for the same frame, so this also checks
            // their order: the rectangle has to land after the level or it would be overwritten.
            ASSERT_TRUE(target->SetPixels(CreateBuffer(16 * 16 * 4), 0, 0));
            ASSERT_TRUE(target->SetSubPixels(pixmap, 16, 16, 16, 16, 0, 0, 0, 0));
            Frame();
            quarter = ReadTexture(target);
        });
        ASSERT_EQ(whole.size(), level->GetSize());
        EXPECT_EQ(std::memcmp(whole.data(), level->Data(), whole.size()), 0);

        ASSERT_EQ(quarter.size(), 16u * 16u * 4u);
        const auto* source = static_cast<const uint8_t*>(pixmap->pixels->Data());
        int wrong = 0;
        // A texture row is 16 * 4 = 64 bytes, a pixmap row 32 * 4 = 128. The quarter starts 16
        // rows down and 64 bytes in, so its row 0 is compared with the source from byte 16 * 128 +
        // 64 = 2112. Counting bad rows gives one failure instead of sixteen.
        for (int row = 0; row < 16; ++row)
            wrong += std::memcmp(quarter.data() + row * 64, source + (row + 16) * 128 + 64, 64) != 0;
        EXPECT_EQ(wrong, 0);
    }

    TEST_F(TexturePixelsTest, ChangedBoneRowsReachOnlyTheTextureTheyAreSentTo)
    {
        // Bytes in one row of the bone texture: 512 texels of 8 bytes.
        constexpr uint64_t Row = 4096;
        auto base = Pattern(4 * Row, 1);
        // Rows 1 and 3, 20 texels (10 records) each, packed; the rest of
        // each row is left as it was.
        auto packed = Pattern(2 * 160, 77);
        // Each span is a first row and a count. The packed data holds 20 * 8 = 160 bytes a row
        // with no gaps, so its first 160 bytes belong to row 1 and the next 160 to row 3.
        const std::vector<Core::BoneRowSpan> spans = {{1, 1}, {3, 1}};
        std::vector<uint8_t> changed(static_cast<const uint8_t*>(base->Data()),
                                     static_cast<const uint8_t*>(base->Data()) + base->GetSize());
        // The expected result is built by hand: only the first 160 bytes of rows 1 and 3, at
        // offsets 4096 and 12288, differ from the base.
        std::memcpy(changed.data() + 1 * Row, packed->Data(), 160);
        std::memcpy(changed.data() + 3 * Row, static_cast<const uint8_t*>(packed->Data()) + 160, 160);

        std::vector<uint8_t> written, other;
        bool wanted = false, wrongheight = false, missing = false;
        int index = -1;
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            // The manager outlives a single test, so its bone state is reset first. An index of 1
            // makes the next update go to texture 0.
            manager.bonetextures = {};
            manager.bonetextureindex = 1;
            manager.bonedatawanted = false;
            // No texture to take rows yet: the whole data is asked for.
            manager.UpdateBoneRows(packed, 4, 20, spans);
            // The exchange reads the request and clears it, so the later check sees only a new
            // one. A refused update must also leave the index alone and make no texture.
            missing = manager.bonedatawanted.exchange(false) && manager.bonetextureindex == 1 &&
                      !manager.bonetextures[0] && !manager.bonetextures[1];

            auto copy = CreateBuffer(base->GetSize());
            std::memcpy(copy->Data(), base->Data(), base->GetSize());
            // Two updates fill textures 0 and 1 with equal rows and bring the index back to 1. Any
            // difference found later therefore comes from the spans.
            manager.UpdateBoneTexture(base);
            manager.UpdateBoneTexture(copy);
            Frame();
            manager.UpdateBoneRows(packed, 4, 20, spans);
            wanted = manager.bonedatawanted.load();
            index = manager.bonetextureindex;
            Frame();
            written = ReadTexture(manager.GetBoneTexture());
            // The index now names the texture that took the rows, so 1 minus it is the other one.
            other = ReadTexture(manager.bonetextures[size_t(1 - index)]);

            // Rows of another height are not this texture's.
            manager.UpdateBoneRows(packed, 5, 20, spans);
            // Five rows do not match textures of four, so the full data is asked for again and the
            // index stays put.
            wrongheight = manager.bonedatawanted.exchange(false) && manager.bonetextureindex == index;
            manager.bonetextures = {};
        });
        EXPECT_TRUE(missing);
        EXPECT_FALSE(wanted);
        EXPECT_EQ(index, 0);
        EXPECT_TRUE(wrongheight);
        ASSERT_EQ(written.size(), changed.size());
        EXPECT_EQ(std::memcmp(written.data(), changed.data(), changed.size()), 0);
        ASSERT_EQ(other.size(), base->GetSize());
        EXPECT_EQ(std::memcmp(other.data(), base->Data(), other.size()), 0) << "the texture drawn before keeps its rows";
    }

    TEST_F(RenderTextureTest, RowsOutsideTheBufferOrTheLevelAreRefused)
    {
        struct Case
        {
            const char* what;
            bool compressed;
            int width, first, count, dsty;
            uint64_t bytes;
        };
        // An 8 x 4 RGBA16F texture: 64 bytes a row.
        const Case cases[] = {
            {"past the buffer", false, 8, 1, 2, 0, 2 * 64},
            {"past the level", false, 8, 0, 2, 3, 4 * 64},
            {"wider than the level", false, 9, 0, 1, 0, 4 * 72},
            {"no rows", false, 8, 0, 0, 0, 4 * 64},
            {"a block-compressed texture", true, 4, 0, 1, 0, 4096},
        };
        std::shared_ptr<RenderTexture> plain, compressed;
        OnRenderThread([&] {
            plain = Made(TEXTURE_2D, 97, 8, 4, false);
            compressed = Made(TEXTURE_2D, TEXTURE_BC7, 8, 4, false);
        });
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            bool queued = true;
            EXPECT_EQ(PrintedBy([&] {
                          OnRenderThread([&] {
                              queued = (c.compressed ? compressed : plain)
                                           ->SetRows(CreateBuffer(c.bytes), c.width, c.first, c.count, c.dsty);
                          });
                      }),
                      std::vector<WString>{WString("Error: Assert failed.")});
            EXPECT_FALSE(queued);
        }
        OnRenderThread([&] {
            EXPECT_TRUE(GPU().device->regionuploads.empty());
            plain.reset(), compressed.reset();
        });
    }

    TEST_F(RenderTextureTest, BoneDataAlternatesBetweenTwoTexturesOfItsRowCount)
    {
        OnRenderThread([&] {
            RenderingThreadManager& manager = RenderManager();
            auto& textures = manager.bonetextures;
            textures = {};
            manager.bonetextureindex = 1;
            // 8192 bytes at 4096 a row make the two rows expected below.
            auto first = CreateBuffer(8192);
            manager.UpdateBoneTexture(first);
            EXPECT_EQ(manager.bonetextureindex, 0);
            ASSERT_NE(textures[0], nullptr);
            EXPECT_EQ(textures[0]->GetSize(), iVec3(512, 2, 1));
            EXPECT_EQ(textures[0]->GetFormat(), 97);
            // Compares pointers, not contents: the texture must hold the very buffer it was given.
            EXPECT_EQ(textures[0]->GetPendingPixels()[0][0], first);
            EXPECT_EQ(textures[1], nullptr);
            EXPECT_EQ(manager.GetBoneTexture(), textures[0]);

            // Three rows now, written to the other texture. The one with two rows is dropped here
            // rather than when its turn comes.
            manager.UpdateBoneTexture(CreateBuffer(12288));
            EXPECT_EQ(manager.bonetextureindex, 1);
            ASSERT_NE(textures[1], nullptr);
            EXPECT_EQ(textures[1]->GetSize(), iVec3(512, 3, 1));
            EXPECT_EQ(textures[0], nullptr) << "two rows no longer fit the data";

            // The extra 100 bytes do not fill a row: 12388 / 4096 rounds down to 3, so the size
            // stays the same.
            auto third = CreateBuffer(12288 + 100);
            manager.UpdateBoneTexture(third);
            EXPECT_EQ(manager.bonetextureindex, 0);
            ASSERT_NE(textures[0], nullptr);
            EXPECT_EQ(textures[0]->GetSize(), iVec3(512, 3, 1));
            EXPECT_EQ(manager.GetBoneTexture(), textures[0]);
            EXPECT_EQ(textures[0]->GetPendingPixels()[0][0], third);
            // Leaves the manager without bone textures for the tests that follow.
            textures = {};
        });
    }
}
