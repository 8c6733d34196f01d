// Window render contexts driven frame by frame on the render thread: the
// swap chain, captures, recreation, the transfer pass and the lifetime of
// GPU objects behind the frame fences. The frames clear the image to the
// context's clear colour, so captures are compared with that colour.

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "ClearingContext.h"
#include "GPUTestSupport.h"

#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Graphics/TextureFormat.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    // Fixture behind these tests. Open makes the window on the test's own thread and the context
    // on the render thread, Frames then drives the context there, and TearDown undoes both.
    // Results come back through locals and the context's public fields, which a test reads between
    // two calls to the render thread.
    class PresentationTest : public GPUTest
    {
    protected:
        std::shared_ptr<Window> window;
        std::shared_ptr<ClearingContext> context;
        // Stands in for the framebuffer that owns the context.
        std::shared_ptr<Object> owner = std::make_shared<Object>();
        // The components are whole bytes, so no rounding blurs a comparison: 0.2 * 255 = 51, 0.4 *
        // 255 = 102 and 0.6 * 255 = 153.
        const Vec4 clear = Vec4(0.2f, 0.4f, 0.6f, 1.0f);

        // Must run before Frames, which uses the context without a check. Window and swap chain
        // get the same width and height, so captures have that size too.
        void Open(int width, int height)
        {
            window = OpenWindow("Presentation", width, height);
            ASSERT_NE(window, nullptr);
            context = std::make_shared<ClearingContext>();
            // Colour and owner are in place before Initialize, so no frame can be recorded without
            // them.
            context->SetClearColor(clear);
            context->owner = owner;
            OnRenderThread([&] { context->Initialize(window, width, height); });
            ASSERT_TRUE(context->initialized);
        }

        // Frames submitted and presented on the render thread, one call.
        int Frames(int count)
        {
            // The lambda counts into this local by reference and the count is returned right
            // after, which relies on OnRenderThread coming back once the lambda has run.
            int submitted = 0;
            OnRenderThread([&] {
                for (int i = 0; i < count; ++i)
                {
                    // A frame that was not submitted has nothing to present and does not count:
                    // with a window without area, Frames(3) returns 0.
                    if (!context->Frame(false)) continue;
                    ++submitted;
                    context->Present();
                }
            });
            return submitted;
        }

        void TearDown() override
        {
            // The context is released on the render thread, where it was initialized, and lets go
            // of the window before the window goes. It is null when Open stopped at the window.
            if (context) OnRenderThread([&] { context->Release(); });
            context.reset();
            window.reset();
            GPUTest::TearDown();
        }
    };

    TEST_F(PresentationTest, AClearedWindowCapturesAsItsClearColour)
    {
        Open(256, 256);
        OnRenderThread([&] { context->RequestCapture(0, nullptr); });
        // A single frame is enough: the capture requested before it has already finished when the
        // frame has been presented.
        ASSERT_EQ(Frames(1), 1);
        ASSERT_EQ(context->finishedcaptures.size(), 1u);
        const FrameCapture& capture = context->finishedcaptures[0];
        EXPECT_EQ(capture.owner, owner);
        ASSERT_NE(capture.pixmap, nullptr);
        SaveCapture(capture.pixmap, "AClearedWindowCapturesAsItsClearColour");
        EXPECT_EQ(capture.pixmap->size, iVec2(256, 256));
        EXPECT_EQ(capture.pixmap->format, TextureFormat(44));
        // Checks the helper itself against numbers worked out by hand, blue first: 0.6 gives 153,
        // 0.4 gives 102, 0.2 gives 51. Otherwise a mistake in Bgra could hide in the pixel
        // comparison below.
        EXPECT_EQ(Bgra(clear), (std::array<int, 4>{153, 102, 51, 255}));
        EXPECT_EQ(PixelsOff(*capture.pixmap, Bgra(clear)), 0);
    }

    // Requests two captures at once and steps single frames to see when they finish, then lets the
    // owner go with a third request still waiting.
    TEST_F(PresentationTest, CapturesAreServedOnePerFrameInOrderAndThoseOfAGoneOwnerAreDropped)
    {
        Open(64, 64);
        auto extra = std::make_shared<Object>();
        OnRenderThread([&] {
            // The tags 1 and 2 tell the captures apart afterwards; the extra object must come back
            // with the first one.
            context->RequestCapture(1, extra);
            context->RequestCapture(2, nullptr);
        });
        std::vector<size_t> finished;
        for (int frame = 0; frame < 3; ++frame)
        {
            ASSERT_EQ(Frames(1), 1);
            // The total is noted after each single frame, because three frames in one call would
            // hide that the two captures were served by different frames.
            finished.push_back(context->finishedcaptures.size());
        }
        // Frame one serves tag 1, frame two serves tag 2, and frame three finds no request left,
        // so the total stays at 2.
        EXPECT_EQ(finished, (std::vector<size_t>{1, 2, 2}));
        ASSERT_EQ(context->finishedcaptures.size(), 2u);
        EXPECT_EQ(context->finishedcaptures[0].tag, 1);
        EXPECT_EQ(context->finishedcaptures[0].extra, extra);
        EXPECT_EQ(context->finishedcaptures[1].tag, 2);
        EXPECT_TRUE(context->pendingcaptures.empty());

        // The framebuffer went before its capture was served.
        context->finishedcaptures.clear();
        OnRenderThread([&] { context->RequestCapture(0, nullptr); });
        owner.reset();
        // The frame itself still goes through; just the request is dropped, leaving neither a
        // finished nor a pending capture.
        EXPECT_EQ(Frames(1), 1);
        EXPECT_TRUE(context->finishedcaptures.empty());
        EXPECT_TRUE(context->pendingcaptures.empty());
    }

    // The surface asks for three images under the virtual display: every
    // one of them is drawn and presented, each recorded once.
    TEST_F(PresentationTest, EveryImageOfTheSwapChainShowsTheFrameAndIsRecordedOnce)
    {
        Open(64, 64);
        // A set, so an image acquired again adds nothing; its size at the end is the number of
        // different images used.
        std::set<uint32_t> acquired;
        int wrong = 0;
        // Thirty frames give the three images ten turns apiece on average, enough for each to be
        // acquired without the test assuming an order.
        for (int frame = 0; frame < 30; ++frame)
        {
            OnRenderThread([&] { context->RequestCapture(frame, nullptr); });
            ASSERT_EQ(Frames(1), 1);
            acquired.insert(context->acquiredimage);
            ASSERT_EQ(context->finishedcaptures.size(), 1u);
            const auto& pixmap = context->finishedcaptures[0].pixmap;
            // A wrong frame is counted and saved instead of ending the test, so one run leaves a
            // picture of each bad frame.
            if (PixelsOff(*pixmap, Bgra(clear)) != 0)
            {
                ++wrong;
                SaveCapture(pixmap, "EveryImageOfTheSwapChainShowsTheFrame" + std::to_string(frame));
            }
            // Emptied per frame so that the size check above keeps meaning "this frame's capture".
            // The pixmap reference taken above ends here.
            context->finishedcaptures.clear();
        }
        EXPECT_EQ(context->images.size(), 3u);
        EXPECT_EQ(acquired.size(), context->images.size());
        EXPECT_EQ(wrong, 0);
        // One counter per image, expected as {1, 1, 1}: thirty frames were submitted, yet the
        // commands of an image were recorded once and then reused.
        EXPECT_EQ(context->recordings, std::vector<int>(context->images.size(), 1));
    }

    // An out-of-date swap chain is made again before the frame records
    // anything: its buffer range and texture level still reach the GPU.
    TEST_F(PresentationTest, AFrameWhoseImageIsOutOfDateKeepsItsUploads)
    {
        Open(64, 64);
        ASSERT_EQ(Frames(2), 2);
        std::vector<uint8_t> range(256), texels(64);
        // Since 7 is odd, the 256 bytes all differ: index 0 gives 3, index 36 gives 255 and index
        // 37 wraps from 262 to 6. A shifted or partial copy can't match.
        for (size_t i = 0; i < range.size(); ++i) range[i] = uint8_t(i * 7 + 3);
        // 64 bytes are 4 x 4 pixels of 4 bytes, running from 255 down to 192.
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(255 - i);
        // Away from the start of the buffer, so an upload that loses its destination offset lands
        // elsewhere and fails the comparison.
        const uint64_t offset = 4096;
        std::shared_ptr<RenderTexture> texture;
        bool submitted = false;
        OnRenderThread([&] {
            GPU().device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES)->Write(range.data(), offset, range.size());
            texture = std::make_shared<RenderTexture>();
            texture->Initialize(TEXTURE_2D, TEXTURE_RGBA, 4, 4, 1, 0, false, 1, TextureFlags(0), 0, 0);
            auto pixels = CreateBuffer(texels.size());
            pixels->Poke(0, texels.data(), texels.size());
            texture->SetPixels(pixels, 0, 0);
            // Set after the write and the pixels are queued and before the frame, so the uploads
            // are already waiting when the frame finds its swap chain out of date.
            context->outofdate = 1;
            submitted = context->Frame(false);
            if (submitted) context->Present();
        });
        // The frame is not lost to the recreation: the same call makes the swap chain again and
        // still submits.
        EXPECT_TRUE(submitted);
        EXPECT_EQ(context->outofdate.load(), 0);
        EXPECT_NE(context->swapchain, VK_NULL_HANDLE);
        EXPECT_FALSE(context->firstframe);
        std::vector<uint8_t> buffer, image;
        OnRenderThread([&] {
            // Reads from byte 0 through the end of the range, 4096 + 256 = 4352 bytes, which is
            // why the comparison below starts at the offset.
            buffer = ReadBack(GPU().device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_VERTICES), offset + range.size());
            EXPECT_EQ(texture->GetLayout(0, 0), VK_IMAGE_LAYOUT_GENERAL);
            image = ReadTexture(texture);
            // The texture was made on the render thread and its last reference is dropped there as
            // well.
            texture.reset();
        });
        ASSERT_EQ(buffer.size(), offset + range.size());
        EXPECT_TRUE(std::equal(range.begin(), range.end(), buffer.begin() + std::ptrdiff_t(offset)));
        EXPECT_EQ(image, texels);
    }

    // A rectangle queued on the device lands over the level uploaded before
    // it in the same frame; mip chains are built for the layers asked for.
    TEST_F(PresentationTest, TextureWorkQueuedOnTheDeviceReachesTheImages)
    {
        Open(64, 64);
        ASSERT_EQ(Frames(1), 1);
        std::shared_ptr<RenderTexture> texture, cube;
        std::vector<uint8_t> image;
        OnRenderThread([&] {
            texture = std::make_shared<RenderTexture>();
            texture->Initialize(TEXTURE_2D, TEXTURE_RGBA, 4, 4, 1, 0, false, 1, TextureFlags(0), 0, 0);
            // A level of zeros comes first, so that pixels outside the rectangle have a known
            // value and the order of the two uploads shows in the result.
            texture->SetPixels(Core::CreateZeroedBuffer(64), 0, 0);
            // Rows of 3 pixels; the rectangle starts at pixel (1, 1).
            auto source = CreateBuffer(3 * 3 * 4);
            // Pixel i of the source holds the number i in its four bytes, so each pixel read back
            // tells where it came from.
            for (uint32_t i = 0; i < 9; ++i) source->Poke(i * 4, &i, 4);
            RegionUpload region;
            region.texture = texture;
            region.pixels = source;
            region.extent = iVec3(2, 2, 1);
            // With rows of 3 pixels, the start (1, 1) is pixel 1 * 3 + 1 = 4. The 2 x 2 rectangle
            // therefore takes pixels 4 and 5, then 7 and 8.
            region.source = iVec2(1, 1);
            region.rowlength = 3;
            region.destination = iVec3(2, 1, 0);
            GPU().device->regionuploads.push_back(region);

            cube = std::make_shared<RenderTexture>();
            cube->Initialize(TEXTURE_CUBE, TEXTURE_RGBA, 8, 8, 1, 0, true, 6, TextureFlags(0), 1, 0);
            // The argument is a layer number: just layer 2 of the cube gets its chain, and the
            // other five must stay untouched.
            cube->BuildMipmaps(2);
            if (context->Frame(false)) context->Present();
            // The frame has to empty the queues it worked off, or the next frame would do the same
            // work again.
            EXPECT_TRUE(GPU().device->regionuploads.empty());
            EXPECT_TRUE(GPU().device->mipmaptextures.empty());
            EXPECT_TRUE(cube->GetMipmapFaces().empty());
            // Starts at mip 1, since level 0 is the source of the chain and not built by it. An
            // undefined layout shows that nothing has touched that layer's level.
            for (int mip = 1; mip < cube->CountMipmaps(); ++mip)
                for (int layer = 0; layer < 6; ++layer)
                    EXPECT_EQ(cube->GetLayout(mip, layer), layer == 2 ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED)
                        << "mip " << mip << ", layer " << layer;
            image = ReadTexture(texture);
            texture.reset();
            cube.reset();
        });
        std::vector<uint32_t> pixels(16, 0);
        // The index is row * 4 + column in the 4 x 4 image. The destination (2, 1) puts 4 and 5 in
        // row 1, columns 2 and 3, and 7 and 8 right below them.
        pixels[1 * 4 + 2] = 4;
        pixels[1 * 4 + 3] = 5;
        pixels[2 * 4 + 2] = 7;
        pixels[2 * 4 + 3] = 8;
        ASSERT_EQ(image.size(), 64u);
        std::vector<uint32_t> read(16);
        std::memcpy(read.data(), image.data(), 64);
        EXPECT_EQ(read, pixels);
    }

    // The indirect buffer keeps its own copy of the draw records, so the
    // list can let go of them; a buffer that cannot grow stays as it was.
    // The test grows buffers of its own in the places of the device's
    // indirect buffer and shared buffer 3, and puts the device's back.
    TEST_F(PresentationTest, TheTransferPassCopiesDrawRecordsAndKeepsBuffersThatCannotGrow)
    {
        Open(64, 64);
        ASSERT_EQ(Frames(2), 2);
        const GPUDevice::SharedBuffer number = GPUDevice::SHAREDBUFFER_MATERIALS;
        std::shared_ptr<GPUBuffer> savedindirect, savedbuffer;
        OnRenderThread([&] {
            auto& shared = GPU().device->sharedbuffers;
            // Same size, usage and memory as the original, so the frames treat it alike, while
            // growing it leaves the device's own buffer at its size.
            auto standin = [](const std::shared_ptr<GPUBuffer>& original) {
                auto buffer = std::make_shared<GPUBuffer>(GPU().device, true);
                buffer->Initialize(original->GetSize(), original->GetUsage(), original->GetMemoryUsage());
                return buffer;
            };
            // Shared buffers are numbered from one but stored from zero, hence the minus one at
            // each direct access to the array.
            savedindirect = std::exchange(shared[GPUDevice::SHAREDBUFFER_INDIRECT - 1],
                                          standin(shared[GPUDevice::SHAREDBUFFER_INDIRECT - 1]));
            savedbuffer = std::exchange(shared[number - 1], standin(shared[number - 1]));
            context->RebuildTextureSet();
        });
        // The destructor puts the buffers back on each way out, including an ASSERT that returns
        // early. It is declared after the saved buffers, which its lambda holds by reference, so
        // it runs before they are destroyed.
        struct Restore
        {
            std::function<void()> run;
            ~Restore() { run(); }
        } restore{[&] {
            OnRenderThread([&] {
                auto& shared = GPU().device->sharedbuffers;
                shared[GPUDevice::SHAREDBUFFER_INDIRECT - 1] = savedindirect;
                shared[number - 1] = savedbuffer;
                context->RebuildTextureSet();
            });
        }};
        auto list = std::make_shared<Culling::VisibilityList>();
        list->cullingbuffer = context->cullingbuffer;
        // Gives the five fields different patterns, so swapped fields or records show: record 2 is
        // {6, 3, 10, -5, 22}. It returns a copy, because the frame empties the list itself.
        auto fill = [&list](size_t count) {
            list->commands.resize(count);
            for (size_t i = 0; i < count; ++i)
                list->commands[i] = {uint32_t(i * 3), uint32_t(i + 1), uint32_t(i * 5), int32_t(i) - 7, uint32_t(i * 11)};
            return list->commands;
        };
        // Looked up afresh at each call, because growing puts a new buffer object in the device's
        // array.
        auto indirect = [] { return GPU().device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_INDIRECT); };
        auto readindirect = [&](size_t count) {
            std::vector<Culling::DrawCommand> commands(count);
            OnRenderThread([&] {
                auto bytes = ReadBack(indirect(), count * sizeof(Culling::DrawCommand));
                std::memcpy(commands.data(), bytes.data(), bytes.size());
            });
            return commands;
        };
        // Compares the raw bytes, with the sizes checked first so that memcmp stays within both
        // vectors.
        auto same = [](const std::vector<Culling::DrawCommand>& a, const std::vector<Culling::DrawCommand>& b) {
            return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
        };

        std::vector<Culling::DrawCommand> expected;
        OnRenderThread([&] {
            expected = fill(100);
            context->visibilitylist = list;
        });
        ASSERT_EQ(Frames(1), 1);
        EXPECT_TRUE(list->commands.empty());
        // Zero capacity means that the list gave its memory back, where a plain clear() would have
        // kept it.
        EXPECT_EQ(list->commands.capacity(), 0u);
        EXPECT_TRUE(same(readindirect(100), expected));

        // 1000 records do not fit: the buffer must grow, and growing fails.
        std::shared_ptr<GPUBuffer> before;
        std::vector<WString> printed = PrintedBy([&] {
            OnRenderThread([&] {
                expected = fill(1000);
                before = indirect();
                // Fails one allocation and no more, so the frame after this one can grow the
                // buffer without further setup.
                GPU().device->GetAllocator()->FailNextAllocation();
                if (context->Frame(false)) context->Present();
            });
        });
        ASSERT_EQ(printed.size(), 1u);
        // rfind with position 0 matches at the start alone, so it tests for a prefix. The size is
        // 1000 records of five 4-byte fields, 20000 bytes.
        EXPECT_EQ(printed[0].ToUtf8().rfind("Error: Failed to create a GPU buffer of 20000 bytes", 0), 0u)
            << printed[0].ToUtf8();
        EXPECT_EQ(indirect(), before);
        // The records stay in the list when they could not be copied; that is what lets the next
        // frame try again.
        EXPECT_EQ(list->commands.size(), 1000u);
        ASSERT_EQ(Frames(1), 1);
        EXPECT_NE(indirect(), before);
        EXPECT_TRUE(list->commands.empty());
        EXPECT_TRUE(same(readindirect(1000), expected));
        // Takes the list away from the context, so the frames below deal with the shared buffer
        // alone.
        OnRenderThread([&] { context->visibilitylist.reset(); });

        // A shared buffer that outgrew its allocation: while it cannot grow
        // it stays with its range waiting; then it grows with its contents.
        std::vector<uint8_t> first(256, 0x5A), second(128, 0xC3);
        uint64_t oldsize = 0;
        OnRenderThread([&] {
            auto buffer = GPU().device->GetSharedBuffer(number);
            buffer->Write(first.data(), 0, first.size());
        });
        // This frame copies the first range to the GPU, so later just the second one is left
        // waiting.
        ASSERT_EQ(Frames(1), 1);
        printed = PrintedBy([&] {
            OnRenderThread([&] {
                auto buffer = GPU().device->GetSharedBuffer(number);
                before = buffer;
                // Read before SetSize changes it; the offsets below are measured from the old end.
                oldsize = buffer->GetSize();
                buffer->SetSize(oldsize + 65536);
                // Begins 100 bytes past the old end, so this range has no place in the old
                // allocation and can be copied only after the buffer has grown.
                buffer->Write(second.data(), oldsize + 100, second.size());
                GPU().device->GetAllocator()->FailNextAllocation();
                if (context->Frame(false)) context->Present();
            });
        });
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0].ToUtf8().rfind("Error: Failed to create a GPU buffer", 0), 0u) << printed[0].ToUtf8();
        EXPECT_EQ(GPU().device->GetSharedBuffer(number), before);
        // One range, not two: the first went with the earlier frame, and the second is kept
        // although the buffer could not grow.
        EXPECT_EQ(before->GetDirtyRanges().size(), 1u);
        ASSERT_EQ(Frames(1), 1);
        EXPECT_NE(GPU().device->GetSharedBuffer(number), before);
        std::vector<uint8_t> bytes;
        OnRenderThread([&] { bytes = ReadBack(GPU().device->GetSharedBuffer(number), oldsize + 65536); });
        ASSERT_EQ(bytes.size(), oldsize + 65536);
        // The first bytes were not written again, so finding them here shows that growing carried
        // the old contents into the new buffer.
        EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin()));
        EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + std::ptrdiff_t(oldsize + 100)));
    }

    // A buffer and a texture that a submitted frame uses, dropped while it
    // runs, are destroyed once its fence has signalled: the next frame waits
    // for the other slot, the one after that for theirs.
    TEST_F(PresentationTest, ObjectsDroppedWhileTheirFrameRunsLiveUntilItsFence)
    {
        Open(64, 64);
        // Runs a few frames first so that both frame slots have been used before allocations are
        // counted.
        ASSERT_EQ(Frames(4), 4);
        auto renderworld = std::make_shared<RenderWorld>();
        GPUAllocator* allocator = GPU().device->GetAllocator();
        uint32_t made = 0, dropped = 0, afternext = 0, afterfence = 0;
        // The whole sequence is one call on the render thread, so no other work there can change
        // the allocation count between the readings.
        OnRenderThread([&] {
            const auto& device = GPU().device;
            auto buffer = std::make_shared<GPUBuffer>(device, false);
            buffer->Initialize(4096, VK_BUFFER_USAGE_TRANSFER_DST_BIT, MEMORY_USAGE_GPU_ONLY);
            auto texture = std::make_shared<RenderTexture>();
            texture->Initialize(TEXTURE_2D, TEXTURE_RGBA, 16, 16, 1, 0, false, 1, TextureFlags(0), 0, 0);
            // Counted with both objects alive; the later readings are compared with this one.
            made = allocator->GetStatistics().allocations;
            // The hook names the objects by handle only, so the frame's
            // command buffers hold nothing of them.
            renderworld->AddHook(
                RenderWorld::HOOK_TRANSFER,
                [vkbuffer = buffer->GetHandle(), image = texture->GetImage()](const VkRenderer& renderer,
                                                                            std::shared_ptr<Object>) {
                    // Filling the whole buffer makes the submitted commands really use it; this
                    // needs the transfer destination usage it was created with.
                    vkCmdFillBuffer(renderer.commandbuffer, vkbuffer, 0, VK_WHOLE_SIZE, 0x01020304);
                    // The fields not set below are zero, so the old layout is undefined: earlier
                    // contents may be discarded, which is fine because the clear overwrites the
                    // whole level.
                    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
                    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
                    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                    barrier.image = image;
                    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                    vkCmdPipelineBarrier(renderer.commandbuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
                    VkClearColorValue color{{1.0f, 0.0f, 0.0f, 1.0f}};
                    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                    vkCmdClearColorImage(renderer.commandbuffer, image, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &range);
                },
                nullptr, false);
            // The hook was added with false as its last argument, so it runs in the next frame
            // alone. Later frames must not record it again, as its handles then belong to dropped
            // objects.
            RenderManager().currentrenderworld = renderworld;
            if (context->Frame(false)) context->Present();
            // Dropped right after the submit, while the GPU may still be working with them.
            buffer.reset();
            texture.reset();
            dropped = allocator->GetStatistics().allocations;
            if (context->Frame(false)) context->Present();
            afternext = allocator->GetStatistics().allocations;
            if (context->Frame(false)) context->Present();
            afterfence = allocator->GetStatistics().allocations;
            RenderManager().currentrenderworld.reset();
        });
        EXPECT_EQ(dropped, made);
        EXPECT_EQ(afternext, made);
        // Both go together, the buffer and the texture. Had the count been 40 when they were made,
        // the three readings would be 40, 40 and 38.
        EXPECT_EQ(afterfence, made - 2);
    }

    TEST_F(PresentationTest, TransferHooksRunOnceOrEveryFrameAndGoWithTheirObject)
    {
        Open(64, 64);
        auto renderworld = std::make_shared<RenderWorld>();
        auto extra = std::make_shared<Object>();
        std::vector<std::string> calls;
        // Makes a hook that notes its name, so the order of the entries is the order in which the
        // hooks ran.
        auto hook = [&calls](const char* name) {
            return [&calls, name](const VkRenderer& renderer, std::shared_ptr<Object>) {
                EXPECT_NE(renderer.commandbuffer, VK_NULL_HANDLE);
                calls.push_back(name);
            };
        };
        OnRenderThread([&] {
            // The last argument decides between one run and a run per frame; the object before it
            // ties a hook to that object's life.
            renderworld->AddHook(RenderWorld::HOOK_TRANSFER, hook("once"), nullptr, false);
            renderworld->AddHook(RenderWorld::HOOK_TRANSFER, hook("always"), nullptr, true);
            renderworld->AddHook(RenderWorld::HOOK_TRANSFER, hook("with object"), extra, true);
            renderworld->AddHook(RenderWorld::HOOK_RENDER, hook("render"), nullptr, true);
            // Without a current render world no hook runs.
            if (context->Frame(false)) context->Present();
            RenderManager().currentrenderworld = renderworld;
            if (context->Frame(false)) context->Present();
        });
        // The frames' command buffers do not keep it: it goes at once.
        std::weak_ptr<Object> gone = extra;
        extra.reset();
        EXPECT_TRUE(gone.expired());
        OnRenderThread([&] {
            if (context->Frame(false)) context->Present();
            RenderManager().currentrenderworld.reset();
        });
        // The first three come from the first frame with a render world, the last from the frame
        // after the object went. "render" is missing because its hook belongs to another stage.
        EXPECT_EQ(calls, (std::vector<std::string>{"once", "always", "with object", "always"}));
        // Just "always" is left: the hook that had run once and the one whose object had gone were
        // taken out of the list.
        EXPECT_EQ(renderworld->hooks[RenderWorld::HOOK_TRANSFER].size(), 1u);
    }

    TEST_F(PresentationTest, AWindowWithoutAreaSkipsFramesAndVerticalSyncRebuildsOnlyOnChange)
    {
        Open(64, 64);
        ASSERT_EQ(Frames(1), 1);
        const VkSwapchainKHR first = context->swapchain;
        // Vertical sync was already off, so the swap chain must remain the very same handle.
        OnRenderThread([&] { context->SetVSync(false); });
        EXPECT_EQ(context->swapchain, first);

        context->zeroextent = true;
        // Starts at -1, so a count that was never assigned can't pass for zero submitted frames.
        int submitted = -1;
        std::vector<WString> printed = PrintedBy([&] {
            // Here the setting does change, but without area no swap chain can be made. The handle
            // stays null, the frames are skipped, and nothing is printed, since this is no error.
            OnRenderThread([&] { context->SetVSync(true); });
            submitted = Frames(3);
        });
        EXPECT_EQ(submitted, 0);
        EXPECT_EQ(context->swapchain, VK_NULL_HANDLE);
        EXPECT_TRUE(printed.empty());

        context->zeroextent = false;
        // No call asks for the swap chain: the frame makes it again by itself once there is area,
        // with the vertical sync set in the meantime.
        ASSERT_EQ(Frames(1), 1);
        EXPECT_EQ(context->swapchaininfo.presentMode, VK_PRESENT_MODE_FIFO_KHR);
        OnRenderThread([&] { context->SetVSync(false); });
        ASSERT_EQ(Frames(1), 1);
        const auto& modes = GPU().device->presentmodes;
        // Vulkan guarantees FIFO but not immediate presentation, so the device's list is checked
        // before the mode is expected.
        ASSERT_NE(std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR), modes.end());
        EXPECT_EQ(context->swapchaininfo.presentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    }
}
