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
        Timer();
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        ~Timer() override;

        // Read-only views. window: the engine's hidden window, whose message
        // loop carries the ticks. id: 1 or more while running, -1 for a
        // timer that never ran.
        const int64_t& ticks;
        const int32_t& interval;
        const std::weak_ptr<Window>& window;
        const int64_t& id;

        // Called by the message loop for a native timer message.
        static void Tick(int id, unsigned serial);

    private:
        friend std::shared_ptr<Timer> CreateTimer(int milliseconds);
        int64_t ticks_ = 0;
        int32_t interval_ = 0;
        std::weak_ptr<Window> window_;
        int64_t id_ = -1;
        int nativetimer = 0;
        unsigned serial = 0;
    };

    // A running timer; null when there is no display.
    std::shared_ptr<Timer> CreateTimer(int milliseconds);
}
