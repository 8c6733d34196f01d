/*
 * Checks the rules that turn what a Vulkan driver reports into a choice of device, queue families,
 * surface format, sample count and extensions. The functions under test take plain lists and
 * flags, so no Vulkan device is created here and a table row can describe whatever hardware a rule
 * needs. The tables are walked in a loop that traces each row's name or input, so a failure tells
 * which row broke.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Render/Vulkan/DeviceSelection.h"

using namespace Veltrane::Render;

namespace devicechoicetests
{
    constexpr VkPhysicalDeviceType Discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    constexpr VkPhysicalDeviceType Integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    constexpr VkPhysicalDeviceType Cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
}
using namespace devicechoicetests;

TEST(DeviceChoice, CandidatesOfThePreferredKindComeFirstTheLastEnumeratedFirstOfAll)
{
    struct Case
    {
        const char* name;
        std::vector<VkPhysicalDeviceType> types;
        bool preferdiscrete;
        // Indices into types, best candidate first. In the four-device row the discrete ones, 1
        // and 3, lead in reverse as 3, 1; the rest follow as enumerated, 0, 2.
        std::vector<size_t> order;
    };
    const Case cases[] = {
        {"integrated then discrete", {Integrated, Discrete}, true, {1, 0}},
        {"the same with the flag off", {Integrated, Discrete}, false, {0, 1}},
        {"two discrete", {Discrete, Discrete}, true, {1, 0}},
        {"others keep their order", {Integrated, Discrete, Cpu, Discrete}, true, {3, 1, 0, 2}},
        {"one CPU device", {Cpu}, true, {0}},
        {"none", {}, true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrderDeviceCandidates(c.types, c.preferdiscrete), c.order);
    }
}

TEST(DeviceChoice, QueueFamilies)
{
    const VkQueueFlags graphics = VK_QUEUE_GRAPHICS_BIT;
    const VkQueueFlags compute = VK_QUEUE_COMPUTE_BIT;
    struct Case
    {
        const char* name;
        std::vector<VkQueueFlags> families;
        // One entry per family, at the same index as in families.
        std::vector<bool> present;
        int graphics;
        int compute;
    };
    // An index of -1 means no family qualifies. Graphics needs the graphics bit and present
    // support in one family. Compute settles for a mixed family until a compute-only one turns up:
    // in the fourth row it goes from 0 to 1 and ends at 3.
    const Case cases[] = {
        {"graphics without present, then with", {graphics, graphics}, {false, true}, 1, -1},
        {"the first also computes", {graphics | compute, graphics}, {false, true}, 1, 0},
        {"one family for everything", {graphics | compute}, {true}, 0, -1},
        {"a later compute-only family replaces", {graphics | compute, compute, graphics, compute},
         {false, false, true, false}, 2, 3},
        {"a later mixed family does not replace", {compute, graphics | compute, graphics}, {false, false, true}, 2, 0},
        {"no present support", {graphics | compute}, {false}, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QueueFamilyChoice choice = ChooseQueueFamilies(c.families, c.present);
        EXPECT_EQ(choice.graphics, c.graphics);
        EXPECT_EQ(choice.compute, c.compute);
    }
}

TEST(DeviceChoice, SurfaceFormats)
{
    const VkColorSpaceKHR srgb = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    const VkColorSpaceKHR other = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    struct Case
    {
        const char* name;
        std::vector<VkSurfaceFormatKHR> formats;
        int format;
        int hdr;
    };
    // Of the formats 44 and 109 the one listed last wins, while hdr is 109 wherever that is
    // offered and 0 otherwise. 44 is VK_FORMAT_B8G8R8A8_UNORM and 37 is VK_FORMAT_R8G8B8A8_UNORM.
    const Case cases[] = {
        {"undefined alone", {{VK_FORMAT_UNDEFINED, srgb}}, 44, 0},
        {"float then unorm", {{VkFormat(109), srgb}, {VkFormat(44), srgb}}, 44, 109},
        {"unorm then float", {{VkFormat(44), srgb}, {VkFormat(109), srgb}}, 109, 109},
        {"what Xvfb offers", {{VK_FORMAT_B8G8R8A8_SRGB, srgb}, {VK_FORMAT_B8G8R8A8_UNORM, srgb}}, 44, 0},
        {"neither: the first", {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VK_FORMAT_B8G8R8A8_SRGB, srgb}}, 37, 0},
        {"another colour space does not count", {{VK_FORMAT_R8G8B8A8_UNORM, srgb}, {VkFormat(44), other}}, 37, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SurfaceFormatChoice choice = ChooseSurfaceFormat(c.formats);
        EXPECT_EQ(int(choice.format.format), c.format);
        EXPECT_EQ(int(choice.hdrformat), c.hdr);
    }
}

TEST(DeviceChoice, SampleCounts)
{
    struct Case
    {
        VkSampleCountFlags color, depth;
        int maximum;
    };
    // Only counts in both masks qualify: 0x7F and 0x0F share 0x0F, whose top bit is 8. Nothing
    // shared gives 0, and so does 0x80, which lies above Vulkan's highest count, 64.
    for (const Case& c : {Case{0x7F, 0x0F, 8}, Case{0x0F, 0x7F, 8}, Case{0x05, 0x05, 4}, Case{0x01, 0x7F, 1},
                          Case{0x00, 0x7F, 0}, Case{0x80, 0x80, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.color << " " << c.depth);
        EXPECT_EQ(MaxSampleCount(c.color, c.depth), c.maximum);
    }
    // A single sample is no multisampling, so 0x05 (1 and 4) gives 4; 1 comes back only when
    // nothing higher is set.
    EXPECT_EQ(SmallestMultisampleCount(0x05), 4);
    EXPECT_EQ(SmallestMultisampleCount(0x7F), 2);
    EXPECT_EQ(SmallestMultisampleCount(0x01), 1);
}

TEST(DeviceChoice, TheFirstMissingRequiredExtensionInRequiredOrder)
{
    std::vector<std::string> all(RequiredDeviceExtensions.begin(), RequiredDeviceExtensions.end());
    EXPECT_EQ(FirstMissingExtension(all), nullptr);
    // Shuffled on purpose: the answer follows the required order, not the offered one.
    std::vector<std::string> some = {"VK_EXT_line_rasterization", "VK_KHR_swapchain", "VK_KHR_multiview",
                                     "VK_KHR_synchronization2", "VK_KHR_shader_draw_parameters"};
    EXPECT_STREQ(FirstMissingExtension(some), "VK_KHR_dynamic_rendering");
    EXPECT_STREQ(FirstMissingExtension({}), "VK_KHR_synchronization2");
}
