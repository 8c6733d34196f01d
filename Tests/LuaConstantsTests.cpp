/*
 * Checks the constants a script sees as Lua globals against Core::LuaConstantTable, in both
 * directions. One case goes from the table to the globals, asking the Lua state for each name's
 * type and value; another goes from the globals back to the table, walking _G by prefix. Fixed
 * lists of values and of absent names stand beside these, because a comparison with the table
 * alone would accept a wrong entry. The Vulkan case reads the table directly and uses no Lua
 * state.
 */
#include <set>
#include <string>
#include <string_view>

#include <vulkan/vulkan_core.h>

#include "LuaTestSupport.h"

#include "Engine/LuaConstants.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

namespace LuaConstantsTestsDetail
{
    // A chunk that gathers in `found` the names of the globals under a prefix.
    std::string GlobalsUnder(const std::string& prefix)
    {
        // `found` is a local, so code that uses it must be appended to this string and run as one
        // chunk; the trailing space keeps the two apart. The type test comes first because
        // name:sub would raise an error on a number key. For "KEY_" the test reads name:sub(1, 4)
        // == 'KEY_'. The prefix must hold no single quote.
        return "local found = {} for name, value in pairs(_G) do if type(name) == 'string' and name:sub(1, " +
               std::to_string(prefix.size()) + ") == '" + prefix + "' then found[#found + 1] = name end end ";
    }
}

using LuaConstants = LuaTest;

TEST_F(LuaConstants, EveryTableEntryIsAnIntegerGlobalWithItsValue)
{
    for (const Core::LuaConstant& constant : Core::LuaConstantTable())
    {
        const std::string name = constant.name;
        // math.type gives nil for anything but a number, so a missing global reports "nil", a
        // string "string" and 24.0 "float".
        EXPECT_EQ(Eval<std::string>("math.type(" + name + ") or type(" + name + ")"), "integer") << name;
        EXPECT_EQ(Eval<lua_Integer>(name), constant.value) << name;
    }
}

// Values scripts rely on, written out here rather than read from the table,
// so a slip in the table shows.
TEST_F(LuaConstants, ValuesScriptsRelyOn)
{
    // Lua holds -1002 == -1002.0 to be true, so two of the facts test math.type as well as the
    // value.
    const char* const facts[] = {
        "TEXTFIELD_DEFAULT == 24",
        "TEXT_BOTTOM == 64 and TEXT_CENTER == 1 and TEXT_RIGHT == 2",
        "KEY_SUBTRACT == 189 and KEY_NUMPADSUBTRACT == 109",
        "math.type(TEXTURE_DEPTH) == 'integer' and TEXTURE_DEPTH == -1002",
        "LABEL_LEFT == 0 and LABEL_DEFAULT == 0 and LABEL_TOP == 0",
        "TEXTURE_DXT1 == TEXTURE_BC1 and TEXTURE_DXT5 == TEXTURE_BC3 and TEXTURE_RGBA8 == TEXTURE_RGBA",
        "EVENT_PRINT == 43 and EVENT_STARTRENDERER == 44",
        "math.type(LIGHTFALLOFF_INVERSESQUARE) == 'integer' and LIGHTFALLOFF_INVERSESQUARE == 0",
        "LOAD_SKIP_SCRIPTS == 32 and LOAD_SKIP_START_CALL == 64 and LOAD_SKIP_TEXTURES == 4096",
        "LOAD_DUMP_INFO == 8192 and LOAD_NO_OVERRIDE == 32768 and LOAD_MIPCHAIN == 524288",
        "SAVE_ASCII == 16384 and SAVE_SKIP_MESHES == 32768 and SAVE_BUILD_MIPMAPS == 512",
        "TEXTURE_BASE == 1 and TEXTURE_METALLICROUGHNESS == 3 and TEXTURE_DISPLACEMENT == 4",
        "TEXTURE_OCCLUSION == 6 and TEXTURE_CUBE == 3",
        "PHYSICS_KINEMATICBODY == 4 and COLLISION_PLAYER == 3 and PROJECTION_PERSPECTIVE == 2",
        "PICK_COLLIDER == 2 and SOUND_STEREO32 == 6 and MOUSE_MIDDLE == 4 and PATH_PROGRAMDATA == 2",
        "SLIDER_VERTICAL == 4 and TREEVIEW_DRAGINSERT == 8 and LABEL_BORDER == 128 and BUTTON_TOOLBAR == 32",
        "KEY_A == 65 and KEY_Z == 90 and KEY_D0 == 48 and KEY_F12 == 123 and KEY_NUMPAD9 == 105",
        "KEY_SPACE == 32 and KEY_ESCAPE == 27 and KEY_QUOTES == 222",
    };
    for (const char* fact : facts) EXPECT_TRUE(Eval<bool>(fact)) << fact;
}

TEST_F(LuaConstants, EngineBitsWithoutAScriptNameStayUnset)
{
    const char* const unset[] = {
        "LOAD_RELOAD", "LOAD_SKIP_STATIC", "LOAD_SKIP_PACKAGES", "LOAD_SKIP_WORLD_SETTINGS",
        "TEXTURE_SURFACE", "KEY_F13", "TEXT_WRAP", "LOAD_LODFILE",
    };
    for (const char* name : unset) EXPECT_TRUE(Eval<bool>(std::string(name) + " == nil")) << name;
}

// The raw format numbers are Vulkan's own.
TEST(LuaConstantTable, VulkanFormatNumbersAreVulkans)
{
    struct Case
    {
        // A string_view compares characters, where two const char pointers would compare
        // addresses.
        std::string_view name;
        VkFormat format;
    };
    const Case cases[] = {
        {"VK_FORMAT_R8G8B8A8_UINT", VK_FORMAT_R8G8B8A8_UINT},
        {"VK_FORMAT_R16_SNORM", VK_FORMAT_R16_SNORM},
        {"VK_FORMAT_R16_UNORM", VK_FORMAT_R16_UNORM},
        {"VK_FORMAT_BC3_UNORM_BLOCK", VK_FORMAT_BC3_UNORM_BLOCK},
        {"VK_FORMAT_BC5_UNORM_BLOCK", VK_FORMAT_BC5_UNORM_BLOCK},
        {"VK_FORMAT_R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM},
        {"VK_FORMAT_R8G8B8_UNORM", VK_FORMAT_R8G8B8_UNORM},
        {"VK_FORMAT_B8G8R8A8_UNORM", VK_FORMAT_B8G8R8A8_UNORM},
        {"VK_FORMAT_B8G8R8_UNORM", VK_FORMAT_B8G8R8_UNORM},
        {"VK_FORMAT_R8G8_UNORM", VK_FORMAT_R8G8_UNORM},
    };
    int inTable = 0;
    for (const Core::LuaConstant& constant : Core::LuaConstantTable())
    {
        if (!std::string_view(constant.name).starts_with("VK_FORMAT_")) continue;
        ++inTable;
        const Case* match = nullptr;
        for (const Case& c : cases)
            if (c.name == constant.name) match = &c;
        ASSERT_NE(match, nullptr) << constant.name;
        EXPECT_EQ(constant.value, match->format) << constant.name;
    }
    // The loop shows that each format in the table is listed above; the equal count shows that no
    // listed one is missing from the table, as long as neither side repeats a name.
    EXPECT_EQ(inTable, static_cast<int>(std::size(cases)));
}

// Within each family a script finds exactly the table's names: nothing a
// face registered on its own, no event id without a name.
TEST_F(LuaConstants, EachFamilyHoldsOnlyTheTablesNames)
{
    using namespace LuaConstantsTestsDetail;
    struct Family
    {
        // Ends in its underscore, so "TEXT_" does not also gather TEXTURE_, TEXTAREA_ or
        // TEXTFIELD_ names.
        std::string prefix;
        int count;
    };
    const Family families[] = {
        {"PATH_", 3},         {"LOAD_", 9},       {"SAVE_", 5},        {"VK_FORMAT_", 10}, {"EVENT_", 34},
        {"PHYSICS_", 5},      {"COLLISION_", 4},  {"PROJECTION_", 2},  {"TEXT_", 6},       {"PICK_", 3},
        {"LIGHTFALLOFF_", 2}, {"BUTTON_", 7},     {"LABEL_", 8},       {"LISTBOX_", 2},    {"PANEL_", 3},
        {"PROGRESSBAR_", 1},  {"SLIDER_", 6},     {"TABBER_", 1},      {"TEXTAREA_", 2},   {"TEXTFIELD_", 3},
        {"TREEVIEW_", 5},     {"SOUND_", 6},      {"MOUSE_", 3},       {"KEY_", 97},
        // The texture class's own flags share the prefix: 18 formats, 3
        // types, 6 slots, and 6 flags.
        {"TEXTURE_", 33},
    };
    std::set<std::string> names;
    for (const Core::LuaConstant& constant : Core::LuaConstantTable()) names.insert(constant.name);
    const std::set<std::string> textureFlags = {"TEXTURE_RENDERTARGET", "TEXTURE_MIPMAPS", "TEXTURE_CLAMP_U",
                                                "TEXTURE_CLAMP_V",      "TEXTURE_CLAMP_W", "TEXTURE_GENMIPMAPS"};
    for (const Family& family : families)
    {
        // The chunk's local ends with it, so a global carries the list to the Eval calls below.
        // pairs has no fixed order; sorting makes failures come out in the same order each time.
        ASSERT_EQ(Run(GlobalsUnder(family.prefix) + "table.sort(found) foundnames = found"), "");
        const int found = Eval<int>("#foundnames");
        EXPECT_EQ(found, family.count) << family.prefix;
        for (int i = 1; i <= found; ++i)
        {
            const std::string name = Eval<std::string>("foundnames[" + std::to_string(i) + "]");
            // Works with the count above: the count catches a name that went missing, this catches
            // a stranger that took its place.
            EXPECT_TRUE(names.count(name) || textureFlags.count(name)) << name << " is not in the table";
        }
    }
    ASSERT_EQ(Run("foundnames = nil"), "");

    // Turns the names around into a table by id, such as eventids[43] = 'EVENT_PRINT', so that ids
    // without a name can be looked up.
    ASSERT_EQ(Run(GlobalsUnder("EVENT_") +
                  "eventids = {} for _, name in ipairs(found) do eventids[_G[name]] = name end"),
              "");
    for (int id : {24, 25, 28, 31, 32, 33, 34, 35, 36, 41})
        EXPECT_TRUE(Eval<bool>("eventids[" + std::to_string(id) + "] == nil")) << "event id " << id;
    ASSERT_EQ(Run("eventids = nil"), "");
}
