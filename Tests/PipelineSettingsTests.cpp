/*
 * Checks how pipeline settings are ordered, and two small helpers that compute view masks and
 * mipmap blits. Settings have two orderings: operator< groups batches and leaves some fields out,
 * while StateLess also separates the settings whose pipeline state differs. The ordering tests
 * start from default objects and change a few fields, so a result can be traced to those fields.
 */
#include <memory>

#include <gtest/gtest.h>

#include "Render/Vulkan/GPUCommandBuffer.h"
#include "Graphics/RenderPipelineSettings.h"

using namespace Veltrane;
using namespace Veltrane::Render;

namespace pipelinesettingstests
{
    // Neither orders before the other. This is weaker than equality, since fields the operator
    // ignores may still differ.
    bool Equivalent(const RenderPipelineSettings& a, const RenderPipelineSettings& b)
    {
        return !(a < b) && !(b < a);
    }
}
using pipelinesettingstests::Equivalent;

TEST(PipelineSettings, Defaults)
{
    RenderPipelineSettings s;
    EXPECT_EQ(s.linestipple, 0);
    EXPECT_EQ(s.samples, 1);
    EXPECT_TRUE(s.depthwrite);
    EXPECT_TRUE(s.depthtest);
    EXPECT_TRUE(s.cullbackfaces);
    EXPECT_FALSE(s.blend);
    EXPECT_EQ(s.alphacutoff, 1.0f);
    EXPECT_EQ(s.colorattachmentcount, 1);
    EXPECT_EQ(s.depthcompareop, 0);
    EXPECT_EQ(s.primitives, 3);
    EXPECT_EQ(s.views, 1);
    EXPECT_EQ(s.colorformats, (std::array<int, 8>{}));
}

TEST(PipelineSettings, OrderingOfTheBatchKey)
{
    RenderPipelineSettings a, b;
    // Both cutoffs truncate to 1, so 1.0 and 1.9 tie; 2.0 is the first to order later.
    a.alphacutoff = 1.0f;
    b.alphacutoff = 1.9f;
    EXPECT_TRUE(Equivalent(a, b)) << "the alpha cutoff compares as a whole number";
    b.alphacutoff = 2.0f;
    EXPECT_TRUE(a < b);

    RenderPipelineSettings near, far;
    near.distance = 1.0f;
    far.distance = 5.0f;
    EXPECT_TRUE(near < far);
    // The flag is set on both sides because it takes part in the comparison itself; only then does
    // the distance decide, in reverse.
    near.sorted = far.sorted = true;
    EXPECT_TRUE(far < near) << "sorted batches draw the farthest first";

    // Earlier fields decide before later ones.
    RenderPipelineSettings locked, ordered;
    // Each pair sets a later field against an earlier one. If draworder were compared first, 0
    // against 5 would put locked ahead.
    locked.cameraoverridelock = true;
    ordered.draworder = 5;
    EXPECT_TRUE(ordered < locked);
    RenderPipelineSettings sky, sorted;
    sky.draworder = -1;
    sorted.sorted = true;
    EXPECT_TRUE(sky < sorted);
    RenderPipelineSettings opaque, blended;
    blended.blend = true;
    opaque.linestipple = 0xFF;
    EXPECT_TRUE(opaque < blended);

    // The shader family compares by address; an expired one counts as null.
    auto family = std::shared_ptr<RenderShaderFamily>(reinterpret_cast<RenderShaderFamily*>(new int(0)),
                                                      [](RenderShaderFamily* p) { delete reinterpret_cast<int*>(p); });
    RenderPipelineSettings with, without;
    with.shaderfamily = family;
    EXPECT_TRUE(without < with);
    // The settings hold no ownership, so dropping the last owner expires their reference.
    family.reset();
    EXPECT_TRUE(Equivalent(with, without));
}

TEST(PipelineSettings, TheCacheTellsApartWhatTheBatchKeyLeavesOut)
{
    RenderPipelineSettings::StateLess less;
    struct Case
    {
        const char* name;
        void (*change)(RenderPipelineSettings&);
    };
    const Case cases[] = {
        {"depth test", [](RenderPipelineSettings& s) { s.depthtest = false; }},
        {"compare op", [](RenderPipelineSettings& s) { s.depthcompareop = 3; }},
        {"subpass", [](RenderPipelineSettings& s) { s.subpass = 1; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderPipelineSettings a, b;
        c.change(b);
        // The batch key sees no difference, yet the cache must order the pair one way or the
        // other.
        EXPECT_TRUE(Equivalent(a, b));
        EXPECT_TRUE(less(a, b) || less(b, a));
    }
    RenderPipelineSettings a, b;
    b.alphacutoff = 1.5f;
    EXPECT_FALSE(less(a, b) || less(b, a));
}

TEST(PipelineSettings, ViewMasks)
{
    // Six views set the low six bits, 2^6 - 1 = 63, and two views give 3. The other counts tried
    // give 0.
    EXPECT_EQ(ViewMask(6), 63u);
    EXPECT_EQ(ViewMask(2), 3u);
    for (int views : {0, 1, 3, 4, 7}) EXPECT_EQ(ViewMask(views), 0u) << views;
}

TEST(MipmapBlits, EachLevelHalvesDownToOne)
{
    // Nine levels need eight blits, each reading the level before. Height 64 reaches 1 at level 6
    // and stays there while the width goes on 4, 2, 1.
    const std::vector<MipBlit> blits = MipBlits(iVec3(256, 64, 1), 9);
    ASSERT_EQ(blits.size(), 8u);
    EXPECT_EQ(blits[0].source, iVec3(256, 64, 1));
    EXPECT_EQ(blits[0].destination, iVec3(128, 32, 1));
    EXPECT_EQ(blits[6].source, iVec3(4, 1, 1));
    EXPECT_EQ(blits[6].destination, iVec3(2, 1, 1));
    EXPECT_EQ(blits[7].source, iVec3(2, 1, 1));
    EXPECT_EQ(blits[7].destination, iVec3(1, 1, 1));
    for (const MipBlit& blit : blits) EXPECT_EQ(blit.destination.z, 1);
}
