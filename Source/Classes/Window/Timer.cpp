/*
 * Runs timers whose ticks come in as native messages and leave as EVENT_TIMERTICK events.
 * CreateTimer takes an id, enters the timer in the engine's table and starts the native timer; the
 * message loop then calls Tick, which finds the timer by id and checks its serial. The table does
 * not keep a timer alive: dropping the last reference stops it.
 */
#include "Window/Timer.h"

#include "Window/Display.h"
#include "Window/Events.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Platform/Timers.h"

namespace Veltrane
{
    Timer::Timer() : ticks(ticks_), interval(interval_), window(window_), id(id_) {}

    Timer::~Timer()
    {
        // A timer that CreateTimer gave up on still has id -1 and holds nothing to stop or free.
        if (id_ <= 0 || window_.expired()) return;
        Platform::StopNativeTimer(nativetimer);
        if (Core::GameEngine* engine = Core::GameEngine::Existing())
            engine->timerids.Free(static_cast<int>(id_ - 1));
        // The allocator counts from 0 and timer ids from 1, hence the 1 taken off above: id 1
        // gives back slot 0.
        id_ = 0;
    }

    void Timer::Tick(int timerid, unsigned tickserial)
    {
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (!engine) return;
        auto entry = engine->timers.find(timerid);
        if (entry == engine->timers.end()) return;
        // The lock also keeps the timer alive while its listeners run, even if one of them drops
        // the last other reference.
        std::shared_ptr<Timer> timer = entry->second.lock();
        // A tick still queued for a stopped timer must not reach a newer
        // timer that took over its id.
        if (!timer || timer->serial != tickserial) return;
        ++timer->ticks_;
        EmitEvent(EVENT_TIMERTICK, timer, static_cast<int32_t>(timer->ticks));
    }

    std::shared_ptr<Timer> CreateTimer(int milliseconds)
    {
        auto timer = std::make_shared<Timer>();
        timer->interval_ = milliseconds;
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (!engine) return nullptr;
        // Ticks travel through the windowing system's message loop, which a
        // hidden window of the engine keeps running.
        if (!engine->timerwindow)
        {
            std::vector<std::shared_ptr<Display>> displays = GetDisplays();
            if (displays.empty()) return nullptr;
            // Made for the first timer and kept in the engine, so later timers share it.
            engine->timerwindow = CreateWindow(WString(), 0, 0, 200, 100, displays.front(), WINDOW_HIDDEN);
            if (!engine->timerwindow) return nullptr;
        }
        int id = 1 + engine->timerids.Allocate(1);
        timer->id_ = id;
        // Entered before the native timer starts, so that even the first tick finds it.
        engine->timers[id] = timer;
        timer->nativetimer = Platform::StartNativeTimer(id, milliseconds, timer->serial);
        timer->window_ = engine->timerwindow;
        return timer;
    }
}
