// Textures and materials made on the main thread and carried out by the
// render thread on the device: the pixels sent reach the image, the mip
// count sent is the one the image gets, and assets made and dropped while
// the render thread draws leave nothing behind.

#include <chrono>
#include <cstring>
#include <thread>

#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Window.h"
#include "Graphics/Pixmap.h"
#include "Models/Material.h"
#include "Models/Texture.h"
#include "Scene/Framebuffer.h"
#include "Render/RenderTexture.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        // Draws frames until the render thread holds no pixels of the
        // textures back, then a few more for the regions; false after ten
        // seconds.
        bool DrawUntilUploaded(World& world, const std::shared_ptr<Framebuffer>& framebuffer,
                               const std::vector<std::shared_ptr<Veltrane::Texture>>& textures)
        {
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            for (int settled = 0; settled < 3;)
            {
                if (Clock::now() > deadline) return false;
                world.Render(framebuffer, false, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                bool pending = false;
                OnRenderThread([&] {
                    for (const auto& texture : textures) pending = pending || texture->GetRenderTexture()->IsPending();
                });
                settled = pending ? 0 : settled + 1;
            }
            return true;
        }
    }

    using TextureAssetTest = WorldGPUTest;

    TEST_F(TextureAssetTest, PixelsAndRegionsReachTheImage)
    {
        auto framebuffer = CreateFramebuffer(OpenWindow("Texture pixels", 32, 32));
        ASSERT_NE(framebuffer, nullptr);
        auto pattern = CreatePixmap(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) pattern->WritePixel(x, y, Rgba(x * 30, y * 30, 200, 255));
        auto texture = CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {pattern});
        ASSERT_NE(texture, nullptr);
        // A red square hanging over the right edge keeps only what fits.
        auto red = CreatePixmap(4, 4);
        red->Fill(Rgba(255, 0, 0, 255));
        texture->SetSubPixels(red, 0, 0, 4, 4, 6, 2);
        // The levels sent are the levels the image has: down to one block.
        auto blocks = CreateTexture(TEXTURE_2D, 256, 256, TEXTURE_BC7, {}, 1, TEXTURE_MIPMAPS);
        ASSERT_NE(blocks, nullptr);
        ASSERT_EQ(blocks->CountMipmaps(), 7);
        // Block images and block regions go through the same path.
        auto compressed = CreatePixmap(8, 8, TEXTURE_BC1);
        auto bc1 = CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_BC1, {compressed});
        ASSERT_NE(bc1, nullptr);
        bc1->SetSubPixels(CreatePixmap(8, 8, TEXTURE_BC1), 1, 2, 5, 6, 4, 4);
        ASSERT_TRUE(DrawUntilUploaded(*world, framebuffer, {texture, blocks, bc1}));

        std::vector<uint8_t> bytes;
        bool complete = false;
        int levels = 0;
        OnRenderThread([&] {
            bytes = ReadTexture(texture->GetRenderTexture());
            complete = blocks->GetRenderTexture()->IsComplete() && bc1->GetRenderTexture()->IsComplete();
            levels = blocks->GetRenderTexture()->CountMipmaps();
        });
        EXPECT_TRUE(complete);
        EXPECT_EQ(levels, 7);
        ASSERT_EQ(bytes.size(), 8u * 8u * 4u);
        int wrong = 0;
        for (int y = 0; y < 8; ++y)
        {
            for (int x = 0; x < 8; ++x)
            {
                const bool covered = x >= 6 && y >= 2 && y < 6;
                const uint32_t expected = covered ? Rgba(255, 0, 0, 255) : Rgba(x * 30, y * 30, 200, 255);
                uint32_t texel = 0;
                std::memcpy(&texel, bytes.data() + (y * 8 + x) * 4, 4);
                if (texel != expected && wrong++ < 4)
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is " << std::hex << texel << ", not " << expected;
            }
        }
    }

    // Assets come and go on the main thread while the render thread draws
    // and uploads; run under ThreadSanitizer to show the two never share
    // state but through commands.
    TEST_F(TextureAssetTest, AssetsMadeAndDroppedWhileTheRenderThreadDraws)
    {
        auto framebuffer = CreateFramebuffer(OpenWindow("Texture churn", 32, 32));
        ASSERT_NE(framebuffer, nullptr);
        std::vector<std::weak_ptr<Veltrane::Texture>> textures;
        std::vector<std::weak_ptr<Veltrane::Material>> materials;
        std::shared_ptr<Veltrane::Material> kept = CreateMaterial();
        for (int i = 0; i < 40; ++i)
        {
            auto texture = CreateTexture(TEXTURE_2D, 16, 16, TEXTURE_RGBA, {}, 1, TEXTURE_MIPMAPS | TEXTURE_GENMIPMAPS);
            ASSERT_NE(texture, nullptr);
            texture->SetSubPixels(CreatePixmap(4, 4), 0, 0, 4, 4, i % 12, 3);
            auto material = CreateMaterial();
            material->SetTexture(texture, i % Veltrane::Material::TextureSlots);
            material->SetColor(float(i) / 40.0f, 0.5f, 0.5f);
            material->SetTransparent(i % 2 == 0);
            kept->SetTexture(i % 3 == 0 ? texture : nullptr, TEXTURE_EMISSION);
            textures.push_back(texture);
            materials.push_back(material);
            world->Render(framebuffer, false, 0);
        }
        kept.reset();
        StopRendering(*world);
        for (const auto& texture : textures) EXPECT_TRUE(texture.expired());
        for (const auto& material : materials) EXPECT_TRUE(material.expired());
    }
}
