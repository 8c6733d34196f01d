#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/iVec2.h"

namespace Veltrane
{
    // What an event reports. Ids without a name are emitted too: 24 (a file
    // dropped on a window), 25 (a fine mouse-wheel step), 28 (data sent to a
    // window), 31 (a key repeat), 32 and 33 (a window's move/size loop starts
    // and ends), 34 and 35 (a widget gains and loses the keyboard focus) and
    // 41 (a watched file renamed). As a listener id, 0 means every event.
    enum EventId : int32_t
    {
        EVENT_WINDOWCLOSE = 1,
        EVENT_WINDOWPAINT = 2,
        EVENT_WINDOWSIZE = 3,
        EVENT_QUIT = 4,
        EVENT_MOUSEMOVE = 5,
        EVENT_MOUSEUP = 6,
        EVENT_MOUSEDOWN = 7,
        EVENT_KEYUP = 8,
        EVENT_KEYDOWN = 9,
        EVENT_WINDOWMOVE = 10,
        EVENT_MOUSEWHEEL = 11,
        EVENT_KEYCHAR = 12,
        EVENT_TIMERTICK = 13,
        EVENT_DOUBLECLICK = 14,
        EVENT_TRIPLECLICK = 15,
        EVENT_MOUSELEAVE = 16,
        EVENT_MOUSEENTER = 17,
        EVENT_WIDGETDESELECT = 18,
        EVENT_WIDGETOPEN = 19,
        EVENT_WIDGETCLOSE = 20,
        EVENT_WIDGETACTION = 21,
        EVENT_WIDGETSELECT = 22,
        EVENT_WIDGETMENU = 23,
        EVENT_ERROR = 26,
        EVENT_EXIT = 27,
        EVENT_WINDOWSELECT = 29,
        EVENT_WINDOWDESELECT = 30,
        EVENT_WIDGETDROP = 37,
        EVENT_WINDOWDPICHANGED = 38,
        EVENT_FILECREATE = 39,
        EVENT_FILEDELETE = 40,
        EVENT_FILECHANGE = 42,
        EVENT_PRINT = 43,
        EVENT_STARTRENDERER = 44,
    };

    // One event as the queue holds it: a plain value, copied whole.
    struct Event
    {
        EventId id = EventId(0);
        std::shared_ptr<Object> source;
        int32_t data = 0;
        iVec2 position;
        iVec2 size;
        std::shared_ptr<Object> extra;
        WString text;

        Event() = default;
        Event(EventId id, std::shared_ptr<Object> source, int data, const iVec2& position, const iVec2& size,
              std::shared_ptr<Object> extra, const WString& text);
    };
}
