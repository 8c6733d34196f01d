// Texture buffers on the main thread: which attachments they are made with,
// the rules of the attachment setters, what each change posts to the render
// side, and the script forms that count colour slots from 1.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "Graphics/Pixmap.h"
#include "LuaTestSupport.h"
#include "Models/Texture.h"
#include "Models/TextureBuffer.h"
#include "TextureTestSupport.h"

using namespace Veltrane;
using VeltraneTest::ErrorText;
using VeltraneTest::PostedNamesInPlace;
using VeltraneTest::PrintedDuring;

namespace texturebuffertests
{
    using Names = std::vector<std::string>;

    // The default flag makes the texture fit to be an attachment. A refusal case changes just the
    // size or the flags, and the depth cases pass another format.
    std::shared_ptr<Texture> Target(int width, int height, TextureFormat format = TEXTURE_RGBA16,
                                    int flags = TEXTURE_RENDERTARGET)
    {
        return CreateTexture(TEXTURE_2D, width, height, format, {}, 1, flags);
    }

    // The recorder is a fixture member, so it takes the engine's place before the test body makes
    // a buffer and leaves it after the body's locals are destroyed.
    class TextureBuffers : public ::testing::Test
    {
    protected:
        PostedNamesInPlace posted;
    };

    class TextureBufferScripts : public VeltraneTest::LuaTest
    {
    protected:
        PostedNamesInPlace posted;
    };
}

using namespace texturebuffertests;

TEST_F(TextureBuffers, CreationGivesTheAttachmentsAsked)
{
    struct Case
    {
        const char* name;
        int width, height, colors;
        bool depth;
        bool made;
        std::string printed;
    };
    // Zero to six colours are accepted, and zero needs a depth texture beside it. A count of 7 or
    // -1 is refused without a word even with depth asked, while a size outside 1 to 16384 is
    // printed.
    const Case cases[] = {
        {"no attachment at all", 64, 32, 0, false, false, ""},
        {"depth only", 64, 32, 0, true, true, ""},
        {"three colours and depth", 64, 32, 3, true, true, ""},
        {"six colours", 8, 8, 6, false, true, ""},
        {"seven colours", 8, 8, 7, true, false, ""},
        {"a negative count", 8, 8, -1, true, false, ""},
        {"no width", 0, 8, 1, false, false, "Error: Texture buffer size must lie between 1 and 16384.\n"},
        {"too tall", 8, 16385, 1, false, false, "Error: Texture buffer size must lie between 1 and 16384.\n"},
    };
    for (const Case& c : cases)
    {
        std::shared_ptr<TextureBuffer> buffer;
        posted.Take();
        EXPECT_EQ(PrintedDuring([&] { buffer = CreateTextureBuffer(c.width, c.height, c.colors, c.depth); }),
                  c.printed)
            << c.name;
        if (!c.made)
        {
            EXPECT_EQ(buffer, nullptr) << c.name;
            EXPECT_EQ(posted.Take(), Names{}) << c.name << ": nothing is posted";
            continue;
        }
        ASSERT_NE(buffer, nullptr) << c.name;
        EXPECT_EQ(buffer->GetSize(), iVec2(c.width, c.height)) << c.name;
        EXPECT_EQ(buffer->GetWindow(), nullptr) << c.name;
        ASSERT_EQ(buffer->CountColorAttachments(), c.colors) << c.name;
        std::vector<std::shared_ptr<Texture>> seen;
        for (int slot = 0; slot < c.colors; ++slot)
        {
            auto texture = buffer->GetColorAttachment(slot);
            ASSERT_NE(texture, nullptr) << c.name << " slot " << slot;
            EXPECT_EQ(texture->GetFormat(), 97) << c.name;
            EXPECT_EQ(texture->GetSize(), iVec3(c.width, c.height, 1)) << c.name;
            EXPECT_NE(texture->GetFlags() & TEXTURE_RENDERTARGET, 0) << c.name;
            for (const auto& other : seen) EXPECT_NE(texture, other) << c.name << ": slots hold distinct textures";
            seen.push_back(texture);
        }
        auto depth = buffer->GetDepthAttachment();
        EXPECT_EQ(depth != nullptr, c.depth) << c.name;
        if (depth) EXPECT_EQ(depth->GetFormat(), 126) << c.name;

        // The render side is initialised first; each texture posts its own
        // creation before it is attached.
        Names expected = {"Initialize"};
        // Three colours and depth run this loop four times, slot 3 being the depth texture, so the
        // list has 1 + 4 * 3 = 13 names. The depth attachment comes last.
        for (int slot = 0; slot < c.colors + (c.depth ? 1 : 0); ++slot)
        {
            expected.insert(expected.end(), {"Initialize", "SetPixels"});
            expected.push_back(slot < c.colors ? "SetColorAttachment" : "SetDepthAttachment");
        }
        EXPECT_EQ(posted.Take(), expected) << c.name;
        // The test's own references must go before the buffer. Were seen or depth still holding a
        // texture, its Release would not be posted by the reset and the count would fall short;
        // three colours and depth need 1 + 3 + 1 = 5.
        seen.clear();
        depth.reset();
        buffer.reset();
        EXPECT_EQ(posted.Count("Release"), 1 + c.colors + (c.depth ? 1 : 0))
            << c.name << ": the render side and every texture go with the buffer";
    }
}

TEST_F(TextureBuffers, SettersTakeOnlyFittingRenderTargetsInOrder)
{
    auto buffer = CreateTextureBuffer(32, 16, 2, false);
    ASSERT_NE(buffer, nullptr);
    posted.Take();
    const auto fitting = Target(32, 16);
    struct Case
    {
        const char* name;
        std::shared_ptr<Texture> texture;
        int index;
    };
    // Each row breaks one rule. The buffer holds slots 0 and 1, so index 2 is the next free one
    // and the texture rows can fail only by their texture. Index 5 would be a sixth colour but
    // leaves slots 2 to 4 empty; index 6 lies past the limit of six.
    const Case refused[] = {
        {"index 5 past the next free slot", fitting, 5},
        {"index 6", fitting, 6},
        {"a negative index", fitting, -1},
        {"no texture", nullptr, 2},
        {"another width", Target(31, 16), 2},
        {"another height", Target(32, 8), 2},
        {"not a render target", Target(32, 16, TEXTURE_RGBA16, 0), 2},
    };
    // Building the table created textures, which posted their own commands. They are dropped here
    // so that the check after the loop sees the setters alone.
    posted.Take();
    for (const Case& c : refused)
    {
        EXPECT_FALSE(buffer->SetColorAttachment(c.texture, c.index)) << c.name;
        EXPECT_EQ(buffer->CountColorAttachments(), 2) << c.name;
    }
    EXPECT_EQ(posted.Take(), Names{}) << "a refusal posts nothing";

    // An index equal to the count appends, so the count goes from 2 to 3.
    EXPECT_TRUE(buffer->SetColorAttachment(fitting, 2));
    EXPECT_EQ(buffer->CountColorAttachments(), 3);
    EXPECT_EQ(buffer->GetColorAttachment(2), fitting);
    EXPECT_EQ(posted.Take(), Names{"SetColorAttachment"});
    EXPECT_TRUE(buffer->SetColorAttachment(fitting, 2)) << "the texture the slot holds";
    EXPECT_EQ(posted.Take(), Names{}) << "setting the same texture again posts nothing";
    const auto replacement = Target(32, 16);
    posted.Take();
    // Slot 0 held a texture made by the buffer and owned by nobody else, so replacing it destroys
    // that texture. Its Release is posted ahead of the new attachment.
    EXPECT_TRUE(buffer->SetColorAttachment(replacement, 0));
    EXPECT_EQ(buffer->GetColorAttachment(0), replacement);
    EXPECT_EQ(posted.Take(), (Names{"Release", "SetColorAttachment"})) << "the texture it held was its last holder";

    // Slots 0 to 2 are filled by now. The getter raises on a bad index, where the setter returns
    // false.
    for (int index : {-1, 3}) EXPECT_EQ(ErrorText([&] { buffer->GetColorAttachment(index); }), "Index out of range.");

    EXPECT_EQ(buffer->GetDepthAttachment(), nullptr);
    EXPECT_FALSE(buffer->SetDepthAttachment(Target(16, 16, TextureFormat(126))));
    EXPECT_FALSE(buffer->SetDepthAttachment(Target(32, 16, TextureFormat(126), 0)));
    EXPECT_FALSE(buffer->SetDepthAttachment(nullptr));
    posted.Take();
    const auto depth = Target(32, 16, TextureFormat(126));
    // Creating the depth texture posts too. With that dropped, the two setter calls below must
    // leave one name between them, since the second sets what is already held.
    posted.Take();
    EXPECT_TRUE(buffer->SetDepthAttachment(depth));
    EXPECT_TRUE(buffer->SetDepthAttachment(depth));
    EXPECT_EQ(buffer->GetDepthAttachment(), depth);
    EXPECT_EQ(posted.Take(), Names{"SetDepthAttachment"});
}

TEST_F(TextureBufferScripts, SlotsCountFromOne)
{
    ASSERT_EQ(Run("tb = CreateTextureBuffer(32, 16, 2, true)"), "");
    EXPECT_EQ(Eval<int>("tb:CountColorAttachments()"), 2);
    EXPECT_EQ(Eval<int>("tb.size.x"), 32);
    EXPECT_EQ(Eval<int>("tb:GetSize().y"), 16);
    // A script slot is one more than the engine's index, and a call without an index means slot 1.
    EXPECT_TRUE(Eval<bool>("tb:GetColorAttachment(1) == tb:GetColorAttachment()"));
    EXPECT_TRUE(Eval<bool>("tb:GetColorAttachment(2) ~= tb:GetColorAttachment(1)"));
    EXPECT_TRUE(Eval<bool>("tb:GetDepthAttachment() ~= nil"));
    // Script slots 0 and 3 become -1 and 2, both outside a buffer of two colours, and the engine's
    // own check answers.
    EXPECT_THAT(ErrorOf("tb:GetColorAttachment(0)"), testing::HasSubstr("Index out of range."));
    EXPECT_THAT(ErrorOf("tb:GetColorAttachment(3)"), testing::HasSubstr("Index out of range."));

    ASSERT_EQ(Run("t = CreateTexture(TEXTURE_2D, 32, 16, TEXTURE_RGBA16, {}, 1, TEXTURE_RENDERTARGET)"), "");
    EXPECT_FALSE(Eval<bool>("tb:SetColorAttachment(t, 5)")) << "slot 4 past the next free one";
    EXPECT_TRUE(Eval<bool>("tb:SetColorAttachment(t, 3)"));
    EXPECT_TRUE(Eval<bool>("tb:GetColorAttachment(3) == t"));
    // Without an index the first slot is replaced. The texture now sits in slots 1 and 3 at once,
    // which is allowed.
    EXPECT_TRUE(Eval<bool>("tb:SetColorAttachment(t)"));
    EXPECT_TRUE(Eval<bool>("tb:GetColorAttachment(1) == t"));
    EXPECT_THAT(ErrorOf("tb:GetColorAttachment('a', 2)"), testing::HasSubstr("no matching function call"));
    EXPECT_THAT(ErrorOf("tb:SetColorAttachment()"), testing::HasSubstr("no matching function call"));

    EXPECT_TRUE(Eval<bool>("CreateTextureBuffer(8, 8, 0, false) == nil"));
    // The collection releases the script's objects while the recorder still stands in for the
    // render thread.
    ASSERT_EQ(Run("tb = nil t = nil collectgarbage()"), "");
}
