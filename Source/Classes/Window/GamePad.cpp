/*
 * Turns the raw state of up to four controllers into axis values, held buttons and hits. The query
 * methods first go through Poll, which refreshes the record kept for the pad's index, and then
 * answer from that record. A hit is found by comparing one poll with the one before, so a press
 * and release that both fall between two polls go unnoticed. Hits stay in the record until
 * ButtonHit takes them, Flush clears them or the pad is found disconnected.
 */
#include "Window/GamePad.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "Core/IntegerArithmetic.h"
#include "Core/Print.h"
#include "Platform/GamePads.h"

namespace Veltrane
{
    namespace GamePadDetail
    {
        struct Record
        {
            bool connected = false;
            Vec2 righttrigger, lefttrigger, rightstick, leftstick;
            std::array<bool, 16> down{}, hit{};
        };
        std::array<Record, 4> records;

        // Trigger bytes at or below the usual threshold of 30 read 0.
        float Trigger(uint8_t raw)
        {
            // The factor is 1/225, the span from 30 to 255: raw 31 gives about 0.004 and raw 255
            // gives 1. Raw 0 would come out negative, which the lower clamp catches.
            return std::clamp((static_cast<float>(raw) - 30.0f) * 0.0044444446f, 0.0f, 1.0f);
        }

        // Inside the dead zone a stick reads 0; outside it the raw value is
        // scaled without taking the dead zone off, so it jumps at the edge.
        float Stick(int16_t raw, int deadzone, float scale)
        {
            if (std::abs(static_cast<int>(raw)) < deadzone) return 0.0f;
            // With the left stick's numbers raw 7849 gives about 0.315, and from about 24918 on
            // the clamp holds the value at 1.
            return std::clamp(static_cast<float>(raw) * scale, -1.0f, 1.0f);
        }

        Record& Poll(int index)
        {
            if (index < 0 || index > 3) RuntimeError("Controller index out of range.");
            Record& r = records[static_cast<size_t>(index)];
            Platform::GamePadState state;
            if (!Platform::ReadGamePad(index, state))
            {
                // A lost pad forgets its held buttons and untaken hits, so a button held while it
                // reconnects counts as a new hit.
                r = Record();
                return r;
            }
            r.connected = true;
            float right = Trigger(state.rightTrigger), left = Trigger(state.leftTrigger);
            r.righttrigger = Vec2(right, right);
            r.lefttrigger = Vec2(left, left);
            r.leftstick = Vec2(Stick(state.leftX, 7849, 4.0131632e-5f), Stick(state.leftY, 7849, 4.0131632e-5f));
            r.rightstick = Vec2(Stick(state.rightX, 8689, 4.153169e-5f), Stick(state.rightY, 8689, 4.153169e-5f));
            for (size_t bit = 0; bit < 16; ++bit)
            {
                bool pressed = (state.buttons >> bit) & 1u;
                // Needs the old down state, so it must run before the next line overwrites it. A
                // held button sets its hit once and must be seen released before it can set it
                // again.
                if (pressed && !r.down[bit]) r.hit[bit] = true;
                r.down[bit] = pressed;
            }
            return r;
        }

        size_t ButtonBit(int button)
        {
            if (button < 512 || button > 527) RuntimeError("Button index out of range.");
            return static_cast<size_t>(button - 512);
        }
    }

    bool GamePad::GetConnected()
    {
        return GamePadDetail::Poll(index).connected;
    }

    bool GamePad::ButtonDown(int button)
    {
        GamePadDetail::Record& r = GamePadDetail::Poll(index);
        return r.down[GamePadDetail::ButtonBit(button)];
    }

    bool GamePad::ButtonHit(int button)
    {
        GamePadDetail::Record& r = GamePadDetail::Poll(index);
        size_t bit = GamePadDetail::ButtonBit(button);
        bool hit = r.hit[bit];
        r.hit[bit] = false;
        return hit;
    }

    Vec2 GamePad::GetAxisPosition(int axis)
    {
        GamePadDetail::Record& r = GamePadDetail::Poll(index);
        switch (axis)
        {
        case GAMEPADAXIS_RTRIGGER: return r.righttrigger;
        case GAMEPADAXIS_LTRIGGER: return r.lefttrigger;
        case GAMEPADAXIS_RSTICK: return r.rightstick;
        case GAMEPADAXIS_LSTICK: return r.leftstick;
        default: RuntimeError("Axis index out of range.");
        }
    }

    void GamePad::Flush()
    {
        // Does not poll and leaves the down flags alone, so a button held at the last poll does
        // not turn into a new hit afterwards.
        if (index < 0 || index > 3) return;
        GamePadDetail::records[static_cast<size_t>(index)].hit.fill(false);
    }

    void GamePad::Rumble(float left, float right)
    {
        // Saturated, and NaN (which passes any clamp) to 0.
        auto speed = [](float strength) { return Core::SaturatingInteger<uint16_t>(std::round(strength * 65535.0f)); };
        Platform::RumbleGamePad(index, speed(left), speed(right));
    }

    std::vector<std::shared_ptr<GamePad>> GetGamePads()
    {
        std::vector<std::shared_ptr<GamePad>> pads;
        for (int i = 0; i < 4; ++i)
        {
            // The pads are new objects on each call, but their state lives in the shared records,
            // so untaken hits carry over.
            auto pad = std::make_shared<GamePad>(i);
            if (pad->GetConnected()) pads.push_back(pad);
        }
        return pads;
    }
}
