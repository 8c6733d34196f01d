// The script faces of the application shell: events and their script
// listeners, game pads, displays, windows and timers.

#include "Scripting/WindowBindings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Print.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Window/Display.h"
#include "Window/Event.h"
#include "Window/Events.h"
#include "Window/GamePad.h"
#include "Window/Timer.h"
#include "Window/Window.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaErrors.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    // A table of the seven fields for scripts ("source" and "extra" left
    // out when null, "text" in UTF-8).
    LuaReference EventDebug(const Event& self, lua_State* L)
    {
        LuaReference t = Lua::NewTable(L);
        // Cast from EventId to a plain integer, so scripts can compare it with numbers.
        Lua::SetField(t, "id", static_cast<lua_Integer>(self.id));
        Lua::SetField(t, "source", self.source);
        Lua::SetField(t, "data", self.data);
        Lua::SetField(t, "position", self.position);
        Lua::SetField(t, "size", self.size);
        Lua::SetField(t, "extra", self.extra);
        Lua::SetField(t, "text", self.text);
        return t;
    }

    namespace EventBindingDetail
    {
        using ObjectPtr = std::shared_ptr<Object>;

        // Event(id, source [, data [, position [, size [, extra [, text]]]]]).
        Event ScriptEvent(int id, const ObjectPtr& source, std::optional<int> data, std::optional<iVec2> position,
                          std::optional<iVec2> size, std::optional<ObjectPtr> extra, std::optional<WString> text)
        {
            // Arguments left out become zero, null or empty text: Event(id, source) has data 0 and
            // zero position and size. The id is cast without a check against the named events, so
            // a script may use numbers of its own.
            return Event(EventId(id), source, data.value_or(0), position.value_or(iVec2()), size.value_or(iVec2()),
                         extra.value_or(nullptr), text.value_or(WString()));
        }

        // The script side of ListenEvent. It checks and fills in the arguments, then passes them
        // to Core::ListenEvent, which wraps the Lua function in a native listener.
        void ScriptListenEvent(lua_State* L, int id, std::shared_ptr<Object> source, const LuaReference& function,
                               std::optional<LuaReference> extra)
        {
            // Tested by hand so that the message follows Lua's own wording: a number in place of
            // the function gives "bad argument #3 to 'ListenEvent' (function expected, got
            // number)". The 3 is the function's stack position, after the id and the source.
            if (function.Type() != LUA_TFUNCTION)
                throw Lua::ScriptError("bad argument #3 to 'ListenEvent' (function expected, got " +
                                       Lua::TypeNameAt(L, 3) + ")");
            // A missing extra becomes a nil reference, so CallScriptListener can pass two
            // arguments every time.
            Core::ListenEvent(EventId(id), std::move(source), LuaFunction(function),
                              extra ? *extra : LuaReference::Nil(L));
        }

        // Scripts count widget selections from 1.
        Event ScriptWaitEvent()
        {
            Event event = WaitEvent();
            // Native index 0 becomes 1 for the script, and -1 becomes 0. The change is made to the
            // local copy. CallScriptListener does no such shift and passes the data on as it
            // receives it.
            if (event.id == EVENT_WIDGETDESELECT || event.id == EVENT_WIDGETSELECT) ++event.data;
            return event;
        }
    }

    // The "EventClass" class table, the global "Event" constructor and the
    // event globals.
    void BindEvent(lua_State* L)
    {
        using namespace EventBindingDetail;
        // The fields can be written as well as read, so a script can make an empty event, fill it
        // in and hand it to EmitEvent. The debug method is a free function that takes the event as
        // its first parameter.
        Lua::Class<Event>(L, "EventClass")
            .Constructor<>()
            .Field("id", &Event::id)
            .Field("data", &Event::data)
            .Field("source", &Event::source)
            .Field("position", &Event::position)
            .Field("size", &Event::size)
            .Field("extra", &Event::extra)
            .Field("text", &Event::text)
            .Method("debug", &EventDebug);
        // Both are overload sets so that the argument counts they leave out
        // (Event(id), EmitEvent with 4 or 6 arguments) are errors.
        Lua::Function(L, "Event", [] { return Event(); }, &ScriptEvent);
        // The overloads accept 1, 2, 3, 5, 7 or 8 arguments, so x never comes without y, nor width
        // without height. Two forms take two arguments and differ by type: an id with a source
        // object, or a finished event with the queue flag.
        Lua::Function(
            L, "EmitEvent", [](int id) { return EmitEvent(EventId(id)); },
            [](int id, const ObjectPtr& source) { return EmitEvent(EventId(id), source); },
            [](int id, const ObjectPtr& source, int data) { return EmitEvent(EventId(id), source, data); },
            [](int id, const ObjectPtr& source, int data, int x, int y) {
                return EmitEvent(EventId(id), source, data, x, y);
            },
            [](int id, const ObjectPtr& source, int data, int x, int y, int width, int height) {
                return EmitEvent(EventId(id), source, data, x, y, width, height);
            },
            [](int id, const ObjectPtr& source, int data, int x, int y, int width, int height, const ObjectPtr& extra) {
                return EmitEvent(EventId(id), source, data, x, y, width, height, extra);
            },
            [](const Event& event, bool queue) { return EmitEvent(event, queue); });
        Lua::Function(L, "ListenEvent", &ScriptListenEvent);
        Lua::Function(L, "PeekEvent", [] { return PeekEvent(); });
        // Bound to the wrapper and not to WaitEvent itself, so that scripts get the selection
        // counts that start from 1.
        Lua::Function(L, "WaitEvent", &ScriptWaitEvent);
    }

    // "GamePadClass", the global "GetGamePads" and the GAMEPADBUTTON_ and
    // GAMEPADAXIS_ constants.
    void BindGamePad(lua_State* L)
    {
        // The methods are bound by member pointer, so a script passes the same arguments as native
        // code; a changed signature in GamePad changes the script call too.
        Lua::Class<GamePad>(L, "GamePadClass")
            .Constructor<>()
            .Method("Rumble", &GamePad::Rumble)
            .Method("GetConnected", &GamePad::GetConnected)
            .Method("GetAxisPosition", &GamePad::GetAxisPosition)
            .Method("Flush", &GamePad::Flush)
            .Method("ButtonHit", &GamePad::ButtonHit)
            .Method("ButtonDown", &GamePad::ButtonDown)
            .ScriptFields();
        // Takes no arguments and returns what the native function gives, as GetDisplays does for
        // displays.
        Lua::Function(L, "GetGamePads", [] { return GetGamePads(); });
        // Each name is a string beside the constant it stands for, so the compiler does not notice
        // a misspelt name; scripts would then read nil from the expected global.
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

    // Starts from the table for the Object part and adds the display's own values, so a key set
    // here replaces an equal one from Object. WindowDebug is built the same way.
    LuaReference DisplayDebug(Display& self, lua_State* L)
    {
        LuaReference t = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(t, "position", self.position);
        Lua::SetField(t, "size", self.size);
        Lua::SetField(t, "scale", self.scale);
        Lua::SetField(t, "graphicsmodes", self.graphicsmodes);
        return t;
    }

    // "DisplayClass" and the global GetDisplays.
    void BindDisplay(lua_State* L)
    {
        // Position, size, scale and graphics modes are read only for scripts, and no setter is
        // bound beside them. Equality compares the Display objects themselves, not the handles, so
        // two separate handles can be equal.
        Lua::Class<Display>(L, "DisplayClass")
            .DebugTable<&DisplayDebug>()
            .Method("GetPosition", &Display::GetPosition)
            .Method("GetSize", &Display::GetSize)
            .Method("ClientArea", &Display::ClientArea)
            .Method("GetScale", &Display::GetScale)
            .ReadOnly("position", [](Display& d) { return d.position; })
            .ReadOnly("size", [](Display& d) { return d.size; })
            .ReadOnly("scale", [](Display& d) { return d.scale; })
            .ReadOnly("graphicsmodes", [](Display& d) { return d.graphicsmodes; })
            .Meta("__eq", [](Display& a, Display& b) { return a == b; });
        Lua::Function(L, "GetDisplays", [] { return GetDisplays(); });
    }

    namespace WindowBindingDetail
    {
        // A native window handle as scripts see it ("HWND"): no members.
        struct ScriptHandle
        {
            // A borrowed pointer: copying or dropping the handle does nothing to the window, and
            // the handle does not keep the window alive.
            Platform::NativeWindow* handle = nullptr;
        };

        // Used when a script leaves the style out. A style that is given replaces it whole:
        // WINDOW_RESIZABLE alone drops the title bar, centring and client coordinate flags, so a
        // script has to combine the flags it wants to keep.
        constexpr int ScriptDefaultStyle = WINDOW_TITLEBAR | WINDOW_CENTER | WINDOW_CLIENTCOORDS;
    }

    LuaReference WindowDebug(Window& self, lua_State* L)
    {
        LuaReference t = Lua::DebugTableAs<Object>(self, L);
        Lua::SetField(t, "text", self.text);
        Lua::SetField(t, "display", self.display);
        // x and y are the left and top edges, z and w the right and bottom ones, so the size is a
        // difference. A frame of (100, 50, 900, 650) gives position (100, 50) and size (800, 600).
        const iVec4& frame = self.OuterRect();
        Lua::SetField(t, "position", iVec2(frame.x, frame.y));
        Lua::SetField(t, "size", iVec2(frame.z - frame.x, frame.w - frame.y));
        Lua::SetField(t, "style", self.style);
        return t;
    }

    // "WindowClass", the window globals and the WINDOW_ constants.
    void BindWindowClass(lua_State* L)
    {
        using namespace WindowBindingDetail;
        // Registered without members and ahead of WindowClass, whose GetHandle returns this type.
        Lua::Class<ScriptHandle>(L, "HWND");
        // Lambdas stand where a script call differs from the native one. SetMinSize and
        // SetMousePosition take two numbers or one vector, SetShape takes four numbers or two
        // vectors, and GetMouseAxis uses a divisor of 1000 when none is given. Writing the text
        // property goes through SetText, so it acts like the method. Position and size are read
        // only; SetShape is the way to change them.
        Lua::Class<Window>(L, "WindowClass")
            .DebugTable<&WindowDebug>()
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
                // A window without a native handle gives an empty result, so a ScriptHandle that
                // reaches a script from here does not hold a null pointer.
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
            .ReadOnly("display", [](Window& w) { return w.display; })
            .ReadOnly("parent", [](Window& w) { return w.GetParent(); })
            .ReadOnly("position", [](Window& w) { return w.GetPosition(); })
            .ReadOnly("size", [](Window& w) { return w.GetSize(); });

        // Four forms: the sixth argument, a display or a parent window, picks the native function
        // by its type, and a seventh gives the style.
        Lua::Function(
            L, "CreateWindow",
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Display> display) {
                return CreateWindow(title, x, y, width, height, display, ScriptDefaultStyle);
            },
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Display> display,
               int style) { return CreateWindow(title, x, y, width, height, display, style); },
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Window> parent) {
                // The default style does not include WINDOW_CHILD, so a script that wants a child
                // window has to pass a style with that flag.
                return CreateWindow(title, x, y, width, height, parent, ScriptDefaultStyle);
            },
            [](const WString& title, int x, int y, int width, int height, std::shared_ptr<Window> parent,
               int style) { return CreateWindow(title, x, y, width, height, parent, style); });
        Lua::Function(L, "ActiveWindow", [] { return ActiveWindow(); });
        // A cast and not a constructor, unlike the globals Event and Timer. An event's source is a
        // plain Object to scripts, and Window(event.source) gives it back as a window.
        Lua::Function(L, "Window", [](const LuaReference& value) -> std::shared_ptr<Window> {
            auto object = Lua::Get<std::shared_ptr<Object>>(value);
            // A null object gives null here, so a script can test the result before using it.
            return object ? object->Cast<Window>() : nullptr;
        });

        // The casts to int hand scripts plain integers, which they can join with Lua's | operator
        // to build a style for CreateWindow.
        Lua::Constant(L, "WINDOW_TITLEBAR", int(WINDOW_TITLEBAR));
        Lua::Constant(L, "WINDOW_RESIZABLE", int(WINDOW_RESIZABLE));
        Lua::Constant(L, "WINDOW_HIDDEN", int(WINDOW_HIDDEN));
        Lua::Constant(L, "WINDOW_ACCEPTFILES", int(WINDOW_ACCEPTFILES));
        Lua::Constant(L, "WINDOW_CENTER", int(WINDOW_CENTER));
        Lua::Constant(L, "WINDOW_FULLSCREEN", int(WINDOW_FULLSCREEN));
        Lua::Constant(L, "WINDOW_CHILD", int(WINDOW_CHILD));
        Lua::Constant(L, "WINDOW_CLIENTCOORDS", int(WINDOW_CLIENTCOORDS));
        // Meant for SetCursor, which takes its kind as an int. The number is written out here, so
        // it has to be kept in step with the kinds that method knows.
        Lua::Constant(L, "CURSOR_CROSS", 3);
    }

    // "TimerClass" with its constructor (a timer that never ticks), and
    // the global CreateTimer.
    void BindTimer(lua_State* L)
    {
        // The class gets no methods of its own here; a script makes a timer and uses it as an
        // object, for example to compare with an event's source.
        Lua::Class<Timer>(L, "TimerClass").Constructor<>();
        // Makes a default Timer without an interval, while CreateTimer(500) asks for one of 500
        // milliseconds.
        Lua::Function(L, "Timer", [] { return std::make_shared<Timer>(); });
        Lua::Function(L, "CreateTimer", [](int milliseconds) { return CreateTimer(milliseconds); });
    }

    namespace Core
    {
        namespace WindowBindingsDetail
        {
            // Makes sure that a report carries some text: a null or empty message becomes "Unknown
            // exception". The null test comes first because the second test reads the first
            // character.
            String ExceptionText(const char* what)
            {
                if (!what || !*what) return String("Unknown exception");
                return String(what);
            }

            // False when the script listener stopped the event. A script
            // error is the script's to fix, not misuse of the engine: it is
            // reported as a script error (no RuntimeError, so no modal box
            // stalls the event loop) and the next listener runs.
            bool CallScriptListener(const LuaFunction& function, const LuaReference& extra, const Event& event)
            {
                // Nothing thrown below may leave this function, since it runs as a native listener
                // called by the event queue. Each catch branch falls through to the final return,
                // so an error counts as "go on".
                try
                {
                    // Fetched at the time of the call and not stored with the listener.
                    lua_State* L = GetLuaState();
                    // The script gets its own copy of the event, so what it writes to the fields
                    // does not reach later listeners. The order, event then extra, is the
                    // parameter order of the Lua function.
                    std::vector<LuaReference> arguments{Lua::MakeReference(L, event), extra};
                    std::vector<LuaReference> results;
                    WString error;
                    // A Lua error comes back as false with its text in error and not as an
                    // exception, so the usual script failure is handled here and the catch
                    // branches deal with the rest.
                    if (!TryCallLuaFunction(function, arguments, results, error))
                    {
                        ReportLuaError(error.ToUtf8());
                        return true;
                    }
                    // Only a first result that is exactly the boolean false stops the event.
                    // Returning nothing, nil or 0 lets it go on, although Lua itself treats nil as
                    // false in a condition. The type is tested first, so Get<bool> sees nothing
                    // but booleans.
                    if (!results.empty() && results.front().Type() == LUA_TBOOLEAN && !Lua::Get<bool>(results.front()))
                        return false;
                }
                catch (const Core::RuntimeErrorException&)
                {
                    // Raised by the engine while calling (the event copy), it
                    // reported itself already.
                }
                catch (const std::exception& e)
                {
                    ReportLuaError(ExceptionText(e.what()));
                }
                catch (...)
                {
                    ReportLuaError(String("Unknown exception"));
                }
                // Reached after a call that did not return false, and after every error caught
                // above.
                return true;
            }
        }

        // The event queue sees a native listener; the Lua function and its
        // extra value live in it.
        void ListenEvent(EventId id, std::shared_ptr<Object> source, const LuaFunction& function,
                         const LuaReference& extra)
        {
            // Qualified to reach the native function and not this one of the same name. The lambda
            // captures the function and the extra value by copy, because the references passed in
            // may be gone when the event arrives.
            Veltrane::ListenEvent(id, std::move(source),
                                  [function, extra](const Event& event, std::shared_ptr<Object>) {
                                      // The result goes straight to the event queue, where false
                                      // stops the event. The second parameter has no name because
                                      // the listener does not use it; scripts find the source in
                                      // the event.
                                      return WindowBindingsDetail::CallScriptListener(function, extra, event);
                                  });
        }

        // Class tables and globals live inside the Lua state, so each new state needs this call
        // before a script uses any of them.
        void BindWindow(lua_State* L)
        {
            using namespace WindowBindingsDetail;
            BindEvent(L);
            BindGamePad(L);
            BindDisplay(L);
            BindWindowClass(L);
            BindTimer(L);
        }
    }
}
