#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Window;

    // Delivers EVENT_TIMERTICK with itself as source and the tick count as
    // data at a fixed interval, through the engine's event queue, while it
    // lives. Ticks arrive while the main thread handles its messages.
    class Timer : public Object
    {
    public:
        ~Timer() override;

        int64_t ticks = 0;
        int32_t interval = 0;
        // The engine's hidden window, whose message loop carries the ticks.
        std::weak_ptr<Window> window;
        // 1 or more while running, -1 for a timer that never ran.
        int64_t id = -1;

        // Called by the message loop for a native timer message.
        static void Tick(int id, unsigned serial);

        // "TimerClass" with its constructor (a timer that never ticks), and
        // the global CreateTimer.
        static void BindClass(lua_State* L);

    private:
        friend std::shared_ptr<Timer> CreateTimer(int milliseconds);
        int nativetimer = 0;
        unsigned serial = 0;
    };

    // A running timer; null when there is no display.
    std::shared_ptr<Timer> CreateTimer(int milliseconds);
}
