// The script faces of the core runtime: objects, assets, events, game
// pads, displays, windows and timers, printing and message boxes, text
// helpers, time and the key, mouse and load constants.

#include "Core/CoreBindings.h"

#include <cstdint>
#include <optional>
#include <string>

#include "Files/Asset.h"
#include "Window/Display.h"
#include "Window/Event.h"
#include "Window/Events.h"
#include "Window/GamePad.h"
#include "Window/KeyCodes.h"
#include "Core/LoadFlags.h"
#include "Core/Object.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/Table.h"
#include "Core/Time.h"
#include "Window/Timer.h"
#include "Core/WString.h"
#include "Window/Window.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    // Equality here is identity: two script values are equal when they hold the same C++ object,
    // whatever their fields say. Since later classes inherit metamethods registered before them,
    // this is also the default for the classes bound after Object; Display replaces it with its
    // own comparison.
    void Object::BindClass(lua_State* L)
    {
        // The debug lambda takes the state of the running call rather than capturing L, so the
        // table is built in the state that asked for it, which may be a coroutine's.
        Lua::Class<Object>(L, "Object")
            .Method("debug", [](Object& self, lua_State* state) { return self.debug(state); })
            .Meta("__len", [](Object& self) { return self.CountFields(); })
            .Meta("__eq", [](Object& a, Object& b) { return &a == &b; });
    }

    // Extends the table made by Object::debug instead of starting a new one, so the base entries
    // stay in the dump. Display and Window build theirs the same way.
    LuaReference Asset::debug(lua_State* L)
    {
        LuaReference table = Object::debug(L);
        // Added after the base call, so a base entry named "path" would be replaced by this one.
        Lua::SetField(table, "path", path);
        return table;
    }

    // Scripts may rename an asset, but its path is exposed without a setter. Assigning to
    // "properties" replaces the whole table with the one inside the wrapper; it does not merge the
    // two.
    void Asset::BindClass(lua_State* L)
    {
        Lua::Class<Asset>(L, "Asset")
            .ReadOnly("path", [](Asset& self) { return self.path; })
            .Field("name", &Asset::name)
            .Property(
                "properties", [](Asset& self) { return quorvell::tablewrapper{self.properties}; },
                [](Asset& self, const quorvell::tablewrapper& table) { self.properties = table.value; })
            .Method("Reload", [](Asset& self, std::optional<int> flags) {
                // Scripts hold the LOAD_ constants as plain ints, registered in BindCore, so the
                // value has to be cast back to the enum. Leaving the argument out means
                // LOAD_DEFAULT, not zero by assumption.
                return self.Reload(static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
            })
            .Method("Copy", &Asset::Copy)
            .Method("Save", [](Asset& self, const WString& file, std::optional<int> flags) {
                // Same pattern as Reload, with SAVE_DEFAULT standing in for an omitted argument.
                // Save's own result is handed back to the script.
                return self.Save(file, static_cast<SaveFlags>(flags.value_or(SAVE_DEFAULT)));
            })
            .Method("debug", [](Asset& self, lua_State* state) { return self.debug(state); });
        Lua::Function(L, "FindCachedAsset", [](const WString& file) { return FindCachedAsset(file); });
    }

    // Starts from an empty table, unlike the debug methods of Asset, Display and Window, which
    // extend the one from Object::debug. What is not set here therefore does not show up in the
    // dump.
    LuaReference Event::debug(lua_State* L) const
    {
        LuaReference t = Lua::NewTable(L);
        // The enum is widened to Lua's integer type so the id can be compared directly with the
        // EVENT_ constants in a script.
        Lua::SetField(t, "id", static_cast<lua_Integer>(id));
        Lua::SetField(t, "source", source);
        Lua::SetField(t, "data", data);
        Lua::SetField(t, "position", position);
        Lua::SetField(t, "size", size);
        Lua::SetField(t, "extra", extra);
        Lua::SetField(t, "text", text);
        return t;
    }

    namespace EventBindingDetail
    {
        // Each name is spelled out next to its enumerator, so nothing keeps the list in step with
        // the enum: an event added there has no global name in scripts until it gets a row here.
        // BindClass registers the whole table in one call.
        constexpr Lua::NamedValue eventConstants[] = {
            {"EVENT_WINDOWCLOSE", EVENT_WINDOWCLOSE},
            {"EVENT_WINDOWPAINT", EVENT_WINDOWPAINT},
            {"EVENT_WINDOWSIZE", EVENT_WINDOWSIZE},
            {"EVENT_QUIT", EVENT_QUIT},
            {"EVENT_MOUSEMOVE", EVENT_MOUSEMOVE},
            {"EVENT_MOUSEUP", EVENT_MOUSEUP},
            {"EVENT_MOUSEDOWN", EVENT_MOUSEDOWN},
            {"EVENT_KEYUP", EVENT_KEYUP},
            {"EVENT_KEYDOWN", EVENT_KEYDOWN},
            {"EVENT_WINDOWMOVE", EVENT_WINDOWMOVE},
            {"EVENT_MOUSEWHEEL", EVENT_MOUSEWHEEL},
            {"EVENT_KEYCHAR", EVENT_KEYCHAR},
            {"EVENT_TIMERTICK", EVENT_TIMERTICK},
            {"EVENT_DOUBLECLICK", EVENT_DOUBLECLICK},
            {"EVENT_TRIPLECLICK", EVENT_TRIPLECLICK},
            {"EVENT_MOUSELEAVE", EVENT_MOUSELEAVE},
            {"EVENT_MOUSEENTER", EVENT_MOUSEENTER},
            {"EVENT_WIDGETDESELECT", EVENT_WIDGETDESELECT},
            {"EVENT_WIDGETOPEN", EVENT_WIDGETOPEN},
            {"EVENT_WIDGETCLOSE", EVENT_WIDGETCLOSE},
            {"EVENT_WIDGETACTION", EVENT_WIDGETACTION},
            {"EVENT_WIDGETSELECT", EVENT_WIDGETSELECT},
            {"EVENT_WIDGETMENU", EVENT_WIDGETMENU},
            {"EVENT_ERROR", EVENT_ERROR},
            {"EVENT_EXIT", EVENT_EXIT},
            {"EVENT_WINDOWSELECT", EVENT_WINDOWSELECT},
            {"EVENT_WINDOWDESELECT", EVENT_WINDOWDESELECT},
            {"EVENT_WIDGETDROP", EVENT_WIDGETDROP},
            {"EVENT_WINDOWDPICHANGED", EVENT_WINDOWDPICHANGED},
            {"EVENT_FILECREATE", EVENT_FILECREATE},
            {"EVENT_FILEDELETE", EVENT_FILEDELETE},
            {"EVENT_FILECHANGE", EVENT_FILECHANGE},
            {"EVENT_PRINT", EVENT_PRINT},
            {"EVENT_STARTRENDERER", EVENT_STARTRENDERER},
        };

        // Flat argument list for scripts: position and size come as four separate ints, and
        // everything after the id may be left out. The result is whatever EmitEvent returns.
        bool ScriptEmitEvent(int id, std::optional<std::shared_ptr<Object>> source, std::optional<int> data,
                             std::optional<int> x, std::optional<int> y, std::optional<int> width,
                             std::optional<int> height, std::optional<std::shared_ptr<Object>> extra)
        {
            // Omitted objects become null and omitted numbers become 0. A script call of
            // EmitEvent(EVENT_QUIT) thus turns into EmitEvent(EVENT_QUIT, nullptr, 0, 0, 0, 0, 0,
            // nullptr).
            return EmitEvent(EventId(id), source.value_or(nullptr), data.value_or(0), x.value_or(0), y.value_or(0),
                             width.value_or(0), height.value_or(0), extra.value_or(nullptr));
        }

        // The callback is taken as a general reference rather than as a LuaFunction, so that a
        // wrong type can be rejected here with a message naming the function and the argument
        // position.
        void ScriptListenEvent(lua_State* L, int id, std::shared_ptr<Object> source, const LuaReference& function,
                               std::optional<LuaReference> extra)
        {
            // Checked before anything is registered, so a bad call leaves no listener behind. The
            // state parameter does not count as a script argument: id is 1, source 2 and function
            // 3. Both the message and TypeNameAt rely on that 3, so they must change if the
            // parameters are reordered.
            if (function.Type() != LUA_TFUNCTION)
                throw Lua::ScriptError("bad argument #3 to 'ListenEvent' (function expected, got " +
                                       Lua::TypeNameAt(L, 3) + ")");
            // A missing extra is passed on as a nil reference tied to this state, so ListenEvent
            // gets a LuaReference in both cases. The source pointer is moved and is empty after
            // this call.
            Core::ListenEvent(EventId(id), std::move(source), LuaFunction(function),
                              extra ? *extra : LuaReference::Nil(L));
        }

        // Scripts count widget selections from 1.
        Event ScriptWaitEvent()
        {
            // Works on a local copy, so the shift below affects only what this caller receives.
            Event event = WaitEvent();
            // The two selection events carry an item index in data, which Lua code expects to
            // start at 1: index 0 arrives as 1, and -1 as 0. Other events keep their data
            // unchanged, because there the number is not an item index.
            if (event.id == EVENT_WIDGETDESELECT || event.id == EVENT_WIDGETSELECT) ++event.data;
            return event;
        }
    }

    void Event::BindClass(lua_State* L)
    {
        using namespace EventBindingDetail;
        // The type is registered as "EventClass" because the plain name "Event" goes to the
        // function below, which returns a default-built event for scripts to fill in.
        Lua::Class<Event>(L, "EventClass")
            .Constructor<>()
            .Field("id", &Event::id)
            .Field("data", &Event::data)
            .Field("source", &Event::source)
            .Field("position", &Event::position)
            .Field("size", &Event::size)
            .Field("extra", &Event::extra)
            .Field("text", &Event::text)
            .Method("debug", &Event::debug);
        Lua::Function(L, "Event", [] { return Event(); });

        Lua::Function(L, "EmitEvent", &ScriptEmitEvent);
        Lua::Function(L, "ListenEvent", &ScriptListenEvent);
        Lua::Function(L, "PeekEvent", [] { return PeekEvent(); });
        // Bound to the wrapper and not to WaitEvent itself; binding the engine function directly
        // would give scripts selection indexes counted from 0.
        Lua::Function(L, "WaitEvent", &ScriptWaitEvent);
        Lua::Constants(L, eventConstants);
    }

    void GamePad::BindClass(lua_State* L)
    {
        // These methods are bound by member pointer, which compiles only while each name has a
        // single overload. Adding a second Rumble, for example, would make &GamePad::Rumble
        // ambiguous and call for a lambda, as used in Window::BindClass.
        Lua::Class<GamePad>(L, "GamePadClass")
            .Constructor<>()
            .Method("Rumble", &GamePad::Rumble)
            .Method("GetConnected", &GamePad::GetConnected)
            .Method("GetAxisPosition", &GamePad::GetAxisPosition)
            .Method("Flush", &GamePad::Flush)
            .Method("ButtonHit", &GamePad::ButtonHit)
            .Method("ButtonDown", &GamePad::ButtonDown)
            .ScriptFields();
        Lua::Function(L, "GetGamePads", [] { return GetGamePads(); });
        // Static storage keeps the rows in place after this function returns, and constexpr means
        // they are not rebuilt when another state is bound.
        static constexpr Lua::NamedValue constants[] = {
            {"GAMEPADBUTTON_DPADUP", GAMEPADBUTTON_DPADUP},       {"GAMEPADBUTTON_DPADDOWN", GAMEPADBUTTON_DPADDOWN},
            {"GAMEPADBUTTON_DPADLEFT", GAMEPADBUTTON_DPADLEFT},   {"GAMEPADBUTTON_DPADRIGHT", GAMEPADBUTTON_DPADRIGHT},
            {"GAMEPADBUTTON_START", GAMEPADBUTTON_START},         {"GAMEPADBUTTON_BACK", GAMEPADBUTTON_BACK},
            {"GAMEPADBUTTON_LTHUMB", GAMEPADBUTTON_LTHUMB},       {"GAMEPADBUTTON_RTHUMB", GAMEPADBUTTON_RTHUMB},
            {"GAMEPADBUTTON_LSHOULDER", GAMEPADBUTTON_LSHOULDER}, {"GAMEPADBUTTON_RSHOULDER", GAMEPADBUTTON_RSHOULDER},
            {"GAMEPADBUTTON_A", GAMEPADBUTTON_A},                 {"GAMEPADBUTTON_B", GAMEPADBUTTON_B},
            {"GAMEPADBUTTON_X", GAMEPADBUTTON_X},                 {"GAMEPADBUTTON_Y", GAMEPADBUTTON_Y},
            {"GAMEPADAXIS_RTRIGGER", GAMEPADAXIS_RTRIGGER},       {"GAMEPADAXIS_LTRIGGER", GAMEPADAXIS_LTRIGGER},
            {"GAMEPADAXIS_RSTICK", GAMEPADAXIS_RSTICK},           {"GAMEPADAXIS_LSTICK", GAMEPADAXIS_LSTICK},
        };
        Lua::Constants(L, constants);
    }

    // The entries carry the same names as the read-only properties in BindClass and read the same
    // members, so a dump matches what a script sees on the object.
    LuaReference Display::debug(lua_State* L)
    {
        LuaReference t = Object::debug(L);
        Lua::SetField(t, "position", position_);
        Lua::SetField(t, "size", size_);
        Lua::SetField(t, "scale", scale_);
        Lua::SetField(t, "graphicsmodes", graphicsmodes_);
        return t;
    }

    void Display::BindClass(lua_State* L)
    {
        // Comparison goes through Display's own == operator, where Object compares addresses. This
        // entry has to be set on the class itself, otherwise the inherited one would apply.
        Lua::Class<Display>(L, "DisplayClass")
            .Method("GetPosition", &Display::GetPosition)
            .Method("GetSize", &Display::GetSize)
            .Method("ClientArea", &Display::ClientArea)
            .Method("GetScale", &Display::GetScale)
            .ReadOnly("position", [](Display& d) { return d.position_; })
            .ReadOnly("size", [](Display& d) { return d.size_; })
            .ReadOnly("scale", [](Display& d) { return d.scale_; })
            .ReadOnly("graphicsmodes", [](Display& d) { return d.graphicsmodes_; })
            .Meta("__eq", [](Display& a, Display& b) { return a == b; });
        Lua::Function(L, "GetDisplays", [] { return GetDisplays(); });
    }

    namespace WindowBindingDetail
    {
        // A native window handle as scripts see it ("HWND"): no members.
        struct ScriptHandle
        {
            // A plain pointer with no ownership: a handle kept by a script neither keeps the
            // native window alive nor destroys it when it is collected.
            Platform::NativeWindow* handle = nullptr;
        };

        // Used only by the CreateWindow forms without a style argument. A given style replaces it
        // as a whole: passing WINDOW_RESIZABLE alone hands over a style without the title bar,
        // center and client-coordinate bits, so a script that wants them must include them.
        constexpr int ScriptDefaultStyle = WINDOW_TITLEBAR | WINDOW_CENTER | WINDOW_CLIENTCOORDS;
    }

    // Reads the stored members directly, whereas the script properties for text, position and size
    // go through the getters.
    LuaReference Window::debug(lua_State* L)
    {
        LuaReference t = Object::debug(L);
        Lua::SetField(t, "text", text_);
        Lua::SetField(t, "display", display_);
        Lua::SetField(t, "position", iVec2(outerrect.x, outerrect.y));
        // outerrect stores two corners, not a corner and a size, so the extent is a difference.
        // With (100, 50, 900, 650) the position is (100, 50) and the size (800, 600).
        Lua::SetField(t, "size", iVec2(outerrect.z - outerrect.x, outerrect.w - outerrect.y));
        Lua::SetField(t, "style", style_);
        return t;
    }

    void Window::BindClass(lua_State* L)
    {
        using namespace WindowBindingDetail;
        // Registered without members, so a script can hold a handle and pass it on but cannot look
        // inside it.
        Lua::Class<ScriptHandle>(L, "HWND");
        // Lambdas fix one exact signature where a method is called in several forms: SetMinSize
        // and SetMousePosition take either two ints or an iVec2, and a bare member pointer could
        // not choose between them. SetShape's vector form is unpacked into the same four ints as
        // its other form. GetMouseAxis divides by 1000 unless the script passes a divisor.
        Lua::Class<Window>(L, "WindowClass")
            .Method("Activate", &Window::Activate)
            .Method("ClientSize", [](Window& w) { return w.ClientSize(); })
            .Method("Closed", &Window::Closed)
            .Method("FlushKeys", &Window::FlushKeys)
            .Method("FlushMouse", &Window::FlushMouse)
            .Method("KeyDown", [](Window& w, int key) { return w.KeyDown(key); })
            .Method("KeyHit", [](Window& w, int key) { return w.KeyHit(key); })
            .Method("MouseDown", [](Window& w, int button) { return w.MouseDown(button); })
            .Method("MouseHit", [](Window& w, int button) { return w.MouseHit(button); })
            .Method("GetMousePosition", [](Window& w) { return w.GetMousePosition(); })
            .Method("GetMouseAxis", [](Window& w, std::optional<int> divisor) { return w.GetMouseAxis(divisor.value_or(1000)); })
            .Method("GetHandle", [](Window& w) -> std::optional<ScriptHandle> {
                // An empty result instead of a wrapped null pointer: Lua treats any userdata as
                // true, so a script testing "if window:GetHandle()" would be misled by a handle
                // object holding null.
                if (!w.GetHandle()) return std::nullopt;
                return ScriptHandle{w.GetHandle()};
            })
            .Method("GetParent", [](Window& w) { return w.GetParent(); })
            .Method("GetPosition", [](Window& w) { return w.GetPosition(); })
            .Method("GetSize", [](Window& w) { return w.GetSize(); })
            .Method("GetText", [](Window& w) { return w.GetText(); })
            .Method("HideMouse", &Window::HideMouse)
            .Method("Maximize", &Window::Maximize)
            .Method("Maximized", &Window::Maximized)
            .Method("Minimize", &Window::Minimize)
            .Method("Minimized", &Window::Minimized)
            .Method("Restore", &Window::Restore)
            .Method("SetCursor", [](Window& w, int kind) { w.SetCursor(kind); })
            .Method("SetHidden", &Window::SetHidden)
            .Method("SetMinSize", [](Window& w, int x, int y) { w.SetMinSize(x, y); },
                    [](Window& w, const iVec2& size) { w.SetMinSize(size); })
            .Method("SetMousePosition", [](Window& w, int x, int y) { w.SetMousePosition(x, y); },
                    [](Window& w, const iVec2& point) { w.SetMousePosition(point); })
            .Method("SetShape", [](Window& w, int x, int y, int width, int height) { w.SetShape(x, y, width, height); },
                    [](Window& w, const iVec2& p, const iVec2& s) { w.SetShape(p.x, p.y, s.x, s.y); })
            .Method("SetText", [](Window& w, const WString& title) { w.SetText(title); })
            .Method("ShowMouse", &Window::ShowMouse)
            .Property("text", [](Window& w) { return w.GetText(); }, [](Window& w, const WString& title) { w.SetText(title); })
            .ReadOnly("display", [](Window& w) { return w.display_; })
            .ReadOnly("parent", [](Window& w) { return w.GetParent(); })
            .ReadOnly("position", [](Window& w) { return w.GetPosition(); })
            .ReadOnly("size", [](Window& w) { return w.GetSize(); });

        // Four forms from two choices: the sixth argument is a display or a parent window, and the
        // style is given or left to ScriptDefaultStyle. The lambdas are otherwise identical, so a
        // new parameter has to be added to all four.
        Lua::Function(
            L, "CreateWindow",
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Display> display) {
                return CreateWindow(title, x, y, width, height, display, ScriptDefaultStyle);
            },
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Display> display,
               int style) { return CreateWindow(title, x, y, width, height, display, style); },
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Window> parent) {
                return CreateWindow(title, x, y, width, height, parent, ScriptDefaultStyle);
            },
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Window> parent,
               int style) { return CreateWindow(title, x, y, width, height, parent, style); });
        Lua::Function(L, "ActiveWindow", [] { return ActiveWindow(); });
        // A cast and not a constructor, unlike the Event and Timer functions: it returns the given
        // object as a window, or null when the object is something else. Scripts can use it to
        // test an event's source, for example.
        Lua::Function(L, "Window", [](const LuaReference& value) -> std::shared_ptr<Window> {
            // Fetched as the base type first, so an object of another class reaches Cast and is
            // turned down there. The null check must come before Cast is called on the pointer.
            auto object = Lua::Get<std::shared_ptr<Object>>(value);
            return object ? object->Cast<Window>() : nullptr;
        });

        // Style bits for CreateWindow, meant to be combined with a bitwise or, as
        // ScriptDefaultStyle does. They are converted to int so that scripts see ordinary numbers.
        Lua::Constant(L, "WINDOW_TITLEBAR", int(WINDOW_TITLEBAR));
        Lua::Constant(L, "WINDOW_RESIZABLE", int(WINDOW_RESIZABLE));
        Lua::Constant(L, "WINDOW_HIDDEN", int(WINDOW_HIDDEN));
        Lua::Constant(L, "WINDOW_ACCEPTFILES", int(WINDOW_ACCEPTFILES));
        Lua::Constant(L, "WINDOW_CENTER", int(WINDOW_CENTER));
        Lua::Constant(L, "WINDOW_FULLSCREEN", int(WINDOW_FULLSCREEN));
        Lua::Constant(L, "WINDOW_CHILD", int(WINDOW_CHILD));
        Lua::Constant(L, "WINDOW_CLIENTCOORDS", int(WINDOW_CLIENTCOORDS));
        Lua::Constant(L, "CURSOR_CROSS", 3);
    }

    void Timer::BindClass(lua_State* L)
    {
        // As with events, the class has its own name so that "Timer" is free for the function
        // below.
        Lua::Class<Timer>(L, "TimerClass").Constructor<>();
        // Only default-constructs the object; no interval is passed. CreateTimer is the one that
        // takes milliseconds.
        Lua::Function(L, "Timer", [] { return std::make_shared<Timer>(); });
        Lua::Function(L, "CreateTimer", [](int milliseconds) { return CreateTimer(milliseconds); });
    }

    namespace Core
    {
        namespace CoreBindingsDetail
        {
            namespace KeyCodesDetail
            {
                // Codes whose names do not follow a letter or number sequence, listed one by one.
                // Digits, letters, number pad digits and function keys are missing on purpose:
                // codeRuns generates them, and a row here would register the name twice.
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
                    // Code of the run's first key; the others are found by adding the position in
                    // the run.
                    int32_t first;
                    int count;
                    // A nonzero character is stepped along with the code. Zero selects decimal
                    // numbers counted from 1, needed for F10 to F12, whose suffixes do not fit in
                    // one character.
                    char firstSuffix; // 0: the suffix is a number from 0 (or 1 for F)
                };

                // Each run is valid only while its codes are consecutive in KeyCodes.h, because
                // just the first one is stored. The runs yield 10 + 26 + 10 + 12 = 58 names.
                // Similar prefixes do not clash: the letter run makes KEY_D and KEY_F, while the
                // other runs always add a digit.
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
                        // Rebuilt from the prefix on each pass. In the letter run, i = 2 gives 'A'
                        // + 2, so "KEY_C" gets KEY_A + 2; in the function key run, i = 11 gives
                        // "KEY_F12" with KEY_F1 + 11.
                        std::string name = run.prefix;
                        if (run.firstSuffix)
                            name += static_cast<char>(run.firstSuffix + i);
                        else
                            name += std::to_string(i + 1);
                        Lua::Constant(L, name.c_str(), run.first + i);
                    }
            }

            void BindPrintFunctions(lua_State* L)
            {
                // The line break is on by default; a script passes false to continue on the same
                // line.
                Lua::Function(L, "Print", [](const WString& text, std::optional<bool> newline) {
                    Print(text, newline.value_or(true));
                });
                Lua::Function(L, "RuntimeError", [](const WString& message) { RuntimeError(message); });
                // Two forms, so that a script can assert on an object directly, such as the result
                // of a load, without first turning it into a boolean.
                Lua::Function(L, "Assert",
                    [](bool condition, std::optional<WString> message) {
                        Assert(condition, message.value_or(WString("Assert failed.")));
                    },
                    [](const std::shared_ptr<Object>& object, std::optional<WString> message) {
                        Assert(object, message.value_or(WString("Assert failed.")));
                    });
                // Notify, Confirm and Proceed share one argument pattern: an omitted title is
                // passed as an empty string and an omitted warning as false. Notify returns
                // nothing, while the other two return the user's answer.
                Lua::Function(L, "Notify", [](const WString& text, std::optional<WString> title, std::optional<bool> warning) {
                    Notify(text, title.value_or(WString()), warning.value_or(false));
                });
                Lua::Function(L, "Confirm", [](const WString& text, std::optional<WString> title, std::optional<bool> warning) {
                    return Confirm(text, title.value_or(WString()), warning.value_or(false));
                });
                Lua::Function(L, "Proceed", [](const WString& text, std::optional<WString> title, std::optional<bool> warning) {
                    return Proceed(text, title.value_or(WString()), warning.value_or(false));
                });
                Lua::Function(L, "Input", [](std::optional<WString> prompt) { return Input(prompt.value_or(WString())); });
            }

            // A Lua number as an unsigned 64-bit integer: integers keep their
            // bits, other numbers are truncated (0 when not representable).
            uint64_t ToUnsigned64(lua_State* L, int index)
            {
                int isInteger = 0;
                // Also succeeds for floats with an exact integer value, so 3.0 is handled here. A
                // negative integer keeps its two's complement bits: -1 becomes
                // 18446744073709551615.
                lua_Integer i = lua_tointegerx(L, index, &isInteger);
                if (isInteger) return static_cast<uint64_t>(i);
                double d = lua_tonumber(L, index);
                // Reached by fractions and by values too large for a signed integer: 3.7 gives 3,
                // and 1e19, above the signed limit, still fits. The upper bound is 2^64 and must
                // be exclusive, since converting an out-of-range double is undefined in C++.
                if (d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
                // Goes through the signed type because converting a negative double straight to
                // unsigned is undefined. -2.5 becomes -2 and then 18446744073709551614.
                if (d < 0 && d >= -9223372036854775808.0) return static_cast<uint64_t>(static_cast<int64_t>(d));
                // NaN ends up here as well, since it fails each comparison above.
                return 0;
            }

            void BindTextFunctions(lua_State* L)
            {
                Lua::Function(L, "Split", [](const WString& text, const WString& separator) { return text.Split(separator); });
                Lua::Function(L, "Replace", [](const WString& text, const WString& search, const WString& replacement) {
                    return text.Replace(search, replacement);
                });
                // The unnamed double only declares that a number is expected. The value is read
                // again from stack index 1 because a double holds integers exactly only up to
                // 2^53, so large 64-bit values would lose their low digits.
                Lua::Function(L, "Hex", [](lua_State* state, double) { return Hex(ToUnsigned64(state, 1)); });
                // The reverse of Hex: reads hexadecimal text and returns a Lua integer rather than
                // a float.
                Lua::Function(L, "Dec", [](const String& text) { return static_cast<lua_Integer>(text.ParseHex()); });
            }

            void BindTimeFunctions(lua_State* L)
            {
                Lua::Function(L, "Sleep", [](int milliseconds) { Sleep(milliseconds); });
                Lua::Function(L, "Millisecs", [] { return static_cast<lua_Integer>(Millisecs()); });
                // Reads the same millisecond clock as Millisecs, so values from the two can be
                // subtracted from each other.
                Lua::Function(L, "CurrentTime", [] { return static_cast<lua_Integer>(Millisecs()); });
            }
        }

        void BindCore(lua_State* L)
        {
            using namespace CoreBindingsDetail;
            // Base classes first: a class inherits the metamethods registered before it.
            Object::BindClass(L);
            // Has to follow Object, whose metamethods it inherits; the same holds for the other
            // object classes below.
            Asset::BindClass(L);
            Event::BindClass(L);
            GamePad::BindClass(L);
            Display::BindClass(L);
            Window::BindClass(L);
            Timer::BindClass(L);
            BindPrintFunctions(L);
            BindTextFunctions(L);
            BindTimeFunctions(L);
            BindInputConstants(L);
            // Plain ints that Asset's Reload casts back to LoadFlags.
            Lua::Constant(L, "LOAD_DEFAULT", int(LOAD_DEFAULT));
            Lua::Constant(L, "LOAD_UNMANAGED", int(LOAD_UNMANAGED));
            Lua::Constant(L, "LOAD_QUIET", int(LOAD_QUIET));
            // Asset's "properties" accessors use a quorvell type, yet this can come last: their
            // bodies run when a script touches the property, not while the class is being
            // registered.
            quorvell::bind_quorvell(L);
        }
    }
}
