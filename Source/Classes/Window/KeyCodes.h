#pragma once

#include <cstdint>

namespace Veltrane
{
    // Keys by their Windows virtual-key values; any other code below 256 can
    // be passed as well.
    enum KeyCode : int32_t
    {
        KEY_LBUTTON = 1,
        KEY_RBUTTON = 2,
        KEY_MBUTTON = 4,
        KEY_BACKSPACE = 8,
        KEY_TAB = 9,
        KEY_ENTER = 13,
        KEY_SHIFT = 16,
        KEY_CONTROL = 17,
        KEY_ALT = 18,
        KEY_CAPSLOCK = 20,
        KEY_ESCAPE = 27,
        KEY_SPACE = 32,
        KEY_PAGEUP = 33,
        KEY_PAGEDOWN = 34,
        KEY_END = 35,
        KEY_HOME = 36,
        KEY_LEFT = 37,
        KEY_UP = 38,
        KEY_RIGHT = 39,
        KEY_DOWN = 40,
        KEY_INSERT = 45,
        KEY_DELETE = 46,
        KEY_D0 = 48, KEY_D1, KEY_D2, KEY_D3, KEY_D4, KEY_D5, KEY_D6, KEY_D7, KEY_D8, KEY_D9,
        KEY_A = 65, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
        KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
        KEY_NUMPAD0 = 96, KEY_NUMPAD1, KEY_NUMPAD2, KEY_NUMPAD3, KEY_NUMPAD4, KEY_NUMPAD5, KEY_NUMPAD6,
        KEY_NUMPAD7, KEY_NUMPAD8, KEY_NUMPAD9,
        KEY_NUMPADMULTIPLY = 106,
        KEY_NUMPADADDITION = 107,
        KEY_NUMPADSUBTRACT = 109,
        KEY_NUMPADPERIOD = 110,
        KEY_NUMPADDIVIDE = 111,
        KEY_F1 = 112, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
        KEY_NUMLOCK = 144,
        KEY_SEMICOLON = 186,
        KEY_EQUALS = 187,
        KEY_COMMA = 188,
        KEY_SUBTRACT = 189, // the minus key of the main keyboard
        KEY_PERIOD = 190,
        KEY_SLASH = 191,
        KEY_TILDE = 192,
        KEY_OPENBRACKET = 219,
        KEY_BACKSLASH = 220,
        KEY_CLOSEBRACKET = 221,
        KEY_QUOTES = 222,
    };

    // Mouse buttons; also the key codes whose hit flags a press sets. The
    // first extra button is 6 and the second 5; they have no names.
    enum MouseButton : int32_t
    {
        MOUSE_LEFT = 1,
        MOUSE_RIGHT = 2,
        MOUSE_MIDDLE = 4,
    };
}
