#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"

namespace Veltrane::Core
{
    // Paces a loop at a target number of steps per second and measures how
    // far each step advanced.
    class Clock : public Object
    {
    public:
        explicit Clock(int frequency = 60);

        // One step: sleeps out what is left of 1000 / frequency milliseconds
        // since the previous step. A frequency of 0 or less never sleeps.
        virtual void Update(int frequency);
        // The clock's time in whole milliseconds on the Millisecs scale.
        virtual uint64_t GetTime();
        // A paused clock ignores Update; the paused time never counts as elapsed.
        virtual void Pause();
        virtual void Resume();
        virtual bool GetPaused();

        // Milliseconds on the Millisecs scale: the planned start of the next
        // step once the clock has stepped.
        double time = 0.0;
        int frequency;
        // The length of the last step in 1/60 s: 1.0 at 60 steps per second.
        float delta = 1.0f;
        bool paused = false;
        uint64_t pausestart = 0;
        uint64_t pausedtotal = 0;

    private:
        // Millisecs starts at 0 with the process, so the time alone cannot
        // tell whether the clock has stepped.
        bool stepped = false;
    };

    std::shared_ptr<Clock> CreateClock(int frequency);
}
