#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "GPUTestSupport.h"

#include "Models/ShaderFamily.h"
#include "Render/RenderShaderFamily.h"
#include "Render/Vulkan/RenderPipeline.h"
#include "Render/Vulkan/RenderShader.h"

using namespace Veltrane;
using namespace Veltrane::Render;
using namespace VeltraneGPUTest;

using EngineShaderTest = GPUTest;

// The engine's own families, as the build made them: every variant they
// send makes a pipeline on the device with the layouts, vertex format and
// features the renderer uses, and the validation layer has nothing to say.
TEST_F(EngineShaderTest, EveryVariantOfTheEngineFamiliesMakesAPipeline)
{
    const char* build = std::getenv("VELTRANE_BINARY_DIR");
    ASSERT_NE(build, nullptr);
    // Family files name their modules from the folder the program runs in.
    VeltraneTest::ScopedWorkingFolder working(build);
    struct Case
    {
        const char* file;
        int variants;
    };
    // PBR and Unlit: base, skinned, transparent (twice), depth prepass and
    // shadow with their skinned variants, and the transparency pass, for
    // both tables and the default and quad groups. The sky: base and depth.
    const Case cases[] = {{"Shaders/PBR.fam", 9 * 4}, {"Shaders/Unlit.fam", 9 * 4}, {"Shaders/Sky.fam", 2}};
    for (const Case& c : cases)
    {
        auto family = LoadShaderFamily(WString(c.file));
        ASSERT_TRUE(family) << c.file;
        std::shared_ptr<RenderShaderFamily> mirror = family->GetRenderFamily();
        int variants = 0;
        OnRenderThread([&] {
            for (bool mask : {false, true})
                for (int group = 0; group < RenderShaderFamily::Groups; ++group)
                    for (int pass = 0; pass < RenderShaderFamily::Passes; ++pass)
                        for (int animation = 0; animation < 2; ++animation)
                            for (int transparency = 0; transparency < 2; ++transparency)
                            {
                                auto shader = mirror->GetEntry(mask, group, pass, animation, transparency, 0);
                                if (!shader) continue;
                                ++variants;
                                RenderPipelineSettings settings;
                                settings.colorformats[0] = VK_FORMAT_B8G8R8A8_UNORM;
                                settings.depthformat = VK_FORMAT_D32_SFLOAT;
                                settings.depthcompareop = VK_COMPARE_OP_LESS_OR_EQUAL;
                                settings.alphacutoff = mask ? 0.5f : 1.0f;
                                settings.skinning = animation == 1;
                                settings.blend = transparency == 1 || pass == 3;
                                settings.nocolor = pass == 1 || pass == 2;
                                EXPECT_NE(shader->GetPipeline(settings), nullptr)
                                    << c.file << " " << mask << group << pass << animation << transparency;
                            }
        });
        EXPECT_EQ(variants, c.variants) << c.file;
    }
}
