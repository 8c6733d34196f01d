#include "Platform/Timers.h"

#include <atomic>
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

        std::atomic<uint32_t> nextSerial{1};

        // Runs on the windowing system's timer thread: it only posts. The
        // argument carries the id in its low and the serial in its high half.
        Uint32 PostTick(Uint32 interval, void* argument)
        {
            auto packed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(argument));
            SDL_Event event{};
            event.type = TimerMessageType();
            event.user.code = static_cast<Sint32>(static_cast<uint32_t>(packed));
            event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(packed >> 32));
            SDL_PushEvent(&event);
            return interval;
        }
    }

    int StartNativeTimer(int id, int intervalMs, unsigned& serial)
    {
        serial = 0;
        if (TimersDetail::TimerMessageType() == static_cast<Uint32>(-1)) return 0;
        serial = TimersDetail::nextSerial.fetch_add(1);
        uint64_t packed = (static_cast<uint64_t>(serial) << 32) | static_cast<uint32_t>(id);
        // An interval of 0 would end the timer after its first tick.
        Uint32 interval = intervalMs > 0 ? static_cast<Uint32>(intervalMs) : 1u;
        return SDL_AddTimer(interval, &TimersDetail::PostTick, reinterpret_cast<void*>(static_cast<uintptr_t>(packed)));
    }

    void StopNativeTimer(int handle)
    {
        if (handle != 0) SDL_RemoveTimer(handle);
    }
}
