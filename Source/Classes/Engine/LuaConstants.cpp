/*
 * Holds the script-visible integer constants in one compile-time table, checks it while compiling
 * and copies it into a Lua state on request. Each entry pairs a name with a literal number and,
 * for most families, the engine enumerator that must equal it. Two constexpr checks walk the table
 * inside static assertions, so a drifted number or a repeated name stops the build and costs
 * nothing at run time. The same array then serves both ways out: LuaConstantTable lends it as a
 * read-only span, and BindConstants turns every entry into a global.
 */
#include "Engine/LuaConstants.h"

#include <string_view>

#include "Audio/Sound.h"
#include "Core/LoadFlags.h"
#include "Files/PathText.h"
#include "Graphics/CameraModes.h"
#include "Graphics/TextureFormat.h"
#include "Graphics/TextureTypes.h"
#include "Lights/Light.h"
#include "Models/Material.h"
#include "Scene/EntityRecords.h"
#include "Scripting/LuaBinding.h"
#include "Window/Event.h"
#include "Window/KeyCodes.h"
#include "Window/WindowDrawing.h"

namespace Veltrane::Core
{
    namespace LuaConstantsDetail
    {
        // The number is what scripts get; the third field is only there to be compared with it.
        // Leave it out and the entry keeps the NoEngineValue marker and goes unchecked, as the
        // widget styles do. Values may repeat, across families (TEXTURE_2D and TEXTURE_BASE are
        // both 1) or as aliases (TEXTURE_RGBA and TEXTURE_RGBA8 are both 37), but names may not.
        // Where scripts count differently from the engine, the third field carries the shift:
        // TEXTURE_METALLICROUGHNESS is 3 here because its enumerator is 2. The spelling of the
        // string is not compared with the enumerator, so match the two by hand.
        constexpr LuaConstant constants[] = {
        // Folders for GetPath.
        {"PATH_DOCUMENTS", 1, PATH_DOCUMENTS}, {"PATH_PROGRAMDATA", 2, PATH_PROGRAMDATA},
        {"PATH_DESKTOP", 0, PATH_DESKTOP},
        // Pixel formats: Vulkan format numbers. TEXTURE_DEPTH follows the texture slots.
        {"TEXTURE_RGB", 23, TEXTURE_RGB}, {"TEXTURE_RED", 9, TEXTURE_RED}, {"TEXTURE_RGBA", 37, TEXTURE_RGBA},
        {"TEXTURE_BGR", 30, TEXTURE_BGR}, {"TEXTURE_BGRA", 44, TEXTURE_BGRA}, {"TEXTURE_RGB8", 23, TEXTURE_RGB8},
        {"TEXTURE_RGBA8", 37, TEXTURE_RGBA8}, {"TEXTURE_BGR8", 30, TEXTURE_BGR8},
        {"TEXTURE_BGRA8", 44, TEXTURE_BGRA8}, {"TEXTURE_R16", 76, TEXTURE_R16},
        {"TEXTURE_RGBA16", 97, TEXTURE_RGBA16}, {"TEXTURE_BC1", 131, TEXTURE_BC1},
        {"TEXTURE_DXT1", 131, TEXTURE_DXT1}, {"TEXTURE_BC3", 137, TEXTURE_BC3}, {"TEXTURE_DXT5", 137, TEXTURE_DXT5},
        {"TEXTURE_BC5", 141, TEXTURE_BC5}, {"TEXTURE_BC7", 145, TEXTURE_BC7},
        // Load options. The engine's other load bits have no script name.
        {"LOAD_QUIET", 4, LOAD_QUIET}, {"LOAD_DEFAULT", 0, LOAD_DEFAULT}, {"LOAD_UNMANAGED", 1, LOAD_UNMANAGED},
        {"LOAD_SKIP_START_CALL", 64, LOAD_SKIP_START_CALL}, {"LOAD_SKIP_TEXTURES", 4096, LOAD_SKIP_TEXTURES},
        {"LOAD_SKIP_SCRIPTS", 32, LOAD_SKIP_SCRIPTS}, {"LOAD_DUMP_INFO", 8192, LOAD_DUMP_INFO},
        {"LOAD_NO_OVERRIDE", 32768, LOAD_NO_OVERRIDE}, {"LOAD_MIPCHAIN", 524288, LOAD_MIPCHAIN},
        // Save options.
        {"SAVE_QUIET", 4, SAVE_QUIET}, {"SAVE_DEFAULT", 0, SAVE_DEFAULT},
        {"SAVE_BUILD_MIPMAPS", 512, SAVE_BUILD_MIPMAPS}, {"SAVE_ASCII", 16384, SAVE_ASCII},
        {"SAVE_SKIP_MESHES", 32768, SAVE_SKIP_MESHES},
        // Raw Vulkan format numbers.
        {"VK_FORMAT_R8G8B8A8_UINT", 41}, {"VK_FORMAT_R16_SNORM", 71}, {"VK_FORMAT_R16_UNORM", 70},
        {"VK_FORMAT_BC3_UNORM_BLOCK", 137}, {"VK_FORMAT_BC5_UNORM_BLOCK", 141}, {"VK_FORMAT_R8G8B8A8_UNORM", 37},
        {"VK_FORMAT_R8G8B8_UNORM", 23}, {"VK_FORMAT_B8G8R8A8_UNORM", 44}, {"VK_FORMAT_B8G8R8_UNORM", 30},
        {"VK_FORMAT_R8G8_UNORM", 16},
        // Event ids. 24, 25, 28, 31 to 36 and 41 have no script name.
        {"EVENT_STARTRENDERER", 44, EVENT_STARTRENDERER}, {"EVENT_WINDOWCLOSE", 1, EVENT_WINDOWCLOSE},
        {"EVENT_WINDOWPAINT", 2, EVENT_WINDOWPAINT}, {"EVENT_WINDOWSIZE", 3, EVENT_WINDOWSIZE},
        {"EVENT_QUIT", 4, EVENT_QUIT}, {"EVENT_MOUSEMOVE", 5, EVENT_MOUSEMOVE}, {"EVENT_MOUSEUP", 6, EVENT_MOUSEUP},
        {"EVENT_MOUSEDOWN", 7, EVENT_MOUSEDOWN}, {"EVENT_KEYUP", 8, EVENT_KEYUP}, {"EVENT_KEYDOWN", 9, EVENT_KEYDOWN},
        {"EVENT_WINDOWMOVE", 10, EVENT_WINDOWMOVE}, {"EVENT_MOUSEWHEEL", 11, EVENT_MOUSEWHEEL},
        {"EVENT_KEYCHAR", 12, EVENT_KEYCHAR}, {"EVENT_TIMERTICK", 13, EVENT_TIMERTICK},
        {"EVENT_DOUBLECLICK", 14, EVENT_DOUBLECLICK}, {"EVENT_TRIPLECLICK", 15, EVENT_TRIPLECLICK},
        {"EVENT_MOUSELEAVE", 16, EVENT_MOUSELEAVE}, {"EVENT_MOUSEENTER", 17, EVENT_MOUSEENTER},
        {"EVENT_WIDGETDESELECT", 18, EVENT_WIDGETDESELECT}, {"EVENT_WIDGETOPEN", 19, EVENT_WIDGETOPEN},
        {"EVENT_WIDGETCLOSE", 20, EVENT_WIDGETCLOSE}, {"EVENT_WIDGETACTION", 21, EVENT_WIDGETACTION},
        {"EVENT_WIDGETSELECT", 22, EVENT_WIDGETSELECT}, {"EVENT_WIDGETMENU", 23, EVENT_WIDGETMENU},
        {"EVENT_PRINT", 43, EVENT_PRINT}, {"EVENT_ERROR", 26, EVENT_ERROR}, {"EVENT_EXIT", 27, EVENT_EXIT},
        {"EVENT_FILECHANGE", 42, EVENT_FILECHANGE}, {"EVENT_FILECREATE", 39, EVENT_FILECREATE},
        {"EVENT_FILEDELETE", 40, EVENT_FILEDELETE}, {"EVENT_WINDOWDPICHANGED", 38, EVENT_WINDOWDPICHANGED},
        {"EVENT_WIDGETDROP", 37, EVENT_WIDGETDROP}, {"EVENT_WINDOWSELECT", 29, EVENT_WINDOWSELECT},
        {"EVENT_WINDOWDESELECT", 30, EVENT_WINDOWDESELECT},
        // Physics modes; the static mode 6 has no script name.
        {"PHYSICS_DISABLED", 0, PHYSICS_DISABLED}, {"PHYSICS_RIGIDBODY", 1, PHYSICS_RIGIDBODY},
        {"PHYSICS_KINEMATICBODY", 4, PHYSICS_KINEMATICBODY}, {"PHYSICS_PLAYER", 2, PHYSICS_PLAYER},
        {"PHYSICS_SOFTBODY", 3, PHYSICS_SOFTBODY},
        // Collision types; 4 to 6 are the engine's own.
        {"COLLISION_NONE", 0, COLLISION_NONE}, {"COLLISION_PLAYER", 3, COLLISION_PLAYER},
        {"COLLISION_PROP", 1, COLLISION_PROP}, {"COLLISION_SCENE", 2, COLLISION_SCENE},
        // Camera projections.
        {"PROJECTION_PERSPECTIVE", 2, PROJECTION_PERSPECTIVE},
        {"PROJECTION_ORTHOGRAPHIC", 1, PROJECTION_ORTHOGRAPHIC},
        // Text alignment bits.
        {"TEXT_LEFT", 0, TEXT_LEFT}, {"TEXT_RIGHT", 2, TEXT_RIGHT}, {"TEXT_CENTER", 1, TEXT_CENTER},
        {"TEXT_TOP", 0, TEXT_TOP}, {"TEXT_MIDDLE", 4, TEXT_MIDDLE}, {"TEXT_BOTTOM", 64, TEXT_BOTTOM},
        // Pick modes.
        {"PICK_NONE", 0, PICK_NONE}, {"PICK_COLLIDER", 2, PICK_COLLIDER}, {"PICK_MESH", 1, PICK_MESH},
        // Light falloff.
        {"LIGHTFALLOFF_INVERSESQUARE", 0, LIGHTFALLOFF_INVERSESQUARE},
        {"LIGHTFALLOFF_LINEAR", 1, LIGHTFALLOFF_LINEAR},
        // Texture types.
        {"TEXTURE_2D", 1, TEXTURE_2D}, {"TEXTURE_3D", 2, TEXTURE_3D}, {"TEXTURE_CUBE", 3, TEXTURE_CUBE},
        // Material texture slots, counted from 1: the material methods take one off.
        {"TEXTURE_BASE", 1, TEXTURE_BASE + 1}, {"TEXTURE_NORMAL", 2, TEXTURE_NORMAL + 1},
        {"TEXTURE_DISPLACEMENT", 4, TEXTURE_DISPLACEMENT + 1},
        {"TEXTURE_METALLICROUGHNESS", 3, TEXTURE_METALLICROUGHNESS + 1},
        {"TEXTURE_EMISSION", 5, TEXTURE_EMISSION + 1}, {"TEXTURE_OCCLUSION", 6, TEXTURE_OCCLUSION + 1},
        // The engine's marker for the depth format the device picks: no Vulkan number.
        {"TEXTURE_DEPTH", -1002, TEXTURE_DEPTH},
        // Widget styles, bits added within one family. TEXTFIELD_DEFAULT is 24, not 0.
        {"BUTTON_DEFAULT", 0}, {"BUTTON_TOGGLE", 1}, {"BUTTON_RADIO", 2}, {"BUTTON_CHECKBOX", 4}, {"BUTTON_OK", 8},
        {"BUTTON_CANCEL", 16}, {"BUTTON_TOOLBAR", 32},
        {"LABEL_LEFT", 0}, {"LABEL_DEFAULT", 0}, {"LABEL_RIGHT", 2}, {"LABEL_CENTER", 1}, {"LABEL_TOP", 0},
        {"LABEL_BOTTOM", 64}, {"LABEL_MIDDLE", 4}, {"LABEL_BORDER", 128},
        {"LISTBOX_DEFAULT", 0}, {"LISTBOX_MULTISELECT", 1},
        {"PANEL_DEFAULT", 0}, {"PANEL_BORDER", 1}, {"PANEL_GROUP", 2},
        {"PROGRESSBAR_DEFAULT", 0},
        {"SLIDER_HORIZONTAL", 0}, {"SLIDER_TRACKBAR", 0}, {"SLIDER_DEFAULT", 0}, {"SLIDER_SCROLLBAR", 1},
        {"SLIDER_STEPPER", 2}, {"SLIDER_VERTICAL", 4},
        {"TABBER_DEFAULT", 0},
        {"TEXTAREA_DEFAULT", 0}, {"TEXTAREA_WORDWRAP", 1},
        {"TEXTFIELD_DEFAULT", 24}, {"TEXTFIELD_READONLY", 1}, {"TEXTFIELD_PASSWORD", 64},
        {"TREEVIEW_DEFAULT", 0}, {"TREEVIEW_MULTISELECT", 1}, {"TREEVIEW_DRAGANDDROP", 2}, {"TREEVIEW_SORT", 4},
        {"TREEVIEW_DRAGINSERT", 8},
        // Sample layouts of sounds.
        {"SOUND_MONO8", 1, SOUND_MONO8}, {"SOUND_STEREO8", 2, SOUND_STEREO8}, {"SOUND_MONO16", 3, SOUND_MONO16},
        {"SOUND_STEREO16", 4, SOUND_STEREO16}, {"SOUND_MONO32", 5, SOUND_MONO32},
        {"SOUND_STEREO32", 6, SOUND_STEREO32},
        // Mouse buttons.
        {"MOUSE_LEFT", 1, MOUSE_LEFT}, {"MOUSE_RIGHT", 2, MOUSE_RIGHT}, {"MOUSE_MIDDLE", 4, MOUSE_MIDDLE},
        // Keys by their Windows virtual-key values. KEY_SUBTRACT is the main keyboard's minus, not the keypad's.
        {"KEY_SPACE", 32, KEY_SPACE}, {"KEY_ESCAPE", 27, KEY_ESCAPE}, {"KEY_LBUTTON", 1, KEY_LBUTTON},
        {"KEY_RBUTTON", 2, KEY_RBUTTON}, {"KEY_MBUTTON", 4, KEY_MBUTTON}, {"KEY_ALT", 18, KEY_ALT},
        {"KEY_BACKSPACE", 8, KEY_BACKSPACE}, {"KEY_CAPSLOCK", 20, KEY_CAPSLOCK}, {"KEY_CONTROL", 17, KEY_CONTROL},
        {"KEY_DELETE", 46, KEY_DELETE}, {"KEY_DOWN", 40, KEY_DOWN}, {"KEY_END", 35, KEY_END},
        {"KEY_ENTER", 13, KEY_ENTER}, {"KEY_HOME", 36, KEY_HOME}, {"KEY_INSERT", 45, KEY_INSERT},
        {"KEY_LEFT", 37, KEY_LEFT}, {"KEY_NUMLOCK", 144, KEY_NUMLOCK}, {"KEY_PAGEDOWN", 34, KEY_PAGEDOWN},
        {"KEY_PAGEUP", 33, KEY_PAGEUP}, {"KEY_RIGHT", 39, KEY_RIGHT}, {"KEY_SHIFT", 16, KEY_SHIFT},
        {"KEY_SUBTRACT", 189, KEY_SUBTRACT}, {"KEY_TAB", 9, KEY_TAB}, {"KEY_UP", 38, KEY_UP},
        {"KEY_TILDE", 192, KEY_TILDE}, {"KEY_EQUALS", 187, KEY_EQUALS}, {"KEY_OPENBRACKET", 219, KEY_OPENBRACKET},
        {"KEY_CLOSEBRACKET", 221, KEY_CLOSEBRACKET}, {"KEY_BACKSLASH", 220, KEY_BACKSLASH},
        {"KEY_SEMICOLON", 186, KEY_SEMICOLON}, {"KEY_QUOTES", 222, KEY_QUOTES}, {"KEY_COMMA", 188, KEY_COMMA},
        {"KEY_SLASH", 191, KEY_SLASH}, {"KEY_PERIOD", 190, KEY_PERIOD}, {"KEY_F1", 112, KEY_F1},
        {"KEY_F2", 113, KEY_F2}, {"KEY_F3", 114, KEY_F3}, {"KEY_F4", 115, KEY_F4}, {"KEY_F5", 116, KEY_F5},
        {"KEY_F6", 117, KEY_F6}, {"KEY_F7", 118, KEY_F7}, {"KEY_F8", 119, KEY_F8}, {"KEY_F9", 120, KEY_F9},
        {"KEY_F10", 121, KEY_F10}, {"KEY_F11", 122, KEY_F11}, {"KEY_F12", 123, KEY_F12}, {"KEY_A", 65, KEY_A},
        {"KEY_B", 66, KEY_B}, {"KEY_C", 67, KEY_C}, {"KEY_D", 68, KEY_D}, {"KEY_E", 69, KEY_E}, {"KEY_F", 70, KEY_F},
        {"KEY_G", 71, KEY_G}, {"KEY_H", 72, KEY_H}, {"KEY_I", 73, KEY_I}, {"KEY_J", 74, KEY_J}, {"KEY_K", 75, KEY_K},
        {"KEY_L", 76, KEY_L}, {"KEY_M", 77, KEY_M}, {"KEY_N", 78, KEY_N}, {"KEY_O", 79, KEY_O}, {"KEY_P", 80, KEY_P},
        {"KEY_Q", 81, KEY_Q}, {"KEY_R", 82, KEY_R}, {"KEY_S", 83, KEY_S}, {"KEY_T", 84, KEY_T}, {"KEY_U", 85, KEY_U},
        {"KEY_V", 86, KEY_V}, {"KEY_W", 87, KEY_W}, {"KEY_X", 88, KEY_X}, {"KEY_Y", 89, KEY_Y}, {"KEY_Z", 90, KEY_Z},
        {"KEY_D0", 48, KEY_D0}, {"KEY_D1", 49, KEY_D1}, {"KEY_D2", 50, KEY_D2}, {"KEY_D3", 51, KEY_D3},
        {"KEY_D4", 52, KEY_D4}, {"KEY_D5", 53, KEY_D5}, {"KEY_D6", 54, KEY_D6}, {"KEY_D7", 55, KEY_D7},
        {"KEY_D8", 56, KEY_D8}, {"KEY_D9", 57, KEY_D9}, {"KEY_NUMPAD0", 96, KEY_NUMPAD0},
        {"KEY_NUMPAD1", 97, KEY_NUMPAD1}, {"KEY_NUMPAD2", 98, KEY_NUMPAD2}, {"KEY_NUMPAD3", 99, KEY_NUMPAD3},
        {"KEY_NUMPAD4", 100, KEY_NUMPAD4}, {"KEY_NUMPAD5", 101, KEY_NUMPAD5}, {"KEY_NUMPAD6", 102, KEY_NUMPAD6},
        {"KEY_NUMPAD7", 103, KEY_NUMPAD7}, {"KEY_NUMPAD8", 104, KEY_NUMPAD8}, {"KEY_NUMPAD9", 105, KEY_NUMPAD9},
        {"KEY_NUMPADPERIOD", 110, KEY_NUMPADPERIOD}, {"KEY_NUMPADDIVIDE", 111, KEY_NUMPADDIVIDE},
        {"KEY_NUMPADMULTIPLY", 106, KEY_NUMPADMULTIPLY}, {"KEY_NUMPADSUBTRACT", 109, KEY_NUMPADSUBTRACT},
        {"KEY_NUMPADADDITION", 107, KEY_NUMPADADDITION},
        };

        // Called only when a check below fails, so the compiler names the
        // constant in its error.
        void ConstantDisagreesWithEngine(const char* name);
        // Like the function above it, this one must stay non-constexpr: reaching such a call ends
        // the constant evaluation, and that is what turns a bad table into a compile error. Making
        // either constexpr with a body would let the checks pass silently.
        void ConstantNamedTwice(const char* name);

        // Passes when every entry that names an enumerator has the same number as that enumerator.
        // The result is true or no result at all: a mismatch never yields false, it makes the
        // expression non-constant. If KEY_TAB became 10 in the engine while the table still said
        // 9, evaluation would stop at the call for that entry and the build would fail there.
        constexpr bool MirrorsAgree()
        {
            // The marker is tested first, so entries without an enumerator are skipped. It is
            // INT64_MIN and not 0 because 0 is a real engine value here, as in LOAD_DEFAULT, and
            // has to be checked like the others; negative values such as the -1002 of
            // TEXTURE_DEPTH are compared as well.
            for (const LuaConstant& c : constants)
                if (c.engineValue != LuaConstant::NoEngineValue && c.engineValue != c.value)
                    ConstantDisagreesWithEngine(c.name);
            // Reached only when no entry disagreed, or when the table has nothing to compare.
            return true;
        }

        // Passes when no two entries share a name. Without it a repeated name would still compile,
        // and BindConstants would set the same global twice, leaving scripts with whichever number
        // stands later in the table.
        constexpr bool NamesUnique()
        {
            // Each entry is compared only with those after it, so every pair is seen once and no
            // entry meets itself; for the last entry the inner loop is empty. The work grows with
            // the square of the table: twice the entries means about four times the comparisons,
            // all done by the compiler, which limits how much it evaluates. The string_view makes
            // the comparison one of text; comparing the two pointers would not tell whether the
            // names match.
            for (const LuaConstant* a = std::begin(constants); a != std::end(constants); ++a)
                for (const LuaConstant* b = a + 1; b != std::end(constants); ++b)
                    if (std::string_view(a->name) == b->name) ConstantNamedTwice(a->name);
            return true;
        }

        // Forces the check to run during compilation. Called from ordinary code instead, a
        // constexpr function may run at run time, where a mismatch would no longer stop the build.
        static_assert(MirrorsAgree());
        // Kept apart from the check above so that a drifted value and a repeated name each give
        // their own error.
        static_assert(NamesUnique());
    }

    // Gives other code the table without a Lua state, for example to list or look up names. The
    // span includes each entry's engineValue, which equals value or is the NoEngineValue marker.
    std::span<const LuaConstant> LuaConstantTable()
    {
        // No copy is made. The array has static storage and is initialised at compile time, so the
        // span stays valid for the whole run and can be used even while other static objects are
        // being constructed.
        return LuaConstantsDetail::constants;
    }

    // Globals belong to one Lua state, so each state that runs scripts needs its own call.
    // InitLuaBindings makes this call after the subsystems' bindings. The engine values play no
    // part here, since the build has already proved them equal to the numbers being set.
    void BindConstants(lua_State* L)
    {
        // Entries go in table order. As names are unique the order does not change the result, and
        // a new constant needs only a new table entry, with no change to this loop.
        for (const LuaConstant& c : LuaConstantsDetail::constants)
            Lua::Constant(L, c.name, static_cast<lua_Integer>(c.value));
    }
}
