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
        Clock(const Clock&) = delete;
        Clock& operator=(const Clock&) = delete;

        // Read-only views. time: milliseconds on the Millisecs scale, the
        // planned start of the next step once the clock has stepped.
        // frequency: of the last Update. delta: the length of the last step
        // in 1/60 s, 1.0 at 60 steps per second.
        const double& time;
        const int& frequency;
        const float& delta;
        const bool& paused;

        // One step: sleeps out what is left of 1000 / frequency milliseconds
        // since the previous step. A frequency of 0 or less never sleeps.
        virtual void Update(int frequency);
        // The clock's time in whole milliseconds on the Millisecs scale.
        virtual uint64_t GetTime();
        // A paused clock ignores Update; the paused time never counts as elapsed.
        virtual void Pause();
        virtual void Resume();
        virtual bool GetPaused();

    private:
        double time_ = 0.0;
        int frequency_;
        float delta_ = 1.0f;
        bool paused_ = false;
        uint64_t pausestart = 0;
        uint64_t pausedtotal = 0;
        // Millisecs starts at 0 with the process, so the time alone cannot
        // tell whether the clock has stepped.
        bool stepped = false;
    };

    std::shared_ptr<Clock> CreateClock(int frequency);
}
