/*
 * Checks sprites through their data: the vertices, indices and materials of their meshes, the JSON
 * they save, what a pick hits and which commands they send to the render side. Nothing is drawn;
 * the fixture collects the names of posted commands, and Render() hands them over and empties the
 * list, so a test calls it once before a step to drop old names and again afterwards to see what
 * that step sent. Text tests compare vertices with the glyph metrics of the font loaded in SetUp.
 * Calls that print run inside StdoutOf, which captures the output for checking or to keep it out
 * of the log.
 */
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DDSTestSupport.h"
#include "EntityTestSupport.h"
#include "FileTestSupport.h"
#include "PixmapTestSupport.h"
#include "TextureTestSupport.h"

#include "Core/GameEngine.h"
#include "Files/FileSystem.h"
#include "Math/MathFunctions.h"
#include "Lights/Sprite.h"
#include "Loaders/Font.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Texture.h"
#include "Models/ShaderFamily.h"
#include "Render/RenderModel.h"
#include "Math/PickInfo.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"
#include "Scene/World.h"

using namespace Veltrane;
using namespace VeltraneTest;

namespace
{
    // The font must be installed at this path. The fixed quad coordinates in the layout test hold
    // only for its metrics.
    const std::string LiberationSans = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

    // Gathers the positions in vertex order, so that one comparison covers both the count and the
    // order of the corners.
    std::vector<Vec3> Positions(const std::shared_ptr<Mesh>& mesh)
    {
        std::vector<Vec3> positions;
        for (uint32_t v = 0; v < mesh->CountVertices(); ++v) positions.push_back(mesh->GetVertexPosition(v));
        return positions;
    }

    class SpriteFixture : public EntityFixture
    {
    protected:
        std::shared_ptr<Font> font;
        // Textures need a device to run their commands: these are only named.
        std::unique_ptr<PostedNamesInPlace> posted;

        // The collector is in place before the font and any sprite exist, so no command is posted
        // without it. The font is loaded unmanaged, which gives each test its own and not a cached
        // one.
        void SetUp() override
        {
            EntityFixture::SetUp();
            posted = std::make_unique<PostedNamesInPlace>();
            StdoutOf([&] { font = LoadFont(WString(LiberationSans), LOAD_UNMANAGED); });
            ASSERT_TRUE(font);
        }
        // The font goes first, while the collector can still take whatever its release posts.
        void TearDown() override
        {
            StdoutOf([&] { font.reset(); });
            posted.reset();
        }

        Posted Render() { return posted->Take(); }

        // Text is always made at font size 20, the size the tests use when they look up glyphs.
        std::shared_ptr<Sprite> Text(const std::u16string& text, int alignment = 0, float spacing = 1.5f)
        {
            std::shared_ptr<Sprite> sprite;
            StdoutOf([&] { sprite = CreateSprite(world, font, WString(text), 20, alignment, spacing); });
            return sprite;
        }
    };
}

// The fractional sides tell the two results apart: `size` is cut to whole numbers, 10 and 5, while
// the vertices keep 10.7 and 5.2.
TEST_F(SpriteFixture, RectanglesKeepTheirSidesInTheVertices)
{
    auto filled = CreateSprite(world, 10.7f, 5.2f);
    EXPECT_EQ(filled->size, iVec2(10, 5));
    EXPECT_EQ(filled->mesh->GetPrimitiveSize(), MESH_TRIANGLES);
    EXPECT_EQ(Positions(filled->mesh),
              (std::vector<Vec3>{Vec3(0, 0, 0), Vec3(10.7f, 0, 0), Vec3(10.7f, 5.2f, 0), Vec3(0, 5.2f, 0)}));
    // Two triangles that share the diagonal between corners 0 and 2.
    EXPECT_EQ(filled->mesh->GetIndices(), (std::vector<uint32_t>{2, 1, 0, 0, 3, 2}));
    // The texture's v runs against y: the corner at y 0 has v 1, and the corner at the full height
    // has v 0.
    EXPECT_EQ(filled->mesh->GetVertexTexCoords(0), Vec2(0, 1));
    EXPECT_EQ(filled->mesh->GetVertexTexCoords(2), Vec2(1, 0));
    EXPECT_EQ(filled->mesh->GetVertexNormal(1), Vec3(0, 0, -1));

    // Drawn by a render model, as its one level, and counted as renderable.
    EXPECT_TRUE(std::dynamic_pointer_cast<Render::RenderModel>(filled->render.node));
    EXPECT_EQ(filled->render.node->renderablecount, 1);
    EXPECT_EQ(filled->render.renderablecount, 1);
    EXPECT_TRUE(filled->render.node->sprite);
    EXPECT_EQ(CountPosted(Render(), "AddMesh"), 1);

    auto outline = CreateSprite(world, 4, 3, true);
    EXPECT_EQ(outline->mesh->GetPrimitiveSize(), MESH_LINES);
    // The outline is not the plain rectangle: for 4 by 3 its left side stands at x 1 and its top
    // at y 2.5.
    EXPECT_EQ(Positions(outline->mesh),
              (std::vector<Vec3>{Vec3(1, 0, 0), Vec3(4, 0, 0), Vec3(4, 2.5f, 0), Vec3(1, 2.5f, 0)}));
    // Pairs of indices, one per side; the last pair closes the loop from corner 3 back to 0.
    EXPECT_EQ(outline->mesh->GetIndices(), (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0}));

    // The local box is the cube of the mesh box's radius about the origin.
    auto four = CreateSprite(world, 4, 3);
    // The half sides are 2 and 1.5, so the radius is the root of 4 + 2.25, which is 2.5. The cube
    // stands around the origin, although the rectangle reaches from 0 to 4 and 3.
    four->UpdateBounds(BOUNDS_LOCAL);
    EXPECT_EQ(four->GetBounds(BOUNDS_LOCAL).min, Vec3(-2.5f, -2.5f, -2.5f));
    EXPECT_EQ(four->GetBounds(BOUNDS_LOCAL).max, Vec3(2.5f, 2.5f, 2.5f));

    // Offsets move every vertex from where it was made.
    four->SetOffset(2, -1);
    // Corner 2 was made at (4, 3), and (2, -1) brings it to (6, 2).
    EXPECT_EQ(four->mesh->GetVertexPosition(2), Vec3(6, 2, 0));
    // An offset replaces the one before and does not add to it, so zero restores the made
    // positions exactly.
    four->SetOffset(0, 0);
    EXPECT_EQ(Positions(four->mesh),
              (std::vector<Vec3>{Vec3(0, 0, 0), Vec3(4, 0, 0), Vec3(4, 3, 0), Vec3(0, 3, 0)}));
}

TEST_F(SpriteFixture, MaterialsAreShared)
{
    auto a = CreateSprite(world, 2, 2);
    // Neither the missing world nor the outline form leads to a material of its own.
    auto b = CreateSprite(nullptr, 3, 3, true);
    ASSERT_TRUE(a->mesh->GetMaterial());
    EXPECT_EQ(a->mesh->GetMaterial(), b->mesh->GetMaterial());
    EXPECT_FALSE(a->mesh->GetMaterial()->GetShadow());

    // Textured sprites share one material per texture; the plain one stays untextured.
    TempFolder folder;
    auto pixmap = CreatePixmap(16, 8, TEXTURE_RGBA);
    StdoutOf([&] { ASSERT_TRUE(pixmap->Save(folder.W("tile.dds"), SAVE_QUIET)); });
    std::shared_ptr<Sprite> first, second, streamed;
    // The first two load the same path and so meet in one texture. The third comes from a stream,
    // which does not lead back to that texture although the bytes are the same.
    StdoutOf([&] {
        first = LoadSprite(world, folder.W("tile.dds"));
        second = LoadSprite(world, folder.W("tile.dds"));
        streamed = LoadSprite(world, ReadFile(folder.W("tile.dds")));
    });
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_TRUE(streamed);
    // With no size given, the sprite takes that of the texture.
    EXPECT_EQ(first->size, iVec2(16, 8));
    EXPECT_EQ(first->mesh->GetMaterial(), second->mesh->GetMaterial());
    EXPECT_NE(first->mesh->GetMaterial(), a->mesh->GetMaterial());
    EXPECT_NE(streamed->mesh->GetMaterial(), first->mesh->GetMaterial());
    EXPECT_NE(streamed->mesh->GetMaterial(), a->mesh->GetMaterial());
    // Checked after the textured loads, because setting a texture on the shared plain material
    // would change every plain sprite.
    EXPECT_FALSE(a->mesh->GetMaterial()->GetTexture(0));
    StdoutOf([&] { EXPECT_FALSE(LoadSprite(world, folder.W("missing.dds"))); });
    StdoutOf([&] { first.reset(); second.reset(); streamed.reset(); });
}

TEST_F(SpriteFixture, ViewModeAndClipGoToTheRenderer)
{
    auto sprite = CreateSprite(world, 4, 4);
    // Drops the commands posted by the creation, so the next comparison can expect a single name.
    Render();
    sprite->SetViewMode(SPRITEVIEW_BILLBOARD);
    EXPECT_EQ(Render(), Posted{"SetViewMode"});
    // Setting the mode that is already set must post nothing.
    sprite->SetViewMode(SPRITEVIEW_BILLBOARD);
    EXPECT_EQ(Render(), Posted{});
    EXPECT_EQ(sprite->GetViewMode(), SPRITEVIEW_BILLBOARD);
    sprite->SetClipRegion(iVec4(1, 2, 30, 40));
    EXPECT_EQ(Render(), Posted{"SetClipRegion"});
    EXPECT_TRUE(sprite->render.node->sprite);

    // Copies start with the default view and no children; Copy has its own mesh.
    auto kid = CreateSprite(world, 1, 1);
    // The kid is there to show that it is not taken along: both copies below end up without
    // children.
    kid->SetParent(sprite);
    auto copy = std::static_pointer_cast<Sprite>(sprite->Copy(world, true, true));
    auto instance = std::static_pointer_cast<Sprite>(sprite->Instantiate(world, true, true));
    EXPECT_EQ(copy->GetViewMode(), SPRITEVIEW_DEFAULT);
    // Copy duplicates the mesh, with equal positions; Instantiate shares the original one.
    EXPECT_NE(copy->mesh, sprite->mesh);
    EXPECT_EQ(Positions(copy->mesh), Positions(sprite->mesh));
    EXPECT_EQ(instance->mesh, sprite->mesh);
    // Taken once into a variable, since Render() empties the list and two counts are needed from
    // it.
    const Posted copying = Render();
    EXPECT_EQ(CountPosted(copying, "ClearMeshes"), 2);
    EXPECT_EQ(CountPosted(copying, "AddMesh"), 3) << "the kid's, the copy's and the instance's";
    EXPECT_TRUE(copy->kids.empty());
    EXPECT_TRUE(instance->kids.empty());
}

TEST_F(SpriteFixture, TextIsLaidOutLineByLine)
{
    // An empty text has no vertices.
    auto empty = Text(u"");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->mesh->CountVertices(), 0u);
    EXPECT_EQ(empty->size, iVec2(0, 0));

    // The font's height at this size times the spacing is the distance between baselines.
    const float H = font->GetHeight(20), g = 1.5f;
    const Font::Glyph* a = font->FindGlyph(20, 'a');
    const Font::Glyph* b = font->FindGlyph(20, 'b');
    ASSERT_TRUE(a && b);
    // Baselines lie H x g apart; each line starts at pen x 0.
    auto two = Text(u"a\nb");
    // The line break makes no quad, so two characters give eight vertices and the second line
    // starts at vertex 4.
    ASSERT_EQ(two->mesh->CountVertices(), 8u);
    const Vec3 first = two->mesh->GetVertexPosition(0), second = two->mesh->GetVertexPosition(4);
    EXPECT_EQ(first.x, static_cast<float>(a->bearingx));
    EXPECT_EQ(second.x, static_cast<float>(b->bearingx));
    // Works back from the quad to the baseline: a quad's lower edge lies at baseline + bearingy -
    // height, so subtracting that part leaves the baseline whatever the shape of the letter.
    const float baseline1 = first.y - static_cast<float>(a->bearingy - a->height);
    const float baseline2 = second.y - static_cast<float>(b->bearingy - b->height);
    // The tolerance of one unit leaves room for rounding to whole positions.
    EXPECT_NEAR(baseline1 - baseline2, H * g, 1.0f);
    EXPECT_EQ(two->mesh->GetVertexTexCoords(0), Vec2(a->texcoords[0], a->texcoords[3]));
    EXPECT_EQ(two->mesh->GetIndices()[0], 0u);
    EXPECT_EQ(two->mesh->GetIndices()[1], 2u);

    // Centred: every line by its own width.
    auto centred = Text(u"abcdef\nab", TEXT_CENTER);
    const float shortwidth = static_cast<float>(font->GetTextWidth(WString(u"ab"), 20));
    // Six characters of four vertices each come before the second line.
    const Vec3 secondline = centred->mesh->GetVertexPosition(6 * 4);
    // The line is moved left by half its width, rounded to a whole unit, before the glyph's own
    // bearing is added. The longer first line has no influence.
    EXPECT_EQ(secondline.x, static_cast<float>(Round(shortwidth * -0.5f)) + static_cast<float>(a->bearingx));

    // A character the font lacks takes the space's place and advance.
    const Font::Glyph* space = font->FindGlyph(20, 32);
    ASSERT_TRUE(space);
    // The first quad stands for the character the font lacks, so the "a" starts at vertex 4, one
    // space advance further right.
    auto missing = Text(u"\u4E00a");
    ASSERT_EQ(missing->mesh->CountVertices(), 8u);
    EXPECT_EQ(missing->mesh->GetVertexPosition(4).x,
              static_cast<float>(Round(static_cast<float>(space->advance + a->bearingx))));
}

// Each line is measured once, not once per character: a line of 40,000
// characters is laid out in a fraction of a second (over a minute when
// every character measured the line again; the bound leaves room for
// sanitizers and a busy machine), and a short text's quads stand exactly
// where they stood before.
TEST_F(SpriteFixture, LongLinesAreLaidOutInOnePass)
{
    // One alignment with the quads expected for the same text, "Ab c", "Wxyz", an empty line and
    // "q".
    struct Case
    {
        int alignment;
        // Per quad: the x and y of its first corner, then of the opposite one.
        std::vector<std::array<float, 4>> quads;
    };
    // Nine quads: four, four, none for the empty line and one. The space keeps a quad of no area,
    // (24, -16, 24, -16), so quads stay in step with characters. Baselines lie 24 apart at -16,
    // -40, -64 and -88. The vertical flags move the whole block: TEXT_MIDDLE by 40, so -16 becomes
    // 24, and TEXT_BOTTOM by 88, which puts the last baseline at 0.
    const Case cases[] = {
        {TEXT_LEFT,
         {{0, -16, 14, -2}, {14, -16, 24, -1}, {24, -16, 24, -16}, {30, -16, 40, -5}, {0, -40, 19, -26},
          {19, -40, 29, -29}, {29, -44, 39, -29}, {39, -40, 48, -29}, {0, -92, 10, -77}}},
        {TEXT_CENTER,
         {{-20, -16, -6, -2}, {-6, -16, 4, -1}, {4, -16, 4, -16}, {10, -16, 20, -5}, {-25, -40, -6, -26},
          {-6, -40, 4, -29}, {4, -44, 14, -29}, {14, -40, 23, -29}, {-6, -92, 4, -77}}},
        {TEXT_RIGHT,
         {{-40, -16, -26, -2}, {-26, -16, -16, -1}, {-16, -16, -16, -16}, {-10, -16, 0, -5}, {-49, -40, -30, -26},
          {-30, -40, -20, -29}, {-20, -44, -10, -29}, {-10, -40, -1, -29}, {-11, -92, -1, -77}}},
        {TEXT_MIDDLE | TEXT_CENTER,
         {{-20, 24, -6, 38}, {-6, 24, 4, 39}, {4, 24, 4, 24}, {10, 24, 20, 35}, {-25, 0, -6, 14}, {-6, 0, 4, 11},
          {4, -4, 14, 11}, {14, 0, 23, 11}, {-6, -52, 4, -37}}},
        {TEXT_BOTTOM | TEXT_RIGHT,
         {{-40, 72, -26, 86}, {-26, 72, -16, 87}, {-16, 72, -16, 72}, {-10, 72, 0, 83}, {-49, 48, -30, 62},
          {-30, 48, -20, 59}, {-20, 44, -10, 59}, {-10, 48, -1, 59}, {-11, -4, -1, 11}}},
    };
    for (const Case& c : cases)
    {
        auto sprite = Text(u"Ab c\nWxyz\n\nq", c.alignment);
        ASSERT_TRUE(sprite);
        ASSERT_EQ(sprite->mesh->CountVertices(), c.quads.size() * 4) << c.alignment;
        for (size_t q = 0; q < c.quads.size(); ++q)
        {
            // Corners 0 and 2 of a quad lie opposite each other and fix its whole rectangle.
            const Vec3 a = sprite->mesh->GetVertexPosition(uint32_t(q * 4));
            const Vec3 b = sprite->mesh->GetVertexPosition(uint32_t(q * 4 + 2));
            EXPECT_EQ((std::array<float, 4>{a.x, a.y, b.x, b.y}), c.quads[q]) << c.alignment << " quad " << q;
        }
    }

    std::u16string line;
    // Four characters repeated 10,000 times, all without a line break, make the one line of
    // 40,000.
    for (int n = 0; n < 10000; ++n) line += u"abc ";
    for (int alignment : {int(TEXT_LEFT), int(TEXT_RIGHT)})
    {
        // The label starts with a single character, so the long text cannot fit its mesh and has
        // to be laid out into a new one. Only SetText is timed.
        auto label = Text(u"x", alignment);
        ASSERT_TRUE(label);
        const auto start = std::chrono::steady_clock::now();
        StdoutOf([&] { label->SetText(WString(line)); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 20.0) << alignment;
        // Spaces have quads too: 40,000 characters of four vertices.
        EXPECT_EQ(label->mesh->CountVertices(), 160000u) << alignment;
    }
}

TEST_F(SpriteFixture, SetTextReusesTheMeshWhenItCan)
{
    auto label = Text(u"FPS: 120");
    ASSERT_TRUE(label);
    // Holds the first mesh for the whole test, so later comparisons are with an object that is
    // certainly still alive.
    const auto mesh = label->mesh;
    ASSERT_EQ(mesh->CountVertices(), 32u);
    Render();
    // The same text again is recognised and posts nothing.
    label->SetText(WString(u"FPS: 120"));
    EXPECT_EQ(Render(), Posted{});
    EXPECT_EQ(label->mesh, mesh);

    // Seven characters: the same mesh, its last quad collapsed to the origin.
    label->SetText(WString(u"FPS: 60"));
    EXPECT_EQ(label->mesh, mesh);
    EXPECT_EQ(label->text, WString(u"FPS: 60"));
    ASSERT_EQ(mesh->CountVertices(), 32u);
    // Eight characters became seven, so vertices 28 to 31 are left over. At one point they cover
    // no area, and the vertex count can stay at 32.
    for (uint32_t v = 28; v < 32; ++v) EXPECT_EQ(mesh->GetVertexPosition(v), Vec3(0, 0, 0)) << v;
    EXPECT_EQ(CountPosted(Render(), "AddMesh"), 0);
    // A new sprite with the same text is the reference: the reused part must match a fresh layout
    // exactly.
    auto fresh = Text(u"FPS: 60");
    for (uint32_t v = 0; v < 28; ++v) EXPECT_EQ(mesh->GetVertexPosition(v), fresh->mesh->GetVertexPosition(v)) << v;
    // Creating the reference posted commands of its own, which must not enter the next count.
    Render();

    // Back to eight still fits the mesh; only a longer text brings a new
    // mesh to the render mirror.
    label->SetText(WString(u"FPS: 100"));
    EXPECT_EQ(label->mesh, mesh);
    EXPECT_EQ(CountPosted(Render(), "AddMesh"), 0);
    label->SetText(WString(u"FPS: 1000"));
    // Nine characters need 36 vertices and the mesh has 32. The sprite then points to a new mesh,
    // so any mesh pointer taken before SetText may be out of date.
    EXPECT_NE(label->mesh, mesh);
    EXPECT_EQ(label->mesh->CountVertices(), 36u);
    EXPECT_EQ(label->mesh->GetMaterial(), mesh->GetMaterial());
    const Posted swapped = Render();
    // The render side has to drop the old mesh before it gets the new one; without the clear both
    // would be there.
    EXPECT_EQ(CountPosted(swapped, "ClearMeshes"), 1);
    EXPECT_EQ(CountPosted(swapped, "AddMesh"), 1);

    // Text sprites of one atlas share a transparent material without shadows.
    auto other = Text(u"other");
    EXPECT_EQ(other->mesh->GetMaterial(), label->mesh->GetMaterial());
    EXPECT_TRUE(other->mesh->GetMaterial()->GetTransparent());
    EXPECT_EQ(other->mesh->GetMaterial()->GetTexture(0), font->GetTexture(20));

    // No font, or a font without the character and a space: nothing drawn.
    EXPECT_FALSE(CreateSprite(world, nullptr, WString(u"x"), 20));
    std::shared_ptr<Font> bare;
    StdoutOf([&] { bare = LoadFont(WString(std::string(VELTRANE_TEST_FONTS) + "/one-code.ttf"), LOAD_UNMANAGED); });
    ASSERT_TRUE(bare);
    std::shared_ptr<Sprite> nothing;
    const std::string output = StdoutOf([&] { nothing = CreateSprite(world, bare, WString(u"x"), 20); });
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->mesh->CountVertices(), 0u);
    // 120 is the code of "x". The text is searched for and not compared whole, so other lines may
    // be printed too.
    EXPECT_NE(output.find("Error: Font is missing character 120.\n"), std::string::npos) << output;
    StdoutOf([&] { nothing.reset(); bare.reset(); });
}

TEST_F(SpriteFixture, PicksHitTheMeshOrEndInTheEntityPick)
{
    // A kid right behind the sprite shows when the entity's own pick ran:
    // with recursion it finds the kid, which the mesh hit would have hidden.
    auto sprite = CreateSprite(world, 4, 3);
    sprite->SetPosition(10, 0, 0);
    auto kid = CreateSprite(world, 4, 3);
    kid->SetParent(sprite);
    // The false makes the position relative to the parent, so the kid stands at (10, 0, 1) in the
    // world, behind the sprite as seen from p0.
    kid->SetPosition(0, 0, 1, false);
    kid->SetPickMode(PICK_MESH);
    // With no collision type the kid is untouched by the responses the cases switch, so it can be
    // hit in every row.
    kid->SetCollisionType(COLLISION_NONE);
    // Runs along z at x 11 and y 1, which is (1, 1) inside the 4 by 3 quad of both sprites.
    const Vec3 p0(11, 1, -5), p1(11, 1, 5);
    auto unpickable = CreateMaterial();
    unpickable->SetPickable(false);

    // Each row changes what the sprite's own mesh test depends on. `expected` is the sprite where
    // that test may run, and the kid where it is skipped and only the recursion is left.
    struct Case
    {
        const char* name;
        int pickmode;
        int collisiontype;
        int response; // between the collision type and itself
        std::shared_ptr<Material> material;
        std::shared_ptr<Entity> expected;
    };
    const Case cases[] = {
        {"its mesh", PICK_MESH, COLLISION_PROP, 1, nullptr, sprite},
        {"no condition without a collision type", PICK_MESH, COLLISION_NONE, 0, nullptr, sprite},
        {"picked by collider", PICK_COLLIDER, COLLISION_PROP, 1, nullptr, kid},
        {"not picked", PICK_NONE, COLLISION_PROP, 1, nullptr, kid},
        {"a type that does not collide with itself", PICK_MESH, COLLISION_PROP, 0, nullptr, kid},
        {"an unpickable material", PICK_MESH, COLLISION_PROP, 1, unpickable, kid},
    };
    // The rows replace the material, so the first one is kept to be put back.
    const auto plain = sprite->mesh->GetMaterial();
    for (const Case& c : cases)
    {
        sprite->SetPickMode(c.pickmode);
        sprite->SetCollisionType(c.collisiontype);
        world->SetCollisionResponse(c.collisiontype, c.collisiontype, c.response);
        sprite->SetMaterial(c.material ? c.material : plain);
        PickInfo pick;
        // The last two arguments are whether to look for the nearest hit and whether to include
        // the kids.
        ASSERT_TRUE(sprite->Pick(p0, p1, pick, 0.0f, false, true)) << c.name;
        EXPECT_EQ(pick.entity, c.expected) << c.name;
        EXPECT_EQ(pick.mesh, std::static_pointer_cast<Sprite>(c.expected)->mesh) << c.name;
        // The hit is at x 1 within the sprite; 11 shows that it was turned back into world space.
        EXPECT_NEAR(pick.position.x, 11.0f, 1e-4f) << c.name << ": in world space";
        EXPECT_NEAR(pick.position.z, c.expected == sprite ? 0.0f : 1.0f, 1e-4f) << c.name;
        // Without recursion the entity's pick has nothing to find.
        PickInfo alone;
        // Only the rows that expect the sprite itself can still hit, since the kid is out of
        // reach.
        EXPECT_EQ(sprite->Pick(p0, p1, alone, 0.0f, false, false), c.expected == sprite) << c.name;
    }
    // The last row leaves the unpickable material on the sprite, so everything the rows changed is
    // set back before the checks below.
    world->SetCollisionResponse(COLLISION_PROP, COLLISION_PROP, 1);
    sprite->SetMaterial(plain);
    sprite->SetCollisionType(COLLISION_PROP);
    sprite->SetPickMode(PICK_MESH);

    // The nearest hit: a kid in front of the sprite beats it.
    kid->SetPosition(0, 0, -1, false);
    PickInfo pick;
    ASSERT_TRUE(sprite->Pick(p0, p1, pick, 0.0f, true, true));
    EXPECT_EQ(pick.entity, kid);
    EXPECT_NEAR(pick.position.z, -1.0f, 1e-4f);
    // The same segment without the nearest-hit search: the sprite's own mesh is tried first and
    // ends the pick, although the kid is closer.
    PickInfo first;
    ASSERT_TRUE(sprite->Pick(p0, p1, first, 0.0f, false, true));
    EXPECT_EQ(first.entity, sprite);

    // A segment beside the quad, and one the filter refuses.
    PickInfo missed;
    // The quads reach from x 10 to 14, so a segment at x 20 passes both.
    EXPECT_FALSE(sprite->Pick(Vec3(20, 1, -5), Vec3(20, 1, 5), missed, 0.0f, true, true));
    // Static, so that the filter can count without capturing anything; it is therefore set to 0
    // before use.
    static int asked;
    asked = 0;
    // The comma counts the call first and then returns false.
    PickFilter refuse = [](std::shared_ptr<Entity>, std::shared_ptr<Object>) { return ++asked, false; };
    EXPECT_FALSE(sprite->Pick(p0, p1, pick, 0.0f, true, true, refuse));
    // One refusal ends the pick: the kid is not asked about, even with recursion on.
    EXPECT_EQ(asked, 1);
}

// The rows show which keys depend on the sprite. A rectangle saves its size and a text its string
// but no size; an empty text saves neither; the view mode is there in every row.
TEST_F(SpriteFixture, TheSaveBlockHoldsWhatTheSpriteHas)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<Sprite> sprite;
        const char* expected;
    };
    auto billboard = Text(u"Hi\n\u00e9t\u00e9");
    billboard->SetViewMode(SPRITEVIEW_BILLBOARD);
    // 7.9 is saved as 7, because the block holds the whole-number `size` and not the sides kept in
    // the vertices.
    auto filed = CreateSprite(world, 7.9f, 2);
    auto material = CreateMaterial();
    // The path is what brings the material into the block; the plain rectangle has a material too,
    // but none is written for it.
    material->SetPath(WString(u"Materials/Sign.mat"));
    filed->SetMaterial(material);
    const Case cases[] = {
        {"plain rectangle", CreateSprite(world, 4.5f, 3), R"({"sprite":{"size":[4,3],"viewmode":0}})"},
        {"text", billboard, R"({"sprite":{"text":"Hi\nété","viewmode":1}})"},
        {"empty text", Text(u""), R"({"sprite":{"viewmode":0}})"},
        {"material with a path", filed,
         R"({"sprite":{"material":{"path":"Materials/Sign.mat"},"size":[7,2],"viewmode":0}})"},
    };
    for (const Case& c : cases)
    {
        nlohmann::json entry = nlohmann::json::object();
        EXPECT_TRUE(c.sprite->SaveSceneKeys(entry)) << c.name;
        // Compares parsed values, so the order of keys and the spacing do not matter.
        EXPECT_EQ(entry, nlohmann::json::parse(c.expected)) << c.name << ": " << entry.dump();
    }
}

TEST_F(SpriteFixture, SpritesFindTheUnlitFamilyWhateverItsCase)
{
    // The family is asked for in lower case; the file has capitals. The
    // lookup's case-blind fallback finds it, and it is cached once.
    TempFolder folder;
    folder.Write("Shaders/Unlit.fam", R"({"shaderfamily": {}})");
    // Makes the temporary folder the working one until the end of the test, so that the relative
    // shader path leads to the file just written.
    ScopedWorkingFolder working(folder.Path());
    Core::GameEngine* engine = Core::GameEngine::Get();
    // The family is shared by the whole engine. It is emptied so that the sprite has to load it,
    // and the old one is kept to be put back at the end.
    const auto previous = engine->unlitfamily;
    engine->unlitfamily.reset();
    std::shared_ptr<Sprite> sprite;
    std::shared_ptr<ShaderFamily> named;
    const std::string printed = StdoutOf([&] {
        sprite = CreateSprite(world, 2, 2);
        // Asks with the capitals of the file name; getting the same object shows that both
        // spellings lead to one cache entry.
        named = LoadShaderFamily(WString(u"Shaders/Unlit.fam"));
    });
    ASSERT_TRUE(sprite->mesh->GetMaterial());
    EXPECT_TRUE(engine->unlitfamily);
    EXPECT_EQ(sprite->mesh->GetMaterial()->GetShaderFamily(), engine->unlitfamily);
    EXPECT_EQ(named, engine->unlitfamily);
    size_t loads = 0;
    // Counts how often the loading line was printed. Each search starts one past the last match,
    // so no match is counted twice.
    for (size_t at = printed.find("Loading shader family"); at != std::string::npos;
         at = printed.find("Loading shader family", at + 1))
        ++loads;
    EXPECT_EQ(loads, 1u) << printed;
    EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
    // Restores the engine's family for later tests; the releases may print, hence the capture.
    StdoutOf([&] {
        sprite.reset();
        named.reset();
        engine->unlitfamily = previous;
    });
}

TEST_F(SpriteFixture, ScriptsMakeAndChangeSprites)
{
    lua_State* L = GetLuaState();
    // The stack height at the start, compared at the end to show that neither the helpers nor the
    // bindings leave values behind.
    const int top = lua_gettop(L);
    // Returns the Lua error text, or an empty string when the code ran, so comparing with "" also
    // shows the message on failure. The message is popped to keep the stack level.
    auto run = [&](const std::string& code) {
        std::string error;
        StdoutOf([&] {
            if (luaL_dostring(L, code.c_str()) != LUA_OK)
            {
                error = lua_tostring(L, -1);
                lua_pop(L, 1);
            }
        });
        return error;
    };
    Lua::Push(L, world);
    lua_setglobal(L, "world");
    Lua::Push(L, font);
    lua_setglobal(L, "font");
    TempFolder folder;
    auto pixmap = CreatePixmap(16, 8, TEXTURE_RGBA);
    StdoutOf([&] { ASSERT_TRUE(pixmap->Save(folder.W("tile.dds"), SAVE_QUIET)); });
    // Handed over as a global, so the path needs no quoting inside the script text.
    lua_pushstring(L, (folder / "tile.dds").c_str());
    lua_setglobal(L, "tilepath");

    // All results are Lua globals, so they last from one script to the next and can be fetched by
    // name.
    ASSERT_EQ(run("filled = CreateSprite(world, 10.7, 5.2)\n"
                  "outlined = CreateSprite(nil, 4, 3, true)\n"
                  "label = CreateSprite(world, font, 'FPS: 60', 20)\n"
                  "right = CreateSprite(world, font, 'ab', 20, TEXT_RIGHT)\n"
                  "tiled = LoadSprite(world, tilepath)\n"
                  "quiet = LoadSprite(world, tilepath, LOAD_QUIET)\n"
                  "streamed = LoadSprite(world, ReadFile(tilepath))\n"
                  "missing = LoadSprite(world, 'no/such.dds')"),
              "");
    // Checks the type before reading, so a global that is nil gives a null pointer and not an
    // error. The value is popped either way.
    auto get = [&](const char* name) {
        lua_getglobal(L, name);
        auto sprite = Lua::StackOf<std::shared_ptr<Sprite>>::Check(L, -1)
                          ? Lua::StackOf<std::shared_ptr<Sprite>>::Get(L, -1)
                          : nullptr;
        lua_pop(L, 1);
        return sprite;
    };
    auto filled = get("filled"), outlined = get("outlined"), label = get("label"), right = get("right");
    ASSERT_TRUE(filled && outlined && label && right);
    EXPECT_EQ(filled->GetWorld(), world);
    EXPECT_EQ(filled->mesh->GetPrimitiveSize(), MESH_TRIANGLES);
    EXPECT_EQ(outlined->mesh->GetPrimitiveSize(), MESH_LINES);
    // The script left out spacing and alignment, so these are the defaults of the binding.
    EXPECT_EQ(label->linespacing, 1.5f);
    EXPECT_EQ(label->alignment, TEXT_LEFT);
    EXPECT_EQ(right->alignment, TEXT_RIGHT);
    EXPECT_EQ(get("tiled")->size, iVec2(16, 8));
    EXPECT_TRUE(get("quiet"));
    EXPECT_TRUE(get("streamed"));
    EXPECT_FALSE(get("missing"));

    // Properties and methods.
    EXPECT_EQ(run("assert(filled.size.x == 10 and filled.size.y == 5)\n"
                  "assert(filled.mesh:CountVertices() == 4)\n"
                  "label:SetText('FPS: 1000')\n"
                  "filled:SetViewMode(SPRITEVIEW_ZROTATION)\n"
                  "filled:SetClipRegion(iVec4(1, 2, 3, 4))"),
              "");
    // Seen through the pointer fetched earlier: script and C++ hold the same sprite, not a copy.
    EXPECT_EQ(label->text, WString(u"FPS: 1000"));
    EXPECT_EQ(filled->GetViewMode(), SPRITEVIEW_ZROTATION);
    EXPECT_NE(CountPosted(Render(), "SetClipRegion"), 0);
    const std::pair<const char*, int> modes[] = {{"SPRITEVIEW_DEFAULT", 0},   {"SPRITEVIEW_BILLBOARD", 1},
                                                 {"SPRITEVIEW_XROTATION", 2}, {"SPRITEVIEW_YROTATION", 3},
                                                 {"SPRITEVIEW_ZROTATION", 4}, {"TEXT_CENTER", 1},
                                                 {"TEXT_MIDDLE", 4},          {"TEXT_BOTTOM", 64}};
    // Runs one assert for each constant, so a failure names the constant concerned.
    for (const auto& [name, value] : modes)
        EXPECT_EQ(run(std::string("assert(") + name + " == " + std::to_string(value) + ")"), "") << name;

    // A wrong argument list is the binding's mismatch error.
    EXPECT_NE(run("CreateSprite(world, font)").find("sol: no matching function call"), std::string::npos);
    // A string is not taken for the outline flag, although Lua itself would treat it as true.
    EXPECT_NE(run("CreateSprite(world, 4, 3, 'outline')").find("sol: no matching function call"), std::string::npos);
    // In Lua a single nil on the right sets all the names to nil. The collection then runs the
    // finalizers, so the script side lets go of its sprites, world and font before the fixture is
    // torn down.
    EXPECT_EQ(run("filled, outlined, label, right, tiled, quiet, streamed, missing, world, font = nil\n"
                  "collectgarbage()"),
              "");
    EXPECT_EQ(lua_gettop(L), top);
}
