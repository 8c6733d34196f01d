/*
 * Translates SDL's keyboard and mouse numbering into the engine's own codes, and answers questions
 * about the pointer and the double-click time. Key codes come from a table indexed by scancode,
 * built on the first lookup and only read afterwards. In both translations 0 means that there is
 * no code, and the message pump drops such events.
 */
#include "Platform/Input.h"

#include <array>

#include <SDL.h>

namespace Veltrane::Platform
{
    namespace InputDetail
    {
        struct KeyPair
        {
            SDL_Scancode scancode;
            unsigned char code;
        };

        // Keys outside the letter, digit and function-key runs.
        constexpr KeyPair namedKeys[] = {
            {SDL_SCANCODE_RETURN, 13},        {SDL_SCANCODE_ESCAPE, 27},       {SDL_SCANCODE_BACKSPACE, 8},
            {SDL_SCANCODE_TAB, 9},            {SDL_SCANCODE_SPACE, 32},        {SDL_SCANCODE_MINUS, 189},
            {SDL_SCANCODE_EQUALS, 187},       {SDL_SCANCODE_LEFTBRACKET, 219}, {SDL_SCANCODE_RIGHTBRACKET, 221},
            {SDL_SCANCODE_BACKSLASH, 220},    {SDL_SCANCODE_NONUSHASH, 220},   {SDL_SCANCODE_SEMICOLON, 186},
            {SDL_SCANCODE_APOSTROPHE, 222},   {SDL_SCANCODE_GRAVE, 192},       {SDL_SCANCODE_COMMA, 188},
            {SDL_SCANCODE_PERIOD, 190},       {SDL_SCANCODE_SLASH, 191},       {SDL_SCANCODE_CAPSLOCK, 20},
            {SDL_SCANCODE_PRINTSCREEN, 44},   {SDL_SCANCODE_SCROLLLOCK, 145},  {SDL_SCANCODE_PAUSE, 19},
            {SDL_SCANCODE_INSERT, 45},        {SDL_SCANCODE_HOME, 36},         {SDL_SCANCODE_PAGEUP, 33},
            {SDL_SCANCODE_DELETE, 46},        {SDL_SCANCODE_END, 35},          {SDL_SCANCODE_PAGEDOWN, 34},
            {SDL_SCANCODE_RIGHT, 39},         {SDL_SCANCODE_LEFT, 37},         {SDL_SCANCODE_DOWN, 40},
            {SDL_SCANCODE_UP, 38},            {SDL_SCANCODE_NUMLOCKCLEAR, 144}, {SDL_SCANCODE_KP_DIVIDE, 111},
            {SDL_SCANCODE_KP_MULTIPLY, 106},  {SDL_SCANCODE_KP_MINUS, 109},    {SDL_SCANCODE_KP_PLUS, 107},
            {SDL_SCANCODE_KP_ENTER, 13},      {SDL_SCANCODE_KP_0, 96},         {SDL_SCANCODE_KP_PERIOD, 110},
            {SDL_SCANCODE_NONUSBACKSLASH, 226}, {SDL_SCANCODE_APPLICATION, 93}, {SDL_SCANCODE_LCTRL, 17},
            {SDL_SCANCODE_LSHIFT, 16},        {SDL_SCANCODE_LALT, 18},         {SDL_SCANCODE_LGUI, 91},
            {SDL_SCANCODE_RCTRL, 17},         {SDL_SCANCODE_RSHIFT, 16},       {SDL_SCANCODE_RALT, 18},
            {SDL_SCANCODE_RGUI, 92},
        };

        // The table starts zeroed, so a scancode that no line below fills gives 0. Runs of
        // neighbouring scancodes are filled by counting, the rest from the pairs.
        std::array<unsigned char, SDL_NUM_SCANCODES> BuildTable()
        {
            std::array<unsigned char, SDL_NUM_SCANCODES> table{};
            // SDL numbers the letters in alphabetical order, so SDL_SCANCODE_A + 2 gets 'C', which
            // is 67.
            for (int i = 0; i < 26; ++i) table[SDL_SCANCODE_A + i] = static_cast<unsigned char>('A' + i);
            // SDL counts the digits 1 to 9 and then 0.
            for (int i = 0; i < 9; ++i) table[SDL_SCANCODE_1 + i] = static_cast<unsigned char>('1' + i);
            table[SDL_SCANCODE_0] = '0';
            // Keypad 1 to 9 become 97 to 105. Keypad 0 follows 9 in SDL's order but has the code
            // 96, so it stands among the named keys.
            for (int i = 0; i < 9; ++i) table[SDL_SCANCODE_KP_1 + i] = static_cast<unsigned char>(97 + i);
            for (int i = 0; i < 12; ++i) table[SDL_SCANCODE_F1 + i] = static_cast<unsigned char>(112 + i);
            // F13 starts a separate run of scancodes, while the codes carry straight on: F12 is
            // 123 and F13 is 124.
            for (int i = 0; i < 12; ++i) table[SDL_SCANCODE_F13 + i] = static_cast<unsigned char>(124 + i);
            for (const auto& key : namedKeys) table[key.scancode] = key.code;
            return table;
        }
    }

    int KeyCodeOfScancode(int scancode)
    {
        static const auto table = InputDetail::BuildTable();
        // Must come before the indexing, as the scancode is an arbitrary int from the caller.
        if (scancode < 0 || scancode >= static_cast<int>(table.size())) return 0;
        return table[static_cast<size_t>(scancode)];
    }

    // The results are plain codes and not bits to be combined: 6 is the first extra button, not
    // right and middle together. SDL's own order differs too, with middle as 2 and right as 3.
    int MouseButtonOfNative(int button)
    {
        switch (button)
        {
        case SDL_BUTTON_LEFT: return 1;
        case SDL_BUTTON_RIGHT: return 2;
        case SDL_BUTTON_MIDDLE: return 4;
        case SDL_BUTTON_X1: return 6;
        case SDL_BUTTON_X2: return 5;
        default: return 0;
        }
    }

    int DoubleClickTime()
    {
        // The windowing system counts clicks with the same setting.
        const char* hint = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME);
        // Text that is no number converts to 0, so it ends in the default of 500 like a missing
        // hint or a negative value.
        int time = hint ? SDL_atoi(hint) : 0;
        return time > 0 ? time : 500;
    }

    // These are desktop coordinates; a caller that wants a position inside a window subtracts the
    // window's own, as the message pump does for dropped files.
    void GetPointerPosition(int& x, int& y)
    {
        x = y = 0;
        SDL_GetGlobalMouseState(&x, &y);
    }
}
