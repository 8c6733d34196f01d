// Flat things on the device, seen by an orthographic camera of one unit per
// pixel: sprites made and dropped while the render thread draws leave
// nothing behind; rectangles, textured and text sprites and textured quads
// cover the pixels computed here on a captured frame, with the validation
// layer on.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Window.h"
#include "Files/Buffer.h"
#include "Files/FileSystem.h"
#include "Lights/Sprite.h"
#include "Loaders/Font.h"
#include "Graphics/Pixmap.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ShaderFamily.h"
#include "Models/Texture.h"
#include "Scene/Framebuffer.h"
#include "Models/TextureBuffer.h"
#include "Scene/Camera.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    namespace
    {
        const char* const LiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
        using Clock = std::chrono::steady_clock;

        // A colour as 8-bit red, green, blue.
        struct Color
        {
            int r = 0, g = 0, b = 0;
        };
        Color ColorOf(uint32_t rgba) { return {int(Red(rgba)), int(Green(rgba)), int(Blue(rgba))}; }
        // The colour over the background with the coverage (0 to 255).
        Color Over(const Color& top, int alpha, const Color& below)
        {
            auto mix = [&](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
            return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b)};
        }

        // The window keeps 8-bit BGRA.
        Color CapturedAt(Pixmap& pixmap, int x, int y)
        {
            const auto* bytes = static_cast<const uint8_t*>(pixmap.pixels->Data()) +
                                (size_t(y) * size_t(pixmap.size.x) + size_t(x)) * 4;
            return {bytes[2], bytes[1], bytes[0]};
        }

        // A flat mesh's quads (four vertices each, corner 0 bottom left and
        // corner 2 top right) placed at an integer position, and the colour
        // each quad gives a point inside it, in local units.
        struct Quads
        {
            std::shared_ptr<Veltrane::Mesh> mesh;
            iVec2 position;
            std::function<Color(const Vec2& texcoords, const Color& below)> shade;
        };
    }

    class SpriteDrawTest : public GPUTest
    {
    protected:
        std::shared_ptr<World> world;
        std::shared_ptr<Font> font;
        // Family files name their modules from the folder the program runs
        // in: sprites are made there, with the engine's unlit family.
        const char* build = nullptr;

        void SetUp() override
        {
            GPUTest::SetUp();
            if (HasFatalFailure() || IsSkipped()) return;
            build = std::getenv("VELTRANE_BINARY_DIR");
            ASSERT_NE(build, nullptr);
            world = CreateWorld();
            PrintedBy([&] { font = LoadFont(WString(LiberationSans), LOAD_UNMANAGED); });
            ASSERT_NE(font, nullptr);
        }

        void TearDown() override
        {
            if (world) StopRendering(*world);
            PrintedBy([&] { font.reset(); });
            VeltraneTest::DrainEvents();
            GPUTest::TearDown();
        }

        void Frame(const std::shared_ptr<Framebuffer>& framebuffer)
        {
            world->UpdateOctree();
            world->UpdateRenderNodes();
            world->Render(framebuffer, false, 0);
        }

        const Color background{64, 64, 64};

        // A window seen by an orthographic camera clearing to the background:
        // one unit is one pixel, the origin at the centre, y up.
        std::shared_ptr<Framebuffer> OpenView(const char* title, int width, int height)
        {
            auto framebuffer = CreateFramebuffer(OpenWindow(title, width, height));
            camera = CreateCamera(world, PROJECTION_ORTHOGRAPHIC);
            camera->SetClearColor(0.25f, 0.25f, 0.25f, 1.0f);
            return framebuffer;
        }
        std::shared_ptr<Camera> camera;

        // Renders a few frames, then until a capture comes back (20 s at
        // most); the capture is saved under the test's name.
        std::shared_ptr<Pixmap> Capture(const std::shared_ptr<Framebuffer>& framebuffer)
        {
            for (int n = 0; n < 4; ++n) Frame(framebuffer);
            framebuffer->Capture();
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < deadline)
            {
                Frame(framebuffer);
                auto captures = framebuffer->GetCaptures();
                if (!captures.empty())
                {
                    SaveCapture(captures.back(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
                    return captures.back();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ADD_FAILURE() << "no capture came back";
            return nullptr;
        }

        // A flat square of the side in the material, its corner at the
        // origin, texture coordinates 0 to 1 from its top left.
        std::pair<std::shared_ptr<Model>, std::shared_ptr<Veltrane::Mesh>> Square(float side,
                                                                         const std::shared_ptr<Material>& material)
        {
            auto model = CreateModel(world);
            auto mesh = model->AddMesh(MESH_TRIANGLES, 0);
            const Vec3 corners[4] = {Vec3(0, 0, 0), Vec3(side, 0, 0), Vec3(side, side, 0), Vec3(0, side, 0)};
            const Vec2 texcoords[4] = {Vec2(0, 1), Vec2(1, 1), Vec2(1, 0), Vec2(0, 0)};
            for (int corner = 0; corner < 4; ++corner)
                mesh->AddVertex(corners[corner], Vec3(0, 0, -1), texcoords[corner]);
            mesh->AddPrimitive(2, 1, 0, 0);
            mesh->AddPrimitive(0, 3, 2, 0);
            mesh->SetMaterial(material);
            mesh->UpdateBounds();
            model->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            return {model, mesh};
        }

        // Pixels of the capture off the colour computed for them by more than
        // two levels in a channel: the background, then each quad that holds
        // the pixel's centre, in order.
        int Mismatches(Pixmap& pixmap, const std::vector<Quads>& drawn)
        {
            int wrong = 0;
            std::ostringstream first;
            for (int y = 0; y < pixmap.size.y; ++y)
                for (int x = 0; x < pixmap.size.x; ++x)
                {
                    const Vec2 centre(float(x) + 0.5f - float(pixmap.size.x) * 0.5f,
                                      float(pixmap.size.y) * 0.5f - float(y) - 0.5f);
                    Color expected = background;
                    for (const Quads& quads : drawn)
                        for (uint32_t v = 0; v + 3 < quads.mesh->CountVertices(); v += 4)
                        {
                            const Vec3 low = quads.mesh->GetVertexPosition(v), high = quads.mesh->GetVertexPosition(v + 2);
                            const float lx = centre.x - float(quads.position.x), ly = centre.y - float(quads.position.y);
                            if (lx <= low.x || lx >= high.x || ly <= low.y || ly >= high.y) continue;
                            const Vec2 t0 = quads.mesh->GetVertexTexCoords(v), t2 = quads.mesh->GetVertexTexCoords(v + 2);
                            const float fx = (lx - low.x) / (high.x - low.x), fy = (ly - low.y) / (high.y - low.y);
                            expected = quads.shade(Vec2(t0.x + (t2.x - t0.x) * fx, t0.y + (t2.y - t0.y) * fy), expected);
                        }
                    const Color got = CapturedAt(pixmap, x, y);
                    if (std::abs(got.r - expected.r) > 2 || std::abs(got.g - expected.g) > 2 ||
                        std::abs(got.b - expected.b) > 2)
                    {
                        if (wrong++ < 5)
                            first << " (" << x << ", " << y << ") is " << got.r << "/" << got.g << "/" << got.b
                                  << ", not " << expected.r << "/" << expected.g << "/" << expected.b << ";";
                    }
                }
            if (wrong) ADD_FAILURE() << wrong << " pixels off, first:" << first.str();
            return wrong;
        }

        // The texel of the pixmap under texture coordinates at a texel's
        // centre, as a colour.
        static std::function<Color(const Vec2&, const Color&)> Texels(std::shared_ptr<Pixmap> pixmap)
        {
            return [pixmap](const Vec2& t, const Color&) {
                const int x = int(std::floor(t.x * float(pixmap->size.x)));
                const int y = int(std::floor(t.y * float(pixmap->size.y)));
                return ColorOf(pixmap->ReadPixel(x, y));
            };
        }
    };

    // Run under ThreadSanitizer to show the main and render threads share
    // sprite state only through commands.
    TEST_F(SpriteDrawTest, SpritesMadeAndDroppedWhileTheRenderThreadDraws)
    {
        VeltraneTest::ScopedWorkingFolder working(build);
        auto framebuffer = CreateFramebuffer(OpenWindow("Sprite churn", 64, 64));
        ASSERT_NE(framebuffer, nullptr);
        VeltraneTest::TempFolder folder;
        auto tile = CreatePixmap(8, 4);
        tile->Fill(Rgba(10, 200, 30, 255));
        PrintedBy([&] { ASSERT_TRUE(tile->Save(folder.W("tile.dds"), SAVE_QUIET)); });

        std::vector<std::weak_ptr<Sprite>> dropped;
        std::vector<std::weak_ptr<Veltrane::Mesh>> meshes;
        std::vector<std::shared_ptr<Sprite>> kept;
        std::shared_ptr<Sprite> label;
        PrintedBy([&] { label = CreateSprite(world, font, WString(u"FPS: 0"), 14); });
        ASSERT_NE(label, nullptr);
        for (int i = 0; i < 40; ++i)
        {
            std::shared_ptr<Sprite> made[3];
            PrintedBy([&] {
                made[0] = CreateSprite(world, float(4 + i % 5), 3.0f, i % 2 == 1);
                made[1] = CreateSprite(world, font, WString("n " + std::to_string(i)), 14 + i % 3);
                made[2] = i % 2 ? LoadSprite(world, folder.W("tile.dds")) : LoadSprite(world, ReadFile(folder.W("tile.dds")));
                label->SetText(WString("FPS: " + std::to_string(i * 37 % 1000)));
            });
            for (auto& sprite : made)
            {
                ASSERT_NE(sprite, nullptr) << i;
                sprite->SetPosition(float(i % 7), float(i % 5), 0.0f);
                sprite->SetViewMode(i % 5);
                sprite->SetClipRegion(iVec4(0, 0, 32, 32));
                meshes.push_back(sprite->mesh);
                if (i % 3 == 0)
                    kept.push_back(std::static_pointer_cast<Sprite>(sprite->Copy(world, false, false)));
                dropped.push_back(sprite);
            }
            PrintedBy([&] { for (auto& sprite : made) sprite.reset(); });
            Frame(framebuffer);
        }
        PrintedBy([&] {
            kept.clear();
            label.reset();
        });
        Frame(framebuffer);
        StopRendering(*world);
        for (const auto& sprite : dropped) EXPECT_TRUE(sprite.expired());
        for (const auto& mesh : meshes) EXPECT_TRUE(mesh.expired());
    }
}

namespace VeltraneGPUTest
{
    TEST_F(SpriteDrawTest, RectangleTextureAndTextSpritesCoverTheirPixels)
    {
        VeltraneTest::ScopedWorkingFolder working(build);
        auto framebuffer = OpenView("Sprites", 256, 128);
        ASSERT_NE(framebuffer, nullptr);

        auto rectangle = CreateSprite(world, 40, 20);
        rectangle->SetPosition(-100, 20, 1);

        // A DDS file of our writer: four quadrants, each texel its own shade.
        VeltraneTest::TempFolder folder;
        auto image = CreatePixmap(32, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                image->WritePixel(x, y, Rgba(x < 16 ? 255 : 40, y < 8 ? 255 : 30, 8 * x, 255));
        PrintedBy([&] { ASSERT_TRUE(image->Save(folder.W("quadrants.dds"), SAVE_QUIET)); });
        std::shared_ptr<Sprite> textured, label;
        PrintedBy([&] {
            textured = LoadSprite(world, folder.W("quadrants.dds"));
            label = CreateSprite(world, font, WString(u"FPS: 60"), 14);
        });
        ASSERT_NE(textured, nullptr);
        ASSERT_NE(label, nullptr);
        ASSERT_EQ(textured->size, iVec2(32, 16));
        textured->SetPosition(20, 20, 1);
        label->SetPosition(-100, -20, 1);
        ASSERT_EQ(label->mesh->CountVertices(), 7u * 4u) << "a quad per character, the space's empty";

        // The atlas is white; its alpha is the glyphs' coverage.
        auto atlas = font->GetTexture(14);
        ASSERT_NE(atlas, nullptr);
        ASSERT_FALSE(atlas->mipchain.empty());
        auto coverage = atlas->mipchain[0];
        auto white = [](const Vec2&, const Color&) { return Color{255, 255, 255}; };
        auto glyph = [coverage](const Vec2& t, const Color& below) {
            const uint32_t texel = coverage->ReadPixel(int(std::floor(t.x * float(coverage->size.x))),
                                                       int(std::floor(t.y * float(coverage->size.y))));
            return Over(ColorOf(texel), int(Alpha(texel)), below);
        };

        auto pixmap = Capture(framebuffer);
        ASSERT_NE(pixmap, nullptr);
        ASSERT_EQ(pixmap->size, iVec2(256, 128));
        EXPECT_EQ(Mismatches(*pixmap, {{rectangle->mesh, iVec2(-100, 20), white},
                                       {textured->mesh, iVec2(20, 20), Texels(image)},
                                       {label->mesh, iVec2(-100, -20), glyph}}),
                  0);
    }

    // Textures made in code, drawn on a quad through a material of the
    // unlit family.
    TEST_F(SpriteDrawTest, RgbaAndBlockTexturesShowTheirTexelsOnAQuad)
    {
        VeltraneTest::ScopedWorkingFolder working(build);
        auto framebuffer = OpenView("Textured quads", 128, 64);
        ASSERT_NE(framebuffer, nullptr);
        auto unlit = LoadShaderFamily(WString(u"Shaders/Unlit.fam"));
        ASSERT_NE(unlit, nullptr);

        auto rgba = CreatePixmap(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) rgba->WritePixel(x, y, Rgba(16 * x, 16 * y, x == y ? 255 : 0, 255));
        // Each 4 x 4 block one colour the block format keeps exactly.
        auto blocks = CreatePixmap(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
            {
                const int n = (x / 4 + y / 4 * 4) % 7 + 1;
                blocks->WritePixel(x, y, Rgba(n & 1 ? 255 : 0, n & 2 ? 255 : 0, n & 4 ? 255 : 0, 255));
            }
        auto bc1 = blocks->Convert(TEXTURE_BC1);
        ASSERT_NE(bc1, nullptr);
        // What the block texture holds, decoded here.
        auto decoded = bc1->Convert(TEXTURE_RGBA);
        ASSERT_NE(decoded, nullptr);

        struct Case
        {
            std::shared_ptr<Pixmap> pixels;
            std::shared_ptr<Pixmap> expected;
            iVec2 position;
        };
        const Case cases[] = {{rgba, rgba, iVec2(-40, -8)}, {bc1, decoded, iVec2(24, -8)}};
        std::vector<std::shared_ptr<Model>> models;
        std::vector<Quads> drawn;
        for (const Case& c : cases)
        {
            auto texture = CreateTexture(TEXTURE_2D, 16, 16, c.pixels->format, {c.pixels});
            ASSERT_NE(texture, nullptr);
            auto material = CreateMaterial();
            material->SetShaderFamily(unlit);
            material->SetTexture(texture, 0);
            auto [model, mesh] = Square(16.0f, material);
            model->SetPosition(float(c.position.x), float(c.position.y), 1.0f);
            models.push_back(model);
            drawn.push_back({mesh, c.position, Texels(c.expected)});
        }

        auto pixmap = Capture(framebuffer);
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(Mismatches(*pixmap, drawn), 0);
    }
}

namespace VeltraneGPUTest
{
    // A camera draws into a texture buffer; the window's camera draws a quad
    // whose material samples the buffer's colour texture, one texel per
    // pixel: the capture shows the first camera's picture on the quad, each
    // texel where the quad's texture coordinates put it.
    TEST_F(SpriteDrawTest, AQuadShowsWhatAnotherCameraDrewIntoATextureBuffer)
    {
        VeltraneTest::ScopedWorkingFolder working(build);
        auto framebuffer = OpenView("Texture buffer on a quad", 128, 64);
        ASSERT_NE(framebuffer, nullptr);
        auto unlit = LoadShaderFamily(WString(u"Shaders/Unlit.fam"));
        ASSERT_NE(unlit, nullptr);

        // The first camera, far to the side of the window's, sees a 16 x 16
        // square of the world: its clear colour, and a square of another
        // colour over the top-left quarter.
        auto texturebuffer = CreateTextureBuffer(16, 16, 1, true);
        ASSERT_NE(texturebuffer, nullptr);
        auto first = CreateCamera(world, PROJECTION_ORTHOGRAPHIC);
        first->SetPosition(1000.0f, 0.0f, 0.0f);
        first->SetClearColor(0.8f, 0.2f, 0.4f, 1.0f);
        first->SetRenderTarget(texturebuffer);
        auto green = CreateMaterial();
        green->SetShaderFamily(unlit);
        green->SetColor(0.1f, 0.9f, 0.3f, 1.0f);
        auto [corner, cornermesh] = Square(8.0f, green);
        corner->SetPosition(992.0f, 0.0f, 1.0f);

        // What the first camera's picture holds, texel by texel.
        auto expected = CreatePixmap(16, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                expected->WritePixel(x, y, x < 8 && y < 8 ? Rgba(26, 230, 77, 255) : Rgba(204, 51, 102, 255));

        auto sampling = CreateMaterial();
        sampling->SetShaderFamily(unlit);
        sampling->SetTexture(texturebuffer->GetColorAttachment(0), 0);
        auto [quad, quadmesh] = Square(16.0f, sampling);
        quad->SetPosition(20.0f, -8.0f, 1.0f);

        auto pixmap = Capture(framebuffer);
        ASSERT_NE(pixmap, nullptr);
        EXPECT_EQ(Mismatches(*pixmap, {{quadmesh, iVec2(20, -8), Texels(expected)}}), 0);
    }
}
