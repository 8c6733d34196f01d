#pragma once

#include <cstdint>

namespace Veltrane::Platform
{
    // Game controllers in four numbered slots, reported in the classic pad
    // layout: a 16-bit button word, trigger bytes and stick values where y
    // points up.
    struct GamePadState
    {
        // Bits: 0-3 d-pad up, down, left, right; 4 start; 5 back; 6 and 7
        // left and right stick press; 8 and 9 left and right shoulder; 12 A,
        // 13 B, 14 X, 15 Y. Bits 10 and 11 are never set.
        uint16_t buttons = 0;
        uint8_t leftTrigger = 0; // 0 to 255
        uint8_t rightTrigger = 0;
        int16_t leftX = 0; // -32768 to 32767
        int16_t leftY = 0;
        int16_t rightX = 0;
        int16_t rightY = 0;
    };

    // Polls the controller in slot 0 to 3 (the controller's player number);
    // false when the slot is empty. Main thread only.
    bool ReadGamePad(int slot, GamePadState& state);

    // Sets the low- and high-frequency motors of the controller in a slot;
    // the speeds hold until they are set again. False when the slot is
    // empty or the controller cannot rumble.
    bool RumbleGamePad(int slot, uint16_t low, uint16_t high);
}
