/*
 * Publishes the key and mouse button codes to Lua under their C++ names. Codes with individual
 * names come from one table and go over in a single call. Digits, letters, numpad digits and
 * function keys are kept as runs instead, whose names and values BindInputConstants builds in a
 * loop.
 */
#include "Core/KeyCodes.h"

#include <string>

#include "Scripting/LuaBinding.h"

namespace Veltrane::Core
{
    namespace KeyCodesDetail
    {
        // Each string repeats its enumerator's name, so renaming a code means editing both halves
        // of its row.
        constexpr Lua::NamedValue namedCodes[] = {
            {"KEY_LBUTTON", KEY_LBUTTON},
            {"KEY_RBUTTON", KEY_RBUTTON},
            {"KEY_MBUTTON", KEY_MBUTTON},
            {"KEY_BACKSPACE", KEY_BACKSPACE},
            {"KEY_TAB", KEY_TAB},
            {"KEY_ENTER", KEY_ENTER},
            {"KEY_SHIFT", KEY_SHIFT},
            {"KEY_CONTROL", KEY_CONTROL},
            {"KEY_ALT", KEY_ALT},
            {"KEY_CAPSLOCK", KEY_CAPSLOCK},
            {"KEY_ESCAPE", KEY_ESCAPE},
            {"KEY_SPACE", KEY_SPACE},
            {"KEY_PAGEUP", KEY_PAGEUP},
            {"KEY_PAGEDOWN", KEY_PAGEDOWN},
            {"KEY_END", KEY_END},
            {"KEY_HOME", KEY_HOME},
            {"KEY_LEFT", KEY_LEFT},
            {"KEY_UP", KEY_UP},
            {"KEY_RIGHT", KEY_RIGHT},
            {"KEY_DOWN", KEY_DOWN},
            {"KEY_INSERT", KEY_INSERT},
            {"KEY_DELETE", KEY_DELETE},
            {"KEY_NUMPADMULTIPLY", KEY_NUMPADMULTIPLY},
            {"KEY_NUMPADADDITION", KEY_NUMPADADDITION},
            {"KEY_NUMPADSUBTRACT", KEY_NUMPADSUBTRACT},
            {"KEY_NUMPADPERIOD", KEY_NUMPADPERIOD},
            {"KEY_NUMPADDIVIDE", KEY_NUMPADDIVIDE},
            {"KEY_NUMLOCK", KEY_NUMLOCK},
            {"KEY_SEMICOLON", KEY_SEMICOLON},
            {"KEY_EQUALS", KEY_EQUALS},
            {"KEY_COMMA", KEY_COMMA},
            {"KEY_SUBTRACT", KEY_SUBTRACT},
            {"KEY_PERIOD", KEY_PERIOD},
            {"KEY_SLASH", KEY_SLASH},
            {"KEY_TILDE", KEY_TILDE},
            {"KEY_OPENBRACKET", KEY_OPENBRACKET},
            {"KEY_BACKSLASH", KEY_BACKSLASH},
            {"KEY_CLOSEBRACKET", KEY_CLOSEBRACKET},
            {"KEY_QUOTES", KEY_QUOTES},
            {"MOUSE_LEFT", MOUSE_LEFT},
            {"MOUSE_RIGHT", MOUSE_RIGHT},
            {"MOUSE_MIDDLE", MOUSE_MIDDLE},
        };

        // Runs of codes named by a prefix and a counter.
        struct CodeRun
        {
            const char* prefix;
            int32_t first;
            int count;
            char firstSuffix; // 0: the suffix is a number from 0 (or 1 for F)
        };

        // The codes of a run must be consecutive, since only the first is named here. The prefix
        // "KEY_" with 26 letters gives KEY_A to KEY_Z, and "KEY_D" with ten digits gives KEY_D0 to
        // KEY_D9.
        constexpr CodeRun codeRuns[] = {
            {"KEY_D", KEY_D0, 10, '0'},
            {"KEY_", KEY_A, 26, 'A'},
            {"KEY_NUMPAD", KEY_NUMPAD0, 10, '0'},
            {"KEY_F", KEY_F1, 12, 0},
        };
    }

    void BindInputConstants(lua_State* L)
    {
        using namespace KeyCodesDetail;
        Lua::Constants(L, namedCodes);
        for (const auto& run : codeRuns)
            for (int i = 0; i < run.count; ++i)
            {
                std::string name = run.prefix;
                // A suffix character counts up with i, so 'A' + 3 gives KEY_D; a zero selects the
                // decimal number i + 1, which can have two digits, as in KEY_F12 for i = 11.
                if (run.firstSuffix)
                    name += static_cast<char>(run.firstSuffix + i);
                else
                    name += std::to_string(i + 1);
                Lua::Constant(L, name.c_str(), run.first + i);
            }
    }
}
