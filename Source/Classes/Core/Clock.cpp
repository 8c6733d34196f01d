#include "Core/Clock.h"

#include <cmath>

#include "Core/IntegerArithmetic.h"
#include "Core/Time.h"

namespace Veltrane::Core
{
    Clock::Clock(int frequency)
        : time(time_), frequency(frequency_), delta(delta_), paused(paused_), frequency_(frequency)
    {
    }

    void Clock::Update(int newfrequency)
    {
        if (paused_) return;
        frequency_ = newfrequency;
        double now = static_cast<double>(Millisecs());
        if (!stepped)
        {
            stepped = true;
            time_ = now;
            delta_ = 60.0f / static_cast<float>(frequency_);
            return;
        }
        time_ += static_cast<double>(pausedtotal);
        pausedtotal = 0;
        double elapsed = now - time_;
        delta_ = static_cast<float>(elapsed * 0.06);
        if (frequency_ <= 0)
        {
            // Whole milliseconds are used up; the fraction carries over.
            time_ = now - (elapsed - std::trunc(elapsed));
            return;
        }
        double wait = 1000.0 / frequency_ - elapsed;
        if (wait < 0.0) wait = 0.0;
        if (wait > 0.0)
        {
            // Rounded as Math's Round(double) rounds: through single
            // precision, halves away from zero.
            Sleep(static_cast<int>(SaturatingInteger<int64_t>(std::round(static_cast<float>(wait)))));
            // The planned start of the next step, not when the sleep ended,
            // so oversleeping does not add up over many steps.
            time_ = now + wait;
            delta_ = 60.0f / static_cast<float>(frequency_);
        }
        else
        {
            // Late: the next step is measured from now.
            time_ = now;
        }
    }

    uint64_t Clock::GetTime()
    {
        return static_cast<uint64_t>(time_);
    }

    void Clock::Pause()
    {
        if (paused_) return;
        pausestart = Millisecs();
        paused_ = true;
    }

    void Clock::Resume()
    {
        if (!paused_) return;
        pausedtotal += Millisecs() - pausestart;
        paused_ = false;
    }

    bool Clock::GetPaused()
    {
        return paused_;
    }

    std::shared_ptr<Clock> CreateClock(int frequency)
    {
        return std::make_shared<Clock>(frequency);
    }
}
