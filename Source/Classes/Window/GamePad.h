#pragma once

#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec2.h"

namespace Veltrane
{
    // Buttons: 512 plus the bit of the button in the classic pad layout.
    // 522 and 523 are accepted and never pressed.
    enum GamePadButton
    {
        GAMEPADBUTTON_DPADUP = 512,
        GAMEPADBUTTON_DPADDOWN = 513,
        GAMEPADBUTTON_DPADLEFT = 514,
        GAMEPADBUTTON_DPADRIGHT = 515,
        GAMEPADBUTTON_START = 516,
        GAMEPADBUTTON_BACK = 517,
        GAMEPADBUTTON_LTHUMB = 518,
        GAMEPADBUTTON_RTHUMB = 519,
        GAMEPADBUTTON_LSHOULDER = 520,
        GAMEPADBUTTON_RSHOULDER = 521,
        GAMEPADBUTTON_A = 524,
        GAMEPADBUTTON_B = 525,
        GAMEPADBUTTON_X = 526,
        GAMEPADBUTTON_Y = 527
    };

    enum GamePadAxis
    {
        GAMEPADAXIS_RTRIGGER = 8,
        GAMEPADAXIS_LTRIGGER = 9,
        GAMEPADAXIS_RSTICK = 10,
        GAMEPADAXIS_LSTICK = 11
    };

    // One of up to four game controllers, polled whenever it is asked: there
    // are no gamepad events. Pads with the same index share one record, so a
    // hit taken through one is gone for the others. Main thread only.
    class GamePad : public Object
    {
    public:
        GamePad() : index(index_) {}
        explicit GamePad(int index) : index(index_), index_(index) {}
        GamePad(const GamePad&) = delete;
        GamePad& operator=(const GamePad&) = delete;

        // Read-only view: 0 to 3 for pads from GetGamePads, -1 for a pad
        // made otherwise.
        const int& index;

        bool GetConnected();
        bool ButtonDown(int button);
        // Whether the button went down since the last hit was taken; takes it.
        bool ButtonHit(int button);
        // A stick's x and y from -1 to 1 (y up), or a trigger's value from 0
        // to 1 in both components.
        Vec2 GetAxisPosition(int axis);
        // Forgets the hits of every button.
        void Flush();
        // Motor strengths from 0 to 1 (left: low frequency, right: high);
        // they hold until set again.
        void Rumble(float left, float right);

    private:
        int index_ = -1;
    };

    // The connected pads, in index order.
    std::vector<std::shared_ptr<GamePad>> GetGamePads();
}
