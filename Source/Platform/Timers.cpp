#include "Platform/Timers.h"

#include <cstdint>

#include <SDL.h>

namespace Veltrane::Platform
{
    namespace TimersDetail
    {
        unsigned TimerMessageType()
        {
            static const Uint32 type = SDL_RegisterEvents(1);
            return type;
        }

        // Runs on the windowing system's timer thread: it only posts.
        Uint32 PostTick(Uint32 interval, void* id)
        {
            SDL_Event event{};
            event.type = TimerMessageType();
            event.user.code = static_cast<Sint32>(reinterpret_cast<intptr_t>(id));
            SDL_PushEvent(&event);
            return interval;
        }
    }

    int StartNativeTimer(int id, int intervalMs)
    {
        if (TimersDetail::TimerMessageType() == static_cast<Uint32>(-1)) return 0;
        // An interval of 0 would end the timer after its first tick.
        Uint32 interval = intervalMs > 0 ? static_cast<Uint32>(intervalMs) : 1u;
        return SDL_AddTimer(interval, &TimersDetail::PostTick, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    }

    void StopNativeTimer(int handle)
    {
        if (handle != 0) SDL_RemoveTimer(handle);
    }
}
