/*
 * Reads and rumbles up to four game controllers through SDL, each bound to the slot that equals
 * its SDL player number. Both public functions check the slot, start the subsystem on first use,
 * refresh SDL's state and then look up the controller, which opens or drops it as pads come and
 * go. The slot table also remembers the motor speeds, because SDL ends a rumble by itself: reading
 * a pad is what renews it, so a lasting rumble needs regular reads.
 */
#include "Platform/GamePads.h"

#include <array>

#include <SDL.h>

namespace Veltrane::Platform
{
    namespace GamePadsDetail
    {
        // SDL holds a rumble for at most this long; a rumble that should last
        // until changed is renewed when polled after this much of it passed.
        constexpr Uint32 RumbleRenewMs = 30000;
        // About 65 seconds, over twice the renewal age, which leaves some 35 seconds for the next
        // poll to arrive before the motors stop.
        constexpr Uint32 RumbleDurationMs = 0xFFFF;

        // Speeds of zero for both motors mean there is no rumble to renew.
        struct Slot
        {
            SDL_GameController* controller = nullptr;
            uint16_t low = 0, high = 0;
            Uint32 rumbleStart = 0;
        };
        // Shared by reading and rumbling without a lock, so both must stay on one thread.
        std::array<Slot, 4> slots;

        // Our own reference to SDL's controller subsystem, taken once, so
        // the controllers we hold stay valid whoever else starts and stops it.
        bool Ready()
        {
            // Runs once, and a failure is remembered too: later calls return false without another
            // attempt.
            static bool ready = [] {
                // Pads are polled whether or not one of our windows has the focus.
                SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
                // Comes after the hint so that the setting is in force when the subsystem starts.
                return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
            }();
            return ready;
        }

        // The open controller in a slot, opening the one that has taken the
        // slot's player number; null when none has.
        SDL_GameController* ControllerIn(int slot)
        {
            Slot& s = slots[static_cast<size_t>(slot)];
            if (s.controller &&
                (!SDL_GameControllerGetAttached(s.controller) || SDL_GameControllerGetPlayerIndex(s.controller) != slot))
            {
                SDL_GameControllerClose(s.controller);
                // Resetting the whole slot also forgets the rumble, so the next pad to take this
                // number does not inherit it.
                s = Slot();
            }
            if (s.controller) return s.controller;
            for (int device = 0; device < SDL_NumJoysticks(); ++device)
            {
                // The device index is only a place in SDL's current list and shifts as pads come
                // and go; the player index is what decides the slot.
                if (!SDL_IsGameController(device) || SDL_JoystickGetDevicePlayerIndex(device) != slot) continue;
                s.controller = SDL_GameControllerOpen(device);
                break;
            }
            return s.controller;
        }

        // Scales 0 to 32767 onto 0 to 255, rounding to nearest: 64 gives 0, 65 gives 1, 16384
        // gives 128 and 32767 gives 255.
        uint8_t TriggerByte(Sint16 value)
        {
            if (value <= 0) return 0;
            return static_cast<uint8_t>((static_cast<int>(value) * 255 + 16383) / 32767);
        }

        // SDL's y axes point down.
        int16_t Upwards(Sint16 value)
        {
            // Negating -32768 gives 32768, one more than the type holds, so that end is clamped.
            return value == -32768 ? int16_t(32767) : static_cast<int16_t>(-value);
        }
    }

    bool ReadGamePad(int slot, GamePadState& state)
    {
        using namespace GamePadsDetail;
        // Cleared before the checks, so an empty slot reads as a pad at rest.
        state = GamePadState();
        if (slot < 0 || slot > 3 || !Ready()) return false;
        SDL_GameControllerUpdate();
        SDL_GameController* c = ControllerIn(slot);
        if (!c) return false;

        // Pairs each SDL button with its bit position: up and A held together give 0x1001.
        static constexpr std::pair<SDL_GameControllerButton, int> bits[] = {
            {SDL_CONTROLLER_BUTTON_DPAD_UP, 0},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1},
            {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 2},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 3},
            {SDL_CONTROLLER_BUTTON_START, 4},        {SDL_CONTROLLER_BUTTON_BACK, 5},
            {SDL_CONTROLLER_BUTTON_LEFTSTICK, 6},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 7},
            {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 8}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 9},
            {SDL_CONTROLLER_BUTTON_A, 12},           {SDL_CONTROLLER_BUTTON_B, 13},
            {SDL_CONTROLLER_BUTTON_X, 14},           {SDL_CONTROLLER_BUTTON_Y, 15},
        };
        for (const auto& [button, bit] : bits)
            if (SDL_GameControllerGetButton(c, button)) state.buttons |= static_cast<uint16_t>(1u << bit);
        state.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        state.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        state.leftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        state.leftY = Upwards(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        state.rightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        state.rightY = Upwards(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));

        Slot& s = slots[static_cast<size_t>(slot)];
        // The unsigned difference stays right when the tick counter wraps around to zero.
        if ((s.low || s.high) && SDL_GetTicks() - s.rumbleStart > RumbleRenewMs)
        {
            SDL_GameControllerRumble(c, s.low, s.high, RumbleDurationMs);
            s.rumbleStart = SDL_GetTicks();
        }
        return true;
    }

    bool RumbleGamePad(int slot, uint16_t low, uint16_t high)
    {
        using namespace GamePadsDetail;
        if (slot < 0 || slot > 3 || !Ready()) return false;
        SDL_GameControllerUpdate();
        SDL_GameController* c = ControllerIn(slot);
        if (!c) return false;
        Slot& s = slots[static_cast<size_t>(slot)];
        // Stored for the renewal in ReadGamePad; setting both to zero stops the motors and ends
        // the renewals.
        s.low = low;
        s.high = high;
        s.rumbleStart = SDL_GetTicks();
        return SDL_GameControllerRumble(c, low, high, RumbleDurationMs) == 0;
    }
}
