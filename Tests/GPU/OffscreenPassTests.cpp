// Full-screen passes on the device, recorded into real frames of a window:
// passes into texture levels, probe cube-map filtering and post-effect
// chains. Test shaders write what the pass pushed into their targets, so
// the values are read back as pixels; the window's frames are captured
// and compared with colours computed here. Every target is a render
// target kept in the general layout, and the validation layer checks that
// each attachment and barrier says so.

#include <chrono>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "FileTestSupport.h"
#include "GPUTestSupport.h"
#include "PassContext.h"
#include "Support/EngineTestSupport.h"
#include "TexelReading.h"

#include "Window/Display.h"
#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Graphics/Pixmap.h"
#include "Animation/AnimationThreadManager.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingThreadManager.h"
#include "Scene/Framebuffer.h"
#include "Scene/PostEffect.h"
#include "Render/RenderCamera.h"
#include "Render/RenderMesh.h"
#include "Render/RenderPostEffect.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Scene/Shader.h"
#include "Scene/ShaderModule.h"
#include "Models/TextureBuffer.h"
#include "Render/Vulkan/GPUAllocator.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Render/Vulkan/GPUDevice.h"
#include "Render/Vulkan/RenderContext.h"
#include "Render/Vulkan/RenderShader.h"
#include "Render/Vulkan/VkCheck.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace VeltraneGPUTest
{
    namespace offscreenpasses
    {
        // Render thread: a render target of the engine's kind, zero-filled
        // (the next frame uploads the zeros).
        std::shared_ptr<RenderTexture> Target(TextureType type, int format, int width, int height, int layers,
                                              bool mipmapped)
        {
            auto texture = std::make_shared<RenderTexture>();
            EXPECT_TRUE(texture->Initialize(type, format, width, height, 1, 0, mipmapped, layers,
                                            TextureFlags(TEXTURE_RENDERTARGET | TEXTURE_CLAMP_U | TEXTURE_CLAMP_V), 1,
                                            0));
            for (int mip = 0; mip < texture->CountMipmaps(); ++mip)
                for (int layer = 0; layer < layers; ++layer)
                    texture->SetPixels(Core::CreateZeroedBuffer(texture->GetDataSize(mip)), mip, layer);
            return texture;
        }

        // Render thread: a texture of one colour on every layer, in RGBA16F.
        std::shared_ptr<RenderTexture> Filled(TextureType type, int size, int layers, const Vec4& color)
        {
            auto texture = std::make_shared<RenderTexture>();
            EXPECT_TRUE(texture->Initialize(type, 97, size, size, 1, 0, false, layers,
                                            TextureFlags(TEXTURE_CLAMP_U | TEXTURE_CLAMP_V), 1, 0));
            auto pixmap = CreatePixmap(size, size, TEXTURE_RGBA16);
            pixmap->Fill(color);
            for (int layer = 0; layer < layers; ++layer) texture->SetPixels(pixmap->pixels, 0, layer);
            return texture;
        }

        std::string BuildFolder()
        {
            const char* build = std::getenv("VELTRANE_BINARY_DIR");
            return build ? build : ".";
        }

        // A shader of the engine's full-screen vertex stage and a fragment
        // stage: an engine module by name, else one of this program's.
        std::shared_ptr<Shader> FullscreenShader(const std::string& fragment, bool engine = false)
        {
            auto shader = CreateShader();
            const std::string folder = engine ? BuildFolder() + "/Shaders/" : "Shaders/";
            auto vertex = LoadShaderModule(WString(BuildFolder() + "/Shaders/PostEffect.vert.spv"), LOAD_QUIET);
            auto pixel = LoadShaderModule(WString(folder + fragment), LoadFlags(LOAD_QUIET | LOAD_UNMANAGED));
            EXPECT_NE(vertex, nullptr);
            EXPECT_NE(pixel, nullptr) << fragment;
            shader->SetModule(vertex, 0);
            shader->SetModule(pixel, 4);
            return shader;
        }

        // An effect of one subpass per shader, sampling the codes given.
        std::shared_ptr<RenderPostEffect> Effect(const std::shared_ptr<Shader>& shader, std::vector<int> samplers)
        {
            auto effect = std::make_shared<RenderPostEffect>();
            PostEffectSubpass subpass;
            subpass.shaders[0] = shader->GetRenderShader();
            for (size_t n = 0; n < samplers.size(); ++n) subpass.samplers[n] = samplers[n];
            effect->subpasses.push_back(subpass);
            return effect;
        }

        // Writes a post-effect file of one subpass into this program's
        // shader folder; its path.
        std::string EffectFile(const std::string& name, const std::string& fragment, const std::string& samplers)
        {
            const std::string path = std::filesystem::current_path().string() + "/Shaders/" + name + ".fx";
            std::ofstream(path) << "{\"posteffect\": {\"parameters\": [{\"value\": 1.0}], \"subpasses\": [{"
                                << "\"shader\": {\"float32\": {\"fragment\": \"./" << fragment << "\"}}, "
                                << "\"samplers\": [" << samplers << "]}]}}\n";
            return path;
        }

        // The two effects of this program's files, one subpass each, both
        // reading the previous pass: one minus it, and it times parameter 0.
        std::pair<std::shared_ptr<PostEffect>, std::shared_ptr<PostEffect>> InvertAndScale()
        {
            const std::string invertfile = EffectFile("Invert", "Invert.frag.spv", "\"PREVPASS\"");
            const std::string scalefile = EffectFile("Scale", "Scale.frag.spv", "\"PREVPASS\"");
            // Every subpass draws with the engine's vertex stage, named from
            // the working folder.
            VeltraneTest::ScopedWorkingFolder working(BuildFolder());
            return {LoadPostEffect(WString(invertfile), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET)),
                    LoadPostEffect(WString(scalefile), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET))};
        }

        class OffscreenPassTest : public GPUTest
        {
        protected:
            std::shared_ptr<Window> window;
            std::shared_ptr<PassContext> context;
            std::shared_ptr<Object> owner = std::make_shared<Object>();

            void SetUp() override
            {
                GPUTest::SetUp();
                if (HasFatalFailure()) return;
                window = OpenWindow("Offscreen passes", 64, 48);
                ASSERT_NE(window, nullptr);
                context = std::make_shared<PassContext>();
                context->owner = owner;
                OnRenderThread([&] {
                    context->Initialize(window, 64, 48);
                    UseFullscreenQuad();
                });
                ASSERT_TRUE(context->initialized);
                // The first frame makes the swap chain and uploads the quad.
                ASSERT_TRUE(Draw(nullptr));
            }

            void TearDown() override
            {
                if (context) OnRenderThread([&] { context->Release(); });
                context.reset();
                window.reset();
                GPUTest::TearDown();
            }

            // One frame recording the work, submitted, presented and waited for.
            bool Draw(std::function<void(PassContext&)> work)
            {
                bool presented = false;
                OnRenderThread([&] {
                    context->work = std::move(work);
                    context->RequestRecordAll();
                    presented = context->Frame(false);
                    if (presented) context->Present();
                    context->device->WaitIdle();
                    context->work = nullptr;
                });
                return presented;
            }
        };

        TEST_F(OffscreenPassTest, FullscreenPassesPushTheirInputsAndParametersIntoOneLevel)
        {
            auto shader = FullscreenShader("PassRecord.frag.spv");
            std::shared_ptr<RenderShader> record = shader->GetRenderShader();
            std::vector<std::shared_ptr<RenderTexture>> inputs;
            std::shared_ptr<RenderTexture> output;
            OnRenderThread([&] {
                for (int n = 0; n < 9; ++n) inputs.push_back(Target(TEXTURE_2D, 97, 4, 4, 1, false));
                // Levels 16, 8, 4, 2, 1 wide: level 1 is the eight columns.
                output = Target(TEXTURE_2D, 109, 16, 2, 1, true);
            });
            ASSERT_TRUE(Draw(nullptr)) << "uploads the zeros";
            int32_t one = 1, minus = -7;
            float onebits, minusbits;
            std::memcpy(&onebits, &one, 4);
            std::memcpy(&minusbits, &minus, 4);
            const std::array<float, 8> parameters = {onebits, minusbits, 0.0f, 0.0f, 0.5f, -2.0f, 0.0f, 8.0f};

            struct Case
            {
                const char* name;
                size_t inputs;
            };
            for (const Case c : {Case{"nine inputs", 9}, Case{"no inputs", 0}, Case{"three inputs", 3}})
            {
                const std::vector<std::shared_ptr<RenderTexture>> given(inputs.begin(),
                                                                        inputs.begin() + long(c.inputs));
                ASSERT_TRUE(Draw([&](PassContext& frame) {
                    frame.DrawFullscreenPass(given, output, record, 1, 0, parameters);
                }))
                    << c.name;
                OnRenderThread([&] {
                    const std::vector<Texel> texels = ReadLevel(output, 1, 0);
                    ASSERT_EQ(texels.size(), 8u);
                    for (size_t column = 0; column < 8; ++column)
                    {
                        const int slot = column < c.inputs ? inputs[column]->GetBindlessIndex() : -1;
                        EXPECT_EQ(texels[column][0], float(slot)) << c.name << ": index " << column;
                        EXPECT_EQ(texels[column][1], (column & 3) == 0 ? 1.0f : (column & 3) == 1 ? -7.0f : 0.0f)
                            << c.name << ": integer parameters keep their bits";
                        EXPECT_EQ(texels[column][2], parameters[4 + (column & 3)]) << c.name << ": float parameters";
                    }
                    // Every input, the ninth too, was made readable.
                    for (size_t n = 0; n < c.inputs; ++n)
                        EXPECT_EQ(inputs[n]->GetLayout(0, 0), VK_IMAGE_LAYOUT_GENERAL) << c.name << " input " << n;
                });
            }

            // A null shader keeps the inputs, the output and itself until the
            // frame is done, and records nothing: the output (which a drawing
            // would move to the attachment layout) keeps its layout and pixels.
            std::shared_ptr<RenderTexture> untouched;
            OnRenderThread([&] { untouched = Filled(TEXTURE_2D, 8, 1, Vec4(0.5f, 0.25f, 1.0f, 1.0f)); });
            ASSERT_TRUE(Draw(nullptr));
            const int before = untouched->GetLayout(0, 0);
            ASSERT_EQ(before, VK_IMAGE_LAYOUT_GENERAL);
            std::weak_ptr<RenderTexture> watched = untouched;
            ASSERT_TRUE(Draw([&](PassContext& frame) {
                frame.DrawFullscreenPass({inputs[0]}, untouched, nullptr, 0, 0, parameters);
                frame.DrawTextureLevel(inputs[0], untouched, nullptr, 0, 1);
                untouched.reset();
                EXPECT_FALSE(watched.expired()) << "retained by the frame's command buffer";
            }));
            OnRenderThread([&] {
                auto texture = watched.lock();
                ASSERT_NE(texture, nullptr);
                EXPECT_EQ(texture->GetLayout(0, 0), before) << "no transition was recorded";
                EXPECT_EQ(ReadLevel(texture, 0, 0)[0], (Texel{0.5f, 0.25f, 1.0f, 1.0f}));
            });
        }

        TEST_F(OffscreenPassTest, TextureLevelsAreDrawnPerViewWithMultiview)
        {
            auto shader = FullscreenShader("LayerIndex.frag.spv");
            std::shared_ptr<RenderTexture> source, single, cube;
            OnRenderThread([&] {
                source = Filled(TEXTURE_2D, 4, 1, Vec4(0.25f, 0.0f, 0.0f, 1.0f));
                single = Target(TEXTURE_2D, 97, 8, 8, 1, true);
                cube = Target(TEXTURE_CUBE, 97, 8, 8, 6, true);
            });
            ASSERT_TRUE(Draw(nullptr));
            OnRenderThread([&] { context->RebuildTextureSet(); });
            const std::shared_ptr<RenderShader> layers = shader->GetRenderShader();
            ASSERT_TRUE(Draw([&](PassContext& frame) {
                frame.DrawTextureLevel(source, single, layers, 1, 1);
                frame.DrawTextureLevel(source, cube, layers, 2, 6);
            }));
            OnRenderThread([&] {
                for (const Texel& texel : ReadLevel(single, 1, 0)) EXPECT_EQ(texel, (Texel{0.0f, 1.0f, 4.0f, 0.25f}));
                for (int face = 0; face < 6; ++face)
                    for (const Texel& texel : ReadLevel(cube, 2, face))
                        EXPECT_EQ(texel, (Texel{float(face), 2.0f, 2.0f, 0.25f})) << "face " << face;
            });
        }

        TEST_F(OffscreenPassTest, CubeFilteringDrawsEveryLevelAndKeepsAUniformCube)
        {
            const Vec4 color(0.25f, 0.5f, 0.75f, 1.0f);
            std::shared_ptr<RenderTexture> source, destination;
            OnRenderThread([&] {
                source = Filled(TEXTURE_CUBE, 16, 6, color);
                destination = Target(TEXTURE_CUBE, 97, 256, 256, 6, true);
            });
            ASSERT_TRUE(Draw(nullptr));
            OnRenderThread([&] { context->RebuildTextureSet(); });
            ASSERT_EQ(destination->CountMipmaps(), 9);
            const std::shared_ptr<RenderShader> saved = RenderManager().iblfiltershader;

            // What each level's draw pushed, for both modes.
            auto recorder = FullscreenShader("FilterRecord.frag.spv");
            for (int mode : {0, 1})
            {
                OnRenderThread([&] { RenderManager().iblfiltershader = recorder->GetRenderShader(); });
                ASSERT_TRUE(Draw([&](PassContext& frame) { frame.FilterCubemap(source, destination, mode); }));
                OnRenderThread([&] {
                    for (int level = 0; level < 9; ++level)
                        for (int face = 0; face < 6; ++face)
                        {
                            const std::vector<Texel> texels = ReadLevel(destination, level, face);
                            ASSERT_EQ(texels.size(), size_t((256 >> level) * (256 >> level)));
                            const Texel expected = {float(level) / 8.0f, float(level + 16 * face), 256.0f,
                                                    float(mode * 1000 + source->GetBindlessIndex())};
                            const std::string where = "mode " + std::to_string(mode) + " level " +
                                                      std::to_string(level) + " face " + std::to_string(face);
                            EXPECT_EQ(texels.front(), expected) << where;
                            EXPECT_EQ(texels.back(), expected) << where;
                        }
                });
            }

            // The engine's filter keeps a cube of one colour that colour.
            auto filter = FullscreenShader("IBLFilter.frag.spv", true);
            for (int mode : {0, 1})
            {
                OnRenderThread([&] { RenderManager().iblfiltershader = filter->GetRenderShader(); });
                ASSERT_TRUE(Draw([&](PassContext& frame) { frame.FilterCubemap(source, destination, mode); }));
                OnRenderThread([&] {
                    for (int level = 0; level < 9; ++level)
                        for (int face = 0; face < 6; ++face)
                        {
                            int off = 0;
                            for (const Texel& texel : ReadLevel(destination, level, face))
                                for (int c = 0; c < 4; ++c)
                                    if (!(std::abs(texel[size_t(c)] * 255.0f - color[c] * 255.0f) <= 2.0f)) ++off;
                            EXPECT_EQ(off, 0) << "mode " << mode << " level " << level << " face " << face;
                        }
                });
            }

            // Without a filter shader nothing is drawn.
            OnRenderThread([&] { RenderManager().iblfiltershader = nullptr; });
            ASSERT_TRUE(Draw([&](PassContext& frame) { frame.FilterCubemap(source, destination, 0); }));
            OnRenderThread([&] {
                EXPECT_NEAR(ReadLevel(destination, 3, 2)[0][1], color.y, 0.01f) << "the last filtering stays";
                RenderManager().iblfiltershader = saved;
            });
        }

        TEST_F(OffscreenPassTest, EffectsRunInOrderIntoTheWindowThroughTheirPingPongBuffers)
        {
            auto [invert, scale] = InvertAndScale();
            ASSERT_NE(invert, nullptr);
            ASSERT_NE(scale, nullptr);
            const Vec4 clear(0.2f, 0.4f, 0.6f, 1.0f);
            auto camera = std::make_shared<RenderCamera>();
            auto list = std::make_shared<Culling::CameraVisibilityList>();
            auto frame = [&](PassContext& pass) {
                pass.Clear(*camera->mainbuffer, clear);
                pass.RecordPostEffects(camera->mainbuffer, camera->mainbuffer->depthattachment, camera->mainbuffer,
                                       camera, camera->frameeffects, list, camera->posteffectids);
            };
            auto prepare = [&](std::vector<std::shared_ptr<RenderPostEffect>> effects) {
                OnRenderThread([&] {
                    camera->SetPostEffects(effects);
                    if (effects.size() > 1) camera->SetPostEffectParameter(1, 0, 0.5f);
                    camera->PrepareRenderTargets(context, list);
                    camera->UploadGPURecord();
                });
                // Uploads the new targets and the parameters.
                ASSERT_TRUE(Draw(nullptr));
                OnRenderThread([&] { context->RebuildTextureSet(); });
            };
            auto capture = [&](const std::string& name) -> std::shared_ptr<Pixmap> {
                OnRenderThread([&] { context->RequestCapture(0, nullptr); });
                EXPECT_TRUE(Draw(frame));
                EXPECT_EQ(context->finishedcaptures.size(), 1u);
                if (context->finishedcaptures.empty()) return nullptr;
                std::shared_ptr<Pixmap> pixmap = context->finishedcaptures[0].pixmap;
                context->finishedcaptures.clear();
                SaveCapture(pixmap, name);
                return pixmap;
            };

            // One effect of one subpass writes the final target, the window.
            prepare({invert->GetRenderPostEffect()});
            auto inverted = capture("OneEffectInvertsTheScene");
            ASSERT_NE(inverted, nullptr);
            EXPECT_EQ(PixelsOff(*inverted, Bgra(Vec4(0.8f, 0.6f, 0.4f, 1.0f)), 2), 0) << "1 - the clear colour, flagged final";

            // Two effects: the first writes ping-pong buffer 0, which the second
            // reads as its previous pass, scaled by a parameter of the camera.
            prepare({invert->GetRenderPostEffect(), scale->GetRenderPostEffect()});
            auto scaled = capture("TwoEffectsScaleTheInvertedScene");
            ASSERT_NE(scaled, nullptr);
            EXPECT_EQ(PixelsOff(*scaled, Bgra(Vec4(0.4f, 0.3f, 0.2f, 1.0f)), 2), 0);
            OnRenderThread([&] {
                const std::vector<Texel> first = ReadLevel(camera->posteffectbuffers[0]->colorattachments[0], 0, 0);
                EXPECT_NEAR(first[0][0], 0.8f, 0.002f);
                EXPECT_EQ(first[0][3], 0.5f) << "not the final target";
                camera->Remove();
            });
        }

        TEST_F(OffscreenPassTest, SubpassesReadTheCameraBuffersByCodeAndTheLastWritesATextureBuffer)
        {
            auto invert = FullscreenShader("Invert.frag.spv");
            auto record = FullscreenShader("EffectRecord.frag.spv");
            std::shared_ptr<TextureBuffer> texturebuffer = CreateTextureBuffer(8, 2, 1, false);
            ASSERT_NE(texturebuffer, nullptr);
            texturebuffer->Capture();

            // A first subpass into the effect's own texture, which the second
            // samples beside the camera's buffers.
            auto effect = std::make_shared<RenderPostEffect>();
            effect->textures.resize(1);
            PostEffectSubpass into;
            into.shaders[0] = invert->GetRenderShader();
            into.colorattachments = {0, -1, -1, -1};
            into.samplers = {SAMPLER_PREVPASS, -1, -1, -1, -1, -1, -1, -1};
            PostEffectSubpass last;
            last.shaders[0] = record->GetRenderShader();
            last.samplers = {SAMPLER_TRANSPARENCY, SAMPLER_TRANSPARENCY_NORMAL, SAMPLER_PREVPASS, SAMPLER_DEPTH, 0,
                             SAMPLER_NONE, SAMPLER_NORMAL, SAMPLER_ZPOSITION};
            effect->subpasses = {into, last};

            auto camera = std::make_shared<RenderCamera>();
            auto list = std::make_shared<Culling::CameraVisibilityList>();
            std::shared_ptr<RenderBuffer> subpassbuffer;
            for (bool refraction : {false, true})
            {
                OnRenderThread([&] {
                    camera->rendertarget = texturebuffer->GetRenderBuffer();
                    camera->SetRefraction(true);
                    list->needsrefraction = refraction;
                    camera->SetPostEffects({effect});
                    for (int n = 0; n < 8; ++n) camera->SetPostEffectParameter(0, n, 0.25f * float(n));
                    camera->PrepareRenderTargets(context, list);
                    camera->UploadGPURecord();
                });
                ASSERT_TRUE(Draw(nullptr));
                OnRenderThread([&] { context->RebuildTextureSet(); });
                ASSERT_TRUE(Draw([&](PassContext& pass) {
                    pass.Clear(*camera->mainbuffer, Vec4(0.0f, 0.0f, 0.0f, 1.0f));
                    pass.RecordPostEffects(camera->mainbuffer, camera->mainbuffer->depthattachment, camera->mainbuffer,
                                           camera, camera->frameeffects, list, camera->posteffectids);
                }));
                OnRenderThread([&] {
                    const std::string name = refraction ? "with refraction" : "without refraction";
                    ASSERT_NE(effect->subpasses[0].buffer, nullptr) << name;
                    if (subpassbuffer) EXPECT_EQ(effect->subpasses[0].buffer, subpassbuffer) << name << ": made once";
                    subpassbuffer = effect->subpasses[0].buffer;
                    auto slot = [](const std::shared_ptr<RenderTexture>& texture) {
                        return texture ? float(texture->GetBindlessIndex()) : -100.0f;
                    };
                    const auto& refractionbuffer = camera->refractionbuffer;
                    const std::array<float, 8> slots = {
                        refraction ? slot(refractionbuffer->colorattachments[0]) : -1.0f,
                        refraction ? slot(refractionbuffer->colorattachments[1]) : -1.0f,
                        slot(camera->mainbuffer->colorattachments[0]),
                        slot(camera->mainbuffer->depthattachment),
                        slot(effect->textures[0].texture),
                        -1.0f,
                        slot(camera->normaltexture),
                        slot(camera->zpositiontexture)};
                    const auto& written = texturebuffer->GetRenderBuffer()->colorattachments[0];
                    const std::vector<Texel> texels = ReadLevel(written, 0, 0);
                    for (size_t column = 0; column < 8; ++column)
                        EXPECT_EQ(texels[column], (Texel{slots[column], 0.25f * float(column), 2.0f, 8.0f}))
                            << name << ": sampler " << column;
                    // The first subpass wrote 1 - the scene into the effect's texture.
                    const std::vector<Texel> own = ReadLevel(effect->textures[0].texture, 0, 0);
                    EXPECT_EQ(own[0], (Texel{1.0f, 1.0f, 1.0f, 0.5f})) << name;
                });
            }

            // The texture buffer's capture reads its first colour texture.
            OnRenderThread([&] {
                const auto& target = texturebuffer->GetRenderBuffer();
                EXPECT_EQ(target->colorattachmentinfos[0].imageLayout, VK_IMAGE_LAYOUT_GENERAL)
                    << "a render target is described in the layout it is kept in";
                ASSERT_EQ(target->pendingcaptures.size(), 1u);
                target->PrepareCaptureTexture();
                target->ProcessCapture();
                ASSERT_EQ(target->finishedcaptures.size(), 1u);
                const FrameCapture& capture = target->finishedcaptures[0];
                EXPECT_EQ(capture.owner, texturebuffer);
                ASSERT_NE(capture.pixmap, nullptr);
                EXPECT_EQ(capture.pixmap->format, TEXTURE_RGBA16);
                EXPECT_EQ(capture.pixmap->size, iVec2(8, 2));
                const std::vector<Texel> texels =
                    Texels(static_cast<const uint8_t*>(capture.pixmap->pixels->Data()), 16, TEXTURE_RGBA16);
                EXPECT_EQ(texels[8 + 5], (Texel{-1.0f, 1.25f, 2.0f, 8.0f})) << "the second row, column 5";
                target->finishedcaptures.clear();
                camera->Remove();
            });
        }

        // Frames of a world whose camera's effects come and go (one added,
        // a second added, both cleared, every five frames), each frame drawn
        // into the framebuffer the caller gives for it, after the render
        // thread drew the one before.
        void ChurnEffects(World& world, Camera& camera, const std::shared_ptr<PostEffect>& invert,
                          const std::shared_ptr<PostEffect>& scale, int frames,
                          const std::function<std::shared_ptr<Framebuffer>(int)>& target)
        {
            // The first render loads the engine's effects from the build folder.
            VeltraneTest::ScopedWorkingFolder working(BuildFolder());
            for (int frame = 0; frame < frames; ++frame)
            {
                switch (frame % 5)
                {
                case 1:
                    camera.AddPostEffect(invert);
                    break;
                case 2:
                    camera.AddPostEffect(scale);
                    break;
                case 4:
                    camera.ClearPostEffects();
                    break;
                default:
                    break;
                }
                world.Render(target(frame), false, 0);
                // The render thread draws the frame before the next changes.
                OnRenderThread([] {});
            }
        }

        // Once the camera no longer has the effect and nobody holds the
        // asset, the frames after it drop its render record: the frames
        // recorded with it are recorded again (or go with their window), and
        // what the render thread kept for the lists before goes with the
        // next list.
        void ExpectTheEffectGoesWithItsFrames(World& world, Camera& camera, std::shared_ptr<PostEffect>& effect,
                                              const std::shared_ptr<Framebuffer>& framebuffer)
        {
            std::weak_ptr<RenderPostEffect> mirror = effect->GetRenderPostEffect();
            camera.ClearPostEffects();
            effect.reset();
            // The culling thread hands lists back at its own pace: on a busy
            // machine a few frames may pass before the next list arrives.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int frame = 0; frame < 6 || (!mirror.expired() && std::chrono::steady_clock::now() < deadline);
                 ++frame)
            {
                world.Render(framebuffer, false, 0);
                OnRenderThread([] {});
                World::ProcessRenderResults();
            }
            EXPECT_TRUE(mirror.expired()) << "the effect's render record went with the frames that used it";
        }

        using EffectChurnTest = GPUTest;

        // Effects given to a camera and taken away, and the camera's target
        // changing size while the world renders frame after frame on the
        // render thread: the render thread makes and drops the camera's
        // targets as the chain changes, the validation layer has nothing to
        // say, and what the frames used goes with them. With the render
        // thread running, a window with a framebuffer keeps its size, so two
        // windows of different sizes take turns.
        TEST_F(EffectChurnTest, EffectsComeAndGoAndTargetsChangeSizeWhileFramesRender)
        {
            auto [invert, scale] = InvertAndScale();
            ASSERT_NE(invert, nullptr);
            ASSERT_NE(scale, nullptr);

            std::shared_ptr<Framebuffer> framebuffers[] = {CreateFramebuffer(OpenWindow("Effect churn", 96, 64)),
                                                           CreateFramebuffer(OpenWindow("Effect churn", 128, 80))};
            for (const auto& framebuffer : framebuffers) ASSERT_NE(framebuffer, nullptr);
            const std::shared_ptr<Window> window = framebuffers[0]->GetWindow();
            const iVec2 position = window->GetPosition(), size = window->GetSize();
            EXPECT_EQ(VeltraneTest::RuntimeErrorOf([&] { window->SetShape(position.x, position.y, 120, 90); }),
                      "Cannot change the size of a window that has a framebuffer in a multithreaded application.");
            EXPECT_EQ(window->GetSize(), size);
            auto world = CreateWorld();
            auto camera = CreateCamera(world);
            camera->SetClearColor(0.2f, 0.4f, 0.6f, 1.0f);
            ChurnEffects(*world, *camera, invert, scale, 30,
                         [&](int frame) { return framebuffers[(frame / 7) % 2]; });
            // The other window's frames go with its framebuffer.
            framebuffers[1].reset();
            ExpectTheEffectGoesWithItsFrames(*world, *camera, invert, framebuffers[0]);
            StopRendering(*world);
        }

        // The engine with its render and culling batches run where they are
        // submitted, as an application that turns multithreading off has
        // it. Each case is a process of its own, so the switch comes before
        // the device is made and lasts to the end. Where the program runs as
        // one process and an earlier case started the engine's threads,
        // those threads may still be culling a frame: the switch would run
        // a second pass beside theirs, so the case is left to its own
        // process (ctest gives it one).
        class SingleThreadedTest : public GPUTest
        {
        protected:
            void SetUp() override
            {
                Core::GameEngine* engine = Core::GameEngine::Get();
                if (engine->renderingthreadmanager->WorkerRunning() || engine->cullingthreadmanager->WorkerRunning())
                    GTEST_SKIP() << "needs a process whose engine has not started its threads";
                engine->multithreaded = false;
                engine->renderingthreadmanager->SetRunInline(true);
                engine->cullingthreadmanager->SetRunInline(true);
                for (const auto& manager : engine->animationthreadmanagers) manager->SetRunInline(true);
                GPUTest::SetUp();
            }
        };

        using WindowResizeTest = SingleThreadedTest;

        // A resizable window changes size between frames while its camera's
        // effects come and go: each pass finds the surface's new extent,
        // makes the swap chain again at it, and the camera's targets of the
        // old size go once the frames that used them are done. The
        // validation layer has nothing to say, and a frame captured after
        // the last resize has the window's new size and the effect's colour.
        TEST_F(WindowResizeTest, TheWindowChangesSizeWhileEffectsComeAndGo)
        {
            auto [invert, scale] = InvertAndScale();
            ASSERT_NE(invert, nullptr);
            ASSERT_NE(scale, nullptr);
            auto window = CreateWindow("Resized", 0, 0, 96, 64, GetDisplays().at(0),
                                       WINDOW_CLIENTCOORDS | WINDOW_RESIZABLE);
            ASSERT_NE(window, nullptr);
            auto framebuffer = CreateFramebuffer(window);
            ASSERT_NE(framebuffer, nullptr) << "without the render thread a resizable window has one";
            auto world = CreateWorld();
            // One unit a pixel, the origin at the window's centre: a square
            // of 16 units covers the 16 x 16 pixels there at any window size.
            auto camera = CreateCamera(world, PROJECTION_ORTHOGRAPHIC);
            const Vec4 clear(0.2f, 0.4f, 0.6f, 1.0f), squarecolor(0.9f, 0.7f, 0.1f, 1.0f);
            camera->SetClearColor(clear);
            auto mirror = std::static_pointer_cast<RenderCamera>(camera->render.node);
            // Families name their modules from the folder the program runs in.
            VeltraneTest::ScopedWorkingFolder working(BuildFolder());
            auto unlit = LoadShaderFamily(WString("Shaders/Unlit.fam"));
            ASSERT_NE(unlit, nullptr);
            auto material = CreateMaterial();
            material->SetShaderFamily(unlit);
            material->SetColor(squarecolor);
            auto square = CreateModel(world);
            auto mesh = square->AddMesh(MESH_TRIANGLES, 0);
            for (const Vec3& corner : {Vec3(-8, -8, 0), Vec3(8, -8, 0), Vec3(8, 8, 0), Vec3(-8, 8, 0)})
                mesh->AddVertex(corner, Vec3(0, 0, -1));
            mesh->AddPrimitive(2, 1, 0, 0);
            mesh->AddPrimitive(0, 3, 2, 0);
            mesh->SetMaterial(material);
            mesh->UpdateBounds();
            square->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            // Inside the orthographic camera's depth range, -1 to 1.
            square->SetPosition(0.0f, 0.0f, 0.5f);
            world->UpdateOctree();
            world->UpdateRenderNodes();

            // Window sizes the frames go through, a new one every seven frames.
            const iVec2 sizes[] = {{128, 80}, {72, 120}, {96, 64}};
            std::vector<iVec2> clients;
            std::weak_ptr<RenderBuffer> oldtarget;
            bool hadtarget = false;
            ChurnEffects(*world, *camera, invert, scale, 30, [&](int frame) {
                if (frame % 7 == 6)
                {
                    // The camera's target of the size the window had.
                    if (clients.empty()) OnRenderThread([&] {
                        oldtarget = mirror->mainbuffer;
                        hadtarget = mirror->mainbuffer != nullptr;
                    });
                    const iVec2 size = sizes[size_t(frame / 7) % std::size(sizes)];
                    window->SetShape(window->GetPosition().x, window->GetPosition().y, size.x, size.y);
                    clients.push_back(window->ClientSize());
                }
                return framebuffer;
            });
            ASSERT_EQ(clients.size(), 4u);
            EXPECT_NE(clients[0], clients[1]) << "the window changed size";
            EXPECT_TRUE(hadtarget);
            EXPECT_TRUE(oldtarget.expired()) << "the camera's target of the first size went with its frames";

            // One more size, drawn with one effect and captured.
            camera->ClearPostEffects();
            camera->AddPostEffect(invert);
            window->SetShape(window->GetPosition().x, window->GetPosition().y, 160, 100);
            const iVec2 client = window->ClientSize();
            framebuffer->Capture();
            std::shared_ptr<Pixmap> capture;
            for (int frame = 0; frame < 40 && !capture; ++frame)
            {
                world->UpdateOctree();
                world->UpdateRenderNodes();
                world->Render(framebuffer, false, 0);
                OnRenderThread([] {});
                World::ProcessRenderResults();
                for (auto& pixmap : framebuffer->GetCaptures()) capture = pixmap;
            }
            ASSERT_NE(capture, nullptr);
            SaveCapture(capture, "TheWindowChangesSizeWhileEffectsComeAndGo");
            EXPECT_EQ(capture->size, client);
            EXPECT_EQ(framebuffer->GetSize(), client);
            // The square in its inverted colour, the rest in the inverted
            // clear colour; pixels on the square's edges are not judged.
            const std::array<int, 4> inside = Bgra(Vec4(0.1f, 0.3f, 0.9f, 1.0f)),
                                     outside = Bgra(Vec4(0.8f, 0.6f, 0.4f, 1.0f));
            int off = 0;
            for (int y = 0; y < capture->size.y; ++y)
                for (int x = 0; x < capture->size.x; ++x)
                {
                    const float px = std::abs(float(x) + 0.5f - float(capture->size.x) * 0.5f),
                                py = std::abs(float(y) + 0.5f - float(capture->size.y) * 0.5f);
                    if (std::abs(std::max(px, py) - 8.0f) < 1.0f) continue;
                    const std::array<int, 4>& expected = std::max(px, py) < 8.0f ? inside : outside;
                    const auto* pixel = static_cast<const uint8_t*>(capture->pixels->Data()) +
                                        (size_t(y) * size_t(capture->size.x) + size_t(x)) * 4;
                    for (size_t c = 0; c < 3; ++c)
                        if (std::abs(int(pixel[c]) - expected[c]) > 2)
                        {
                            ++off;
                            break;
                        }
                }
            EXPECT_EQ(off, 0) << "the frame's projection follows the window's new size";
            OnRenderThread([&] {
                ASSERT_NE(mirror->mainbuffer, nullptr);
                EXPECT_EQ(iVec2(mirror->mainbuffer->width, mirror->mainbuffer->height), client);
            });

            ExpectTheEffectGoesWithItsFrames(*world, *camera, invert, framebuffer);
            StopRendering(*world);
        }

        using TextureTargetTest = GPUTest;

        // A world's camera draws into a texture buffer (through
        // Camera::SetRenderTarget); a second camera, drawing into the window,
        // samples the buffer's colour texture through an effect texture: both
        // captures show the first camera's clear colour.
        TEST_F(TextureTargetTest, ACameraDrawsIntoATextureBufferThatAnotherCameraSamples)
        {
            std::shared_ptr<PostEffect> show;
            {
                const std::string file = EffectFile("ShowTexture", "ShowTexture.frag.spv", "");
                VeltraneTest::ScopedWorkingFolder working(BuildFolder());
                show = LoadPostEffect(WString(file), LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
            }
            ASSERT_NE(show, nullptr);
            const Vec4 color(0.8f, 0.2f, 0.4f, 1.0f);
            auto world = CreateWorld();
            auto texturebuffer = CreateTextureBuffer(32, 32, 1, true);
            ASSERT_NE(texturebuffer, nullptr);
            auto first = CreateCamera(world);
            first->SetClearColor(color);
            first->SetRenderTarget(texturebuffer);
            EXPECT_EQ(first->GetRenderTarget(), texturebuffer);
            auto second = CreateCamera(world);
            second->SetClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            ASSERT_EQ(second->AddPostEffect(show), 0);
            second->SetPostEffectTexture(0, 0, texturebuffer->GetColorAttachment(0));
            auto framebuffer = CreateFramebuffer(OpenWindow("Render to texture", 64, 48));
            ASSERT_NE(framebuffer, nullptr);

            std::vector<std::shared_ptr<Pixmap>> window, texture;
            {
                VeltraneTest::ScopedWorkingFolder working(BuildFolder());
                // A few frames first: the textures reach the device and the
                // bindless set. The culling thread hands lists back at its
                // own pace, so on a busy machine frames may pass without one.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                for (int frame = 0;
                     (window.empty() || texture.empty()) && (frame < 40 || std::chrono::steady_clock::now() < deadline);
                     ++frame)
                {
                    if (frame == 4)
                    {
                        framebuffer->Capture();
                        texturebuffer->Capture();
                    }
                    world->Render(framebuffer, false, 0);
                    OnRenderThread([] {});
                    World::ProcessRenderResults();
                    for (auto& pixmap : framebuffer->GetCaptures()) window.push_back(pixmap);
                    for (auto& pixmap : texturebuffer->GetCaptures()) texture.push_back(pixmap);
                }
            }
            ASSERT_EQ(texture.size(), 1u);
            ASSERT_EQ(window.size(), 1u);
            SaveCapture(window[0], "ACameraDrawsIntoATextureBufferThatAnotherCameraSamples");
            EXPECT_EQ(texture[0]->format, TEXTURE_RGBA16);
            EXPECT_EQ(texture[0]->size, iVec2(32, 32));
            const std::vector<Texel> texels =
                Texels(static_cast<const uint8_t*>(texture[0]->pixels->Data()), 32 * 32, TEXTURE_RGBA16);
            int off = 0;
            for (const Texel& texel : texels)
                for (int c = 0; c < 4; ++c)
                    if (!(std::abs(texel[size_t(c)] - color[c]) <= 0.002f)) ++off;
            EXPECT_EQ(off, 0) << "the texture buffer holds the first camera's clear colour";
            EXPECT_EQ(PixelsOff(*window[0], Bgra(color), 2), 0) << "the window shows the sampled texture";

            StopRendering(*world);
        }
    }
}
