// Lights in a frame recorded by the window's render context, from lists
// made here: each light's shadow pass with its views, the static cache drawn
// once and copied under the live map, the barrier that leaves every light's
// depth readable, and a probe captured and filtered in the same frame. The
// context notes each camera pass and cube filtering it records, then
// records it as the engine does; the frames run on the device with the
// validation layer on.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "GPUTestSupport.h"
#include "PassContext.h"
#include "TexelReading.h"

#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingThreadManager.h"
#include "Render/RenderCamera.h"
#include "Render/RenderLight.h"
#include "Render/RenderTexture.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Culling/VisibilityList.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderBuffer.h"
#include "Render/Vulkan/RenderContext.h"
#include "Render/Vulkan/VkCheck.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace shadowpasses
    {
        // A window context that notes what its frames record.
        class ShadowContext : public RenderContext
        {
        public:
            // What the context knew of one camera pass. The fields are filled in two moments: all
            // but the drawn buffer before the engine records the pass, the drawn buffer after it.
            struct Pass
            {
                std::shared_ptr<RenderCamera> camera;
                // First face and number of views handed to the engine. A whole cube is one pass:
                // face 0 with 6 views, not six passes of one view.
                int face = 0;
                int views = 0;
                // The light's static cache was dirty when the pass was recorded.
                bool cachedirty = false;
                // The buffer the target reference held once the pass was recorded. It tells a pass
                // into the static cache from one into the live map of the same light.
                std::shared_ptr<RenderBuffer> drawn;
            };
            // One cube filtering, noted before the engine records it, with the count of passes so
            // far, so that a test can place it among the camera passes.
            struct Filtering
            {
                std::shared_ptr<RenderTexture> source, destination;
                int mode = 0;
                // Camera passes recorded before it in the frame.
                size_t passesbefore = 0;
            };
            // Both lists hold shared pointers to cameras, buffers and textures. Draw empties them
            // at the start of a frame, and TearDown before the context is released.
            std::vector<Pass> passes;
            std::vector<Filtering> filterings;
            // Recorded after each camera pass.
            std::function<void(ShadowContext&, const Pass&)> afterpass;

            // Notes the pass around the engine's own recording: state the recording may change is
            // read first, the target after. The note joins the list before the hook runs, so the
            // hook finds its own pass already counted.
            std::shared_ptr<RenderBuffer> RecordCameraPass(std::shared_ptr<RenderBuffer>& target,
                                                           std::shared_ptr<GPUCommandBuffer> commands,
                                                           std::shared_ptr<RenderCamera> camera,
                                                           std::shared_ptr<Culling::CameraVisibilityList> list,
                                                           int face, int viewcount) override
            {
                Pass pass{camera, face, viewcount, false, nullptr};
                // The cast holds for lights alone, hence the test of the kind first: a plain
                // camera is no RenderLight. The flag is read before the base call because it is
                // down again by the end of a frame that drew the cache.
                if (camera->GetLightKind() >= 0) pass.cachedirty = static_cast<RenderLight&>(*camera).staticshadowpending;
                RenderContext::RecordCameraPass(target, commands, camera, list, face, viewcount);
                pass.drawn = target;
                passes.push_back(pass);
                // The frame is still being recorded here, so commands the hook adds land between
                // this pass and whatever the engine records next.
                if (afterpass) afterpass(*this, pass);
                return target;
            }

            void FilterCubemap(std::shared_ptr<RenderTexture> source, std::shared_ptr<RenderTexture> destination,
                               int mode) override
            {
                // The size of the list is the filtering's place in the frame: 1 means that exactly
                // one camera pass was recorded before it.
                filterings.push_back({source, destination, mode, passes.size()});
                RenderContext::FilterCubemap(source, destination, mode);
            }

            // Meant for the hook: the pointer is set while a frame is being recorded and must not
            // be followed outside of that.
            GPUCommandBuffer& Commands() { return *recordingcommands; }
        };

        // Render thread: a buffer of the light's shadow-map size with a depth
        // texture of the layers and, for probes, a mipmapped colour texture.
        std::shared_ptr<RenderBuffer> ShadowBuffer(int size, int layers, bool color)
        {
            auto buffer = std::make_shared<RenderBuffer>();
            // The colour choice enters twice, as the 1 or 0 and as the last argument, so spot,
            // box, directional and point maps and the static caches carry depth alone. A failed
            // Initialize marks the test as failed but still returns the buffer.
            EXPECT_TRUE(buffer->Initialize(97, size, size, 1, color ? 1 : 0, true, 0, true, layers, 0, color));
            return buffer;
        }

        // Render thread: a light of the kind whose live buffer has the layers.
        std::shared_ptr<RenderLight> Light(int kind, int size, int layers, const std::shared_ptr<RenderWorld>& world)
        {
            auto light = std::make_shared<RenderLight>();
            light->kind = kind;
            light->shadowmapsize = iVec2(size, size);
            light->world = world;
            // Only a probe needs colour, as its capture is what the cube filterings read. The
            // other kinds are read by their depth.
            light->shadowtarget = ShadowBuffer(size, layers, kind == RenderCamera::LIGHT_PROBE);
            // The render target starts as the live buffer itself; a test that wants a static cache
            // adds it as a second buffer in staticshadowtarget.
            light->rendertarget = light->shadowtarget;
            return light;
        }

        // Gives each camera a slot, found by the camera and its number, with a fresh list that
        // nothing is added to. The passes thus have no objects to draw, and what they leave in a
        // target comes from clears and copies.
        std::shared_ptr<Culling::VisibilityList> ListOf(const std::vector<std::shared_ptr<RenderCamera>>& cameras)
        {
            auto list = std::make_shared<Culling::VisibilityList>();
            for (const auto& camera : cameras)
                list->cameralists.Slot(camera, camera->cameranumber) = std::make_shared<Culling::CameraVisibilityList>();
            return list;
        }

        // Render thread: the depth of the first texel of each layer.
        std::vector<float> ReadDepth(const std::shared_ptr<RenderTexture>& texture)
        {
            const auto& device = GPU().device;
            const int layers = texture->GetLayers();
            const int format = texture->GetFormat();
            // Bytes of depth for each texel in the buffer, not in the image: Vulkan copies the
            // depth aspect by itself, so D16 with stencil still gives 2 bytes, and the 24-bit and
            // 32-bit formats give 4.
            const uint64_t texel = format == VK_FORMAT_D16_UNORM || format == VK_FORMAT_D16_UNORM_S8_UINT ? 2 : 4;
            auto readable = std::make_shared<GPUBuffer>(device, false);
            readable->Initialize(texel * uint64_t(layers), VK_BUFFER_USAGE_TRANSFER_DST_BIT, MEMORY_USAGE_GPU_TO_CPU);
            SubmitAndWait([&](GPUCommandBuffer& commands) {
                constexpr VkPipelineStageFlags Tests =
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
                // The layout of layer 0 stands for the whole texture: the transition back puts
                // every layer into it, so the layers must share one layout when this is called.
                const int before = texture->GetLayout(0, 0);
                commands.TransitionLayout(texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, Tests,
                                          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, layers);
                std::vector<VkBufferImageCopy> regions;
                // One texel a layer is enough, as the depths checked here come from clears of
                // whole layers or copies of them, which leave a layer uniform.
                for (int layer = 0; layer < layers; ++layer)
                {
                    VkBufferImageCopy region{};
                    region.bufferOffset = texel * uint64_t(layer);
                    region.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, uint32_t(layer), 1};
                    region.imageExtent = {1, 1, 1};
                    regions.push_back(region);
                }
                vkCmdCopyImageToBuffer(commands.GetHandle(), texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       readable->GetHandle(), uint32_t(regions.size()), regions.data());
                // Puts back the layout found, so that reading a map between two frames does not
                // change what the next frame starts from.
                commands.TransitionLayout(texture, before, VK_PIPELINE_STAGE_TRANSFER_BIT, Tests, 0, 0, layers);
            });
            void* mapped = nullptr;
            // The device writes this buffer, so it is mapped after SubmitAndWait has returned and
            // the copy is done.
            VkCheck(device->GetAllocator()->MapMemory(readable->GetAllocation(), &mapped));
            std::vector<float> depths;
            for (int layer = 0; layer < layers; ++layer)
            {
                const auto* bytes = static_cast<const uint8_t*>(mapped) + texel * uint64_t(layer);
                // Starts at zero because a 2-byte texel fills just half of the word; the rest must
                // not hold leftovers.
                uint32_t word = 0;
                std::memcpy(&word, bytes, size_t(texel));
                float value = 0.0f;
                // Float formats hand over their bits as they are. The others are fractions of the
                // largest integer: 0xFFFF in 16 bits or 0xFFFFFF in 24 bits gives 1.0. The 24-bit
                // mask drops the top byte, which holds no depth.
                if (format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D32_SFLOAT_S8_UINT)
                    std::memcpy(&value, &word, 4);
                else if (texel == 2)
                    value = float(word & 0xFFFF) / 65535.0f;
                else
                    value = float(word & 0xFFFFFF) / 16777215.0f;
                depths.push_back(value);
            }
            device->GetAllocator()->UnmapMemory(readable->GetAllocation());
            return depths;
        }

        // Render thread: records a clear of every layer of a depth texture
        // kept in the general layout, finished before anything after it.
        void ClearDepth(GPUCommandBuffer& commands, const std::shared_ptr<RenderTexture>& texture, float depth)
        {
            // The Vulkan calls below take the bare image handle, which does not keep the texture
            // alive until the commands have run.
            commands.Retain(texture);
            const VkClearDepthStencilValue value{depth, 0};
            // Depth aspect of mip 0 in every layer. Stencil lies outside the range, so the 0 in
            // the clear value is not written anywhere.
            const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, uint32_t(texture->GetLayers())};
            // Used on both sides of the clear. Before it, the pass that wrote the depth must be
            // finished, or its writes could land on top of the clear; after it, the cleared depth
            // must be visible to the copy or pass that follows. A memory barrier changes no
            // layout, so the image has to be in the general layout already.
            VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
            barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            vkCmdPipelineBarrier(commands.GetHandle(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
            vkCmdClearDepthStencilImage(commands.GetHandle(), texture->GetImage(), VK_IMAGE_LAYOUT_GENERAL, &value, 1,
                                        &range);
            vkCmdPipelineBarrier(commands.GetHandle(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                 VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        }

        // Render thread: a cube render target in RGBA16F, zero-filled.
        std::shared_ptr<RenderTexture> Cube(int size, bool mipmapped)
        {
            auto texture = std::make_shared<RenderTexture>();
            EXPECT_TRUE(texture->Initialize(TEXTURE_CUBE, 97, size, size, 1, 0, mipmapped, 6,
                                            TextureFlags(mipmapped ? 31 : 29), 1, 0));
            // Every level of all six faces gets zeros, so a colour found there later must have
            // been written by a filtering. The pixels reach the device with the next frame, which
            // is why the test draws an empty one first.
            for (int mip = 0; mip < texture->CountMipmaps(); ++mip)
                for (int layer = 0; layer < 6; ++layer)
                    texture->SetPixels(Core::CreateZeroedBuffer(texture->GetDataSize(mip)), mip, layer);
            return texture;
        }

        // Main thread: what the culling thread knows of the light once the
        // commands posted so far have run there.
        bool StaticShadowsDrawn(const std::shared_ptr<RenderLight>& light)
        {
            auto& manager = *Core::GameEngine::Get()->cullingthreadmanager;
            // Shared between this function and the posted command, so the promise lives until the
            // later of the two lets go of it.
            auto done = std::make_shared<std::promise<bool>>();
            std::future<bool> drawn = done->get_future();
            // The flag belongs to the culling thread, so it is read there and only its value
            // crosses over through the future. Reading it from the main thread would race with the
            // commands that set it.
            manager.AddCommand([culling = light->GetCullingLight(), done] {
                done->set_value(culling->staticshadowsdrawn);
            });
            manager.Submit();
            EXPECT_EQ(drawn.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            return drawn.get();
        }

        // Fixture with one small window, its noting context, and a world with a plain camera.
        // Objects of the renderer are made, changed and dropped on the render thread, while the
        // test body on the main thread calls Draw and looks at the notes between frames.
        class ShadowPassTest : public GPUTest
        {
        protected:
            std::shared_ptr<Window> window;
            std::shared_ptr<ShadowContext> context;
            std::shared_ptr<RenderWorld> world;
            // A camera drawing the window, listed with the lights.
            std::shared_ptr<RenderCamera> camera;

            void SetUp() override
            {
                GPUTest::SetUp();
                // A fatal assertion in the base SetUp returns from that function only, so its
                // failure has to be looked for here before the window is opened.
                if (HasFatalFailure()) return;
                window = OpenWindow("Shadow passes", 64, 48);
                ASSERT_NE(window, nullptr);
                context = std::make_shared<ShadowContext>();
                OnRenderThread([&] {
                    context->Initialize(window, 64, 48);
                    UseFullscreenQuad();
                    world = std::make_shared<RenderWorld>();
                    camera = std::make_shared<RenderCamera>();
                    camera->world = world;
                });
                // Asserted outside the lambda on purpose: a fatal assertion inside one ends just
                // the lambda, and SetUp would go on to draw with a context that is not ready.
                ASSERT_TRUE(context->initialized);
                // The first frame makes the swap chain.
                ASSERT_TRUE(Draw(nullptr));
            }

            void TearDown() override
            {
                // SetUp may have stopped before the context was made. Otherwise the list and notes
                // go first, since they hold lights, buffers and textures, and Release comes after
                // them, all on the render thread.
                if (context)
                    OnRenderThread([&] {
                        context->visibilitylist.reset();
                        context->passes.clear();
                        context->filterings.clear();
                        context->Release();
                    });
                context.reset();
                // The camera and the world were made on the render thread and lose the fixture's
                // references there too.
                OnRenderThread([&] {
                    camera.reset();
                    world.reset();
                });
                // Goes after the context, which was initialized on this window.
                window.reset();
                GPUTest::TearDown();
            }

            // One frame recorded from the list, submitted, presented and
            // waited for; the passes and filterings are this frame's.
            // Every image is recorded again unless recordall is off.
            bool Draw(std::shared_ptr<Culling::VisibilityList> list, bool recordall = true)
            {
                bool presented = false;
                OnRenderThread([&] {
                    context->passes.clear();
                    context->filterings.clear();
                    // A null list gives a frame without cameras, which the tests use to get fresh
                    // textures uploaded before the frame they check.
                    context->visibilitylist = std::move(list);
                    // Without it an image recorded earlier could be submitted again as it stands,
                    // and the notes of this frame would stay empty.
                    if (recordall) context->RequestRecordAll();
                    presented = context->Frame(false);
                    if (presented) context->Present();
                    // Waits for the device, so a test may read textures back, change lights or
                    // submit commands of its own as soon as Draw returns.
                    context->device->WaitIdle();
                });
                return presented;
            }

            // The passes of the frame that drew the camera.
            std::vector<ShadowContext::Pass> PassesOf(const std::shared_ptr<RenderCamera>& drawn)
            {
                // Keeps the order of recording: for a light whose cache is dirty, the cache's pass
                // comes out at index 0 and the live map's at index 1.
                std::vector<ShadowContext::Pass> found;
                for (const auto& pass : context->passes)
                    if (pass.camera == drawn) found.push_back(pass);
                return found;
            }
        };

        // Runs nine lights of different kinds and states through a single frame, then checks how
        // many passes each got, into which buffer, in which order, and the layout its depth ended
        // in. A second frame shows that a probe held back as pending is captured once it is ready.
        TEST_F(ShadowPassTest, EachLightDrawsItsViewsOnceAndTheBarrierLeavesReadyDepthsReadable)
        {
            // Each light's depth starts in a layout no pass leaves it in, so
            // the barrier (from the layout recorded) shows where it ran.
            constexpr int Untouched = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
            // One light with its state and what the frame should do with it. The drawnonce field
            // stands for two settings of the light: not realtime, and already rendered once.
            struct Case
            {
                const char* name;
                int kind, layers;
                bool hidden, pending, drawnonce;
                // Expected: shadow passes, camera-phase passes, final layout.
                int shadowpasses, capturepasses, layout;
            };
            // The last row has to stay the pending probe: the second half of the test reaches it
            // as the last light and makes it ready.
            const Case cases[] = {
                {"spot", RenderLight::LIGHT_SPOT, 1, false, false, false, 1, 0, VK_IMAGE_LAYOUT_GENERAL},
                {"box", RenderLight::LIGHT_BOX, 1, false, false, false, 1, 0, VK_IMAGE_LAYOUT_GENERAL},
                {"directional", RenderLight::LIGHT_DIRECTIONAL, 1, false, false, false, 1, 0, VK_IMAGE_LAYOUT_GENERAL},
                {"point", RenderLight::LIGHT_POINT, 6, false, false, false, 1, 0, VK_IMAGE_LAYOUT_GENERAL},
                {"hidden spot", RenderLight::LIGHT_SPOT, 1, true, false, false, 0, 0, Untouched},
                // Its shadow pass still runs (and leaves the map drawable).
                {"pending point", RenderLight::LIGHT_POINT, 6, false, true, false, 1, 0, VK_IMAGE_LAYOUT_GENERAL},
                {"probe", RenderCamera::LIGHT_PROBE, 6, false, false, false, 0, 1, VK_IMAGE_LAYOUT_GENERAL},
                // Not drawn this frame: only the barrier moves its depth.
                {"probe drawn once", RenderCamera::LIGHT_PROBE, 6, false, false, true, 0, 0, VK_IMAGE_LAYOUT_GENERAL},
                {"pending probe", RenderCamera::LIGHT_PROBE, 6, false, true, false, 0, 0, Untouched},
            };
            std::vector<std::shared_ptr<RenderLight>> lights;
            std::shared_ptr<Culling::VisibilityList> list;
            OnRenderThread([&] {
                // The window's camera is put first in the list though its pass is expected last,
                // so the order checked below comes from the recording and not from the list.
                std::vector<std::shared_ptr<RenderCamera>> cameras = {camera};
                for (const Case& c : cases)
                {
                    auto light = Light(c.kind, 16, c.layers, world);
                    light->hidden = c.hidden;
                    light->shadowmapspending = c.pending;
                    light->realtime = !c.drawnonce;
                    light->renderedonce = c.drawnonce;
                    lights.push_back(light);
                    cameras.push_back(light);
                }
                list = ListOf(cameras);
            });
            ASSERT_TRUE(Draw(nullptr)) << "uploads the zero-filled textures";
            // Done after the upload frame, so that only the frame under test can move a depth out
            // of the Untouched layout.
            OnRenderThread([&] {
                SubmitAndWait([&](GPUCommandBuffer& commands) {
                    for (const auto& light : lights)
                        commands.TransitionLayout(light->shadowtarget->depthattachment, Untouched,
                                                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                                                  0, 0, light->shadowtarget->depthattachment->GetLayers());
                });
            });

            ASSERT_TRUE(Draw(list));
            OnRenderThread([&] {
                // Spot, box, directional, point and pending point make the five. The hidden spot
                // is left out, and the three probes are captured in the camera phase instead of
                // counting here.
                EXPECT_EQ(world->shadowupdates, 5) << "every shadow-casting light that is not hidden";
                EXPECT_TRUE(world->probes.empty()) << "the probe list is emptied once filtered";
                ASSERT_FALSE(context->passes.empty());
                // The shadow maps come first, the window's camera last.
                EXPECT_EQ(context->passes.back().camera, camera);
                EXPECT_EQ(PassesOf(camera).size(), 1u);
                // Starts past the end, meaning none found, and drops to the first pass of a kind
                // of 0 or less, a probe or plain camera. With this table, passes 0 to 4 are shadow
                // maps, 5 is the probe and 6 the window's camera, so the value becomes 5 and
                // nothing from there on may be a shadow pass.
                size_t firstcapture = context->passes.size();
                for (size_t n = 0; n < context->passes.size(); ++n)
                    if (context->passes[n].camera->GetLightKind() <= 0) firstcapture = std::min(firstcapture, n);
                for (size_t n = firstcapture; n < context->passes.size(); ++n)
                    EXPECT_LE(context->passes[n].camera->GetLightKind(), 0) << "a shadow pass after the cameras";

                for (size_t n = 0; n < std::size(cases); ++n)
                {
                    const Case& c = cases[n];
                    const auto& light = lights[n];
                    const std::vector<ShadowContext::Pass> passes = PassesOf(light);
                    const int views = c.kind == RenderCamera::LIGHT_PROBE || c.kind == RenderLight::LIGHT_POINT ? 6 : 1;
                    // At most one of the two counts is 1 in each row, so a light drawn in both
                    // phases would fail here, as would one drawn twice.
                    ASSERT_EQ(int(passes.size()), c.shadowpasses + c.capturepasses) << c.name;
                    for (const auto& pass : passes)
                    {
                        EXPECT_EQ(pass.face, 0) << c.name;
                        EXPECT_EQ(pass.views, views) << c.name;
                        EXPECT_EQ(pass.drawn, light->shadowtarget) << c.name << ": its own buffer";
                    }
                    const auto& depth = light->shadowtarget->depthattachment;
                    // Layouts are kept for each layer, so a barrier that reached only the first
                    // face of a cube would show up here.
                    for (int layer = 0; layer < c.layers; ++layer)
                        EXPECT_EQ(depth->GetLayout(0, layer), c.layout) << c.name << " layer " << layer;
                    if (c.kind != RenderCamera::LIGHT_PROBE) continue;
                    // True for the probe captured now and for the one drawn before. It stays false
                    // for the pending probe, which would otherwise count as done and not be
                    // captured once its maps are ready.
                    EXPECT_EQ(light->renderedonce, c.capturepasses > 0 || c.drawnonce) << c.name;
                }
            });

            // A pending light that is ready now is read from the next frame.
            OnRenderThread([&] { lights.back()->shadowmapspending = false; });
            ASSERT_TRUE(Draw(list));
            OnRenderThread([&] {
                EXPECT_EQ(PassesOf(lights.back()).size(), 1u) << "the probe is captured";
                EXPECT_EQ(lights.back()->shadowtarget->depthattachment->GetLayout(0, 5), VK_IMAGE_LAYOUT_GENERAL);
            });
        }

        // Follows a cache's depth into the live map over two frames. In the first, each light
        // draws its cache and then its live map; in the second, the live map alone. Both must end
        // with the cache's 0.25.
        TEST_F(ShadowPassTest, ADirtyStaticCacheIsDrawnOnceAndEveryLiveMapStartsFromItsCopy)
        {
            // The cache's own pass is followed by a clear of the cache to a
            // depth no pass writes, so the live map shows where it came from.
            constexpr float CacheDepth = 0.25f;
            // Runs on the render thread while Draw records. It acts on passes noted with a dirty
            // cache, so live maps are left alone, and in the second frame, with no such pass, the
            // caches simply keep their 0.25.
            context->afterpass = [&](ShadowContext& frame, const ShadowContext::Pass& pass) {
                if (!pass.cachedirty) return;
                ClearDepth(frame.Commands(), pass.drawn->depthattachment, CacheDepth);
            };
            struct Case
            {
                const char* name;
                int kind, layers;
            };
            const Case cases[] = {{"spot", RenderLight::LIGHT_SPOT, 1}, {"point", RenderLight::LIGHT_POINT, 6}};
            std::vector<std::shared_ptr<RenderLight>> lights;
            std::shared_ptr<Culling::VisibilityList> list;
            OnRenderThread([&] {
                std::vector<std::shared_ptr<RenderCamera>> cameras = {camera};
                for (const Case& c : cases)
                {
                    auto light = Light(c.kind, 8, c.layers, world);
                    // Same size and layer count as the live map, as its depth is copied there
                    // layer for layer.
                    light->staticshadowtarget = ShadowBuffer(8, c.layers, false);
                    light->isstatic = true;
                    light->staticshadowpending = true;
                    lights.push_back(light);
                    cameras.push_back(light);
                }
                list = ListOf(cameras);
            });
            ASSERT_TRUE(Draw(nullptr)) << "uploads the zero-filled textures";

            ASSERT_TRUE(Draw(list));
            OnRenderThread([&] {
                for (size_t n = 0; n < std::size(cases); ++n)
                {
                    const auto& light = lights[n];
                    const char* name = cases[n].name;
                    const std::vector<ShadowContext::Pass> passes = PassesOf(light);
                    // Two passes for each light: the cache, then the live map over its copy. The
                    // indexes below rely on this count, hence the fatal check.
                    ASSERT_EQ(passes.size(), 2u) << name;
                    EXPECT_TRUE(passes[0].cachedirty) << name;
                    EXPECT_EQ(passes[0].drawn, light->staticshadowtarget) << name;
                    EXPECT_EQ(passes[0].views, cases[n].layers) << name;
                    EXPECT_FALSE(passes[1].cachedirty) << name;
                    EXPECT_EQ(passes[1].drawn, light->shadowtarget) << name;
                    EXPECT_FALSE(light->staticshadowpending) << name;
                    EXPECT_EQ(light->clearmode, 0) << name << ": the live pass keeps the copied depth";
                    // Nothing is drawn over the copy, so 0.25 must survive in each layer. A live
                    // pass that cleared its depth, or a copy recorded before the cache's pass and
                    // the clear after it, would leave another value.
                    for (float depth : ReadDepth(light->shadowtarget->depthattachment))
                        EXPECT_FLOAT_EQ(depth, CacheDepth) << name;
                }
            });
            // Back on the main thread, as this waits for the culling thread to answer.
            for (const auto& light : lights) EXPECT_TRUE(StaticShadowsDrawn(light));

            // Later frames draw only the live map, again over the cache's copy.
            OnRenderThread([&] {
                // Wipes the 0.25 that the first frame left in the live maps. Without this, a
                // second frame that copied nothing would pass as well.
                SubmitAndWait([&](GPUCommandBuffer& commands) {
                    for (const auto& light : lights) ClearDepth(commands, light->shadowtarget->depthattachment, 1.0f);
                });
            });
            ASSERT_TRUE(Draw(list));
            OnRenderThread([&] {
                for (size_t n = 0; n < std::size(cases); ++n)
                {
                    const auto& light = lights[n];
                    const std::vector<ShadowContext::Pass> passes = PassesOf(light);
                    // A count of 1 shows that the cache was not drawn again, so the hook did not
                    // run and the depth below can have come only from the cache as it was kept.
                    ASSERT_EQ(passes.size(), 1u) << cases[n].name;
                    EXPECT_EQ(passes[0].drawn, light->shadowtarget) << cases[n].name;
                    for (float depth : ReadDepth(light->shadowtarget->depthattachment))
                        EXPECT_FLOAT_EQ(depth, CacheDepth) << cases[n].name;
                }
            });
        }

        // Lets a probe capture nothing but its clear colour, so the expected result is one known
        // colour in both filtered cubes. It then checks the order of capture, filterings and
        // window camera, and that a probe already rendered is left alone.
        TEST_F(ShadowPassTest, AProbeIsCapturedThenFilteredInTheSameFrame)
        {
            // The four channels differ, so a swapped or dropped channel cannot give the right
            // colour by chance.
            const Vec4 color(0.25f, 0.5f, 0.75f, 1.0f);
            auto filter = CreateShader();
            {
                const char* build = std::getenv("VELTRANE_BINARY_DIR");
                // Must come before the folder is put together: a std::string made from a null
                // pointer is undefined behaviour.
                ASSERT_NE(build, nullptr);
                const std::string folder = std::string(build) + "/Shaders/";
                auto vertex = LoadShaderModule(WString(folder + "PostEffect.vert.spv"), LOAD_QUIET);
                auto pixel = LoadShaderModule(WString(folder + "IBLFilter.frag.spv"), LOAD_QUIET);
                ASSERT_NE(vertex, nullptr);
                ASSERT_NE(pixel, nullptr);
                filter->SetModule(vertex, 0);
                filter->SetModule(pixel, 4);
            }
            std::shared_ptr<RenderLight> probe;
            std::shared_ptr<Culling::VisibilityList> list;
            std::shared_ptr<RenderShader> saved;
            OnRenderThread([&] {
                // The manager holds this shader for the whole renderer, so the former one is kept
                // and put back in the last step of the test.
                saved = RenderManager().iblfiltershader;
                RenderManager().iblfiltershader = filter->GetRenderShader();
                probe = Light(RenderCamera::LIGHT_PROBE, 16, 6, world);
                probe->clearcolor = color;
                // The place in this list is the filtering's mode: mode 0 fills the 16-texel cube
                // with mipmaps, mode 1 the 8-texel cube with a single level.
                probe->probecubes = {Cube(16, true), Cube(8, false)};
                list = ListOf({camera, probe});
            });
            ASSERT_TRUE(Draw(nullptr)) << "uploads the zero-filled textures";
            OnRenderThread([&] { context->RebuildTextureSet(); });

            ASSERT_TRUE(Draw(list));
            OnRenderThread([&] {
                const std::vector<ShadowContext::Pass> captures = PassesOf(probe);
                ASSERT_EQ(captures.size(), 1u);
                EXPECT_EQ(captures[0].views, 6);
                EXPECT_EQ(probe->firstphase, 1);
                const auto& capture = probe->shadowtarget->colorattachments[0];
                ASSERT_EQ(context->filterings.size(), 2u);
                for (int mode = 0; mode < 2; ++mode)
                {
                    const auto& filtering = context->filterings[size_t(mode)];
                    EXPECT_EQ(filtering.source, capture);
                    EXPECT_EQ(filtering.destination, probe->probecubes[size_t(mode)]);
                    EXPECT_EQ(filtering.mode, mode);
                    // After the probe phase, before the window's camera.
                    EXPECT_EQ(filtering.passesbefore, 1u);
                }
                EXPECT_TRUE(world->probes.empty());
                // The clear colour went through the capture, its mip chain and
                // both filterings.
                for (const auto& [cube, level] : {std::pair{probe->probecubes[0], 0}, std::pair{probe->probecubes[0], 3},
                                                  std::pair{probe->probecubes[1], 0}})
                    for (int face = 0; face < 6; ++face)
                    {
                        // Counts channels more than two 8-bit steps, about 0.0078, from the clear
                        // colour: 0.5 passes up to about 0.5078. The comparison is negated so that
                        // a NaN counts as off too. Level 3 of the 16-texel cube is 2 x 2, which
                        // makes 16 channels a face.
                        int off = 0;
                        for (const Texel& texel : ReadLevel(cube, level, face))
                            for (int c = 0; c < 4; ++c)
                                if (!(std::abs(texel[size_t(c)] - color[c]) * 255.0f <= 2.0f)) ++off;
                        EXPECT_EQ(off, 0) << "level " << level << " face " << face;
                    }
            });

            // A probe that is not realtime is captured and filtered once.
            OnRenderThread([&] {
                // Both flags are needed for the state tested: no longer realtime, and with its one
                // rendering behind it.
                probe->realtime = false;
                probe->renderedonce = true;
            });
            ASSERT_TRUE(Draw(list));
            OnRenderThread([&] {
                EXPECT_TRUE(PassesOf(probe).empty());
                EXPECT_TRUE(context->filterings.empty());
                RenderManager().iblfiltershader = saved;
            });
        }

        // Checks that a mismatch between depth layers and views stops the recording with an error,
        // that the context drops its half-made recording state, and that the same context draws
        // again once the light is mended.
        TEST_F(ShadowPassTest, ALightDepthWithOtherLayersThanItsViewsIsAMisuse)
        {
            // A probe's capture depth of one layer, where the cube needs six;
            // both depths are made (and uploaded) first.
            std::shared_ptr<RenderLight> probe;
            std::shared_ptr<RenderTexture> onelayer, sixlayers;
            OnRenderThread([&] {
                probe = Light(RenderCamera::LIGHT_PROBE, 16, 6, world);
                // Held here because the next steps take it off the buffer; the test needs this
                // same depth again to mend the probe.
                sixlayers = probe->shadowtarget->depthattachment;
                // The buffer made here is temporary; its one-layer depth lives on through the
                // shared pointer.
                onelayer = ShadowBuffer(16, 1, false)->depthattachment;
                probe->shadowtarget->SetDepthAttachment(onelayer, 0, 0);
            });
            ASSERT_TRUE(Draw(nullptr));
            ASSERT_TRUE(Draw(nullptr));
            const auto list = ListOf({camera, probe});
            // Calls RecordFrame directly instead of Draw, so the failure happens in recording
            // alone: no image is submitted or presented with half its commands. The command buffer
            // reset is that of image 0, the one recorded next.
            const std::string error = RenderThreadError([&] {
                context->visibilitylist = list;
                context->rendercommandbuffers[0]->Reset();
                context->RecordFrame(0);
            });
            EXPECT_EQ(error, "Assert failed.");
            OnRenderThread([&] {
                EXPECT_EQ(context->GetRecordingCommands(), nullptr) << "the recording state is let go";
                EXPECT_EQ(context->GetFrameTarget(), nullptr);
            });

            // The image whose recording failed is recorded again before it is
            // submitted (nothing else asks for it here), and the light,
            // mended, draws with the validation layer silent.
            OnRenderThread([&] { probe->shadowtarget->SetDepthAttachment(sixlayers, 0, 0); });
            // With recordall off, image 0 is recorded again only if the context itself remembers
            // that its recording failed. Several frames are drawn because they take turns over the
            // swap chain's images, and image 0 need not be the first to come up.
            for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(Draw(list, false)) << "frame " << frame;
        }
    }
}
