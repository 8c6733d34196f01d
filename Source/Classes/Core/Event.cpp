/*
 * Builds event records and gives scripts their side of the event system. An event carries an id, a
 * source object, a number, a position, a size, an extra object and a text, and the binding exposes
 * these as fields. Scripts send events through a wrapper that fills in omitted arguments, register
 * callbacks through one that checks the callback's type, and wait through one that shifts
 * selection indexes. BindClass ties these together and must run on a Lua state before its scripts
 * use the names.
 */
#include "Core/Event.h"

#include <optional>

#include "Core/Events.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaState.h"

namespace Veltrane
{
    // The two object pointers are taken by value and moved into the members, which saves a
    // reference count change. Inside the parentheses a name means the parameter, so code added to
    // the body would find source and extra already emptied there.
    Event::Event(EventId id, std::shared_ptr<Object> source, int data, const iVec2& position, const iVec2& size,
                 std::shared_ptr<Object> extra, const WString& text)
        : id(id), source(std::move(source)), data(data), position(position), size(size), extra(std::move(extra)),
          text(text)
    {
    }

    // Builds a plain table as a snapshot: changing an entry in a script does not change the event.
    LuaReference Event::debug(lua_State* L) const
    {
        LuaReference t = Lua::NewTable(L);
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

        // Turns the optional script arguments into the full list that EmitEvent takes, with 0 or
        // null for what is left out. A width without x and y cannot be given by position alone.
        bool ScriptEmitEvent(int id, std::optional<std::shared_ptr<Object>> source, std::optional<int> data,
                             std::optional<int> x, std::optional<int> y, std::optional<int> width,
                             std::optional<int> height, std::optional<std::shared_ptr<Object>> extra)
        {
            return EmitEvent(EventId(id), source.value_or(nullptr), data.value_or(0), x.value_or(0), y.value_or(0),
                             width.value_or(0), height.value_or(0), extra.value_or(nullptr));
        }

        void ScriptListenEvent(lua_State* L, int id, std::shared_ptr<Object> source, const LuaReference& function,
                               std::optional<LuaReference> extra)
        {
            // Stops before registration, so the error surfaces at the faulty ListenEvent call and
            // not later when the event fires. The 3 is the callback's place among the script
            // arguments, not counting L.
            if (function.Type() != LUA_TFUNCTION)
                throw Lua::ScriptError("bad argument #3 to 'ListenEvent' (function expected, got " +
                                       Lua::TypeNameAt(L, 3) + ")");
            Core::ListenEvent(EventId(id), std::move(source), LuaFunction(function),
                              extra ? *extra : LuaReference::Nil(L));
        }

        // Scripts count widget selections from 1.
        Event ScriptWaitEvent()
        {
            Event event = WaitEvent();
            // Only the selection events are shifted, from indexes based on 0 to Lua's base of 1:
            // the third item, index 2, arrives as 3.
            if (event.id == EVENT_WIDGETDESELECT || event.id == EVENT_WIDGETSELECT) ++event.data;
            return event;
        }
    }

    void Event::BindClass(lua_State* L)
    {
        using namespace EventBindingDetail;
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
        // Scripts must get the wrapper here, or their selection indexes would be one too low.
        Lua::Function(L, "WaitEvent", &ScriptWaitEvent);
        Lua::Constants(L, eventConstants);
    }
}
