// Textures on the main thread: creation, level geometry, pixel requests and
// what each posts to the render mirror, loading through plugin texture
// blocks, the cache and reloading. The mirrors need a device, so nothing
// posted runs here: the commands are seen by name.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Asset.h"
#include "FileTestSupport.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/PathText.h"
#include "Graphics/Pixmap.h"
#include "LuaTestSupport.h"
#include "Models/Material.h"
#include "Models/Texture.h"
#include "TextureTestSupport.h"

using namespace Veltrane;
using VeltraneTest::PostedNamesInPlace;
using VeltraneTest::PrintedDuring;
using VeltraneTest::ErrorText;
using VeltraneTest::TempFolder;

namespace texturetests
{
    using Names = std::vector<std::string>;

    // Each level shifts the base size right and keeps every side at 1 or more, so Chain(8, 8, 4)
    // gives sides of 8, 4, 2 and 1. The level count is not checked against the size, which lets a
    // test ask for a chain that is too short.
    std::vector<std::shared_ptr<Pixmap>> Chain(int width, int height, int levels, TextureFormat format = TEXTURE_RGBA)
    {
        std::vector<std::shared_ptr<Pixmap>> chain;
        for (int level = 0; level < levels; ++level)
            chain.push_back(CreatePixmap(std::max(1, width >> level), std::max(1, height >> level), format));
        return chain;
    }

    // The recorder is in place before a test body runs. TextureFiles derives from this class, so
    // its folder and plugin members are destroyed while the recorder still stands.
    class Textures : public ::testing::Test
    {
    protected:
        PostedNamesInPlace posted;
    };
}

using namespace texturetests;

TEST_F(Textures, CreationIsRefusedBeforeAnythingIsPosted)
{
    struct Case
    {
        const char* name;
        TextureType type;
        int width, height;
        TextureFormat format;
        int layers;
        std::string printed;
    };
    // The two 24-bit formats give null without a message, while bad sizes and layer counts print
    // one. The same layer count of 0 is judged by type: for a 2D texture it is a missing layer,
    // for a volume it is a side outside 1 to 16384.
    const Case cases[] = {
        {"24-bit RGB, silently", TEXTURE_2D, 16, 16, TextureFormat(23), 1, ""},
        {"24-bit BGR, silently", TEXTURE_2D, 16, 16, TextureFormat(30), 1, ""},
        {"a cube of 5 layers", TEXTURE_CUBE, 16, 16, TEXTURE_RGBA, 5,
         "Error: Texture type TEXTURE_CUBE must have 6 layers\n"},
        {"width 0", TEXTURE_2D, 0, 16, TEXTURE_RGBA, 1, "Error: Texture size must lie between 1 and 16384.\n"},
        {"height past the limit", TEXTURE_2D, 16, 16385, TEXTURE_RGBA, 1,
         "Error: Texture size must lie between 1 and 16384.\n"},
        {"no layers", TEXTURE_2D, 16, 16, TEXTURE_RGBA, 0, "Error: Texture must have at least one layer.\n"},
        {"a volume of depth 0", TEXTURE_3D, 16, 16, TEXTURE_RGBA, 0,
         "Error: Texture size must lie between 1 and 16384.\n"},
    };
    for (const Case& c : cases)
    {
        std::shared_ptr<Texture> texture;
        EXPECT_EQ(PrintedDuring([&] { texture = CreateTexture(c.type, c.width, c.height, c.format, {}, c.layers); }),
                  c.printed)
            << c.name;
        EXPECT_EQ(texture, nullptr) << c.name;
        // Initialize is the name each successful creation in these tests starts with, so its
        // absence shows that no mirror was asked for. Other names would not fail the row.
        const Names names = posted.Take();
        EXPECT_EQ(std::count(names.begin(), names.end(), "Initialize"), 0) << c.name;
    }
    // A last argument of 4 counts as misuse and raises, where the rows above return null.
    EXPECT_EQ(ErrorText([] { CreateTexture(TEXTURE_2D, 4, 4, TEXTURE_RGBA, {}, 1, 0, -1, 4); }),
              "Assert failed.");
}

TEST_F(Textures, FilterMinusOneFollowsTheMipmapFlag)
{
    EXPECT_EQ(CreateTexture(TEXTURE_2D, 8, 8)->GetFilter(), TEXTUREFILTER_NEAREST);
    EXPECT_EQ(CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {}, 1, TEXTURE_MIPMAPS)->GetFilter(),
              TEXTUREFILTER_LINEAR);
    // The type matters as well as the flag: a volume gets the linear filter without mipmaps. A
    // filter given outright, as in the next check, is kept as it is.
    EXPECT_EQ(CreateTexture(TEXTURE_3D, 8, 8, TEXTURE_RGBA, {}, 2)->GetFilter(), TEXTUREFILTER_LINEAR);
    EXPECT_EQ(CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {}, 1, 0, TEXTUREFILTER_CUBIC)->GetFilter(),
              TEXTUREFILTER_CUBIC);
}

TEST_F(Textures, AChainMustCoverEveryLevelUnlessTheGPUMakesTheRest)
{
    // 256 halves eight times before it reaches 1, so a full chain has 9 levels, and each level
    // posts one SetPixels after the Initialize.
    auto full = CreateTexture(TEXTURE_2D, 256, 256, TEXTURE_RGBA, Chain(256, 256, 9), 1, TEXTURE_MIPMAPS);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->mipchain.size(), 9u);
    EXPECT_EQ(posted.Take(), (Names{"Initialize", "SetPixels", "SetPixels", "SetPixels", "SetPixels", "SetPixels",
                                    "SetPixels", "SetPixels", "SetPixels", "SetPixels"}));

    std::shared_ptr<Texture> refused;
    EXPECT_EQ(PrintedDuring([&] {
                  // Eight levels stop at 2 x 2, one short of the full chain. Nothing was told to
                  // make the last level, so the creation returns null.
                  refused = CreateTexture(TEXTURE_2D, 256, 256, TEXTURE_RGBA, Chain(256, 256, 8), 1, TEXTURE_MIPMAPS);
              }),
              "Error: Mipmap chain is incorrect size and TEXTURE_GENMIPMAPS is not included in texture flags.\n");
    EXPECT_EQ(refused, nullptr);
    posted.Take();

    // With TEXTURE_GENMIPMAPS the single image is enough. It is posted first and the build after
    // it, since the lower levels are made from that image.
    auto generated = CreateTexture(TEXTURE_2D, 256, 256, TEXTURE_RGBA, Chain(256, 256, 1), 1,
                                   TEXTURE_MIPMAPS | TEXTURE_GENMIPMAPS);
    ASSERT_NE(generated, nullptr);
    EXPECT_EQ(posted.Take(), (Names{"Initialize", "SetPixels", "BuildMipmaps"}));

    // A missing image is left out; one of the wrong size is misuse.
    auto chain = Chain(8, 8, 1);
    // The chain now holds a null and an image. The layer loop at the end passes it with 2 and with
    // 3 layers, so the layer rule has to answer whether or not the number of entries fits.
    chain.insert(chain.begin(), nullptr);
    auto faces = Chain(8, 8, 1);
    // With one level per face, the entry number is the face number. Face 3 is null, so six entries
    // give five SetPixels and the texture is still made.
    for (int face = 1; face < 6; ++face) faces.push_back(face == 3 ? nullptr : Chain(8, 8, 1)[0]);
    auto layered = CreateTexture(TEXTURE_CUBE, 8, 8, TEXTURE_RGBA, faces, 6);
    ASSERT_NE(layered, nullptr);
    EXPECT_EQ(posted.Take(), (Names{"Initialize", "SetPixels", "SetPixels", "SetPixels", "SetPixels", "SetPixels"}));
    // Level 0 of an 8 x 8 texture must be 8 x 8. The wrong size raises, unlike the short chain
    // above, which prints and returns null.
    EXPECT_EQ(ErrorText([] { CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, Chain(4, 4, 1)); }),
              "Mipmap is incorrect size.");
    // The render thread takes a 2D texture of one layer only: more is
    // misuse on the main thread, before anything is posted.
    posted.Take();
    for (int layers : {2, 3})
    {
        EXPECT_EQ(ErrorText([&] { CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, chain, layers); }),
                  "Texture type TEXTURE_2D must have 1 layer")
            << layers;
        // An empty chain changes nothing: the layer count alone is reason enough to raise.
        EXPECT_EQ(ErrorText([&] { CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {}, layers); }),
                  "Texture type TEXTURE_2D must have 1 layer")
            << layers;
    }
    EXPECT_TRUE(posted.Take().empty());
}

TEST_F(Textures, WithoutAChainEveryLevelOfEveryFaceIsZeroFilled)
{
    struct Case
    {
        const char* name;
        TextureType type;
        int layers;
        int flags;
        int faces, levels, depth;
    };
    // Six layers of a cube are six faces, but four layers of a volume are its depth and leave one
    // face. The mipmapped cube therefore posts 6 * 5 = 30 SetPixels and the volume a single one,
    // which covers 16 * 16 * 4 * 4 = 4096 bytes.
    const Case cases[] = {
        {"cube", TEXTURE_CUBE, 6, 0, 6, 1, 1},
        {"mipmapped cube", TEXTURE_CUBE, 6, TEXTURE_MIPMAPS, 6, 5, 1},
        // A 2D texture has one layer (more raise, see above).
        {"mipmapped 2D", TEXTURE_2D, 1, TEXTURE_MIPMAPS, 1, 5, 1},
        {"volume of 4 layers", TEXTURE_3D, 4, 0, 1, 1, 4},
    };
    for (const Case& c : cases)
    {
        auto texture = CreateTexture(c.type, 16, 16, TEXTURE_RGBA, {}, c.layers, c.flags);
        ASSERT_NE(texture, nullptr) << c.name;
        EXPECT_EQ(texture->CountFaces(), c.faces) << c.name;
        EXPECT_EQ(texture->CountMipmaps(), c.levels) << c.name;
        EXPECT_EQ(texture->GetDepth(0), c.depth) << c.name;
        EXPECT_EQ(texture->GetDataSize(0), uint64_t(16 * 16 * 4 * c.depth)) << c.name;
        // Count empties the record, so each row counts its own posts. The Release of the row
        // before may be in it, but names other than SetPixels do not matter here.
        EXPECT_EQ(posted.Count("SetPixels"), c.faces * c.levels) << c.name;
    }
}

TEST_F(Textures, ACopyIsTheSameDescriptionWithZeroedPixels)
{
    auto pixmaps = Chain(8, 8, 4);
    std::vector<std::shared_ptr<Pixmap>> chain;
    // The chain is face-major: all four levels of one face, then those of the next, 24 entries in
    // all. The faces share the same four pixmaps, which is allowed because the pixels are not
    // compared here.
    for (int face = 0; face < 6; ++face) chain.insert(chain.end(), pixmaps.begin(), pixmaps.end());
    auto cube = CreateTexture(TEXTURE_CUBE, 8, 8, TEXTURE_RGBA, chain, 6,
                              TEXTURE_MIPMAPS | TEXTURE_CLAMP_U | TEXTURE_CLAMP_V, TEXTUREFILTER_NEAREST);
    ASSERT_NE(cube, nullptr);
    posted.Take();
    auto copy = std::dynamic_pointer_cast<Texture>(cube->Copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetType(), TEXTURE_CUBE);
    EXPECT_EQ(copy->GetFlags(), cube->GetFlags());
    EXPECT_EQ(copy->GetFilter(), TEXTUREFILTER_NEAREST);
    EXPECT_EQ(copy->CountFaces(), 6);
    // The copy keeps no pixmaps even though its source was made from a chain. Its levels are
    // filled with zeros instead, which is why 6 * 4 SetPixels are posted below.
    EXPECT_TRUE(copy->mipchain.empty());
    EXPECT_EQ(copy->GetClamp(), (std::array<bool, 3>{true, true, false}));
    EXPECT_EQ(posted.Count("SetPixels"), 6 * 4);
}

TEST_F(Textures, LevelsHalveEachSideDownToOne)
{
    auto texture = CreateTexture(TEXTURE_2D, 100, 60, TEXTURE_RGBA, {}, 1, TEXTURE_MIPMAPS);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->CountMipmaps(), 7);
    // Halving drops the remainder, so 25 gives 12 and 3 gives 1. The longer side sets the count of
    // 7. The height of 60 would reach 0 at level 6 and is held at 1, and level 2 measures 25 x 15.
    const int widths[] = {100, 50, 25, 12, 6, 3, 1};
    for (int level = 0; level < 7; ++level) EXPECT_EQ(texture->GetWidth(level), widths[level]) << level;
    EXPECT_EQ(texture->GetSize(6), iVec3(1, 1, 1));
    EXPECT_EQ(texture->GetDataSize(2), uint64_t(25 * 15 * 4));
    posted.Take();

    struct Case
    {
        const char* name;
        int width;
        TextureFormat format;
        int levels;
    };
    // A block format ends its chain at 4 x 4, the size of one block. From 256 that is 256, 128,
    // 64, 32, 16, 8 and 4: seven levels, where plain RGBA goes on to 1 and has nine.
    const Case cases[] = {
        {"256 RGBA", 256, TEXTURE_RGBA, 9},
        {"256 BC7 stops at one block", 256, TEXTURE_BC7, 7},
        {"4 BC1 is one block", 4, TEXTURE_BC1, 1},
    };
    for (const Case& c : cases)
    {
        auto made = CreateTexture(TEXTURE_2D, c.width, c.width, c.format, {}, 1, TEXTURE_MIPMAPS);
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->CountMipmaps(), c.levels) << c.name;
        // The zero fill goes down to the last level the count gives.
        EXPECT_EQ(posted.Count("SetPixels"), c.levels) << c.name;
    }

    auto volume = CreateTexture(TEXTURE_3D, 16, 16, TEXTURE_RGBA, {}, 4, TEXTURE_MIPMAPS);
    ASSERT_NE(volume, nullptr);
    // The layers of a volume halve with its level: 4, 2, 1, then 0 at level 3. CountLayers reports
    // that 0, while GetDepth holds the side at 1, so the two must not be swapped for one another.
    EXPECT_EQ(volume->CountLayers(0), 4);
    EXPECT_EQ(volume->CountLayers(1), 2);
    EXPECT_EQ(volume->CountLayers(3), 0);
    EXPECT_EQ(volume->GetDepth(3), 1);
    // The level just past the last one answers 0 and does not raise, unlike the pixel requests
    // below.
    EXPECT_EQ(volume->CountLayers(volume->CountMipmaps()), 0);
    EXPECT_EQ(CreateTexture(TEXTURE_CUBE, 4, 4, TEXTURE_RGBA, {}, 6)->CountLayers(0), 6);
}

TEST_F(Textures, PixelRequestsAreCheckedHereInOrder)
{
    auto texture = CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {}, 1, TEXTURE_MIPMAPS);
    auto cube = CreateTexture(TEXTURE_CUBE, 8, 8, TEXTURE_RGBA, {}, 6);
    auto narrow = CreateTexture(TEXTURE_2D, 4, 2, TEXTURE_BC1);
    ASSERT_TRUE(texture && cube && narrow);
    posted.Take();

    struct Case
    {
        const char* name;
        // Held as a function so that the call runs inside ErrorText and not while the table is
        // being built.
        std::function<void()> call;
        std::string error;
    };
    // Level 0 of the 8 x 8 texture takes 8 * 8 * 4 = 256 bytes, so buffers of 255 and 257 miss it
    // by one on either side. The rows with a bad level or face pass a right-sized buffer, which
    // leaves the index as the one thing wrong. Valid levels run from 0 to 3, and valid faces of
    // the cube from 0 to 5.
    const Case cases[] = {
        {"a 2 x 2 block pixmap",
         [&] { narrow->SetPixels(CreatePixmap(2, 2, TEXTURE_BC1)); }, "Compressed image formats cannot be smaller than 4x4"},
        {"another format", [&] { texture->SetPixels(CreatePixmap(8, 8, TEXTURE_BGRA)); },
         "Pixmap format does not match texture format"},
        {"the size of another level", [&] { texture->SetPixels(CreatePixmap(4, 4), 0); },
         "Pixmap size does not match mipmap size"},
        {"a level past the chain", [&] { texture->SetPixels(CreatePixmap(1, 1), 4); }, "Assert failed."},
        {"a negative level", [&] { texture->SetPixels(CreateBuffer(256), -1); }, "Assert failed."},
        {"a short buffer", [&] { texture->SetPixels(CreateBuffer(255)); }, "Assert failed."},
        {"a long buffer", [&] { texture->SetPixels(CreateBuffer(257)); }, "Assert failed."},
        {"face 6 of a cube", [&] { cube->SetPixels(CreateBuffer(256), 0, 6); }, "Assert failed."},
        {"face 1 of a flat texture", [&] { texture->SetPixels(CreateBuffer(256), 0, 1); }, "Assert failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.call), c.error) << c.name;
    EXPECT_EQ(posted.Take(), Names{}) << "nothing refused reaches the render thread";

    // A 4 x 2 block image is one block: it passes.
    narrow->SetPixels(CreatePixmap(4, 2, TEXTURE_BC1));
    // A 2 x 2 pixmap is exactly level 2 of an 8 x 8 texture, and face 5 in the next call is the
    // last one a cube has.
    texture->SetPixels(CreatePixmap(2, 2), 2);
    cube->SetPixels(CreateBuffer(256), 0, 5);
    EXPECT_EQ(posted.Take(), (Names{"SetPixels", "SetPixels", "SetPixels"}));
}

TEST(TextureRegions, RectanglesAreClippedToBothImagesAndToWholeBlocks)
{
    struct Case
    {
        const char* name;
        // The fields are, in order, the corner in the pixmap, the width and height, and the corner
        // in the texture.
        Core::SubPixelRegion given;
        iVec2 source, target;
        int blocksize;
        bool copied;
        Core::SubPixelRegion sent;
    };
    // Trimming one side moves the other with it. A copy of 64 pixels to column 224 of 256 has room
    // for 32. A target of -4, -8 moves the source corner to 4, 8 and leaves 12 x 8 of 16 x 16. A
    // source x of -2 becomes 0, the width drops to 14 and the target moves from 10 to 12. With
    // blocks of 4, corners and sizes go down to multiples of 4, so 5, 6 becomes 4, 4, and a width
    // of 3 becomes nothing.
    const Case cases[] = {
        {"past the right edge", {0, 0, 64, 64, 224, 0}, {64, 64}, {256, 256}, 1, true, {0, 0, 32, 64, 224, 0}},
        {"block format", {5, 6, 10, 9, 6, 2}, {64, 64}, {256, 256}, 4, true, {4, 4, 8, 8, 4, 0}},
        {"past the pixmap's edge", {48, 0, 32, 8, 0, 0}, {64, 64}, {256, 256}, 1, true, {48, 0, 16, 8, 0, 0}},
        {"before the texture", {0, 0, 16, 16, -4, -8}, {64, 64}, {256, 256}, 1, true, {4, 8, 12, 8, 0, 0}},
        {"before the pixmap", {-2, 0, 16, 16, 10, 10}, {64, 64}, {256, 256}, 1, true, {0, 0, 14, 16, 12, 10}},
        {"narrower than a block", {0, 0, 3, 8, 0, 0}, {64, 64}, {256, 256}, 4, false, {}},
        {"outside the pixmap", {64, 0, 8, 8, 0, 0}, {64, 64}, {256, 256}, 1, false, {}},
        {"outside the texture", {0, 0, 8, 8, 0, 256}, {64, 64}, {256, 256}, 1, false, {}},
        {"wholly before the texture", {0, 0, 8, 8, -8, 0}, {64, 64}, {256, 256}, 1, false, {}},
    };
    for (const Case& c : cases)
    {
        // ClipSubPixels rewrites the region it is given, so it works on a copy of the row.
        Core::SubPixelRegion region = c.given;
        ASSERT_EQ(Core::ClipSubPixels(region, c.source, c.target, c.blocksize), c.copied) << c.name;
        // When nothing is left to copy, the region's contents are not checked, and such rows leave
        // the expected one empty.
        if (!c.copied) continue;
        EXPECT_EQ(iVec2(region.x, region.y), iVec2(c.sent.x, c.sent.y)) << c.name;
        EXPECT_EQ(iVec2(region.width, region.height), iVec2(c.sent.width, c.sent.height)) << c.name;
        EXPECT_EQ(iVec2(region.dstx, region.dsty), iVec2(c.sent.dstx, c.sent.dsty)) << c.name;
    }
}

TEST_F(Textures, SubPixelsSendOnlyTheirRectangle)
{
    auto texture = CreateTexture(TEXTURE_2D, 256, 256);
    ASSERT_NE(texture, nullptr);
    posted.Take();
    auto pixmap = CreatePixmap(64, 64);
    // The first rectangle is cut to 32 columns and sent. The second starts at column 300 of a
    // texture 256 wide, so nothing is left of it and it is dropped without an error, which makes
    // one name for two calls.
    texture->SetSubPixels(pixmap, 0, 0, 64, 64, 224, 0);
    texture->SetSubPixels(pixmap, 0, 0, 64, 64, 300, 0);
    EXPECT_EQ(posted.Take(), Names{"SetSubPixels"});

    // The whole texture at the origin is a whole level.
    texture->SetSubPixels(CreatePixmap(256, 256), 0, 0, 256, 256, 0, 0);
    EXPECT_EQ(posted.Take(), Names{"SetPixels"});

    // A wrong format is printed and the call dropped, whereas SetPixels raises for the same
    // mistake.
    EXPECT_EQ(PrintedDuring([&] { texture->SetSubPixels(CreatePixmap(8, 8, TEXTURE_BGRA), 0, 0, 8, 8, 0, 0); }),
              "Error: Pixmap format in Texture::SetSubPixels() must match texture.\n");
    // A width of 0 in the request is misuse and raises, unlike a rectangle that clipping reduces
    // to nothing. The next two calls name level 1 and face 1, which a flat texture of one level
    // does not have.
    EXPECT_EQ(ErrorText([&] { texture->SetSubPixels(pixmap, 0, 0, 0, 8, 0, 0); }), "Assert failed.");
    EXPECT_EQ(ErrorText([&] { texture->SetSubPixels(pixmap, 0, 0, 8, 8, 0, 0, 1); }), "Assert failed.");
    EXPECT_EQ(ErrorText([&] { texture->SetSubPixels(pixmap, 0, 0, 8, 8, 0, 0, 0, 1); }), "Assert failed.");
    EXPECT_EQ(posted.Take(), Names{});
}

TEST_F(Textures, TheGPUBuildsMipmapsOnlyForPowerOfTwoChains)
{
    struct Case
    {
        const char* name;
        TextureType type;
        int side, layers, flags;
        int posts;
    };
    // A side of 300 is no power of two, and a single level has nothing below it to fill; both
    // calls return without a post or an error. A cube posts one command per face, hence 6.
    const Case cases[] = {
        {"300 x 300 mipmapped", TEXTURE_2D, 300, 1, TEXTURE_MIPMAPS, 0},
        {"256 x 256 of one level", TEXTURE_2D, 256, 1, 0, 0},
        {"256 x 256 mipmapped", TEXTURE_2D, 256, 1, TEXTURE_MIPMAPS, 1},
        {"mipmapped cube", TEXTURE_CUBE, 64, 6, TEXTURE_MIPMAPS, 6},
    };
    for (const Case& c : cases)
    {
        auto texture = CreateTexture(c.type, c.side, c.side, TEXTURE_RGBA, {}, c.layers, c.flags);
        ASSERT_NE(texture, nullptr) << c.name;
        // Drops the names posted by the creation, so the count covers the explicit call alone.
        posted.Take();
        texture->BuildMipmaps();
        EXPECT_EQ(posted.Count("BuildMipmaps"), c.posts) << c.name;
    }
    auto texture = CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {}, 1, TEXTURE_MIPMAPS);
    // The index is checked: 1 raises on this flat texture although a call without an index would
    // build its chain.
    EXPECT_EQ(ErrorText([&] { texture->BuildMipmaps(1); }), "Assert failed.");
}

TEST_F(Textures, TheFilterTravelsWithTheClamping)
{
    auto texture = CreateTexture(TEXTURE_2D, 8, 8, TEXTURE_RGBA, {}, 1, TEXTURE_CLAMP_U | TEXTURE_CLAMP_W);
    posted.Take();
    // One SetSampler is posted for the change. The record holds names without their arguments, so
    // the clamping is checked on the texture itself: U and W stay on, V stays off.
    texture->SetFilter(TEXTUREFILTER_LINEAR);
    EXPECT_EQ(posted.Take(), Names{"SetSampler"});
    EXPECT_EQ(texture->GetFilter(), TEXTUREFILTER_LINEAR);
    EXPECT_EQ(texture->GetClamp(), (std::array<bool, 3>{true, false, true}));
}

TEST_F(Textures, AModifiedTextureIsSubmittedOnceAFrame)
{
    // Overriding Submit counts the calls without posting anything.
    struct Counting : Texture
    {
        int submits = 0;
        void Submit() override { ++submits; }
    };
    auto texture = std::make_shared<Counting>();
    texture->MarkModified();
    texture->MarkModified();
    // This texture loses its owner between the marking and the submit, so the submit has to cope
    // with an entry whose texture was let go.
    auto gone = std::make_shared<Counting>();
    gone->MarkModified();
    gone.reset();
    // Marking the texture twice still gives one submit, and the first pass uses the mark up, so
    // the second pass finds nothing to do.
    Core::SubmitModifiedTextures();
    Core::SubmitModifiedTextures();
    EXPECT_EQ(texture->submits, 1);
}

TEST_F(Textures, APixmapGivesOneTexturePerFilter)
{
    auto pixmap = CreatePixmap(8, 4);
    auto linear = pixmap->GetTexture(TEXTUREFILTER_LINEAR);
    ASSERT_NE(linear, nullptr);
    // Asking again with the same filter returns the texture already made, and another filter gets
    // one of its own. Both sides are clamped whatever the caller says, as there is no argument for
    // it.
    EXPECT_EQ(pixmap->GetTexture(TEXTUREFILTER_LINEAR), linear);
    EXPECT_NE(pixmap->GetTexture(TEXTUREFILTER_NEAREST), linear);
    EXPECT_EQ(linear->GetFlags(), TEXTURE_CLAMP_U | TEXTURE_CLAMP_V);
    EXPECT_EQ(linear->GetSize(0), iVec3(8, 4, 1));
    // CreateTexture refuses this format, and the pixmap passes the null on instead of converting
    // its pixels.
    EXPECT_EQ(CreatePixmap(8, 4, TextureFormat(23))->GetTexture(1), nullptr);
}

// Plugin texture blocks: the test plugin reads its request from the file.
class TextureFiles : public Textures
{
protected:
    TempFolder folder;
    // FormatPlugin keeps only a weak reference, so this member is what holds the plugin loaded
    // through the test.
    std::shared_ptr<Plugin> formatplugin;

    void SetUp() override
    {
        formatplugin = VeltraneTest::FormatPlugin();
        // A fatal failure in SetUp skips the test body, so no test goes on to load files without
        // the plugin.
        ASSERT_NE(formatplugin, nullptr);
    }

    // The file's text is the request itself. Writing the same name again replaces the request,
    // which the fault table and the reload test rely on.
    WString Write(const std::string& name, const std::string& request) { return WString(folder.Write(name, request)); }
};

TEST_F(TextureFiles, PluginBlocksLoadWithTheirLevelsAndFaces)
{
    const WString path = Write("wall.tst", "8 8 4 6 37");
    std::shared_ptr<Texture> texture;
    // LOAD_MIPCHAIN keeps the pixmaps on the texture after the load, which the checks on mipchain
    // need. The plain load further down leaves mipchain empty.
    const std::string printed = PrintedDuring([&] { texture = LoadTexture(path, LOAD_MIPCHAIN); });
    EXPECT_EQ(printed, "Loading texture \"" + path.ToUtf8() + "\"\n");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetType(), TEXTURE_CUBE);
    EXPECT_EQ(texture->CountMipmaps(), 4);
    EXPECT_EQ(texture->CountFaces(), 6);
    EXPECT_EQ(posted.Count("SetPixels"), 4 * 6);
    // Face-major: the image of level 2, face 3 holds 2 * 16 + 3.
    ASSERT_EQ(texture->mipchain.size(), 24u);
    // The index is face * levels + level, here 3 * 4 + 2 = 14. Level 2 of an 8 x 8 image is 2 x 2,
    // and its first byte is 35.
    EXPECT_EQ(texture->mipchain[3 * 4 + 2]->size, iVec2(2, 2));
    EXPECT_EQ(texture->mipchain[3 * 4 + 2]->pixels->PeekByte(0), 2 * 16 + 3);
    EXPECT_TRUE(LoadTexture(Write("plain.tst", "4 4 1 1 37"))->mipchain.empty());

    // Formats the renderer does not take are widened.
    auto rgb = LoadTexture(Write("rgb.tst", "4 4 1 1 23"), LOAD_QUIET);
    ASSERT_NE(rgb, nullptr);
    // CreateTexture returns null for format 23, so the loader has to convert the pixels before it
    // creates the texture.
    EXPECT_EQ(rgb->GetFormat(), TEXTURE_RGBA);
}

TEST_F(TextureFiles, APluginBlockIsCheckedBeforeItIsRead)
{
    struct Case
    {
        const char* name;
        std::string request;
        std::string error;
    };
    // The first four numbers and the format are valid in the rows that end in a fault word. A 4 x
    // 4 image of 4-byte pixels needs 64 bytes, which is the size the message expects. Its sides
    // allow three levels, 4, 2 and 1, so five are too many. Another version has no message of its
    // own and shows only the final failure line.
    const Case cases[] = {
        {"another version", "4 4 1 1 37 v201", ""},
        {"a record of the wrong size", "4 4 1 1 37 badsize",
         "Error: Texture reader expected mipmap to be a size of 64 but was given a size of 100\n"},
        {"an image without an address", "4 4 1 1 37 noaddress", "Error: Plugin texture image has no address.\n"},
        {"shorter than its header", "4 4 1 1 37 short", "Error: Plugin texture block is too short.\n"},
        {"ending inside its records", "4 4 2 1 37 cut", "Error: Plugin texture block is invalid.\n"},
        {"more levels than the size has", "4 4 5 1 37", "Error: Plugin texture block is invalid.\n"},
        {"three faces", "4 4 1 3 37", "Error: Plugin texture block is invalid.\n"},
    };
    for (const Case& c : cases)
    {
        const WString path = Write("bad.tst", c.request);
        std::shared_ptr<Texture> texture;
        // The rows share one path, so the load is unmanaged and no row can be answered from the
        // cache.
        const std::string printed = PrintedDuring([&] { texture = LoadTexture(path, LOAD_UNMANAGED); });
        EXPECT_EQ(texture, nullptr) << c.name;
        const std::string shown = "\"" + path.ToUtf8() + "\"";
        // Nothing was loaded, so nothing is deleted either.
        EXPECT_EQ(printed, "Loading texture " + shown + "\n" + c.error + "Error: Failed to load texture " + shown + "\n")
            << c.name;
    }
}

TEST_F(TextureFiles, ImagesAnywhereInThePluginsMemoryAreTaken)
{
    // The first image lies outside the block, in memory the plugin keeps
    // until its context is freed.
    const WString path = Write("apart.tst", "4 4 2 1 37 outside");
    std::shared_ptr<Texture> texture;
    EXPECT_EQ(PrintedDuring([&] { texture = LoadTexture(path, LOAD_MIPCHAIN); }),
              "Loading texture \"" + path.ToUtf8() + "\"\n");
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->mipchain.size(), 2u);
    EXPECT_EQ(texture->mipchain[0]->pixels->PeekByte(0), 0xA5);
    // Byte 63 is the last of the 4 * 4 * 4 = 64 bytes, so the outside image was taken to its end.
    // The second image follows the usual pattern, level * 16 + face, which gives 0x10 for level 1.
    EXPECT_EQ(texture->mipchain[0]->pixels->PeekByte(63), 0xA5);
    EXPECT_EQ(texture->mipchain[1]->pixels->PeekByte(0), 0x10);
    EXPECT_EQ(posted.Count("SetPixels"), 2);
}

TEST_F(TextureFiles, AnImageThatIsNotPowerOfTwoSizedKeepsOneLevel)
{
    std::shared_ptr<Texture> texture;
    // LOAD_QUIET silences the loading line but not the error. The load still succeeds and keeps
    // level 0, dropping the other two levels the plugin offered.
    EXPECT_EQ(PrintedDuring([&] { texture = LoadTexture(Write("odd.tst", "100 60 3 1 37"), LOAD_QUIET); }),
              "Error: Plugin uses mipmaps but image is not power-of-two sized\n");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->CountMipmaps(), 1);
    EXPECT_EQ(posted.Count("SetPixels"), 1);
}

TEST_F(TextureFiles, AMetaFileSetsClampingAndFilter)
{
    const WString path = Write("clamped.tst", "4 4 1 1 37");
    // The settings file has the name of the texture file with .meta added, and it must be there
    // before the load. The filter is written as a floating-point number and still has to arrive as
    // the exact enum value.
    folder.Write("clamped.tst.meta",
                 R"({"metaInfo": {"texture": {"clamp": [true, false, true], "filter": 1000015000.0}}})");
    auto texture = LoadTexture(path, LOAD_QUIET);
    ASSERT_NE(texture, nullptr);
    // The mask leaves the three clamp bits, so other flags could not fail this check.
    EXPECT_EQ(texture->GetFlags() & (TEXTURE_CLAMP_U | TEXTURE_CLAMP_V | TEXTURE_CLAMP_W),
              TEXTURE_CLAMP_U | TEXTURE_CLAMP_W);
    EXPECT_EQ(texture->GetFilter(), TEXTUREFILTER_CUBIC);

    // Without "metaInfo" the block's own settings stand.
    const WString other = Write("other.tst", "4 4 1 1 37");
    folder.Write("other.tst.meta", R"({"texture": {"clamp": [true, true, true]}})");
    auto plain = LoadTexture(other, LOAD_QUIET);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetFlags(), 0);
    // The linear filter comes from the plugin's block. CreateTexture by itself would choose
    // nearest for a 2D texture of one level.
    EXPECT_EQ(plain->GetFilter(), TEXTUREFILTER_LINEAR);
}

TEST_F(TextureFiles, ScriptsFindALoadedTextureInTheCacheUntilItIsGone)
{
    const WString path = Write("found.tst", "4 4 1 1 37");
    auto texture = LoadTexture(path, LOAD_QUIET);
    ASSERT_NE(texture, nullptr);
    lua_State* L = GetLuaState();
    const int top = lua_gettop(L);
    // Push leaves the texture on the stack and lua_setglobal takes it off again, so the script now
    // owns a reference of its own beside the test's.
    Lua::Push(L, texture);
    lua_setglobal(L, "loaded");
    // Gives the error text, or an empty string on success. The message is popped after it is
    // copied, so the stack height compared at the end stays true.
    auto run = [&](const std::string& code) {
        std::string error;
        if (luaL_dostring(L, code.c_str()) != LUA_OK)
        {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        return error;
    };
    const std::string find = "FindCachedAsset('" + path.ToUtf8() + "')";
    EXPECT_EQ(run("assert(" + find + " == loaded) assert(FindCachedAsset('" + folder / "FOUND.TST" + "') == loaded)"), "");
    // Both owners have to let go: the script through nil and a collection, the test through the
    // reset. The cache does not keep the texture alive, so the lookup after that gives nil.
    EXPECT_EQ(run("loaded = nil collectgarbage()"), "");
    texture.reset();
    EXPECT_EQ(run("assert(" + find + " == nil, 'a texture that is gone is not found')"), "");
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(TextureFiles, TheCacheKnowsAPathInAnyLetterCase)
{
    const WString path = Write("Cased.tst", "4 4 1 1 37");
    auto first = LoadTexture(path, LOAD_QUIET);
    ASSERT_NE(first, nullptr);
    // No LOAD_QUIET is passed, so the empty output shows that the file was not loaded a second
    // time.
    EXPECT_EQ(PrintedDuring([&] { EXPECT_EQ(LoadTexture(WString(folder / "CASED.TST")), first); }), "");
    // An unmanaged load passes the cache by and makes a second texture, even while the first is
    // alive under the same path.
    auto unmanaged = LoadTexture(path, LoadFlags(LOAD_UNMANAGED | LOAD_QUIET));
    ASSERT_NE(unmanaged, nullptr);
    EXPECT_NE(unmanaged, first);

    // A live asset of another kind under the key: null, nothing read.
    const WString taken = Write("taken.tst", "4 4 1 1 37");
    auto material = CreateMaterial();
    // The material takes the texture file's path as its cache key. The file exists and would load,
    // so the null below comes from the clash of kinds.
    material->SetPath(taken);
    material->AddToCache();
    EXPECT_EQ(PrintedDuring([&] { EXPECT_EQ(LoadTexture(taken), nullptr); }), "");

    EXPECT_EQ(LoadTexture(WString()), nullptr);
}

TEST_F(TextureFiles, OnlyALoadedTextureSaysWhenItGoes)
{
    const WString path = Write("gone.tst", "4 4 1 1 37");
    auto texture = LoadTexture(path, LOAD_QUIET);
    // The quiet flag belongs to the load and does not silence the line at deletion. A texture made
    // in code prints nothing when it goes.
    EXPECT_EQ(PrintedDuring([&] { texture.reset(); }), "Deleting texture \"" + path.ToUtf8() + "\"\n");
    auto made = CreateTexture(TEXTURE_2D, 4, 4);
    EXPECT_EQ(PrintedDuring([&] { made.reset(); }), "");
}

TEST_F(TextureFiles, AStreamLoadsWithoutTheCache)
{
    auto stream = CreateBufferStream(VeltraneTest::BufferOf("4 4 2 1 37"));
    std::shared_ptr<Texture> texture;
    // A stream load prints no loading line even without LOAD_QUIET. The request has two levels
    // where 4 x 4 allows three, and the count stays at the two given. An empty stream gives null.
    EXPECT_EQ(PrintedDuring([&] { texture = LoadTexture(stream); }), "");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->CountMipmaps(), 2);
    EXPECT_EQ(LoadTexture(CreateBufferStream(VeltraneTest::BufferOf(""))), nullptr);
}

TEST_F(TextureFiles, AReloadedTextureIsSetAgainInEverySlotHoldingIt)
{
    const WString path = Write("reloaded.tst", "4 4 1 1 37");
    auto texture = LoadTexture(path, LOAD_QUIET);
    ASSERT_NE(texture, nullptr);
    auto material = CreateMaterial();
    material->SetTexture(texture, 1);
    material->SetTexture(texture, 3);
    // This material dies before the reload, so the reload has to pass it over: its slot 0 must add
    // no SetTexture to the list below.
    auto gone = CreateMaterial();
    gone->SetTexture(texture, 0);
    gone.reset();
    posted.Take();

    folder.Write("reloaded.tst", "8 8 1 1 37");
    // The reload works on the same object, so pointers held by materials stay valid while its size
    // changes from 4 x 4 to 8 x 8.
    ASSERT_TRUE(texture->Reload(LOAD_QUIET));
    EXPECT_EQ(texture->GetSize(0), iVec3(8, 8, 1));
    const Names names = posted.Take();
    // The old mirror goes; the new one is made, filled and set again in
    // both slots of the live material.
    EXPECT_EQ(names, (Names{"Release", "Release", "Initialize", "SetPixels", "SetTexture", "SetTexture",
                            "SetTexture", "SetTexture"}));
    EXPECT_EQ(material->GetTexture(1), texture);
    EXPECT_EQ(material->GetTexture(3), texture);

    // A file that no longer loads leaves the texture cleared.
    folder.Write("reloaded.tst", "refuse");
    // The text is no request the plugin can answer, and the reload reports the failure by
    // returning false.
    EXPECT_FALSE(texture->Reload(LOAD_QUIET));
}

using TextureScripts = VeltraneTest::LuaTest;

TEST_F(TextureScripts, LevelsAndFacesCountFromOne)
{
    // A local recorder is destroyed when the body ends, so the script's globals are dropped and
    // collected before that, in the last check.
    PostedNamesInPlace posted;
    // Level 1 and face 1 here are the engine's 0 and 0, with or without the face given. The last
    // call posts nothing, because the texture has a single level and there is nothing to build, so
    // six calls leave five names.
    EXPECT_EQ(Run("t = CreateTexture(TEXTURE_2D, 4, 4)\n"
                  "p = CreatePixmap(4, 4)\n"
                  "t:SetPixels(p, 1)\n"
                  "t:SetPixels(p, 1, 1)\n"
                  "t:SetSubPixels(p, 0, 0, 2, 2, 2, 2, 1, 1)\n"
                  "t:BuildMipmaps(1)"),
              "");
    EXPECT_EQ(posted.Take(), (Names{"Initialize", "SetPixels", "SetPixels", "SetPixels", "SetSubPixels"}));
    // Script level 2 is engine level 1, which this texture lacks. The 2 x 2 pixmap would fit such
    // a level, so the index is what fails.
    EXPECT_NE(ErrorOf("t:SetPixels(CreatePixmap(2, 2), 2)").find("Assert failed."), std::string::npos);
    EXPECT_EQ(Eval<int>("t.format"), TEXTURE_RGBA);
    EXPECT_EQ(Eval<iVec3>("t.size"), iVec3(4, 4, 1));
    EXPECT_EQ(Eval<bool>("CreateTexture(TEXTURE_2D, 4, 4, 23) == nil"), true);
    EXPECT_EQ(Eval<bool>("CreateTexture(TEXTURE_CUBE, 4, 4, TEXTURE_RGBA, {}, 6, TEXTURE_MIPMAPS).size.x == 4"),
              true);
    EXPECT_EQ(Run("t = nil p = nil collectgarbage()"), "");
}

// Indices are checked as the 64-bit numbers scripts give: none wraps onto a
// valid slot when cut to 32 bits, nor overflows when one is taken off.
TEST_F(TextureScripts, IndicesBeyondTheIntegerRangeRaiseTheBindingsError)
{
    PostedNamesInPlace posted;
    // The rows share these four globals, and each row is expected to raise, so none of them
    // changes an object for the next.
    ASSERT_EQ(Run("t = CreateTexture(TEXTURE_2D, 4, 4) p = CreatePixmap(4, 4) m = CreateMaterial() "
                  "tb = CreateTextureBuffer(8, 8, 1, false)"),
              "");
    struct Case
    {
        const char* code;
        const char* error;
    };
    // Cut to 32 bits, 4294967297 would turn into 1, a valid slot, and taking one off -2147483648
    // would overflow. Argument numbers count the object as the first, so an index in GetTexture is
    // the second. A power such as 2^31 is a float in Lua and gets the same check. -2147483647 is
    // the lowest number that passes: less one, it still fits, and the engine refuses it.
    for (auto c : {
             Case{"m:GetTexture(2147483648)", "bad argument #2 to 'GetTexture' (index out of range)"},
             Case{"m:GetTexture(4294967297)", "bad argument #2 to 'GetTexture' (index out of range)"},
             Case{"m:GetTexture(-2147483648)", "bad argument #2 to 'GetTexture' (index out of range)"},
             Case{"m:GetTexture(2^31)", "bad argument #2 to 'GetTexture' (index out of range)"},
             Case{"m:SetTexture(t, 2^40)", "bad argument #3 to 'SetTexture' (index out of range)"},
             Case{"m:SetTexture(t, 4294967297)", "bad argument #3 to 'SetTexture' (index out of range)"},
             Case{"t:BuildMipmaps(2^31)", "bad argument #2 to 'BuildMipmaps' (index out of range)"},
             Case{"t:BuildMipmaps(-2^31)", "bad argument #2 to 'BuildMipmaps' (index out of range)"},
             Case{"t:SetPixels(p, 2147483648)", "bad argument #3 to 'SetPixels' (index out of range)"},
             Case{"t:SetPixels(p, 1, 4294967297)", "bad argument #4 to 'SetPixels' (index out of range)"},
             Case{"t:SetSubPixels(p, 0, 0, 2, 2, 0, 0, -2^31, 1)", "bad argument #9 to 'SetSubPixels'"},
             Case{"t:SetSubPixels(p, 0, 0, 2, 2, 0, 0, 1, 2^53)", "bad argument #10 to 'SetSubPixels'"},
             Case{"tb:GetColorAttachment(4294967297)", "bad argument #2 to 'GetColorAttachment'"},
             Case{"tb:SetColorAttachment(t, 2147483648)", "bad argument #3 to 'SetColorAttachment'"},
             // In range, the engine's own checks answer as before.
             Case{"m:GetTexture(2147483647)", "Texture index out of range."},
             Case{"m:GetTexture(0)", "Texture index out of range."},
             Case{"tb:GetColorAttachment(-2147483647)", "Index out of range."},
         })
        EXPECT_NE(ErrorOf(c.code).find(c.error), std::string::npos) << c.code << ": " << ErrorOf(c.code);
    // Collected here, the objects post their releases to the recorder and not to the manager it
    // replaced.
    EXPECT_EQ(Run("t = nil p = nil m = nil tb = nil collectgarbage()"), "");
}
