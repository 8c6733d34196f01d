/*
 * Checks the mapping from SDL scancodes, which name physical keys, to the engine's key codes, and
 * then the numbers scripts see under the constant names. The first test compares mostly against
 * the C++ constants, while the second pins literal values through Lua, so renumbering a constant
 * is caught there even if the mapping follows along.
 */
#include <SDL.h>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"

#include "Window/KeyCodes.h"
#include "Platform/Input.h"

using namespace Veltrane;
using VeltraneTest::LuaTest;

// Several keys may share one code: both Enter keys give KEY_ENTER, and left and right Shift,
// Control and Alt are not told apart, so a code cannot be turned back into one scancode. The two
// minus keys do differ: the main one gives KEY_SUBTRACT, the numpad one KEY_NUMPADSUBTRACT. Keys
// without a code give 0.
TEST(KeyCodes, PhysicalKeysGiveTheirWindowsVirtualKeyValues)
{
    struct Case
    {
        SDL_Scancode scancode;
        int code;
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, KEY_A},           {SDL_SCANCODE_Z, KEY_Z},
        {SDL_SCANCODE_1, KEY_D1},          {SDL_SCANCODE_9, KEY_D9},
        {SDL_SCANCODE_0, KEY_D0},          {SDL_SCANCODE_ESCAPE, KEY_ESCAPE},
        {SDL_SCANCODE_RETURN, KEY_ENTER},  {SDL_SCANCODE_KP_ENTER, KEY_ENTER},
        {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE}, {SDL_SCANCODE_TAB, KEY_TAB},
        {SDL_SCANCODE_SPACE, KEY_SPACE},   {SDL_SCANCODE_LSHIFT, KEY_SHIFT},
        {SDL_SCANCODE_RSHIFT, KEY_SHIFT},  {SDL_SCANCODE_LCTRL, KEY_CONTROL},
        {SDL_SCANCODE_RCTRL, KEY_CONTROL}, {SDL_SCANCODE_LALT, KEY_ALT},
        {SDL_SCANCODE_RALT, KEY_ALT},      {SDL_SCANCODE_LGUI, 91},
        {SDL_SCANCODE_F1, KEY_F1},         {SDL_SCANCODE_F12, KEY_F12},
        {SDL_SCANCODE_F13, 124},           {SDL_SCANCODE_KP_0, KEY_NUMPAD0},
        {SDL_SCANCODE_KP_1, KEY_NUMPAD1},  {SDL_SCANCODE_KP_9, KEY_NUMPAD9},
        {SDL_SCANCODE_KP_PERIOD, KEY_NUMPADPERIOD}, {SDL_SCANCODE_KP_PLUS, KEY_NUMPADADDITION},
        {SDL_SCANCODE_KP_MINUS, KEY_NUMPADSUBTRACT}, {SDL_SCANCODE_KP_DIVIDE, KEY_NUMPADDIVIDE},
        {SDL_SCANCODE_KP_MULTIPLY, KEY_NUMPADMULTIPLY}, {SDL_SCANCODE_NUMLOCKCLEAR, KEY_NUMLOCK},
        {SDL_SCANCODE_LEFT, KEY_LEFT},     {SDL_SCANCODE_UP, KEY_UP},
        {SDL_SCANCODE_RIGHT, KEY_RIGHT},   {SDL_SCANCODE_DOWN, KEY_DOWN},
        {SDL_SCANCODE_HOME, KEY_HOME},     {SDL_SCANCODE_END, KEY_END},
        {SDL_SCANCODE_PAGEUP, KEY_PAGEUP}, {SDL_SCANCODE_PAGEDOWN, KEY_PAGEDOWN},
        {SDL_SCANCODE_INSERT, KEY_INSERT}, {SDL_SCANCODE_DELETE, KEY_DELETE},
        {SDL_SCANCODE_CAPSLOCK, KEY_CAPSLOCK}, {SDL_SCANCODE_MINUS, KEY_SUBTRACT},
        {SDL_SCANCODE_EQUALS, KEY_EQUALS}, {SDL_SCANCODE_SEMICOLON, KEY_SEMICOLON},
        {SDL_SCANCODE_APOSTROPHE, KEY_QUOTES}, {SDL_SCANCODE_GRAVE, KEY_TILDE},
        {SDL_SCANCODE_COMMA, KEY_COMMA},   {SDL_SCANCODE_PERIOD, KEY_PERIOD},
        {SDL_SCANCODE_SLASH, KEY_SLASH},   {SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH},
        {SDL_SCANCODE_LEFTBRACKET, KEY_OPENBRACKET}, {SDL_SCANCODE_RIGHTBRACKET, KEY_CLOSEBRACKET},
        {SDL_SCANCODE_UNKNOWN, 0},         {SDL_SCANCODE_AUDIONEXT, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Platform::KeyCodeOfScancode(c.scancode), c.code) << SDL_GetScancodeName(c.scancode);
    // Values outside the scancode range must give 0 as well. SDL_NUM_SCANCODES is one past the
    // last valid index, so a lookup by index has to check both ends.
    EXPECT_EQ(Platform::KeyCodeOfScancode(-1), 0);
    EXPECT_EQ(Platform::KeyCodeOfScancode(SDL_NUM_SCANCODES), 0);
}

using KeyConstants = LuaTest;

// Letters and digits equal their ASCII codes, such as 65 for A and 48 for 0. The mouse constants
// are 1, 2 and 4, separate bits and not a running count, so the middle button is not 3.
TEST_F(KeyConstants, ScriptsSeeTheKeyAndMouseConstants)
{
    struct Case
    {
        const char* name;
        int value;
    };
    const Case cases[] = {
        {"KEY_LBUTTON", 1},   {"KEY_ESCAPE", 27},   {"KEY_D0", 48},        {"KEY_D9", 57},
        {"KEY_A", 65},        {"KEY_Z", 90},        {"KEY_NUMPAD0", 96},   {"KEY_NUMPAD9", 105},
        {"KEY_F1", 112},      {"KEY_F12", 123},     {"KEY_SUBTRACT", 189}, {"KEY_QUOTES", 222},
        {"KEY_NUMPADADDITION", 107}, {"MOUSE_LEFT", 1}, {"MOUSE_RIGHT", 2}, {"MOUSE_MIDDLE", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval<int>(c.name), c.value) << c.name;
    // An undefined global reads as nil in Lua. The F13 key still maps to 124, but scripts get no
    // name for it.
    EXPECT_TRUE(Eval<bool>("KEY_F13 == nil"));
}
