#include "Core/Clock.h"

#include <cmath>

#include "Core/Time.h"
#include "Math/MathFunctions.h"

namespace Veltrane::Core
{
    Clock::Clock(int frequency) : frequency(frequency)
    {
    }

    void Clock::Update(int newfrequency)
    {
        if (paused) return;
        frequency = newfrequency;
        double now = static_cast<double>(Millisecs());
        if (!stepped)
        {
            stepped = true;
            time = now;
            delta = 60.0f / static_cast<float>(frequency);
            return;
        }
        time += static_cast<double>(pausedtotal);
        pausedtotal = 0;
        double elapsed = now - time;
        delta = static_cast<float>(elapsed * 0.06);
        if (frequency <= 0)
        {
            // Whole milliseconds are used up; the fraction carries over.
            time = now - (elapsed - std::trunc(elapsed));
            return;
        }
        double wait = 1000.0 / frequency - elapsed;
        if (wait < 0.0) wait = 0.0;
        if (wait > 0.0)
        {
            Sleep(static_cast<int>(Round(wait)));
            // The planned start of the next step, not when the sleep ended,
            // so oversleeping does not add up over many steps.
            time = now + wait;
            delta = 60.0f / static_cast<float>(frequency);
        }
        else
        {
            // Late: the next step is measured from now.
            time = now;
        }
    }

    uint64_t Clock::GetTime()
    {
        return static_cast<uint64_t>(time);
    }

    void Clock::Pause()
    {
        if (paused) return;
        pausestart = Millisecs();
        paused = true;
    }

    void Clock::Resume()
    {
        if (!paused) return;
        pausedtotal += Millisecs() - pausestart;
        paused = false;
    }

    bool Clock::GetPaused()
    {
        return paused;
    }

    std::shared_ptr<Clock> CreateClock(int frequency)
    {
        return std::make_shared<Clock>(frequency);
    }
}
