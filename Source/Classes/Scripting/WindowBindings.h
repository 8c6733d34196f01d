#pragma once

#include <memory>

#include "Window/Event.h"

struct lua_State;

namespace Veltrane
{
    class LuaReference;
    struct LuaFunction;

    namespace Core
    {
        // The script faces of the application shell: "EventClass" with the
        // event globals, "GamePadClass", "DisplayClass", "WindowClass",
        // "TimerClass", their globals and constants. Object's class must be
        // registered first.
        void BindWindow(lua_State* L);

        // A listener written in Lua: called in protected mode with a copy of
        // the event and the extra value; a false first result stops the
        // event. A failing listener is reported once (ReportLuaError) and the
        // next listener runs.
        void ListenEvent(EventId id, std::shared_ptr<Object> source, const LuaFunction& function,
                         const LuaReference& extra);
    }
}
