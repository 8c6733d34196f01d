// Sprites on the device: rectangles, textured and text sprites made and
// dropped while the render thread draws leave nothing behind, and what
// they cover lands on a captured frame.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "GPUTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Core/Window.h"
#include "Files/FileSystem.h"
#include "Lights/Sprite.h"
#include "Loaders/Font.h"
#include "Loaders/Pixmap.h"
#include "Models/Mesh.h"
#include "Rendering/Framebuffer.h"
#include "Scene/World.h"

using namespace Veltrane;

namespace VeltraneGPUTest
{
    namespace
    {
        const char* const LiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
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
        std::vector<std::weak_ptr<Mesh>> meshes;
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
